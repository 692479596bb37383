// A shift from the command line: scripts/station-line, the example station
// script, programs a line of flash units passing through one bench socket on
// the real clock, one "tarnel -f -write" per unit, polling "-version" for
// each arrival and removal. Every unit is programmed once, the bad units end
// FAIL with their code and the line goes on, and the tool's result records
// agree with the script's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/station.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Fewer units than a full shift (scripts/bench runs 200): a unit's cycle is
// mostly the operator's (the unit stays UnplugAfterMs after its write, the
// socket stays empty UnitGapMs), and both must leave the polling script room
// on a loaded machine; 16 units take about a minute and a half.
constexpr int kUnits = 16;
constexpr const char* kStuckFaultA = "FlashStuckBits=0x0010:0xFF";
constexpr const char* kStuckFaultB = "FlashStuckBits=0x0020:0x0F";
constexpr int kCompareFail = 1709;  // "Compare Data Fail!"
// Units whose flash keeps bits set: their write fails its read-back.
const std::map<int, const char*> kBadUnits = {{5, kStuckFaultA}, {13, kStuckFaultB}};
// A unit whose 40th transfer after its arrival stalls, inside the first
// probe that meets it: the line takes it all the same and its write passes.
constexpr int kStallInProbeUnit = 9;

constexpr const char* kChip = "Model=QM840\nStorage=FLASH\nFlashSize=0x10000\n"
                              "ReappearMs=100\nNotReadyMs=20\nSectorEraseMs=5\nChipEraseMs=20\nPageProgramUs=50\n";

std::string BenchText() {
  std::string faults;
  for (const auto& [unit, fault] : kBadUnits) faults += std::to_string(unit) + ":" + fault + ";";
  faults += std::to_string(kStallInProbeUnit) + ":FailTransfer=40";
  return std::string("[Bench]\nStateDir=state\nClock=real\nStats=1\n\n[Device0]\n") + kChip +
         "Units=" + std::to_string(kUnits) + "\nUnplugAfterMs=3000\nUnitGapMs=1500\nUnitFaults=" + faults + "\n";
}

