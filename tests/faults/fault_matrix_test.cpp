// The fault matrix: jobs of the built tarnel (-write, -erase, -verify,
// -dumpspi) against an emulated chip of every boot rule the bench models,
// from blank storage and over an image written before, with one fault per
// run: a transfer failing (stall, time-out, device gone), the device pulled,
// or the tool killed with SIGKILL right after a transfer (the bench writes
// its storage through, so the kill leaves what the chip held). After every
// faulted run and a clean rerun of the same job:
//   - the report is honest (a pass exits 0 and says so, a failure exits
//     non-zero with its code), and a pass left what a clean run leaves;
//   - nothing unverified is in force: the chip boots only an image a clean
//     run verified (the new one, or the one it held before the job), no
//     OTP directory entry stands over data that is not such an image's block,
//     and the OTP blocks in force are all the old image's or all the new one's;
//   - the rerun without the fault does its job (one fault never leaves a
//     chip that cannot be written);
//   - a read-only job leaves the storage byte-identical.
// Jobs that must fail whatever the faults (a chip with a permanent fault, an
// image the chip cannot take) are held to their own invariants instead of a
// rerun: never a pass, nothing unverified in force, and an image refused
// before the first storage command leaves the storage byte-identical, so a
// failed job never costs the unit the firmware it had.
// Each job prints its counts per category, what was sampled and the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "fault_station.h"
#include "flows/otp_layout.h"
#include "flows/type50_carry.h"
#include "sim/chip.h"
#include "sim/models.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the jobs

enum class Action { Write, Erase, Verify, DumpSpi };
// What the storage holds when the job starts: nothing, an older image
// written by a clean run, or the job's own image written by a clean run.
enum class Start { Blank, Older, Written };
// What the job must do: its job, or fail (Fails), or fail before it touches
// the storage (Refused).
enum class Expect { Pass, Fails, Refused };

// Which runs a job gets. Exhaustive (stride > 0): every transfer index
// within `edge` of either end and every stride-th between, every phase
// start and the transfer before it, each with every failure mode, and the
// device pulled after every phase start. Sampled (stride 0): the first and
// last `edge` indices, `phases` phase starts and `random` indices drawn with
// the seed, each with one failure mode in turn; the device pulled after
// `removals` phase starts drawn with the seed. Both: `kills` SIGKILLs after
// transfers drawn with the seed.
struct Sampling {
  uint32_t edge;
  uint32_t stride;
  uint32_t phases;
  uint32_t random;
  uint32_t removals;
  uint32_t kills;
};

// A job may look closer at one stretch of its clean run instead: every
// transfer from the first to the last command that writes the OTP
// directory (where a two-block write commits its entries), one failure mode
// in turn at each, removals after its phase starts and kills drawn in it.
enum class Focus { None, OtpDirectoryWrites };

// The older image differs from the job's in its version field.
constexpr const char* kOlderVersion = "--version 1.2.3.4.5";

struct Job {
  const char* name;
  const char* model;
  sim::StorageKind storage;
  const char* mkrfwArgs;  // how the image is made (the older one adds olderArgs)
  Action action;
  Start start;
  Sampling sampling;
  const char* benchLines = "";       // permanent lines of the device section (a chip fault, the product's IDs)
  Expect expect = Expect::Pass;
  const char* startArgs = nullptr;   // how the image the job starts from is made, when not as the job's
  bool carriesType50 = false;        // the image the job starts from holds the product's type 0x50 data
  Focus focus = Focus::None;
  const char* olderArgs = kOlderVersion;  // how the older image differs from the job's
};

void PrintTo(const Job& job, std::ostream* os) { *os << job.name << " (" << job.mkrfwArgs << ")"; }

constexpr Sampling kEvery{300, 10, 0, 0, 0, 0};  // these jobs are small: every index is taken
constexpr Sampling kSampled{5, 0, 40, 15, 8, 0};
constexpr Sampling kSampledSmall{5, 0, 12, 8, 4, 0};  // jobs whose outcome the fault rarely changes

