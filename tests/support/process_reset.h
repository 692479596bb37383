// Puts every process-wide object of the tool back to its start-up state, in
// the order the objects depend on each other: the programmer closes its
// session before the proxy and the backend go, and the values the jobs
// leave behind (catalogue, enumeration, core values, last error, the front
// end's hooks) follow. Fixtures call it in SetUp, so that nothing one
// test left reaches the next, and in TearDown before they drop what they
// installed themselves (clock, message box, program folder).
#pragma once

namespace test_support {

void ResetProcessState();

}  // namespace test_support
