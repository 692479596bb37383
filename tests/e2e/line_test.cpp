// A line bench as a station script meets it: each run of the tool finds the
// unit the line has brought meanwhile and writes that unit's own file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/line.h"
#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST(CliLine, EachRunWritesTheUnitInTheSocketIntoItsOwnFile) {
  Station st;
  // The example line, with a countdown no run on a loaded machine outlasts:
  // the test moves the line on itself instead of waiting for it.
  constexpr int64_t kUnplugAfterMs = 60000;
  constexpr int64_t kUnitGapMs = 300;
  std::string bench = ReadBytes(fs::path(TARNEL_SOURCE_DIR) / "examples" / "bench" / "shift-flash.ini");
  for (auto [from, to] : {std::pair<std::string, std::string>{"StateDir=state/shift-flash", "StateDir=state"},
                          {"UnplugAfterMs=800", "UnplugAfterMs=" + std::to_string(kUnplugAfterMs)},
                          {"UnitGapMs=300", "UnitGapMs=" + std::to_string(kUnitGapMs)}}) {
    const size_t at = bench.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bench.replace(at, from.size(), to);
  }
  WriteBytes(st.benchFile(), bench);
  st.WriteImage("fw.rfw", SampleFlashImage());

  const ToolResult first = st.Run({"-f", "-write", "fw.rfw"});
  ASSERT_EQ(first.status, 0) << first.out;
  const std::vector<uint8_t> unit1 = ReadFile(st.state() / "Device0.unit1.flash.bin");
  ASSERT_EQ(unit1.size(), 0x20000u);
  ASSERT_NE(unit1, std::vector<uint8_t>(0x20000, 0xFF));
  EXPECT_FALSE(fs::exists(st.state() / "Device0.flash.bin"));

  // Unit 1 is in the socket, its countdown running. The line file is set as
  // if the host's clock had moved on by the countdown and the gap: unit 1
  // has left and unit 2 arrives now, with a whole countdown before it.
  const std::string lineFile = (st.state() / "Device0.line").string();
  sim::LinePosition p;
  std::string error;
  ASSERT_TRUE(sim::ReadLineFile(lineFile, p, error)) << error;
  ASSERT_EQ(p.unit, 1u);
  ASSERT_TRUE(p.inSocket);
  p.sinceHostMs = sim::HostMonotonicMs() - kUnplugAfterMs - kUnitGapMs;
  ASSERT_TRUE(sim::WriteLineFile(lineFile, p, &error)) << error;

  const ToolResult second = st.Run({"-f", "-write", "fw.rfw"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(ReadFile(st.state() / "Device0.unit2.flash.bin"), unit1);
  EXPECT_EQ(ReadFile(st.state() / "Device0.unit1.flash.bin"), unit1);
  const std::string stats = ReadBytes(st.state() / "Device0.stats");
  EXPECT_NE(stats.find("Units=2\nUnitsDone=1\n"), std::string::npos) << stats;
}

}  // namespace
}  // namespace e2e