// Boot rules (docs/bench.md): QM685 boots by its tag, QM840 by the head of
// its configuration area, QM685d by the configuration area only (its tag is
// written as 00 00), QM832 from code at 0x10000.
const Job kJobs[] = {
    {"flash", "QM685", sim::StorageKind::Flash, "--model QM685 --storage FLASH", Action::Write, Start::Blank, kEvery},
    {"eeprom16", "QM820", sim::StorageKind::Eeprom16, "--model QM820 --storage EEPROM16", Action::Write, Start::Blank,
     kEvery},
    {"eeprom8", "QM820", sim::StorageKind::Eeprom8, "--model QM820 --storage EEPROM8", Action::Write, Start::Blank,
     kEvery},
    {"otp", "QM840", sim::StorageKind::Otp, "--model QM840 --storage OTP --small-cache 200", Action::Write,
     Start::Blank, {300, 1, 0, 0, 0, 40}},
    {"flash_over_older", "QM685", sim::StorageKind::Flash, "--model QM685 --storage FLASH", Action::Write,
     Start::Older, kSampled},
    {"flash_config", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH", Action::Write, Start::Blank,
     {5, 0, 40, 15, 8, 40}},
    {"flash_config_over_older", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH", Action::Write,
     Start::Older, kSampled},
    {"flash_config_only", "QM685d", sim::StorageKind::Flash, "--model QM685d --storage FLASH", Action::Write,
     Start::Blank, kSampled},
    {"flash_config_only_over_older", "QM685d", sim::StorageKind::Flash, "--model QM685d --storage FLASH",
     Action::Write, Start::Older, kSampled},
    {"flash_code_high", "QM832", sim::StorageKind::Flash, "--model QM832 --storage FLASH", Action::Write,
     Start::Blank, kSampled},
    {"flash_code_high_over_older", "QM832", sim::StorageKind::Flash, "--model QM832 --storage FLASH", Action::Write,
     Start::Older, kSampled},
    {"eeprom16_over_older", "QM820", sim::StorageKind::Eeprom16, "--model QM820 --storage EEPROM16", Action::Write,
     Start::Older, kSampled},
    {"otp_over_older", "QM840", sim::StorageKind::Otp, "--model QM840 --storage OTP --small-cache 200",
     Action::Write, Start::Older, kSampled},
    {"eeprom16_erase", "QM820", sim::StorageKind::Eeprom16, "--model QM820 --storage EEPROM16", Action::Erase,
     Start::Written, kSampled},
    {"eeprom8_erase", "QM820", sim::StorageKind::Eeprom8, "--model QM820 --storage EEPROM8", Action::Erase,
     Start::Written, kSampled},
    {"flash_verify", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH", Action::Verify,
     Start::Written, kSampled},
    {"flash_dumpspi", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH", Action::DumpSpi,
     Start::Written, kSampled},
    {"flash_tag_verify", "QM685", sim::StorageKind::Flash, "--model QM685 --storage FLASH", Action::Verify,
     Start::Written, kSampled},
    // Boot markers that do not take: the tag of both tag-rule chips, the
    // area head of a register-based one.
    {"flash_tag_stuck", "QM685", sim::StorageKind::Flash, "--model QM685 --storage FLASH", Action::Write,
     Start::Blank, kSampledSmall, "FlashStuckBits=0xEFFF:0x01\n", Expect::Fails},
    {"flash_tag_stuck_qm820", "QM820", sim::StorageKind::Flash, "--model QM820 --storage FLASH", Action::Write,
     Start::Blank, kSampledSmall, "FlashStuckBits=0xEFFE:0x20\n", Expect::Fails},
    {"flash_head_stuck", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH", Action::Write,
     Start::Blank, kSampledSmall, "FlashStuckBits=0xF001:0x02\n", Expect::Fails},
    // An erase that answers and erases nothing.
    {"flash_erase_lost_over_older", "QM685", sim::StorageKind::Flash, "--model QM685 --storage FLASH",
     Action::Write, Start::Older, kSampledSmall, "EraseLost=1\n", Expect::Fails},
    {"flash_config_erase_lost_over_older", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH",
     Action::Write, Start::Older, kSampledSmall, "EraseLost=1\n", Expect::Fails},
    {"flash_erase_lost", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH", Action::Erase,
     Start::Written, kSampledSmall, "EraseLost=1\n", Expect::Fails},
    // Images the unit cannot take: refused before its storage changes.
    {"flash_untagged_over_older", "QM685", sim::StorageKind::Flash, "--model QM685 --storage FLASH --untagged",
     Action::Write, Start::Older, kSampledSmall, "", Expect::Refused, "--model QM685 --storage FLASH"},
    {"flash_wrong_kind_eeprom16", "QM840", sim::StorageKind::Flash, "--model QM840 --storage EEPROM16",
     Action::Write, Start::Older, kSampledSmall, "", Expect::Refused, "--model QM840 --storage FLASH"},
    {"flash_wrong_kind_otp", "QM840", sim::StorageKind::Flash, "--model QM840 --storage OTP --small-cache 200",
     Action::Write, Start::Older, kSampledSmall, "", Expect::Refused, "--model QM840 --storage FLASH"},
    {"flash_16k_code_high", "QM832", sim::StorageKind::Flash, "--model QM832 --storage FLASH --form 16k",
     Action::Write, Start::Older, kSampledSmall, "", Expect::Refused, "--model QM832 --storage FLASH"},
    // The 16 KiB form where it has a place: written, and verified after.
    {"flash_16k", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH --form 16k", Action::Write,
     Start::Blank, kSampled},
    {"flash_16k_verify", "QM840", sim::StorageKind::Flash, "--model QM840 --storage FLASH --form 16k",
     Action::Verify, Start::Written, kSampledSmall},
    // The product that carries its type 0x50 data from the old image: every
    // rerun after a fault must still carry it.
    {"flash_carry_over_older", "QM832", sim::StorageKind::Flash, "--model QM832 --storage FLASH", Action::Write,
     Start::Older, kSampled, "Vid=0x0B05\nPid=0x18A6\n", Expect::Pass, nullptr, true},
    // A signed image on the chip that checks signatures: from blank the
    // check runs after the reset into the new code, over an older image
    // while that image's code runs.
    {"flash_signed", "QM880", sim::StorageKind::Flash, "--model QM880 --storage FLASH --force-update 0x40",
     Action::Write, Start::Blank, kSampled},
    {"flash_signed_over_older", "QM880", sim::StorageKind::Flash,
     "--model QM880 --storage FLASH --force-update 0x40", Action::Write, Start::Older, kSampled},
    // Code and settings blocks both unlike the older pair's, cut where the
    // directory is written: the old pair or the new one stays in force.
    {"otp_pair_commit", "QM840", sim::StorageKind::Otp, "--model QM840 --storage OTP --small-cache 200",
     Action::Write, Start::Older, {0, 0, 0, 0, 0, 24}, "", Expect::Pass, nullptr, false,
     Focus::OtpDirectoryWrites, "--version 1.2.3.4.5 --product Older --small-cache 180"},
};

