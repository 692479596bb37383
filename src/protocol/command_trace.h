// The debugger-output traces of the command layer ("ReadMem SetCmd error ...",
// "SetCmd failed %d", lock outcomes). Every text goes to the debug output; the
// trace observer (diag/trace_observer.h) sees the same texts.
#pragma once

namespace protocol {

void CommandTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace protocol
