// A job recorded on the emulated chip and replayed from its capture: the
// replay passes with the same console output and result file, every recorded
// transfer sent again; and a capture that no longer matches what the tool
// sends stops the replay at the transfer that differs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/rfw_builder.h"
#include "image/rfw_models.h"
#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ModelImage(const std::string& storage, size_t smallCacheCode = 0) {
  image::RfwDescription d;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image::DescribeModelImage("QM840", storage, "full", d));
  d.smallCacheCode = smallCacheCode;
  image::SetOtpPartKind(d);
  EXPECT_TRUE(image::BuildRfwImage(d, bytes));
  return bytes;
}

std::string Device(const std::string& storage) { return "[Device0]\nModel=QM840\nStorage=" + storage + "\n"; }

// The console output without the prompt, which names the program folder.
std::string Console(const Station& st, const ToolResult& r) {
  std::string out = r.out;
  const std::string prompt = st.Prompt();
  for (size_t at = out.find(prompt); at != std::string::npos; at = out.find(prompt)) out.erase(at, prompt.size());
  return out;
}

// A station that replays `capture` as its only device, statistics on.
void ReplayBench(Station& st, const fs::path& capture) {
  WriteBytes(st.benchFile(),
             "[Bench]\nStateDir=state\nClock=virtual\nStats=1\n\n[Device0]\nReplay=" + capture.string() + "\n");
}

std::string Stats(const Station& st) { return ReadBytes(st.state() / "Device0.stats"); }

struct RoundTrip {
  const char* name;
  std::string storage;
  std::vector<uint8_t> image;
  std::vector<std::vector<std::string>> before;  // runs that set the chip up, not recorded
  std::vector<std::string> job;                  // the run recorded and replayed
  bool writes;                                   // the job stores the image
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

std::vector<RoundTrip> RoundTrips() {
  const std::vector<std::string> write = {"-f", "-write", "fw.rfw"};
  const std::vector<uint8_t> flash = SampleFlashImage();
  return {
      {"FlashWrite", "FLASH", flash, {}, write, true},
      // A verify reads in place: the chip holds what the write before left.
      {"FlashVerify", "FLASH", flash, {write}, {"-f", "-verify", "fw.rfw"}, false},
      {"Eeprom16Write", "EEPROM16", ModelImage("EEPROM16"), {}, write, true},
      // Code and configuration: two blocks and two directory entries.
      {"OtpTwoBlockWrite", "OTP", ModelImage("OTP", 200), {}, write, true},
      {"Version", "FLASH", flash, {write}, {"-f", "-version", "fw.rfw"}, false},
      {"Detect", "FLASH", flash, {write}, {"-f", "-detect", "fw.rfw"}, false},
  };
}

class CaptureRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CaptureRoundTrip, ReplaysWithTheSameOutputAndResult) {
  const RoundTrip& c = GetParam();
  Station rec;
  rec.Config("SaveResultToFile=1\n");
  rec.Bench(Device(c.storage));
  rec.WriteImage("fw.rfw", c.image);
  for (const auto& args : c.before) ASSERT_EQ(rec.Run(args).status, 0);
  const fs::path capture = rec.root() / "job.capture";
  rec.env = {"TARNEL_RECORD=" + capture.string()};
  const ToolResult recorded = rec.Run(c.job);
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  const std::string recordedResult = ReadBytes(rec.prog() / "Result.txt");
  if (c.writes) {
    // The recorded run really stored the image: the storage is no longer blank.
    const char* file = c.storage == "OTP"     ? "Device0.otp.bin"
                       : c.storage == "FLASH" ? "Device0.flash.bin"
                                              : "Device0.eeprom.bin";
    const std::vector<uint8_t> stored = ReadFile(rec.state() / file);
    const uint8_t blank = c.storage == "OTP" ? 0x00 : 0xFF;
    EXPECT_NE(std::count(stored.begin(), stored.end(), blank), static_cast<long>(stored.size()));
  }