// The seed of every drawn index; TARNEL_FAULT_SEED draws others.
uint32_t Seed() {
  const char* v = std::getenv("TARNEL_FAULT_SEED");
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : 20261213u;
}

std::vector<uint8_t> MakeImage(const std::string& mkrfwArgs, const fs::path& out, const std::string& extra = "") {
  const std::string cmd = "'" + (fs::path(TARNEL_BINARY_DIR) / "mkrfw").string() + "' " + mkrfwArgs + " " +
                          extra + " -o '" + out.string() + "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadFileBytes(out);
}

constexpr const char* kDumpFile = "dump.bin";
constexpr size_t kDumpLength = 0x10000;

std::vector<std::string> Arguments(Action action) {
  switch (action) {
    case Action::Write: return {"-f", "-write", "fw.rfw"};
    case Action::Erase: return {"-f", "-erase", "fw.rfw"};
    case Action::Verify: return {"-f", "-verify", "fw.rfw"};
    case Action::DumpSpi: return {"-f", "-dumpspi", kDumpFile};
  }
  return {};
}

const char* PassText(Action action) {
  switch (action) {
    case Action::Write: return "Write fw pass!";
    case Action::Erase: return "Erase pass!";
    case Action::Verify: return "Verify fw pass!";
    case Action::DumpSpi: return "Dump SPI pass!";
  }
  return "";
}

bool ReadOnly(Action action) { return action == Action::Verify || action == Action::DumpSpi; }

// ---------------------------------------------------------- what boots

sim::Chip FreshChip(const Job& job) {
  sim::ChipSetup setup;
  setup.model = sim::FindChipModel(job.model);
  setup.storage = job.storage;
  return sim::Chip(setup);
}

// The emulator's boot loader, asked about the storage as it stands: the rule
// of the model (tag, configuration area, code base, area only) decides.
bool BootsFromStorage(const Job& job, const std::vector<uint8_t>& storage) {
  sim::Chip chip = FreshChip(job);
  std::vector<uint8_t>& cells = chip.StorageBytes();
  std::copy(storage.begin(), storage.begin() + static_cast<long>(std::min(storage.size(), cells.size())),
            cells.begin());
  // Anything taken counts: the 16 KiB form's area alone configures the ROM code.
  return chip.WouldBoot().TakesStorage();
}

// OTP: the directory's entries in force and the bytes they stand over, with
// the repair records in force applied.
struct OtpEntry {
  uint8_t type;
  int slot;
  std::vector<uint8_t> block;  // empty when the entry points outside the data area
};

std::vector<OtpEntry> EntriesInForce(const std::vector<uint8_t>& raw) {
  std::vector<OtpEntry> out;
  if (raw.size() < flows::kOtpSize) return out;
  std::vector<uint8_t> fixed = raw;
  std::vector<uint32_t> repaired;
  for (int n = 0; n < flows::kEccRecordCount; ++n) {
    const flows::EccRecord r = flows::EccRecord::Parse(&raw[flows::kEccTableAddr + flows::kEccRecordLen * n]);
    if (r.flag != flows::kEccInForce) continue;
    if (r.addr < fixed.size()) fixed[r.addr] = r.value;
    repaired.push_back(r.addr);
  }
  for (int k = 0; k < flows::kVdEntryCount; ++k) {
    const uint32_t at = flows::VdEntryAddr(k);
    const flows::VdEntry e = flows::VdEntry::Parse(&raw[at]);
    if (e.type != flows::kVdCode && e.type != flows::kVdConfig && e.type != flows::kVdThird) continue;
    // An entry a repair record touches has been replaced.
    if (std::any_of(repaired.begin(), repaired.end(),
                    [&](uint32_t a) { return a >= at && a < at + flows::kVdEntryLen; }))
      continue;
    OtpEntry entry{e.type, k, {}};
    if (e.len != 0 && uint32_t{e.addr} + e.len <= flows::kOtpDataLimit)
      entry.block.assign(fixed.begin() + e.addr, fixed.begin() + e.addr + e.len);
    out.push_back(entry);
  }
  return out;
}

