// SIGPIPE, SIGINT and SIGTERM as a run meets them. A closed pipe on the
// standard streams must not end the run before its result files are
// written, so SIGPIPE is ignored. SIGINT, SIGTERM and SIGHUP (a closed
// terminal or SSH session) are taken by one
// watcher thread: the first asks the front end to stop (the window closes;
// a command-line job stops at its next check of the stop request), a
// second one ends the process at once, without an outcome or a record. A
// second signal already pending when the first is taken counts as second
// whatever the scheduling: the job never hears of the first.
#pragma once

#include <functional>
#include <memory>

namespace core {
class CThreadFlag;
}

namespace app {

// Ignores SIGPIPE, blocks SIGINT, SIGTERM and SIGHUP in the calling thread (threads
// started later inherit the mask) and starts the watcher. Call before any
// other thread starts.
void StartStopSignalWatch();
// Ends the watcher and unblocks the three signals again.
void EndStopSignalWatch();

// True once SIGINT, SIGTERM or SIGHUP arrived during this run.
bool StopSignalReceived();

// What the first signal does. Without a handler (command line) it raises the
// process-wide stop request that the flows check; the window installs its
// own, which runs on the watcher thread and must only queue work. Null
// restores the default.
void SetStopSignalHandler(std::function<void()> handler);

// The command line's stop request; start-up makes it the flows' stop-request
// source for a command-line run.
std::shared_ptr<core::CThreadFlag> CommandLineStopFlag();
// Raises it (what the first signal does without a handler).
void RequestCommandLineStop();

}  // namespace app