// The key=value fields of one line of the script's output.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> f;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) f[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return f;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string Stat(const std::string& stats, const std::string& key) {
  for (const std::string& line : Lines(stats)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

TEST(StationLine, ProgramsEveryUnitOnceAndGoesOnPastTheBadOnes) {
  // The station folder is the program directory; the line runs on the real
  // clock.
  e2e::Station st;
  st.Config("LogType=1\nSaveResultToFile=1\n");
  e2e::WriteBytes(st.benchFile(), BenchText());

  // A small image of the project's own generator.
  e2e::ToolRun make = st.MakeRun({"--model", "QM840", "--storage", "FLASH", "--form", "16k", "-o",
                                  (st.prog() / "fw.rfw").string()});
  make.program = std::string(TARNEL_BINARY_DIR) + "/mkrfw";
  const e2e::ToolResult made = e2e::Run(make, st.NewCaptureDir());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<uint8_t> image = e2e::ReadFile(st.prog() / "fw.rfw");
  ASSERT_FALSE(image.empty());

  // What a passing write leaves in a chip's storage (the tool tags the
  // image): one write on a single chip of the same kind, off the line.
  e2e::Station reference;
  reference.Bench(std::string("[Device0]\n") + kChip);
  reference.WriteImage("fw.rfw", image);
  const e2e::ToolResult once = reference.Run({"-f", "-write", "fw.rfw"});
  ASSERT_EQ(once.status, 0) << once.out;
  const std::string written = e2e::ReadBytes(reference.state() / "Device0.flash.bin");
  ASSERT_FALSE(written.empty());

  const auto t0 = std::chrono::steady_clock::now();
  e2e::ToolRun script = st.MakeRun({"--units", std::to_string(kUnits), "--arrival-timeout", "60",
                                    "--removal-timeout", "120", "--poll-ms", "100", st.prog().string(), "fw.rfw"});
  script.program = std::string(TARNEL_SOURCE_DIR) + "/scripts/station-line";
  const e2e::ToolResult line = e2e::Run(script, st.NewCaptureDir());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The bad units make the line's status 1; every unit came.
  EXPECT_EQ(line.status, 1) << line.out << line.err;

  std::vector<std::map<std::string, std::string>> units;
  std::map<std::string, std::string> totals;
  for (const std::string& l : Lines(line.out)) {
    if (l.rfind("unit=", 0) == 0) units.push_back(Fields(l));
    if (l.rfind("units=", 0) == 0) totals = Fields(l);
  }
  // The summary file holds the same lines as the output.
  std::vector<std::string> summaryLines;
  for (const std::string& l : Lines(e2e::ReadBytes(st.prog() / "line-summary.txt"))) {
    if (!l.empty() && l[0] != '#') summaryLines.push_back(l);
  }
  std::vector<std::string> outLines;
  for (const std::string& l : Lines(line.out)) {
    if (l.rfind("unit", 0) == 0) outLines.push_back(l);
  }
  EXPECT_EQ(summaryLines, outLines);

  ASSERT_EQ(units.size(), static_cast<size_t>(kUnits)) << line.out << line.err;
  const int bad = static_cast<int>(kBadUnits.size());
  EXPECT_EQ(totals["units"], std::to_string(kUnits));
  EXPECT_EQ(totals["passed"], std::to_string(kUnits - bad));
  EXPECT_EQ(totals["failed"], std::to_string(bad));

  // The tool's running record: one line per write, none for the probes.
  const std::vector<std::string> burn = Lines(e2e::ReadBytes(st.prog() / "burn_result.txt"));
  std::vector<std::string> records;
  for (size_t i = 2; i < burn.size(); ++i) {
    if (!burn[i].empty()) records.push_back(burn[i]);
  }
  EXPECT_EQ(records.size(), static_cast<size_t>(kUnits));

  double writeSeconds = 0;
  for (int k = 1; k <= kUnits && k <= static_cast<int>(units.size()); ++k) {
    SCOPED_TRACE("unit " + std::to_string(k));
    auto& u = units[static_cast<size_t>(k - 1)];
    EXPECT_EQ(u["unit"], std::to_string(k));
    writeSeconds += std::stod(u["seconds"].empty() ? "0" : u["seconds"]);
    const bool good = kBadUnits.count(k) == 0;
    const std::string stored = e2e::ReadBytes(st.state() / ("Device0.unit" + std::to_string(k) + ".flash.bin"));
    if (good) {
      EXPECT_EQ(u["result"], "PASS");
      EXPECT_EQ(u["status"], "0");
      EXPECT_EQ(u["code"], "0");
      EXPECT_EQ(u["result_txt"], "pass");
      EXPECT_TRUE(stored == written) << "the unit does not hold the image as written";
    } else {
      EXPECT_EQ(u["result"], "FAIL");
      EXPECT_EQ(u["code"], std::to_string(kCompareFail));
      EXPECT_EQ(u["status"], std::to_string(kCompareFail & 0xFF));
      EXPECT_EQ(u["result_txt"], "fail");
      EXPECT_EQ(stored.size(), written.size());
      EXPECT_FALSE(stored == written) << "stuck bits, yet the unit holds the image";
    }
    if (static_cast<size_t>(k - 1) < records.size()) {
      const std::string& rec = records[static_cast<size_t>(k - 1)];
      EXPECT_NE(rec.find(good ? "Pass," : "Fail,"), std::string::npos) << rec;
      EXPECT_NE(rec.find(good ? " 0:" : " " + std::to_string(40000 + kCompareFail) + ":"), std::string::npos) << rec;
    }
  }

  // The logs of the writes stay; those of the probes are gone.
  int logs = 0;
  for (const auto& entry : fs::directory_iterator(st.prog())) {
    if (entry.path().filename().string().rfind("Log_", 0) == 0) ++logs;
  }
  EXPECT_EQ(logs, kUnits);

  // The bench saw each unit arrive and leave once: no unit came back for a
  // second write, none was left in the socket.
  const std::string stats = e2e::ReadBytes(st.state() / "Device0.stats");
  EXPECT_EQ(Stat(stats, "Units"), std::to_string(kUnits)) << stats;
  EXPECT_EQ(Stat(stats, "UnitsDone"), std::to_string(kUnits)) << stats;

  std::printf("command-line shift: units %d, passes %s, fails %s (code %d on units", kUnits,
              totals["passed"].c_str(), totals["failed"].c_str(), kCompareFail);
  for (const auto& [unit, fault] : kBadUnits) std::printf(" %d", unit);
  std::printf("), %.1f s in all, %.2f s per unit, of which the write %.2f s\n", wall, wall / kUnits,
              writeSeconds / kUnits);
}

}  // namespace

