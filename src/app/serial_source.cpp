// The serial-number source shared by the window and the command line.
#include "app/serial_source.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

#include "app/serial_journal.h"
#include "diag/log.h"
#include "flows/programmer.h"
#include "image/image_record.h"
#include "platform/paths.h"
#include "image/sn_writer.h"
#include "platform/text.h"
#include "settings/app_settings.h"
#include "settings/ini_file.h"

namespace app {

namespace {

struct Generator {
  std::string prefix;
  unsigned radix = 10;
  unsigned width = 6;
  uint64_t next = 1;
  uint64_t step = 1;
  uint64_t last = 0;
  bool usedUp = false;  // SN Next lies past any value the counter holds
};

// The number this process issued and has not settled yet (empty: none).
std::mutex g_inFlightLock;
std::string g_inFlight;

int Setting(const char* key, int def) { return settings::GetSettingsInt(settings::kConfigSection, key, def); }

// Where the counter's keys live: "Tarnel Config" of config.ini, or the
// section "SN Pool" of a sequence file several stations share (SN Pool=).
// The shared file is read afresh, and written, only under the journal's
// lock.
class Sequence {
 public:
  // False with the reason when the shared file cannot be read whole.
  bool Load(std::string& message) {
    if (!pooled()) return true;
    struct stat st {};
    if (::lstat(pool_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      message = pool_ + ": the shared sequence file is missing or not a regular file";
      return false;
    }
    doc_.Clear();
    doc_.SetPath(pool_);
    doc_.ReadIni();
    if (!doc_.ReadComplete()) {
      message = pool_ + (doc_.FailedLine() != 0 ? ": the reader stopped at line " + std::to_string(doc_.FailedLine())
                                                : std::string(": cannot be read"));
      return false;
    }
    return true;
  }
  bool pooled() const { return !pool_.empty(); }
  std::string Text(const char* key, const std::string& def = "") const {
    return pooled() ? doc_.GetString(kPoolSection, key, def)
                    : settings::GetSettingsString(settings::kConfigSection, key, def);
  }
  int Int(const char* key, int def) const {
    return pooled() ? doc_.GetInt(kPoolSection, key, def) : Setting(key, def);
  }
  bool Present(const char* key) const { return Text(key, "\x01") != "\x01"; }
  // " (<file> line N)" for a key read from the file.
  std::string Where(const char* key) const {
    const int line = pooled() ? doc_.KeyLine(kPoolSection, key) : settings::SettingsKeyLine(settings::kConfigSection, key);
    return line > 0 ? " (" + (pooled() ? pool_ : settings::SettingsPath()) + " line " + std::to_string(line) + ")" : "";
  }
  // Moves the counter on in its file; false when the file was not written.
  bool SetNext(const std::string& text) {
    if (!pooled()) {
      settings::SetSettingsString(settings::kConfigSection, kSnNext, text);
      return settings::FlushSettings();
    }
    doc_.SetString(kPoolSection, kSnNext, text, true);
    return doc_.WriteIni();
  }
  std::string JournalFile() const {
    return pooled() ? pool_ + ".journal" : platform::ProgramDirectory() + kSerialJournalName;
  }

  Sequence() {
    pool_ = settings::GetSettingsString(settings::kConfigSection, kSnPool, "");
    // A relative path is taken from the program directory.
    if (!pool_.empty() && pool_.front() != '/') pool_ = platform::ProgramDirectory() + pool_;
  }

 private:
  static constexpr const char* kPoolSection = "SN Pool";
  std::string pool_;
  settings::CIniFile doc_;
};

// A counter value written in the counter's radix ("0x" also taken for 16).
bool ParseCounter(std::string text, unsigned radix, uint64_t& value, bool* overflow = nullptr) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (radix == 16 && text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    if (d >= radix) return false;
    if (v > (std::numeric_limits<uint64_t>::max() - d) / radix) {
      // Only digits follow or not: either way the text is no counter value.
      if (overflow != nullptr) {
        *overflow = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), [&](char ch) {
          const int l = std::tolower(static_cast<unsigned char>(ch));
          const int dd = l >= '0' && l <= '9' ? l - '0' : (l >= 'a' && l <= 'f' ? l - 'a' + 10 : 99);
          return dd < static_cast<int>(radix);
        });
      }
      return false;
    }
    v = v * radix + d;
  }
  value = v;
  return true;
}

