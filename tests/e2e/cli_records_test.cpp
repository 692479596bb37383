// A station's records as the built tool leaves them: config.ini a reader
// stopped in is kept byte for byte, records of stations sharing a working
// folder all land, failing runs keep their logs, a record that cannot be
// written fails the run, and input the tool must not take is refused
// without blocking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/rfw_models.h"
#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFlashBench = "[Device0]\nModel=QM840\nStorage=FLASH\n";

std::vector<uint8_t> ModelImage(const std::string& storage) {
  image::RfwDescription d;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image::DescribeModelImage("QM840", storage, "full", d));
  EXPECT_TRUE(image::BuildRfwImage(d, bytes));
  return bytes;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool FailedWith(const ToolResult& r, int code) {
  return r.status == (code & 0xFF) && r.out.find("Error code:" + std::to_string(code)) != std::string::npos;
}

// The tab line stops the reader before SN Width and SN Next: the generator
// refuses before the chip is touched, naming the file and line, and the
// file keeps every byte.
TEST(CliRecords, ConfigIniWithATabLineIsKeptAndTheGeneratorRefuses) {
  Station st;
  st.Bench(kFlashBench);
  st.WriteImage("fw.rfw", ModelImage("FLASH"));
  const std::string config =
      "[Tarnel Config]\r\nSaveSN=1\r\nSN Address=1\r\nSN Source=1\r\nSN Prefix=L1A\r\n\tnote from the line lead\r\n"
      "; keep these\r\nSN Width=6\r\nSN Next=000120\r\nSN Last=499999\r\nWait Time=3000\r\n";
  WriteBytes(st.prog() / "config.ini", config);
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
  EXPECT_TRUE(FailedWith(r, 1713)) << r.out;
  EXPECT_NE(r.out.find("config.ini"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 6"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(st.prog() / "config.ini"), config);
  EXPECT_FALSE(fs::exists(st.state() / "Device0.flash.bin") &&
               ReadBytes(st.state() / "Device0.flash.bin").find_first_not_of('\xFF') != std::string::npos);
}

// -sn with SaveSN off would put a serial in the record that the unit does
// not hold (and a CR LF in it a whole forged line): refused, chip untouched.
TEST(CliRecords, SerialGivenWithoutSaveSnIsRefused) {
  Station st;
  st.Bench(kFlashBench);
  st.WriteImage("fw.rfw", ModelImage("FLASH"));
  st.Config("LogType=1\n");
  const ToolResult r = st.Run({"-f", "-write", "fw.rfw", "-sn", "X\r\n2024-01-01,       00:00:00,         Y,"});
  EXPECT_TRUE(FailedWith(r, 1713)) << r.out;
  EXPECT_FALSE(fs::exists(st.state() / "Device0.flash.bin") &&
               ReadBytes(st.state() / "Device0.flash.bin").find_first_not_of('\xFF') != std::string::npos);
  const std::string burn = ReadBytes(st.work() / "burn_result.txt");
  EXPECT_EQ(Count(burn, "Pass,"), 0u) << burn;
  EXPECT_EQ(Count(burn, "Fail,"), 1u) << burn;
  EXPECT_EQ(burn.find("Y,"), std::string::npos) << burn;
}

// Two stations started from one working folder append to one
// burn_result.txt at the same time: headers once, every record whole.
TEST(CliRecords, TwoStationsInOneWorkingFolderKeepEveryRecord) {
  Station a, b;
  for (Station* st : {&a, &b}) {
    st->Bench(kFlashBench);
    st->Config("LogType=1\n");
    st->WriteImage("fw.rfw", SampleFlashImage());
  }
  std::vector<std::pair<Station*, Station::Started>> runs;
  for (int i = 0; i < 4; ++i) {
    for (Station* st : {&a, &b}) {
      ToolRun run = st->MakeRun({"-f", "-verify", "fw.rfw"});
      run.cwd = a.work().string();
      Station::Started s;
      s.capture = st->NewCaptureDir();
      s.pid = e2e::Start(run, s.capture);
      runs.emplace_back(st, s);
    }
    // One run per station at a time: the second start in a station folder
    // would be refused.
    for (auto& [st, s] : runs) st->Wait(s);
    runs.clear();
  }
  const std::string burn = ReadBytes(a.work() / "burn_result.txt");
  EXPECT_EQ(Count(burn, "Update date"), 1u) << burn;
  EXPECT_EQ(Count(burn, "Pass,") + Count(burn, "Fail,"), 8u) << burn;
  EXPECT_EQ(Count(burn, "\r\r\n"), 10u) << burn;
}

// Failing runs close together (several within one second) each keep a log:
// a rename never lands on another run's log.
TEST(CliRecords, FailingRunsEachKeepTheirLog) {
  Station st;
  st.Bench("");  // no device: every run fails with "Get IC Info Fail"
  st.Config("");
  for (int i = 0; i < 4; ++i) EXPECT_NE(st.Run({"-f", "-version", "fw.rfw"}).status, 0);
  size_t logs = 0;
  for (const auto& e : fs::directory_iterator(st.prog())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Log_", 0) == 0 && name.find("_fail_") != std::string::npos) ++logs;
  }
  EXPECT_EQ(logs, 4u);
}

// A record that cannot be written fails a passing run with a code of its
// own, said on standard error; Result.txt then says "fail".
TEST(CliRecords, ARecordThatCannotBeWrittenFailsTheRun) {
  Station st;
  st.Bench(kFlashBench);
  st.WriteImage("fw.rfw", SampleFlashImage());
  st.Config("LogType=1\nSaveResultToFile=1\n");
  ASSERT_EQ(st.Run({"-f", "-write", "fw.rfw"}).status, 0);
  fs::remove(st.work() / "burn_result.txt");
  fs::create_directory(st.work() / "burn_result.txt");
  const ToolResult r = st.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_TRUE(FailedWith(r, 2103)) << r.out;
  EXPECT_NE(r.err.find("record not written: burn_result.txt"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "fail");

  // Result.txt that cannot be made: the run fails too, and says why.
  fs::remove(st.work() / "burn_result.txt");
  fs::remove(st.prog() / "Result.txt");
  fs::create_directory(st.prog() / "Result.txt");
  const ToolResult r2 = st.Run({"-f", "-verify", "fw.rfw"});
  EXPECT_TRUE(FailedWith(r2, 2103)) << r2.out;
  // Said once, in the failure line, with the reason.
  const std::string said = "record not written: " + (st.prog() / "Result.txt").string() + ": Is a directory";
  EXPECT_NE(r2.err.find(said), std::string::npos) << r2.err;
  EXPECT_EQ(r2.err.find("Result.txt"), r2.err.rfind("Result.txt")) << r2.err;
  EXPECT_NE(ReadBytes(st.work() / "burn_result.txt").find("Fail,    42103:"), std::string::npos);
}

// A FIFO named as config.ini, as the image or as the capture file
// (TARNEL_RECORD) is refused at once; opening it would wait for a writer
// or reader that never comes.
TEST(CliRecords, FifosAreRefusedWithoutBlocking) {
  {
    Station st;
    st.Bench(kFlashBench);
    ASSERT_EQ(::mkfifo((st.prog() / "config.ini").c_str(), 0600), 0);
    const ToolResult r = st.Run({"-r"});
    EXPECT_EQ(r.status, 2104 & 0xFF);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
  {
    Station st;
    st.Bench(kFlashBench);
    st.Config("");
    ASSERT_EQ(::mkfifo((st.prog() / "fw.rfw").c_str(), 0600), 0);
    const ToolResult r = st.Run({"-f", "-write", "fw.rfw"});
    EXPECT_NE(r.out.find("Load File Data Fail!"), std::string::npos) << r.out;
    EXPECT_NE(r.status, 0);
  }
  {
    Station st;
    st.Bench(kFlashBench);
    st.Config("");
    const fs::path fifo = st.root() / "capture.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    st.env.push_back("TARNEL_RECORD=" + fifo.string());
    const ToolResult r = st.Run({"-r"});
    EXPECT_EQ(r.status, 1501 & 0xFF);
    EXPECT_NE(r.err.find("cannot record"), std::string::npos) << r.err;
  }
}

// Started with standard output and error closed (a daemon, a careless
// wrapper): the files the run opens must not take descriptors 1 and 2, or
// the console text would land in them.
TEST(CliRecords, ClosedStandardDescriptorsNeverCarryConsoleTextIntoFiles) {
  Station st;
  st.Bench(kFlashBench);
  st.WriteImage("fw.rfw", SampleFlashImage());
  st.Config("LogType=1\nSaveResultToFile=1\n");
  ToolRun run = st.MakeRun({"-f", "-write", "fw.rfw"});
  run.args.insert(run.args.begin(), {"-c", "exec \"$0\" \"$@\" <&- 1>&- 2>&-", run.program});
  run.program = "/bin/sh";
  const ToolResult r = e2e::Run(run, st.NewCaptureDir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadBytes(st.prog() / "Result.txt"), "pass");
  const std::string burn = ReadBytes(st.work() / "burn_result.txt");
  EXPECT_EQ(Count(burn, "Pass,"), 1u) << burn;
  EXPECT_EQ(burn.find("Begin to"), std::string::npos) << burn;
  for (const auto& e : fs::directory_iterator(st.prog())) {
    if (!e.is_regular_file() || e.path().filename() == "tarnel") continue;
    EXPECT_EQ(ReadBytes(e.path()).find("Write fw pass!"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace e2e