  Station rep;
  rep.Config("SaveResultToFile=1\n");
  ReplayBench(rep, capture);
  rep.WriteImage("fw.rfw", c.image);
  const ToolResult replayed = rep.Run(c.job);
  EXPECT_EQ(replayed.status, recorded.status) << replayed.err;
  EXPECT_EQ(Console(rep, replayed), Console(rec, recorded));
  EXPECT_EQ(ReadBytes(rep.prog() / "Result.txt"), recordedResult);
  // Every recorded transfer was sent again, the data to store included.
  const std::string stats = Stats(rep);
  EXPECT_NE(stats.find("ReplayLeft=0\n"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("ReplayMismatch"), std::string::npos) << stats;
  EXPECT_EQ(replayed.err.find("replay"), std::string::npos) << replayed.err;
}

INSTANTIATE_TEST_SUITE_P(Jobs, CaptureRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// Records a flash write; returns the capture's lines.
std::vector<std::string> RecordFlashWrite(Station& rec, const fs::path& capture) {
  rec.Config("SaveResultToFile=1\n");
  rec.Bench(Device("FLASH"));
  rec.WriteImage("fw.rfw", SampleFlashImage());
  rec.env = {"TARNEL_RECORD=" + capture.string()};
  EXPECT_EQ(rec.Run({"-f", "-write", "fw.rfw"}).status, 0);
  std::vector<std::string> lines;
  std::istringstream in(ReadBytes(capture));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CaptureReplay, AHandEditedTransferStopsTheReplayAtThatTransfer) {
  Station rec;
  const fs::path capture = rec.root() / "job.capture";
  std::vector<std::string> lines = RecordFlashWrite(rec, capture);
  // The eighth transfer that sends a block of the image: change its last byte.
  int seen = 0;
  std::string number;
  for (std::string& line : lines) {
    std::istringstream f(line);
    std::vector<std::string> field;
    for (std::string w; f >> w;) field.push_back(w);
    if (field.size() < 13 || field[0] != "x" || field[12][0] != '>' || std::stoi(field[9]) <= 8 || ++seen != 8)
      continue;
    number = field[2];
    char& last = line.back();
    last = last == '0' ? '1' : '0';
    break;
  }
  ASSERT_FALSE(number.empty());
  const fs::path original = rec.root() / "original.capture";
  fs::copy_file(capture, original);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteBytes(capture, text);

  // The capture tool finds the same transfer.
  ToolRun diff;
  diff.program = (fs::path(TARNEL_BINARY_DIR) / "tarnel-capture").string();
  diff.args = {"diff", original.string(), capture.string()};
  diff.cwd = rec.work().string();
  fs::create_directories(rec.root() / "diff");
  fs::create_directories(rec.root() / "same");
  ToolResult d = e2e::Run(diff, (rec.root() / "diff").string());
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.out.rfind("first difference at transfer " + number + " of device 1\n", 0), 0u) << d.out;
  diff.args = {"diff", original.string(), original.string()};
  EXPECT_EQ(e2e::Run(diff, (rec.root() / "same").string()).status, 0);
  // Its summary counts every transfer line and names the device.
  size_t transfers = 0;
  for (const std::string& line : lines) transfers += line.rfind("x ", 0) == 0;
  diff.args = {"summary", original.string()};
  fs::create_directories(rec.root() / "summary");
  const ToolResult summary = e2e::Run(diff, (rec.root() / "summary").string());
  EXPECT_EQ(summary.status, 0);
  EXPECT_NE(summary.out.find("device 1: VID 1234 PID 5678, port 3 on USB 3, Media interface 0, QM840 Audio\n"),
            std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("\n" + std::to_string(transfers) + " transfers ("), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("(leaves)"), std::string::npos) << summary.out;

  Station rep;
  rep.Config("SaveResultToFile=1\n");
  ReplayBench(rep, capture);
  rep.WriteImage("fw.rfw", SampleFlashImage());
  const ToolResult r = rep.Run({"-f", "-write", "fw.rfw"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(ReadBytes(rep.prog() / "Result.txt"), "fail");
  EXPECT_NE(r.err.find("transfer " + number + ": the capture expected "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", the tool sent "), std::string::npos) << r.err;
  const std::string stats = Stats(rep);
  EXPECT_NE(stats.find("ReplayMismatch=" + number + "\n"), std::string::npos) << stats;
  EXPECT_NE(stats.find("ReplayExpected="), std::string::npos) << stats;
  EXPECT_NE(stats.find("ReplaySent="), std::string::npos) << stats;
}

TEST(CaptureReplay, ADifferentImageIsCaughtAtItsFirstDifferingTransfer) {
  Station rec;
  const fs::path capture = rec.root() / "job.capture";
  RecordFlashWrite(rec, capture);

  // The same write with an image whose version differs.
  image::RfwDescription d;
  ASSERT_TRUE(image::DescribeModelImage("QM840", "FLASH", "full", d));
  d.version[4] ^= 0x5A;
  std::vector<uint8_t> other;
  ASSERT_TRUE(image::BuildRfwImage(d, other));
  Station rep;
  rep.Config("SaveResultToFile=1\n");
  ReplayBench(rep, capture);
  rep.WriteImage("fw.rfw", other);
  const ToolResult r = rep.Run({"-f", "-write", "fw.rfw"});
  EXPECT_NE(r.status, 0);
  const std::string stats = Stats(rep);
  // Same request, other bytes: the report names where the data parts.
  EXPECT_NE(stats.find("ReplayMismatch="), std::string::npos) << stats;
  EXPECT_NE(stats.find("(differs from byte"), std::string::npos) << stats;
  EXPECT_NE(r.err.find("(differs from byte"), std::string::npos) << r.err;
}

TEST(CaptureRecord, ACaptureThatCannotBeCreatedStopsTheRunBeforeAnyJob) {
  Station st;
  st.Config("SaveResultToFile=1\n");
  st.Bench(Device("FLASH"));
  st.WriteImage("fw.rfw", SampleFlashImage());
  st.env = {"TARNEL_RECORD=" + (st.root() / "no such folder" / "job.capture").string()};
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cannot record: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Begin to Write"), std::string::npos) << r.out;
  const std::vector<uint8_t> flash = ReadFile(st.state() / "Device0.flash.bin");
  EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), static_cast<long>(flash.size()));
}

}  // namespace
}  // namespace e2e