// The newest entry in force of each type: what the chip uses.
std::map<uint8_t, std::vector<uint8_t>> NewestBlocks(const std::vector<uint8_t>& raw) {
  std::map<uint8_t, std::vector<uint8_t>> out;
  for (const OtpEntry& e : EntriesInForce(raw)) out[e.type] = e.block;
  return out;
}

// ---------------------------------------------------------- the phases

// The transfers that start a command: command blocks (their class and
// opcode), vendor requests and descriptor reads. Data and status transfers
// belong to the command before them.
// One line of the bench's trace (docs/bench.md, "Statistics and traces").
struct TraceRecord {
  uint32_t n = 0;
  std::string type, request, value, index, length, outcome, data;
};

std::vector<TraceRecord> ParseTrace(const std::string& trace) {
  std::vector<TraceRecord> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    TraceRecord r;
    f >> r.n >> r.type >> r.request >> r.value >> r.index >> r.length >> r.outcome >> r.data;
    out.push_back(r);
  }
  return out;
}

std::vector<std::pair<uint32_t, std::string>> Commands(const std::string& trace) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const TraceRecord& r : ParseTrace(trace)) {
    std::string key;
    if (r.type == "21" && r.value == "0A00") key = "cmd " + r.data.substr(0, 4);
    else if (r.type == "40" || r.type == "C0") key = "vendor " + r.type + r.request;
    else if (r.type == "80" || r.type == "00") key = "std " + r.request + r.value.substr(0, 2);
    if (!key.empty()) out.emplace_back(r.n, key);
  }
  return out;
}

// The first transfer of each run of one command.
std::vector<uint32_t> PhaseStarts(const std::string& trace) {
  std::vector<uint32_t> out;
  std::string last;
  for (const auto& [n, key] : Commands(trace)) {
    if (key != last) out.push_back(n);
    last = key;
  }
  return out;
}

// The transfers from the first command that writes the OTP directory or
// its repair records to the last one, with the transfers that complete it.
std::vector<uint32_t> OtpDirectoryWindow(const std::string& trace) {
  const std::vector<TraceRecord> records = ParseTrace(trace);
  uint32_t first = 0, last = 0;
  for (const TraceRecord& r : records) {
    // An OTP write (class 02, opcode 97) whose address (p1, little-endian)
    // lies in the directory or the repair records.
    const std::string& d = r.data;
    if (r.type != "21" || r.value != "0A00" || d.size() < 8 || d.substr(0, 4) != "0297") continue;
    if (std::stoul(d.substr(6, 2) + d.substr(4, 2), nullptr, 16) < flows::kVdTableAddr) continue;
    if (first == 0) first = r.n;
    last = r.n;
  }
  std::vector<uint32_t> out;
  if (first == 0) return out;
  // The last command's data and status transfers and the status record read.
  for (const TraceRecord& r : records)
    if (r.n >= first && r.n <= last + 8) out.push_back(r.n);
  return out;
}

// `count` distinct values of [1, total] (all of them when there are fewer).
std::set<uint32_t> Draw(std::mt19937& rng, uint32_t total, uint32_t count) {
  std::set<uint32_t> out;
  if (count >= total) {
    for (uint32_t i = 1; i <= total; ++i) out.insert(i);
    return out;
  }
  while (out.size() < count) out.insert(1 + static_cast<uint32_t>(rng() % total));
  return out;
}

struct Injection {
  std::string fault;  // bench lines
  std::string label;
  bool kill = false;
};

const char* const kModes[] = {"stall", "timeout", "gone"};

Injection TransferFault(uint32_t index, const char* mode) {
  return {"FailTransfer=" + std::to_string(index) + "\nFailMode=" + mode + "\n",
          std::string(mode) + " at transfer " + std::to_string(index)};
}

