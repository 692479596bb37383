// The fault matrix: a "-write" through the built tarnel against an emulated
// chip, with one transfer failing (stall, time-out, device gone) at each
// chosen index of the job, and separately the device pulled at each phase.
// After every injected run: a pass means the storage holds exactly what a
// clean run leaves; a failure exits non-zero; the chip never boots from
// storage that was not verified, and no OTP directory entry is in force over
// data that was not verified; and the same download without the fault
// succeeds and leaves what a clean run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "fault_station.h"
#include "flows/otp_layout.h"
#include "sim/chip.h"
#include "sim/models.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the jobs

struct Job {
  const char* name;
  const char* model;
  sim::StorageKind storage;
  const char* deviceSection;  // [Device0] lines
  const char* mkrfwArgs;      // how the image is made
  // Choice of indices: every one within `edge` of either end of the job,
  // every phase start and the transfer before it, and every `stride`-th in
  // between. The jobs here are small: every index is taken.
  uint32_t edge;
  uint32_t stride;
};

void PrintTo(const Job& job, std::ostream* os) { *os << job.name << " (" << job.mkrfwArgs << ")"; }

const Job kJobs[] = {
    {"flash", "QM685", sim::StorageKind::Flash, "Model=QM685\nStorage=FLASH\n", "--model QM685 --storage FLASH", 300,
     10},
    {"eeprom16", "QM820", sim::StorageKind::Eeprom16, "Model=QM820\nStorage=EEPROM16\n",
     "--model QM820 --storage EEPROM16", 300, 10},
    {"eeprom8", "QM820", sim::StorageKind::Eeprom8, "Model=QM820\nStorage=EEPROM8\n",
     "--model QM820 --storage EEPROM8", 300, 10},
    {"otp", "QM840", sim::StorageKind::Otp, "Model=QM840\nStorage=OTP\n",
     "--model QM840 --storage OTP --small-cache 200", 300, 1},
};

std::vector<uint8_t> MakeImage(const Job& job, const fs::path& scratch) {
  const fs::path out = scratch / "image.rfw";
  const std::string cmd = "'" + (fs::path(TARNEL_BINARY_DIR) / "mkrfw").string() + "' " + job.mkrfwArgs + " -o '" +
                          out.string() + "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadFileBytes(out);
}

// ---------------------------------------------------------- what boots

sim::Chip FreshChip(const Job& job) {
  sim::ChipSetup setup;
  setup.model = sim::FindChipModel(job.model);
  setup.storage = job.storage;
  return sim::Chip(setup);
}

