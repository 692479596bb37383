/*
 * Implements the serial journal: one text line per issued number, each with a fixed-width outcome
 * field that is later rewritten in place. Open creates or opens the file, takes an exclusive flock
 * held until the destructor closes it, then Read loads every complete line into entries_ with the
 * absolute offset of its outcome field. Append writes a pending line at size_ (the end Read
 * found), and Settle and MarkDied overwrite the 7 bytes at a stored offset. Every write is
 * followed by fsync before success is reported.
 */
#include "app/serial_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace app {

namespace {

// Seven bytes fit "pending", the longest name; shorter names are blank-padded, so rewriting an
// outcome never changes the line's length or moves later lines.
constexpr size_t kOutcomeWidth = 7;
// The leading blank matters: ParseJournalLine requires the line's first space to be this key's, so
// a serial with a blank is rejected.
constexpr const char* kOutcomeKey = " outcome=";
// A journal line never comes near this; a longer one is not ours.
constexpr size_t kMaxLine = 4096;

struct OutcomeName {
  SerialOutcome outcome;
  const char* text;
};
constexpr std::array<OutcomeName, 5> kOutcomes = {{
    {SerialOutcome::Pending, "pending"},
    {SerialOutcome::Pass, "pass"},
    {SerialOutcome::Fail, "fail"},
    {SerialOutcome::Died, "died"},
    {SerialOutcome::Unused, "unused"},
}};

std::string ErrnoText(const std::string& what, int e) { return what + ": " + std::strerror(e); }

// Loops over short writes and retries on EINTR; on failure errno is left for the caller's message.
bool WriteAll(int fd, const std::string& bytes, off_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// Examples: "a/b/j" gives "a/b", "j" gives ".", "/j" gives "/".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string SerialOutcomeField(SerialOutcome outcome) {
  for (const auto& o : kOutcomes) {
    if (o.outcome == outcome) {
      std::string field = o.text;
      field.resize(kOutcomeWidth, ' ');
      return field;
    }
  }
  return std::string(kOutcomeWidth, '?');
}

std::string FormatJournalLine(const std::string& serial, SerialOutcome outcome, const std::string& time,
                              uint32_t port, const std::string& station, size_t* outcomeAt) {
  std::string line = serial + kOutcomeKey;
  // The offset is the serial's length plus 9; for serial "A001" it is 13.
  if (outcomeAt != nullptr) *outcomeAt = line.size();
  line += SerialOutcomeField(outcome) + " time=" + time + " port=" + std::to_string(port) + " station=" + station +
          "\n";
  return line;
}

bool ParseJournalLine(const std::string& line, JournalEntry& entry) {
  const size_t key = line.find(kOutcomeKey);
  // key == 0 rejects an empty serial.
  if (key == std::string::npos || key == 0 || line.find(' ') != key) return false;
  const size_t field = key + std::strlen(kOutcomeKey);
  if (line.size() < field + kOutcomeWidth) return false;
  const std::string text = line.substr(field, kOutcomeWidth);
  bool known = false;
  for (const auto& o : kOutcomes) {
    // The padded field is compared whole, so "pass" followed by anything but blanks is not taken
    // as pass.
    if (SerialOutcomeField(o.outcome) == text) {
      entry.outcome = o.outcome;
      known = true;
    }
  }
  if (!known) return false;
  entry.serial = line.substr(0, key);
  // This offset is within the line; Read adds the line's start to make it a file offset.
  entry.outcomeOffset = static_cast<off_t>(field);
  entry.port = 0;
  entry.station.clear();
  const size_t port = line.find(" port=", field);
  // 6 is the length of " port="; strtoul stops at the next blank and gives 0 for a non-number.
  if (port != std::string::npos) entry.port = static_cast<uint32_t>(std::strtoul(line.c_str() + port + 6, nullptr, 10));
  const size_t station = line.find(" station=", field);
  // The station runs to the line's end, so it may contain blanks; it must stay the last field.
  if (station != std::string::npos) entry.station = line.substr(station + 9);
  return true;
}

std::unique_ptr<SerialJournal> SerialJournal::Open(const std::string& path, std::string& message) {
  // Non-blocking for the open only: a FIFO under the name must not hang the run.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    message = ErrnoText(path, errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    message = path + ": not a regular file";
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int r;
  do {
    r = ::flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    message = ErrnoText(path, errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<SerialJournal> j(new SerialJournal(fd, path));
  // st was taken before the lock, so a size of zero means an empty or just-created file.
  if (st.st_size == 0) {
    // A journal just created must survive a power cut together with its folder entry.
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  // On a failed read, j is destroyed here, which closes the descriptor and drops the lock.
  if (!j->Read(message)) return nullptr;
  return j;
}

SerialJournal::~SerialJournal() { ::close(fd_); }

bool SerialJournal::Read(std::string& message) {
  entries_.clear();
  std::string text;
  char buf[8192];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      message = ErrnoText(path_, errno);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  // size_ is where Append writes next.
  size_ = at;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A line cut short by a crash before its end is not an issued number.
    if (end == std::string::npos) break;
    JournalEntry e;
    // An overlong or foreign line is skipped, but start still moves past it.
    if (end - start <= kMaxLine && ParseJournalLine(text.substr(start, end - start), e)) {
      e.outcomeOffset += static_cast<off_t>(start);
      entries_.push_back(std::move(e));
    }
    start = end + 1;
  }
  return true;
}

bool SerialJournal::Append(const std::string& serial, uint32_t port, const std::string& station,
                           std::string& message) {
  char time[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &tm);
  size_t outcomeAt = 0;
  std::string line = FormatJournalLine(serial, SerialOutcome::Pending, time, port, station, &outcomeAt);
  // A line a crash cut short has no line end: the new line starts on its own.
  off_t at = size_;
  if (at > 0) {
    char last = '\n';
    // If the file ends "...station=x" with no newline, a "\n" is prepended and outcomeAt shifts by
    // one so the stored offset still hits the field.
    if (::pread(fd_, &last, 1, at - 1) == 1 && last != '\n') {
      line.insert(0, "\n");
      ++outcomeAt;
    }
  }
  if (!WriteAll(fd_, line, at) || ::fsync(fd_) != 0) {
    message = ErrnoText(path_, errno);
    return false;
  }
  JournalEntry e;
  e.serial = serial;
  e.port = port;
  e.station = station;
  e.outcomeOffset = at + static_cast<off_t>(outcomeAt);
  entries_.push_back(std::move(e));
  // Keeps size_ at the file's end for the next Append.
  size_ = at + static_cast<off_t>(line.size());
  return true;
}

bool SerialJournal::WriteOutcome(JournalEntry& e, SerialOutcome outcome, std::string& message) {
  // Only the 7-byte field is written; the rest of the line is untouched.
  if (!WriteAll(fd_, SerialOutcomeField(outcome), e.outcomeOffset) || ::fsync(fd_) != 0) {
    message = ErrnoText(path_, errno);
    return false;
  }
  e.outcome = outcome;
  return true;
}

bool SerialJournal::Settle(const std::string& serial, const std::string& station, SerialOutcome outcome,
                           std::string& message) {
  // Searched from the end so the latest pending line of this serial and station is settled.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->serial == serial && it->station == station && it->outcome == SerialOutcome::Pending) {
      return WriteOutcome(*it, outcome, message);
    }
  }
  message = path_ + ": no pending line for " + serial;
  return false;
}

int SerialJournal::MarkDied(const std::string& station) {
  int changed = 0;
  std::string message;
  for (JournalEntry& e : entries_) {
    // A failed write leaves that entry pending and the loop goes on; its message is dropped and
    // only successful changes are counted.
    if (e.station == station && e.outcome == SerialOutcome::Pending && WriteOutcome(e, SerialOutcome::Died, message)) {
      ++changed;
    }
  }
  return changed;
}

}  // namespace app