// The runs of one job and the sentence that says what they cover.
std::vector<Injection> ChooseInjections(const Job& job, uint32_t total, const std::vector<uint32_t>& phases,
                                        uint32_t seed, std::string& what) {
  const Sampling& s = job.sampling;
  std::mt19937 rng(seed ^ static_cast<uint32_t>(std::hash<std::string>{}(job.name)));
  std::vector<Injection> out;
  std::set<uint32_t> indices;
  for (uint32_t i = 1; i <= total; ++i) {
    if (i <= s.edge || i + s.edge > total || (s.stride && (i - 1) % s.stride == 0)) indices.insert(i);
  }
  const auto phaseCount = static_cast<uint32_t>(phases.size());
  if (s.stride) {
    for (uint32_t p : phases) {
      if (p > 1) indices.insert(p - 1);
      if (p <= total) indices.insert(p);
    }
  } else {
    for (uint32_t k : Draw(rng, phaseCount, s.phases)) indices.insert(phases[k - 1]);
    for (uint32_t i : Draw(rng, total, s.random)) indices.insert(i);
  }
  size_t turn = 0;
  for (uint32_t i : indices) {
    if (s.stride) {
      for (const char* mode : kModes) out.push_back(TransferFault(i, mode));
    } else {
      out.push_back(TransferFault(i, kModes[turn++ % 3]));
    }
  }
  std::vector<uint32_t> pulled = phases;
  if (s.removals) {
    pulled.clear();
    for (uint32_t k : Draw(rng, phaseCount, s.removals)) pulled.push_back(phases[k - 1]);
  }
  for (uint32_t p : pulled) {
    out.push_back({"RemoveAfter=" + std::to_string(p) + "\n", "removal after transfer " + std::to_string(p)});
  }
  const std::set<uint32_t> kills = Draw(rng, total, s.kills);
  for (uint32_t k : kills) {
    out.push_back({"KillAfter=" + std::to_string(k) + "\n", "SIGKILL after transfer " + std::to_string(k), true});
  }

  char text[512];
  if (s.stride) {
    std::snprintf(text, sizeof text,
                  "every failure mode at %zu of %u indices (every one within %u of the ends, every %u-th, every "
                  "phase start and the one before)",
                  indices.size(), total, s.edge, s.stride);
  } else {
    std::snprintf(text, sizeof text,
                  "one failure mode in turn at %zu of %u indices (the %u at each end, %u of %u phase starts and %u "
                  "indices drawn)",
                  indices.size(), total, s.edge, std::min(s.phases, phaseCount), phaseCount, s.random);
  }
  what = text;
  what += "; removal after " + std::to_string(pulled.size()) + " of " + std::to_string(phases.size()) +
          " phase starts" + (s.removals ? " (drawn)" : "");
  if (!kills.empty()) what += "; SIGKILL after " + std::to_string(kills.size()) + " drawn transfers";
  return out;
}

// The runs of a job that looks at a window of its clean run.
std::vector<Injection> ChooseWindowInjections(const Job& job, const std::vector<uint32_t>& window,
                                              const std::vector<uint32_t>& phases, uint32_t seed, std::string& what) {
  std::mt19937 rng(seed ^ static_cast<uint32_t>(std::hash<std::string>{}(job.name)));
  std::vector<Injection> out;
  size_t turn = 0;
  for (uint32_t i : window) out.push_back(TransferFault(i, kModes[turn++ % 3]));
  size_t pulled = 0;
  for (uint32_t p : phases) {
    if (window.empty() || p < window.front() || p > window.back()) continue;
    out.push_back({"RemoveAfter=" + std::to_string(p) + "\n", "removal after transfer " + std::to_string(p)});
    ++pulled;
  }
  const auto size = static_cast<uint32_t>(window.size());
  const std::set<uint32_t> kills = Draw(rng, size, job.sampling.kills);
  for (uint32_t k : kills) {
    const uint32_t at = window[k - 1];
    out.push_back({"KillAfter=" + std::to_string(at) + "\n", "SIGKILL after transfer " + std::to_string(at), true});
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "one failure mode in turn at each of the %u transfers %u to %u (the directory writes); removal "
                "after the %zu phase starts among them; SIGKILL after %zu of them drawn",
                size, window.empty() ? 0 : window.front(), window.empty() ? 0 : window.back(), pulled, kills.size());
  what = text;
  return out;
}

// ---------------------------------------------------------- one injection

// What each invariant counts (the summary's categories).
enum Category {
  kFalseReport,        // exit status, pass text and error code disagree
  kPassOverWrongData,  // a pass over storage unlike a clean run's
  kUnverifiedInForce,  // the chip boots, or an OTP entry stands over, data no clean run verified
  kUnwritable,         // the clean rerun does not do its job
  kReadOnlyChanged,    // a read-only job changed the storage
  kCleanRunFails,      // the job fails without any fault
  kFailsAfterKill,     // the first run after a kill fails, the next one does the job
  kFirmwareLost,       // a job refused before its first storage command changed the storage
  kCategories
};

const char* const kCategoryNames[kCategories] = {
    "false reports", "passes over wrong data", "unverified data in force", "chips left unwritable",
    "storages changed by a read-only job", "clean runs that fail", "first runs after a kill that fail",
    "storages changed by a refused job"};

struct Violation {
  Category category;
  std::string text;
};

struct Outcome {
  bool passed = false;  // the faulted run reported a pass
  bool killed = false;  // the tool died of the kill
  int errorCode = 0;    // its "Error code:" when it failed
  std::vector<Violation> violations;
};

