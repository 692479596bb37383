// The journal of issued serial numbers: an append-only text file beside the
// counter it guards (config.ini, or a shared sequence file), one line per
// number handed to a unit, written and synced before that unit's storage may
// change. The counter may lag behind it after a crash; the journal never
// does, so the next number is always past every number it holds.
//
// Line layout (the only place it is built and parsed):
//   <serial> outcome=<7 bytes> time=<YYYY-MM-DDTHH:MM:SS> port=<n> station=<folder>
// The outcome field is the one part written again in place, once the
// number's fate is known: "pending", "pass", "fail", "died" (the run ended
// before it knew) or "unused" (the storage was never touched), padded with
// blanks to 7 bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace app {

inline constexpr const char* kSerialJournalName = "sn_journal.txt";

enum class SerialOutcome { Pending, Pass, Fail, Died, Unused };

// The 7-byte field text of an outcome ("pass   ").
std::string SerialOutcomeField(SerialOutcome outcome);

struct JournalEntry {
  std::string serial;
  SerialOutcome outcome = SerialOutcome::Pending;
  uint32_t port = 0;
  std::string station;
  off_t outcomeOffset = 0;  // file offset of the outcome field
};

// Builds one journal line (with its "\n"); `outcomeAt` receives the offset
// of the outcome field within the line.
std::string FormatJournalLine(const std::string& serial, SerialOutcome outcome, const std::string& time,
                              uint32_t port, const std::string& station, size_t* outcomeAt = nullptr);
// Parses one line (without its "\n"); false for a line of another form.
bool ParseJournalLine(const std::string& line, JournalEntry& entry);

// The journal, open and locked (an exclusive advisory lock on the file
// itself) for as long as the object lives.
class SerialJournal {
 public:
  // Opens or creates the journal at `path` (never through a symbolic link,
  // only a regular file), waits for its lock and reads it. Null with the
  // reason in `message`.
  static std::unique_ptr<SerialJournal> Open(const std::string& path, std::string& message);
  ~SerialJournal();
  SerialJournal(const SerialJournal&) = delete;
  SerialJournal& operator=(const SerialJournal&) = delete;

  const std::vector<JournalEntry>& Entries() const { return entries_; }
  // Appends a pending line for `serial` and syncs it to the disk.
  bool Append(const std::string& serial, uint32_t port, const std::string& station, std::string& message);
  // Writes the outcome of the last pending line of `serial` from `station`
  // and syncs it. False when there is none or the write failed.
  bool Settle(const std::string& serial, const std::string& station, SerialOutcome outcome, std::string& message);
  // Every pending line of `station` becomes "died"; the number of lines
  // changed. Only called while no run of that station can be running.
  int MarkDied(const std::string& station);

 private:
  SerialJournal(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  bool Read(std::string& message);
  bool WriteOutcome(JournalEntry& e, SerialOutcome outcome, std::string& message);

  int fd_;
  std::string path_;
  std::vector<JournalEntry> entries_;
  off_t size_ = 0;
};

}  // namespace app
