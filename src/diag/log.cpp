// The log file beside the executable: UTF-16LE without byte-order mark, CR LF
// line ends, one lock around every line; and the debugger-output traces.
#include "diag/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/text_format.h"

namespace diag {

namespace {

// The line buffer holds 512 characters with its terminator.
constexpr size_t kMaxLineChars = 511;
// DebugTrace formats into 4096 characters and keeps at most 4093.
constexpr size_t kMaxDebugChars = 4093;
constexpr uint32_t kCategoryMask = 7;

struct LogState {
  std::mutex lock;
  bool initialised = false;
  std::string path;
  int fd = -1;
  bool created = false;  // this run created the file at path
  uint32_t categoryMask = 0;
  bool toDebugger = false;
  bool toFile = false;
};
LogState g_log;

// Cuts a line to the line buffer and turns a final LF into CR LF. When the
// cut line ends in LF, one more character goes so that CR LF still fits.
std::u16string FitLine(const std::string& text) {
  std::u16string line = platform::WideToUtf16(text);
  if (line.size() > kMaxLineChars) line.resize(kMaxLineChars);
  bool endsInLf = !line.empty() && line.back() == u'\n';
  if (endsInLf) {
    line.pop_back();
    if (line.size() > kMaxLineChars - 2) line.resize(kMaxLineChars - 2);
  }
  // Never leave half a surrogate pair behind a cut.
  if (!line.empty() && line.back() >= 0xD800 && line.back() <= 0xDBFF) line.pop_back();
  if (endsInLf) line += u"\r\n";
  return line;
}

void WriteLineLocked(const std::u16string& line) {
  if (g_log.toDebugger) DebugTrace("%s", platform::Utf16ToWide(line).c_str());
  if (g_log.toFile && g_log.fd >= 0) {
    std::string bytes = platform::Utf16LeBytes(line);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(g_log.fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
}

bool Enabled(const TraceScope& scope) {
  return g_log.initialised && (scope.category() & g_log.categoryMask) != 0;
}

void CloseLocked() {
  if (g_log.fd >= 0) {
    fsync(g_log.fd);
    close(g_log.fd);
    g_log.fd = -1;
  }
}

// Later runs within the same second try these suffixes before giving up.
constexpr int kMaxLogSuffix = 999;

// Creates a new log file: the name of the first run of a second, then
// "<name>_2.txt", "<name>_3.txt" and so on, so that two runs never write
// into one log. O_EXCL also refuses a symbolic link planted at the name.
// Plain unbuffered writes: every line is in the file once the call
// returns, so a crash loses nothing that was traced.
void CreateLogFileLocked(const std::string& stem) {
  CloseLocked();
  for (int n = 1; n <= kMaxLogSuffix; ++n) {
    const std::string path = n == 1 ? stem + ".txt" : stem + "_" + std::to_string(n) + ".txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
      g_log.fd = fd;
      g_log.path = path;
      g_log.created = true;
      return;
    }
    if (errno != EEXIST) return;
  }
}

}  // namespace

void LogInit() {
  platform::LocalTime t = platform::CurrentClock().Now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "_%04d-%02d-%02d-%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  const std::string stem = platform::ProgramDirectory() + "Log" + stamp;

  std::lock_guard<std::mutex> g(g_log.lock);
  g_log.toDebugger = true;
  g_log.toFile = true;
  g_log.path = stem + ".txt";
  g_log.created = false;
  CreateLogFileLocked(stem);
  g_log.categoryMask = kCategoryMask;
  g_log.initialised = true;
}

void LogClose() {
  std::lock_guard<std::mutex> g(g_log.lock);
  CloseLocked();
  g_log.initialised = false;
}

void LogFailRename(int code) {
  std::string from;
  {
    std::lock_guard<std::mutex> g(g_log.lock);
    // Only a log this run created is renamed: under a name it could not
    // create lies another run's log.
    CloseLocked();
    if (!g_log.created) {
      g_log.initialised = false;
      return;
    }
    g_log.initialised = false;
    from = g_log.path;
  }
  size_t dot = from.find(".txt");
  if (dot == std::string::npos) return;
  char to[4096];
  std::snprintf(to, sizeof to, "%s%s_%d", from.substr(0, dot).c_str(), "_fail", code);
  // Never over another log: a run of the same second that failed the same
  // way may have taken the name already; then "_2", "_3", ... follow. A
  // link is made under the new name (which fails when it is taken), then
  // the old name goes. A failure leaves the log under its own name.
  for (int n = 1; n <= kMaxLogSuffix; ++n) {
    const std::string target = n == 1 ? std::string(to) + ".txt" : std::string(to) + "_" + std::to_string(n) + ".txt";
    if (::link(from.c_str(), target.c_str()) == 0) {
      ::unlink(from.c_str());
      return;
    }
    if (errno != EEXIST) return;
  }
}

std::string LogPath() {
  std::lock_guard<std::mutex> g(g_log.lock);
  return g_log.path;
}

TraceScope::TraceScope(const char* name, uint32_t category) : name_(name), active_(true), category_(category) {
  TraceLine(*this, "START --->>>\n");
}

TraceScope::~TraceScope() {
  if (active_) TraceLine(*this, "EXIT <<<---\n");
}

void TraceLine(const TraceScope& scope, const char* format, ...) {
  std::lock_guard<std::mutex> g(g_log.lock);
  if (!Enabled(scope)) return;
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "(%X-%d):", static_cast<unsigned>(gettid()),
                static_cast<int>(platform::GetTickCount()));
  va_list args;
  va_start(args, format);
  std::string text = platform::StrVPrintf(format, args);
  va_end(args);
  WriteLineLocked(FitLine(std::string(prefix) + scope.name() + ":> " + text));
}

void TraceText(const TraceScope& scope, const char* format, ...) {
  std::lock_guard<std::mutex> g(g_log.lock);
  if (!Enabled(scope)) return;
  va_list args;
  va_start(args, format);
  std::string text = platform::StrVPrintf(format, args);
  va_end(args);
  WriteLineLocked(FitLine(text));
}

void DebugTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = platform::StrVPrintf(format, args);
  va_end(args);
  std::u16string wide = platform::WideToUtf16(text);
  if (wide.size() > kMaxDebugChars) wide.resize(kMaxDebugChars);
  while (!wide.empty() && std::iswspace(static_cast<wint_t>(wide.back()))) wide.pop_back();
  wide += u"\r\n";
  platform::OutputDebugStringW(platform::Utf16ToWide(wide));
}

}  // namespace diag