std::string FormatCounter(uint64_t value, unsigned radix, unsigned width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % radix]);
    value /= radix;
  } while (value != 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Highest value `width` digits hold.
uint64_t WidthMax(unsigned radix, unsigned width) {
  uint64_t m = 1;
  for (unsigned i = 0; i < width; ++i) m *= radix;
  return m - 1;
}

bool ReadGenerator(const Sequence& seq, Generator& g, std::string& message) {
  g.prefix = seq.Text(kSnPrefix);
  const int radix = seq.Int(kSnRadix, 10);
  const int width = seq.Int(kSnWidth, 6);
  const int step = seq.Int(kSnStep, 1);
  if (radix != 10 && radix != 16) {
    message = "SN Radix must be 10 or 16";
    return false;
  }
  g.radix = static_cast<unsigned>(radix);
  // The counter must fit 64 bits: 19 decimal or 16 hexadecimal digits.
  const int maxWidth = radix == 10 ? 19 : 16;
  if (width < 1 || width > maxWidth) {
    message = "SN Width must be 1 to " + std::to_string(maxWidth);
    return false;
  }
  g.width = static_cast<unsigned>(width);
  if (step < 1) {
    message = "SN Step must be 1 or more";
    return false;
  }
  g.step = static_cast<uint64_t>(step);
  const std::string next = seq.Text(kSnNext);
  bool nextOverflow = false;
  if (!seq.Present(kSnNext)) {
    g.next = 1;
  } else if (next.empty()) {
    message = "SN Next is empty" + seq.Where(kSnNext);
    return false;
  } else if (!ParseCounter(next, g.radix, g.next, &nextOverflow)) {
    if (!nextOverflow) {
      message = "SN Next is not a number in the counter's radix" + seq.Where(kSnNext);
      return false;
    }
    // Past every value the width holds: the counter is used up.
    g.next = std::numeric_limits<uint64_t>::max();
    g.usedUp = true;
  }
  g.last = WidthMax(g.radix, g.width);
  const std::string last = seq.Text(kSnLast);
  if (!last.empty()) {
    uint64_t l = 0;
    if (!ParseCounter(last, g.radix, l)) {
      message = "SN Last is not a number in the counter's radix" + seq.Where(kSnLast);
      return false;
    }
    if (l < g.last) g.last = l;
  }
  return true;
}

bool Storable(const std::string& serial, std::string& message) {
  const bool prefixed = Setting(settings::kSnFunction, 0) != 0 && Setting(settings::kSnAddress, 0) != 0;
  const image::SerialProblem p = image::CheckSerialNumber(platform::WideToAnsi(serial), prefixed);
  if (p == image::SerialProblem::None) return true;
  message = image::SerialProblemText(p);
  return false;
}

// The counter text after `g.next`: one step on, or, past what 64 bits hold,
// a text one digit longer than the width (past any SN Last), so a counter
// at its largest value is used up instead of handed out again.
std::string NextCounterText(const Generator& g) {
  if (g.next > std::numeric_limits<uint64_t>::max() - g.step) return "1" + std::string(g.width, '0');
  return FormatCounter(g.next + g.step, g.radix, g.width);
}

// The next serial: SN Next, moved past every number the journal holds
// (config.ini may lag behind the journal after a crash). False when the
// range is used up.
bool NextFromJournal(Generator& g, const SerialJournal& journal, std::string& serial, std::string& message) {
  bool past = g.usedUp;
  for (const JournalEntry& e : journal.Entries()) {
    // A number given back (the unit never changed) may be issued again.
    if (e.outcome == SerialOutcome::Unused) continue;
    if (e.serial.size() != g.prefix.size() + g.width || e.serial.compare(0, g.prefix.size(), g.prefix) != 0) continue;
    uint64_t v = 0;
    if (!ParseCounter(e.serial.substr(g.prefix.size()), g.radix, v) || v < g.next) continue;
    if (v > std::numeric_limits<uint64_t>::max() - g.step) {
      past = true;
    } else {
      g.next = v + g.step;
    }
  }
  if (past || g.next > g.last) {
    message = "Serial number range used up (SN Next " + (past ? std::string("past the counter's width")
                                                              : FormatCounter(g.next, g.radix, g.width)) +
              " is past SN Last " + FormatCounter(g.last, g.radix, g.width) + ")";
    return false;
  }
  serial = g.prefix + FormatCounter(g.next, g.radix, g.width);
  return true;
}

}  // namespace

bool SerialNumbersOn() { return Setting(settings::kSaveSn, 0) != 0; }
bool GeneratorOn() { return Setting(kSnSource, 0) == 1; }

bool PeekGenerated(std::string& serial, std::string& message) {
  {
    // The window asks as soon as a run reports, which may be before the
    // runner journaled the outcome: a number whose unit was never touched
    // is going back, and is the next unit's.
    std::lock_guard<std::mutex> g(g_inFlightLock);
    flows::CDevFlow* p = flows::CurrentProgrammer();
    if (!g_inFlight.empty() && p != nullptr && !p->m_image.record().storageTouched) {
      serial = g_inFlight;
      return true;
    }
  }
  Sequence seq;
  std::unique_ptr<SerialJournal> journal = SerialJournal::Open(seq.JournalFile(), message);
  if (!journal) return false;
  Generator g;
  if (!seq.Load(message) || !ReadGenerator(seq, g, message)) return false;
  return NextFromJournal(g, *journal, serial, message);
}

