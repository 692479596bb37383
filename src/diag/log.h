// The log file beside the executable and the trace operations every layer
// writes to it: entry and exit lines of traced operations, free text, and the
// debugger-output traces that the debug capture may collect.
#pragma once

#include <cstdint>
#include <string>

namespace diag {

// Empty mixin marking traced classes; carries no data and no virtual slots.
class CDumpStr {};

// Builds the log path from the program directory and the clock's local time
// ("Log_%04d-%02d-%02d-%02d-%02d-%02d.txt"), creates that file and enables
// tracing with category mask 7. When the name is taken (an earlier run in
// the same second, or anything else lying there) the log gets the first
// free name with "_2", "_3", ... before ".txt". Nothing is logged before it
// runs; a file that cannot be created leaves only the debugger output.
void LogInit();
// Flushes and closes the log file (exit, before LogFailRename).
void LogClose();
// Renames the log after a failed run: "<base>_fail_<code>.txt", where base
// is the log path up to its ".txt" (closes the log first when still open;
// a failed rename keeps the old name). A name another log holds is never
// replaced: "_2", "_3", ... are added before ".txt".
void LogFailRename(int code);
// The current log path (empty before LogInit).
std::string LogPath();

// One traced operation: writes "START --->>>\n" on entry and "EXIT <<<---\n"
// when it goes out of scope, on every path.
class TraceScope {
 public:
  explicit TraceScope(const char* name, uint32_t category = 1);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  const char* name() const { return name_; }
  uint32_t category() const { return category_; }

 private:
  const char* name_;
  bool active_;
  uint32_t category_;
};

// "(%X-%d):<name>:> <text>" with thread ID and tick count; a final "\n"
// becomes CR LF. Texts are UTF-8.
void TraceLine(const TraceScope& scope, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The formatted text alone, without prefix.
void TraceText(const TraceScope& scope, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line to the debugger output only, trailing white space replaced by CR LF.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace diag