// What a clean run of the job leaves, and what counts as verified.
struct Reference {
  std::vector<uint8_t> start;  // the storage the job starts from (empty: blank)
  std::vector<uint8_t> storage;
  std::map<uint8_t, std::vector<uint8_t>> otpBlocks;
  // Storages a chip may boot from: images a clean run wrote and verified.
  std::vector<std::vector<uint8_t>> bootable;
  // OTP blocks an entry may stand over, by type.
  std::set<std::pair<uint8_t, std::vector<uint8_t>>> otpVerified;
};

bool SaysPass(const RunResult& r, Action action) { return r.out.find(PassText(action)) != std::string::npos; }

int ErrorCode(const RunResult& r) {
  const size_t at = r.out.find("Error code:");
  return at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + 11);
}

std::vector<uint8_t> Dump(const FaultStation& st) { return ReadFileBytes(st.Root() / "work" / kDumpFile); }

// Sets a run up: `storage` as the job finds it, no dump left over, the
// bench with `faults`.
void SetUp(FaultStation& st, const std::vector<uint8_t>& storage, const std::string& faults) {
  st.SetStorage(storage);
  std::error_code ec;
  fs::remove(st.Root() / "work" / kDumpFile, ec);
  st.SetFaults(faults);
}

// True when a run that did its job left what a clean run leaves.
bool DidItsJob(const Job& job, const Reference& ref, const FaultStation& st, const std::vector<uint8_t>& storage) {
  switch (job.action) {
    case Action::Write:
      if (job.storage == sim::StorageKind::Otp) return NewestBlocks(storage) == ref.otpBlocks;
      return storage == ref.storage;
    case Action::Erase: return storage == ref.storage;
    case Action::Verify: return storage == ref.start;
    case Action::DumpSpi: {
      const std::vector<uint8_t> dump = Dump(st);
      return storage == ref.start && ref.start.size() >= kDumpLength &&
             dump == std::vector<uint8_t>(ref.start.begin(), ref.start.begin() + kDumpLength);
    }
  }
  return false;
}

void CheckNothingUnverifiedInForce(const Job& job, const Reference& ref, const std::vector<uint8_t>& storage,
                                   const std::function<void(Category, const std::string&)>& violation) {
  if (job.storage == sim::StorageKind::Otp) {
    // The blocks of an image come into force together: new code never runs
    // with old settings.
    const std::map<uint8_t, std::vector<uint8_t>> newest = NewestBlocks(storage);
    if (job.action == Action::Write && newest != NewestBlocks(ref.start) && newest != ref.otpBlocks)
      violation(kUnverifiedInForce, "the blocks in force are neither the old ones nor the new ones");
    for (const OtpEntry& e : EntriesInForce(storage)) {
      if (ref.otpVerified.count({e.type, e.block})) continue;
      char text[96];
      std::snprintf(text, sizeof text, "directory entry %d (type 0x%02X) in force over unverified data", e.slot,
                    e.type);
      violation(kUnverifiedInForce, text);
    }
  } else if (BootsFromStorage(job, storage) &&
             std::find(ref.bootable.begin(), ref.bootable.end(), storage) == ref.bootable.end()) {
    violation(kUnverifiedInForce, "the chip boots storage that no clean run verified");
  }
}

Outcome Inject(FaultStation& st, const Job& job, const Reference& ref, const Injection& inj) {
  Outcome o;
  auto violation = [&](Category c, const std::string& what) {
    o.violations.push_back({c, std::string(job.name) + " " + inj.label + ": " + what});
  };
  SetUp(st, ref.start, inj.fault);
  const RunResult r = st.Run(Arguments(job.action));
  const std::vector<uint8_t> after = st.Storage();
  o.killed = inj.kill && r.status < 0;
  o.passed = r.status == 0 && SaysPass(r, job.action);
  o.errorCode = ErrorCode(r);
  if (!o.killed) {
    if (r.status < 0) violation(kFalseReport, "the tool did not exit normally");
    if (r.status == 0 && !SaysPass(r, job.action)) violation(kFalseReport, "exit status 0 without a pass: " + r.out);
    if (SaysPass(r, job.action) && r.status != 0)
      violation(kFalseReport, "a pass with exit status " + std::to_string(r.status));
    if (r.status > 0 && o.errorCode == 0) violation(kFalseReport, "a failure without an error code: " + r.out);
  }
  if (job.expect != Expect::Pass) {
    if (o.passed) violation(kPassOverWrongData, "a pass of a job that cannot do its job");
    if (job.expect == Expect::Refused && after != ref.start) violation(kFirmwareLost, "the storage changed");
    CheckNothingUnverifiedInForce(job, ref, after, violation);
    return o;
  }
  if (o.passed && !DidItsJob(job, ref, st, after)) violation(kPassOverWrongData, "a pass over storage unlike a clean run's");
  if (ReadOnly(job.action) && after != ref.start) violation(kReadOnlyChanged, "the storage changed");
  CheckNothingUnverifiedInForce(job, ref, after, violation);

  // The same job without the fault, on the chip as the fault left it.
  auto rerun = [&](const std::vector<uint8_t>& storage, std::string& failure) {
    SetUp(st, storage, "");
    const RunResult again = st.Run(Arguments(job.action));
    const bool done = DidItsJob(job, ref, st, st.Storage());
    if (again.status == 0 && SaysPass(again, job.action) && done) return true;
    failure = "the job without the fault then gives status " + std::to_string(again.status) +
              (done ? "" : " and storage unlike a clean run's") + ": " + again.out;
    return false;
  };
  std::string failure;
  if (rerun(after, failure)) return o;
  // A killed tool leaves the machine's command mutex abandoned, and the next
  // tool's first command fails on it. Run once more to tell the tool's
  // failure from the chip's.
  if (o.killed) {
    const std::vector<uint8_t> untouched = st.Storage();
    std::string second;
    if (untouched == after && rerun(after, second)) {
      violation(kFailsAfterKill, failure);
      return o;
    }
  }
  violation(kUnwritable, failure);
  return o;
}