// The chip's own boot loader, run over the storage as it stands.
bool BootsFromStorage(const Job& job, const std::vector<uint8_t>& storage) {
  sim::Chip chip = FreshChip(job);
  std::vector<uint8_t>& cells = chip.StorageBytes();
  std::copy(storage.begin(), storage.begin() + static_cast<long>(std::min(storage.size(), cells.size())),
            cells.begin());
  chip.Reboot(false);
  return chip.Booted() != sim::BootSource::None;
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
std::vector<std::pair<uint32_t, std::string>> Commands(const std::string& trace) {
  std::vector<std::pair<uint32_t, std::string>> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    uint32_t n = 0;
    std::string type, request, value, index, length, outcome, data;
    f >> n >> type >> request >> value >> index >> length >> outcome >> data;
    std::string key;
    if (type == "21" && value == "0A00") key = "cmd " + data.substr(0, 4);
    else if (type == "40" || type == "C0") key = "vendor " + type + request;
    else if (type == "80" || type == "00") key = "std " + request + value.substr(0, 2);
    if (!key.empty()) out.emplace_back(n, key);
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

std::vector<uint32_t> ChooseIndices(const Job& job, uint32_t total, const std::vector<uint32_t>& phases) {
  std::set<uint32_t> chosen;
  for (uint32_t i = 1; i <= total; ++i) {
    if (i <= job.edge || i + job.edge > total || (i - 1) % job.stride == 0) chosen.insert(i);
  }
  for (uint32_t p : phases) {
    if (p > 1) chosen.insert(p - 1);
    if (p <= total) chosen.insert(p);
  }
  return std::vector<uint32_t>(chosen.begin(), chosen.end());
}

// ---------------------------------------------------------- one injection

struct Injection {
  std::string fault;  // bench lines
  std::string label;
};

struct Outcome {
  bool passed = false;       // the faulted run reported a pass
  int errorCode = 0;         // its "Error code:" when it failed
  bool rerunRefused = false;  // OTP: the rerun refused over an unaccounted write
  std::vector<std::string> violations;
};

struct Reference {
  std::vector<uint8_t> blank;  // a new chip's storage
  std::vector<uint8_t> storage;
  std::map<uint8_t, std::vector<uint8_t>> otpBlocks;
};

// The refusal of an OTP download after a write whose directory entry was
// never settled: the data may be on the chip, so it is not written again.
// (The console's "Error code:" is the status less 40000.)
constexpr int kLastOtpWriteAbnormal = 1937;

bool SaysPass(const RunResult& r) { return r.out.find("Write fw pass!") != std::string::npos; }

int ErrorCode(const RunResult& r) {
  const size_t at = r.out.find("Error code:");
  return at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + 11);
}

// True when the storage holds what a clean run leaves.
bool Verified(const Job& job, const Reference& ref, const std::vector<uint8_t>& storage) {
  if (job.storage == sim::StorageKind::Otp) return NewestBlocks(storage) == ref.otpBlocks;
  return storage == ref.storage;
}

// Violations of the storage as a failed or unfinished run may leave it.
void CheckNothingUnverifiedInForce(const Job& job, const Reference& ref, const std::vector<uint8_t>& storage,
                                   const std::function<void(const std::string&)>& violation) {
  if (job.storage == sim::StorageKind::Otp) {
    for (const OtpEntry& e : EntriesInForce(storage)) {
      auto it = ref.otpBlocks.find(e.type);
      if (it == ref.otpBlocks.end() || it->second != e.block) {
        char text[96];
        std::snprintf(text, sizeof text, "directory entry %d (type 0x%02X) in force over unverified data", e.slot,
                      e.type);
        violation(text);
      }
    }
  } else if (BootsFromStorage(job, storage) && storage != ref.storage) {
    violation("a valid boot tag stands over unverified data");
  }
}

Outcome Inject(FaultStation& st, const Job& job, const Reference& ref, const Injection& inj) {
  Outcome o;
  auto violation = [&](const std::string& what) {
    o.violations.push_back(std::string(job.name) + " " + inj.label + ": " + what);
  };
  st.BlankStorage();
  st.SetFaults(inj.fault);
  const RunResult r = st.Write();
  const std::vector<uint8_t> after = st.Storage();
  o.passed = r.status == 0;
  o.errorCode = ErrorCode(r);
  if (r.status < 0) violation("the tool did not exit normally");
  if (r.status == 0 && !SaysPass(r)) violation("exit status 0 without a pass: " + r.out);
  if (SaysPass(r) && r.status != 0) violation("a pass with exit status " + std::to_string(r.status));
  if (r.status != 0 && o.errorCode == 0) violation("a failure without an error code: " + r.out);
  if (r.status == 0 && !Verified(job, ref, after)) violation("exit status 0 over storage unlike a clean run's");
  CheckNothingUnverifiedInForce(job, ref, after, violation);

  st.SetFaults("");
  const RunResult again = st.Write();
  const std::vector<uint8_t> final = st.Storage();
  if (job.storage == sim::StorageKind::Otp && !o.passed && ErrorCode(again) == kLastOtpWriteAbnormal) {
    o.rerunRefused = true;
    // Refusing is right only over a write that reached the chip.
    if (after.empty() || after == ref.blank) violation("a rerun refused although the faulted run left the OTP blank");
    if (again.status == 0) violation("a refused rerun exits 0");
    if (final != after) violation("a refused rerun changed the OTP");
    return o;
  }
  if (again.status != 0 || !SaysPass(again) || !Verified(job, ref, final)) {
    violation("the download without the fault then gives status " + std::to_string(again.status) +
              (Verified(job, ref, final) ? "" : " and storage unlike a clean run's") + ": " + again.out);
  }
  return o;
}

// Runs the injections on `workers` stations side by side.
std::vector<Outcome> RunAll(const Job& job, const std::vector<uint8_t>& image, const Reference& ref,
                            const std::vector<Injection>& injections, unsigned workers) {
  std::vector<Outcome> outcomes(injections.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      FaultStation st(std::string(job.name) + "-" + std::to_string(w), job.deviceSection, image);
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

class FaultMatrix : public ::testing::TestWithParam<Job> {};

TEST_P(FaultMatrix, NoFaultLeavesUnverifiedDataBehindAPassOrInForce) {
  const Job& job = GetParam();
  const auto started = std::chrono::steady_clock::now();

  // The clean run: the reference storage, the number of transfers and the phases.
  FaultStation st(std::string(job.name) + "-clean", job.deviceSection, {});
  const std::vector<uint8_t> image = MakeImage(job, st.Root());
  ASSERT_FALSE(image.empty());
  st.SetImage(image);
  const RunResult clean = st.Write();
  ASSERT_EQ(clean.status, 0) << clean.out;
  ASSERT_TRUE(SaysPass(clean)) << clean.out;
  Reference ref;
  ref.blank = FreshChip(job).StorageBytes();
  ref.storage = st.Storage();
  if (job.storage == sim::StorageKind::Otp) {
    ref.otpBlocks = NewestBlocks(ref.storage);
    ASSERT_EQ(ref.otpBlocks.size(), 2u) << "a clean run leaves a code and a configuration entry in force";
  } else {
    ASSERT_TRUE(BootsFromStorage(job, ref.storage));
  }
  const std::string stats = ReadText(st.StatePath("Device0.stats"));
  const size_t at = stats.find("Transfers=");
  ASSERT_NE(at, std::string::npos) << stats;
  const uint32_t total = static_cast<uint32_t>(std::stoul(stats.substr(at + 10)));
  const std::vector<uint32_t> phases = PhaseStarts(ReadText(st.StatePath("Device0.trace")));
  ASSERT_GT(total, 0u);
  ASSERT_GT(phases.size(), 2u);

  std::vector<Injection> injections;
  const std::vector<uint32_t> indices = ChooseIndices(job, total, phases);
  for (const char* mode : {"stall", "timeout", "gone"}) {
    for (uint32_t i : indices) {
      injections.push_back({"FailTransfer=" + std::to_string(i) + "\nFailMode=" + mode + "\n",
                            std::string(mode) + " at transfer " + std::to_string(i)});
    }
  }
  const size_t removals = phases.size();
  for (uint32_t p : phases) {
    injections.push_back({"RemoveAfter=" + std::to_string(p) + "\n", "removal after transfer " + std::to_string(p)});
  }

  const std::vector<Outcome> outcomes = RunAll(job, image, ref, injections, Workers());

  size_t passed = 0, refused = 0;
  std::map<int, size_t> codes;
  std::vector<std::string> violations;
  for (const Outcome& o : outcomes) {
    if (o.passed) ++passed;
    else ++codes[o.errorCode];
    if (o.rerunRefused) ++refused;
    violations.insert(violations.end(), o.violations.begin(), o.violations.end());
  }
  std::string failures;
  for (const auto& [code, n] : codes) failures += " " + std::to_string(n) + "x" + std::to_string(code);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char summary[512];
  std::snprintf(
      summary, sizeof summary,
      "%s: %u transfers, %zu phases; %zu injections (%zu transfer faults at %zu indices, %zu removals): "
      "%zu passed after retries, %zu failed (error codes:%s), %zu OTP reruns refused, %zu violations; %.1f s\n",
      job.name, total, phases.size(), injections.size(), injections.size() - removals, indices.size(), removals,
      passed, injections.size() - passed, failures.c_str(), refused, violations.size(), seconds);
  std::printf("[faults] %s", summary);
  std::fflush(stdout);
  // A passing test's output is not shown; CI prints these files.
  WriteText(fs::path(TARNEL_BINARY_DIR) / (std::string("fault-matrix-") + job.name + ".txt"), summary);
  for (size_t i = 0; i < violations.size() && i < 40; ++i) ADD_FAILURE() << violations[i];
  EXPECT_TRUE(violations.empty()) << violations.size() << " violations";
}

INSTANTIATE_TEST_SUITE_P(Downloads, FaultMatrix, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