SerialChoice ChooseSerial(const std::string& given) {
  SerialChoice c;
  if (!SerialNumbersOn()) {
    // The unit would not hold a serial given now, yet its record would name
    // it: refused, so a record never names a serial the unit does not hold.
    c.ok = given.empty();
    if (!c.ok) c.message = "Serial number given, but SaveSN is off: the unit would not hold it";
    return c;
  }
  if (!given.empty()) {
    c.serial = given;
    c.origin = SerialOrigin::Given;
  } else if (GeneratorOn()) {
    if (!PeekGenerated(c.serial, c.message)) return c;
    c.origin = SerialOrigin::Generator;
  } else {
    c.message = "No serial number";
    return c;
  }
  c.ok = Storable(c.serial, c.message);
  return c;
}

std::string JournalPath() { return Sequence().JournalFile(); }

std::string StationName() {
  std::string dir = platform::ProgramDirectory();
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) != nullptr) return resolved;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool IssueSerial(SerialChoice& choice, uint32_t port) {
  if (choice.origin != SerialOrigin::Generator) return true;
  // The journal's lock is held from the read of the counter to its write,
  // so stations sharing a sequence never draw one number twice.
  Sequence seq;
  std::string problem;
  // Settings read only in part may have lost the generator's keys; a
  // counter in config.ini must also be written back, or the next run would
  // read it unmoved.
  if (seq.pooled() ? !settings::SettingsReadWhole(&problem) : !settings::SettingsWriteBack(&problem)) {
    choice.message = "Serial numbers refused: " + (problem.empty() ? settings::SettingsPath() : problem);
    return false;
  }
  std::unique_ptr<SerialJournal> journal = SerialJournal::Open(seq.JournalFile(), choice.message);
  if (!journal) return false;
  Generator g;
  if (!seq.Load(choice.message) || !ReadGenerator(seq, g, choice.message)) return false;
  std::string serial;
  if (!NextFromJournal(g, *journal, serial, choice.message)) return false;
  if (!Storable(serial, choice.message)) return false;
  // Written and synced before the storage may change: whatever happens to
  // this run from here on, the number is never handed out again.
  if (!journal->Append(serial, port, StationName(), choice.message)) return false;
  choice.serial = serial;
  choice.issued = true;
  {
    std::lock_guard<std::mutex> g(g_inFlightLock);
    g_inFlight = serial;
  }
  const std::string next = NextCounterText(g);
  const bool flushed = seq.SetNext(next);
  diag::DebugTrace("Serial number %s issued; SN Next %s%s\n", serial.c_str(), next.c_str(),
                   flushed ? "" : " (not written; the journal holds the number)");
  return true;
}

void SettleSerial(SerialChoice& choice, SerialOutcome outcome) {
  if (!choice.issued) return;
  choice.issued = false;
  std::string message;
  Sequence seq;
  std::unique_ptr<SerialJournal> journal = SerialJournal::Open(seq.JournalFile(), message);
  if (journal && outcome == SerialOutcome::Unused) {
    // The unit never changed: the number goes back unless a later one was
    // drawn meanwhile.
    Generator g;
    if (seq.Load(message) && ReadGenerator(seq, g, message) && !g.usedUp && g.next >= g.step &&
        g.prefix + FormatCounter(g.next - g.step, g.radix, g.width) == choice.serial) {
      seq.SetNext(FormatCounter(g.next - g.step, g.radix, g.width));
    }
  }
  {
    std::lock_guard<std::mutex> g(g_inFlightLock);
    g_inFlight.clear();
  }
  if (!journal || !journal->Settle(choice.serial, StationName(), outcome, message)) {
    diag::DebugTrace("Serial number %s: outcome not journaled: %s\n", choice.serial.c_str(), message.c_str());
  }
}

int MarkDiedSerials() {
  if (!GeneratorOn()) return 0;
  std::string message;
  struct stat st {};
  const std::string path = JournalPath();
  if (::lstat(path.c_str(), &st) != 0) return 0;
  std::unique_ptr<SerialJournal> journal = SerialJournal::Open(path, message);
  return journal ? journal->MarkDied(StationName()) : 0;
}

bool SpendSerial(const SerialChoice&) {
  // The number was issued before the job and its outcome journaled by the
  // job's runner: nothing is left to spend here.
  return true;
}

}  // namespace app