// The device section of the job's bench.
std::string Section(const Job& job) {
  return std::string("Model=") + job.model + "\nStorage=" + sim::StorageKindName(job.storage) + "\n" + job.benchLines;
}

// The image the job starts from: an older version of the job's own image
// (or of the one `startArgs` makes), with the product's type 0x50 data in
// its area when the job carries it.
std::vector<uint8_t> StartImage(const Job& job, const fs::path& out) {
  std::vector<uint8_t> older = MakeImage(job.startArgs ? job.startArgs : job.mkrfwArgs, out, job.olderArgs);
  if (job.carriesType50) {
    const uint32_t area = sim::FindChipModel(job.model)->configAddress;
    const std::vector<uint8_t> payload = {0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x03};
    EXPECT_TRUE(older.size() > area &&
                flows::PutType50(older.data() + area, static_cast<uint32_t>(older.size() - area), payload));
  }
  return older;
}

// Runs the injections on `workers` stations side by side.
std::vector<Outcome> RunAll(const Job& job, const std::vector<uint8_t>& image, const Reference& ref,
                            const std::vector<Injection>& injections, unsigned workers) {
  std::vector<Outcome> outcomes(injections.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  const std::string section = Section(job);
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      FaultStation st(std::string(job.name) + std::to_string(w), section, image);
      for (size_t i = next++; i < injections.size(); i = next++) outcomes[i] = Inject(st, job, ref, injections[i]);
    });
  }
  for (auto& t : threads) t.join();
  return outcomes;
}

// Stations share the system-wide command mutex, as two stations on one
// computer do. TARNEL_FAULT_WORKERS runs more of them side by side.
unsigned Workers() {
  const char* v = std::getenv("TARNEL_FAULT_WORKERS");
  const int n = v ? std::atoi(v) : 1;
  return static_cast<unsigned>(std::clamp(n, 1, 16));
}

uint32_t StatsTransfers(const FaultStation& st) {
  const std::string stats = ReadText(st.StatePath("Device0.stats"));
  const size_t at = stats.find("Transfers=");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(stats.substr(at + 10)));
}

// The clean runs: the storage the job starts from, what it leaves, how many
// transfers it takes and where its phases start. A job that fails without a
// fault gets a violation instead of a sweep.
bool CleanRuns(const Job& job, FaultStation& st, const std::vector<uint8_t>& image, Reference& ref, uint32_t& total,
               std::vector<uint32_t>& phases, std::vector<Violation>& violations) {
  auto fail = [&](const std::string& what) {
    violations.push_back({kCleanRunFails, std::string(job.name) + ": " + what});
    return false;
  };
  const std::vector<uint8_t> blank = FreshChip(job).StorageBytes();
  st.BlankStorage();
  if (job.start != Start::Blank) {
    const std::vector<uint8_t> older = StartImage(job, st.Root() / "older.rfw");
    st.SetImage(job.start == Start::Older ? older : image);
    st.SetFaults("");
    const RunResult w = st.Write();
    if (w.status != 0 || !SaysPass(w, Action::Write)) return fail("the image the job starts from is refused: " + w.out);
    ref.start = st.Storage();
    ref.bootable.push_back(ref.start);
    for (const auto& [type, block] : NewestBlocks(ref.start)) ref.otpVerified.insert({type, block});
    st.SetImage(image);
  }
  SetUp(st, ref.start, "");
  const RunResult clean = st.Run(Arguments(job.action));
  ref.storage = st.Storage();
  total = StatsTransfers(st);
  phases = PhaseStarts(ReadText(st.StatePath("Device0.trace")));
  if (job.expect != Expect::Pass) {
    if (clean.status == 0 || SaysPass(clean, job.action)) return fail("a pass without a fault: " + clean.out);
    if (job.expect == Expect::Refused && ref.storage != ref.start) return fail("the refusal changed the storage");
    if (total == 0) return fail("no transfers in the clean run's trace");
    return true;
  }
  if (clean.status != 0 || !SaysPass(clean, job.action)) return fail("without a fault: " + clean.out);
  if (total == 0 || phases.size() < 2) return fail("no transfers or phases in the clean run's trace");
  switch (job.action) {
    case Action::Write:
      if (job.storage == sim::StorageKind::Otp) {
        ref.otpBlocks = NewestBlocks(ref.storage);
        if (ref.otpBlocks.size() != 2) return fail("a clean write leaves no code and configuration entry in force");
        for (const auto& [type, block] : ref.otpBlocks) ref.otpVerified.insert({type, block});
      } else if (!BootsFromStorage(job, ref.storage)) {
        return fail("a clean write leaves a chip that boots nothing");
      }
      ref.bootable.push_back(ref.storage);
      break;
    case Action::Erase:
      if (ref.storage != blank) return fail("a clean erase leaves data behind");
      break;
    case Action::Verify:
    case Action::DumpSpi:
      if (ref.storage != ref.start) return fail("a clean run of this read-only job changed the storage");
      if (!DidItsJob(job, ref, st, ref.storage)) return fail("the clean dump differs from the storage");
      break;
  }
  return true;
}