namespace {

// A stand-in for the tool that answers each run from a plan, one line per
// run in order: the job it expects ("-version" or "-write"), its exit status
// and its standard output (with \n). A run that is not the one planned
// exits 99 and names itself in "unexpected".
constexpr const char* kPlannedTool = R"(#!/usr/bin/env bash
here=$(dirname "$0")
n=$(($(cat "$here/runs" 2>/dev/null || echo 0) + 1))
echo "$n" >"$here/runs"
read -r job status text < <(sed -n "${n}p" "$here/plan")
if [[ "$2" != "$job" ]]; then echo "run $n: $2, planned ${job:-nothing}" >>"$here/unexpected"; exit 99; fi
printf '%b' "$text"
exit "$status"
)";

}  // namespace

// The polling races, played through a planned tool: a probe that meets the
// written unit as it is taken out fails without "Get IC Info Fail" and the
// script probes again; a failed unit is recorded once with its code and the
// line goes on; a unit that came between two probes (another firmware
// version where the written unit stood) is written without waiting for an
// empty socket; the line stops when no unit came in time.
TEST(StationLine, TakesThePollingRacesOfAStation) {
  e2e::Station st;
  e2e::WriteBytes(st.prog() / "tarnel", kPlannedTool);
  fs::permissions(st.prog() / "tarnel", fs::perms::owner_all);
  st.WriteImage("fw.rfw", {1, 2, 3});
  const std::string none = "231 \\nGet IC Info Fail\\nError code:1511\\n";
  const std::vector<std::string> plan = {
      "-version 0 Current FW Version: 0x00!\\n",                   // unit 1 is in
      "-write 0 Write fw pass!\\n",                                // unit 1 PASS
      "-version 0 Current FW Version: 1.2!\\n",                    // still in
      "-version 180 Error code:1716\\n",                           // taken out during the probe
      "-version " + none,                                          // out
      "-version 0 Current FW Version: 0x00!\\n",                   // unit 2 came
      "-write 173 Write fw fail!\\nError code:1709\\n",            // unit 2 FAIL
      "-version 0 Current FW Version: 0x00!\\n",                   // still in
      "-version 0 Current FW Version: 0x01!\\n",                   // unit 3 came between two probes
      "-write 0 Write fw pass!\\n",                                // unit 3 PASS
      "-version " + none,                                          // out
      "-version " + none,                                          // no unit in time: the line stops
  };
  std::string planText;
  for (const std::string& p : plan) planText += p + "\n";
  e2e::WriteBytes(st.prog() / "plan", planText);

  e2e::ToolRun script = st.MakeRun({"--arrival-timeout", "0", "--poll-ms", "0", st.prog().string(), "fw.rfw"});
  script.program = std::string(TARNEL_SOURCE_DIR) + "/scripts/station-line";
  const e2e::ToolResult line = e2e::Run(script, st.NewCaptureDir());

  EXPECT_EQ(line.status, 1) << line.out << line.err;
  EXPECT_EQ(e2e::ReadBytes(st.prog() / "unexpected"), "");
  EXPECT_EQ(e2e::ReadBytes(st.prog() / "runs"), std::to_string(plan.size()) + "\n");
  std::vector<std::string> units;
  for (const std::string& l : Lines(line.out)) {
    if (l.rfind("unit", 0) == 0) units.push_back(l.substr(0, l.find(" seconds=")));
  }
  const std::vector<std::string> expected = {
      "unit=1 result=PASS status=0 code=0",
      "unit=2 result=FAIL status=173 code=1709",
      "unit=3 result=PASS status=0 code=0",
      "units=3 passed=2 failed=1",
  };
  EXPECT_EQ(units, expected) << line.out;

  // A tool that cannot run at all stops the line at once.
  e2e::WriteBytes(st.prog() / "plan", "-version 52 \\nApplication already exists!\\n\n");
  std::filesystem::remove(st.prog() / "runs");
  const e2e::ToolResult refused = e2e::Run(script, st.NewCaptureDir());
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("the tool cannot run (exit status 52, code 2100)"), std::string::npos) << refused.err;
}
