// The debug-output channel: a writer side (OutputDebugString) and a monitor
// side, speaking the buffer protocol of the platform's debugger output.
//
// One monitor at a time owns three objects: the 4096-byte shared buffer
// "DBWIN_BUFFER" (the writer's process ID as 32 bits, then a NUL-terminated
// ANSI text) and the two signals "DBWIN_BUFFER_READY" (monitor -> writers:
// the buffer may be filled) and "DBWIN_DATA_READY" (writer -> monitor: it is
// filled). Both signals behave as auto-reset events. The objects belong to
// the user who runs the monitor and are open to nobody else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kDbwinBufferSize = 4096;
// Text bytes one message carries (buffer minus process ID and NUL).
inline constexpr size_t kDbwinMaxText = kDbwinBufferSize - sizeof(uint32_t) - 1;

// System-wide object name of one of the three objects ("DBWIN_BUFFER", ...).
std::string DbwinObjectName(const char* base);
// Tests run their own channel so that parallel test processes do not meet;
// the text is appended to every object name. Empty: the system's channel.
void SetDbwinNamespace(const std::string& suffix);

// Sends ANSI text to the running monitor; returns at once when none runs.
// Longer texts travel as several messages.
void OutputDebugStringA(std::string_view ansi);
// Wide (UTF-8) text, converted to the ANSI code page for the buffer.
void OutputDebugStringW(std::string_view wide);

// This process's writers: how many wait for the buffer now, and how many
// waits so far ended by their time-out rather than by a hand-over.
struct DbwinWriterCounts {
  uint64_t waiting = 0;
  uint64_t timedOut = 0;
};
DbwinWriterCounts DbwinWriterCountsNow();
// How long a writer waits for a live monitor to hand it the buffer (0: the
// standard 500 ms). Tests that hold writers waiting on purpose lengthen it.
void SetDbwinWriterWait(long ms);

class DbwinMonitor {
 public:
  // The step whose failure ended Create.
  enum class Step { BufferReadyEvent, DataReadyEvent, BufferMapping, MapView };

  // Creates the objects afresh (leftovers of a monitor that died are
  // replaced; a live monitor makes the mapping step fail). Null on failure,
  // with *failed set.
  static std::unique_ptr<DbwinMonitor> Create(Step* failed);
  ~DbwinMonitor();
  DbwinMonitor(const DbwinMonitor&) = delete;
  DbwinMonitor& operator=(const DbwinMonitor&) = delete;

  // Lets the next writer fill the buffer.
  void SignalBufferReady();
  // Waits without limit for a filled buffer; false when the wait fails.
  bool WaitDataReady();
  uint32_t WriterProcessId() const;
  // The message text, up to its NUL (at most kDbwinMaxText bytes).
  std::string_view Text() const;

 private:
  struct Impl;
  explicit DbwinMonitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