class FaultMatrix : public ::testing::TestWithParam<Job> {};

TEST_P(FaultMatrix, OneFaultNeverLeavesUnverifiedDataInForceAWrongPassOrAnUnwritableChip) {
  const Job& job = GetParam();
  const auto started = std::chrono::steady_clock::now();
  const uint32_t seed = Seed();
  FaultStation st(std::string(job.name) + "clean", Section(job), {});
  const std::vector<uint8_t> image = MakeImage(job.mkrfwArgs, st.Root() / "image.rfw");
  ASSERT_FALSE(image.empty());
  st.SetImage(image);
  Reference ref;
  uint32_t total = 0;
  std::vector<uint32_t> phases;
  std::vector<Violation> violations;
  std::vector<Injection> injections;
  std::string what = "nothing: the job fails without a fault";
  if (CleanRuns(job, st, image, ref, total, phases, violations)) {
    if (job.focus == Focus::OtpDirectoryWrites)
      injections = ChooseWindowInjections(job, OtpDirectoryWindow(ReadText(st.StatePath("Device0.trace"))), phases,
                                          seed, what);
    else
      injections = ChooseInjections(job, total, phases, seed, what);
  }

  // A kill leaves the machine's command mutex abandoned for whichever tool
  // takes it next: the kills run after the other runs, one at a time, so
  // that tool is the killed one's rerun.
  std::stable_partition(injections.begin(), injections.end(), [](const Injection& i) { return !i.kill; });
  const auto kills = static_cast<size_t>(
      std::count_if(injections.begin(), injections.end(), [](const Injection& i) { return i.kill; }));
  std::vector<Outcome> outcomes = RunAll(
      job, image, ref, std::vector<Injection>(injections.begin(), injections.end() - static_cast<long>(kills)), Workers());
  const std::vector<Outcome> afterKills =
      RunAll(job, image, ref, std::vector<Injection>(injections.end() - static_cast<long>(kills), injections.end()), 1);
  outcomes.insert(outcomes.end(), afterKills.begin(), afterKills.end());

  size_t passed = 0, killed = 0;
  std::map<int, size_t> codes;
  for (const Outcome& o : outcomes) {
    if (o.passed) ++passed;
    else if (o.killed) ++killed;
    else ++codes[o.errorCode];
    violations.insert(violations.end(), o.violations.begin(), o.violations.end());
  }
  size_t counts[kCategories] = {};
  for (const Violation& v : violations) ++counts[v.category];
  std::string failures, categories;
  for (const auto& [code, n] : codes) failures += " " + std::to_string(n) + "x" + std::to_string(code);
  for (int c = 0; c < kCategories; ++c)
    categories += (c ? ", " : "") + std::to_string(counts[c]) + " " + kCategoryNames[c];
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char summary[2048];
  std::snprintf(summary, sizeof summary,
                "%s: %s %s from %s, %u transfers, %zu phases; seed %u; runs: %s.\n"
                "  %zu runs: %zu passed, %zu killed, %zu failed (error codes:%s); violations: %zu (%s); %.1f s\n",
                job.name, job.model, sim::StorageKindName(job.storage),
                job.start == Start::Blank ? "blank" : job.start == Start::Older ? "an older image" : "its image",
                total, phases.size(), seed, what.c_str(), injections.size(), passed, killed,
                injections.size() - passed - killed, failures.c_str(), violations.size(), categories.c_str(),
                seconds);
  std::printf("[faults] %s", summary);
  std::fflush(stdout);
  // A passing test's output is not shown; CI prints these files.
  WriteText(fs::path(TARNEL_BINARY_DIR) / (std::string("fault-matrix-") + job.name + ".txt"), summary);
  for (size_t i = 0; i < violations.size() && i < 40; ++i) ADD_FAILURE() << violations[i].text;
  EXPECT_TRUE(violations.empty()) << violations.size() << " violations";
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultMatrix, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
