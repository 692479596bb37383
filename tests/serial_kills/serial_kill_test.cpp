// A generator station killed in the middle of writes: SIGKILL (a crash, a
// pulled plug of the PC) and SIGHUP (a closed terminal or SSH session) right
// after every 10th transfer of a flash, an EEPROM16 and an OTP write, each
// followed by a clean unit. No serial may be held by two units, and the
// serial journal must account for every number it issued.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/serial_journal.h"
#include "e2e/station.h"
#include "image/rfw_models.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStride = 10;

std::vector<uint8_t> ModelImage(const std::string& storage) {
  image::RfwDescription d;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image::DescribeModelImage("QM840", storage, "full", d));
  EXPECT_TRUE(image::BuildRfwImage(d, bytes));
  return bytes;
}

// Whether a unit's storage holds the serial, as ANSI text or as the UTF-16LE
// of a string descriptor.
bool Holds(const std::string& storage, const std::string& serial) {
  std::string wide;
  for (char c : serial) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return storage.find(serial) != std::string::npos || storage.find(wide) != std::string::npos;
}

struct Case {
  const char* storage;
  const char* file;    // the storage file in the bench's state folder
  const char* signal;  // KillSignal
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.storage << " " << c.signal; }

class SerialKills : public ::testing::TestWithParam<Case> {};

TEST_P(SerialKills, NoSerialOnTwoUnitsAndTheJournalAccountsForEveryNumber) {
  const Case c = GetParam();
  Station st;
  st.Config("SaveSN=1\nSN Address=1\nSN Source=1\nSN Prefix=K\nSN Width=6\nSN Next=000001\nLogType=1\n");
  st.WriteImage("fw.rfw", ModelImage(c.storage));
  const std::string device = std::string("[Device0]\nModel=QM840\nStorage=") + c.storage + "\n";
  const fs::path storageFile = st.state() / c.file;

  std::vector<std::string> units;  // every unit's storage as it left the station
  // A clean write first: its transfer count is the range of kill points.
  WriteBytes(st.benchFile(), "[Bench]\nStateDir=state\nClock=virtual\nStats=1\n\n" + device);
  const ToolResult first = st.Run({"-f", "-write", "fw.rfw"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  units.push_back(ReadBytes(storageFile));
  const std::string stats = ReadBytes(st.state() / "Device0.stats");
  const size_t at = stats.find("Transfers=");
  ASSERT_NE(at, std::string::npos) << stats;
  const uint32_t transfers = static_cast<uint32_t>(std::stoul(stats.substr(at + 10)));
  fs::remove(st.state() / "Device0.stats");

  uint32_t killed = 0;
  for (uint32_t k = kStride; k < transfers; k += kStride) {
    SCOPED_TRACE("kill after transfer " + std::to_string(k));
    fs::remove(storageFile);
    WriteBytes(st.benchFile(), "[Bench]\nStateDir=state\nClock=virtual\nWriteThrough=1\n\n" + device +
                                   "KillAfter=" + std::to_string(k) + "\nKillSignal=" + c.signal + "\n");
    const ToolResult hit = st.Run({"-f", "-write", "fw.rfw"});
    units.push_back(ReadBytes(storageFile));
    if (hit.status != 0) ++killed;

    fs::remove(storageFile);
    st.Bench(device);
    const ToolResult clean = st.Run({"-f", "-write", "fw.rfw"});
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    units.push_back(ReadBytes(storageFile));
  }
  EXPECT_GT(killed, 3u);

  std::istringstream journal(ReadBytes(st.prog() / app::kSerialJournalName));
  std::map<std::string, int> issued;  // serial -> lines that did not give it back
  std::string line;
  size_t lines = 0;
  while (std::getline(journal, line)) {
    app::JournalEntry e;
    ASSERT_TRUE(app::ParseJournalLine(line, e)) << line;
    ++lines;
    EXPECT_NE(e.outcome, app::SerialOutcome::Pending) << line;
    if (e.outcome != app::SerialOutcome::Unused) ++issued[e.serial];
  }
  EXPECT_GE(lines, units.size() / 2);
  for (const auto& [serial, times] : issued) {
    EXPECT_EQ(times, 1) << serial << " issued more than once";
    int holders = 0;
    for (const std::string& u : units) holders += Holds(u, serial) ? 1 : 0;
    EXPECT_LE(holders, 1) << serial << " is held by " << holders << " units";
  }
  // Every clean unit holds a number the journal issued.
  for (size_t i = 0; i < units.size(); i += 2) {
    bool found = false;
    for (const auto& entry : issued) found = found || Holds(units[i], entry.first);
    EXPECT_TRUE(found) << "clean unit " << i / 2 << " holds no journaled serial";
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, SerialKills,
                         ::testing::Values(Case{"FLASH", "Device0.flash.bin", "KILL"},
                                           Case{"FLASH", "Device0.flash.bin", "HUP"},
                                           Case{"EEPROM16", "Device0.eeprom.bin", "KILL"},
                                           Case{"EEPROM16", "Device0.eeprom.bin", "HUP"},
                                           Case{"OTP", "Device0.otp.bin", "KILL"},
                                           Case{"OTP", "Device0.otp.bin", "HUP"}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.storage) + "_" + i.param.signal;
                         });

// Four stations on one PC draw from one shared sequence at the same time,
// 20 units each: 80 distinct serials, each journaled once as passed.
TEST(SharedSequence, FourStationsDrawDistinctNumbers) {
  constexpr int kStations = 4, kUnits = 20;
  const std::string storage = "FLASH";
  std::vector<std::unique_ptr<Station>> stations;
  const fs::path shared = fs::temp_directory_path() / ("tarnel-pool-" + std::to_string(::getpid()));
  fs::create_directories(shared);
  const fs::path pool = shared / "line1.ini";
  WriteBytes(pool, "[SN Pool]\nSN Prefix=L1\nSN Width=6\nSN Next=000001\n");
  for (int i = 0; i < kStations; ++i) {
    stations.push_back(std::make_unique<Station>());
    Station& st = *stations.back();
    st.Bench("[Device0]\nModel=QM840\nStorage=" + storage + "\n");
    st.Config("SaveSN=1\nSN Address=1\nSN Source=1\nSN Pool=" + pool.string() + "\nLogType=1\n");
    st.WriteImage("fw.rfw", ModelImage(storage));
  }
  std::vector<std::string> serials;
  for (int unit = 0; unit < kUnits; ++unit) {
    std::vector<Station::Started> runs;
    for (auto& st : stations) runs.push_back(st->Start({"-f", "-write", "fw.rfw"}));
    for (int i = 0; i < kStations; ++i) {
      const ToolResult r = stations[static_cast<size_t>(i)]->Wait(runs[static_cast<size_t>(i)]);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
  }
  for (auto& st : stations) {
    std::istringstream burn(ReadBytes(st->work() / "burn_result.txt"));
    std::string line;
    while (std::getline(burn, line)) {
      const size_t at = line.find("L1");
      if (at != std::string::npos) serials.push_back(line.substr(at, 8));
    }
  }
  const std::set<std::string> distinct(serials.begin(), serials.end());
  EXPECT_EQ(serials.size(), static_cast<size_t>(kStations * kUnits));
  EXPECT_EQ(distinct.size(), serials.size());
  const std::string journal = ReadBytes(fs::path(pool.string() + ".journal"));
  for (const std::string& s : distinct) EXPECT_NE(journal.find(s + " outcome=pass"), std::string::npos) << s;
  EXPECT_NE(ReadBytes(pool).find("SN Next=000081"), std::string::npos) << ReadBytes(pool);
  fs::remove_all(shared);
}

}  // namespace
}  // namespace e2e
