// The IC catalogue: built-in texts, file mode, chip identification.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/globals.h"
#include "settings/ic_catalogue.h"

using namespace settings;

namespace {

// Sets ini type 0, the mode the built-in tests use, and resets the catalogue module before and
// after each test, so state such as the bus-type code does not carry into the next test.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::SetIniType(0);
    ResetCatalogueState();
  }
  void TearDown() override {
    core::SetIniType(0);
    ResetCatalogueState();
  }
};

// The first entry in catalogue order whose register pair matches, as the
// callers search: the object is re-created before every entry.
int FirstMatch(uint8_t id1, uint8_t id2, uint8_t* kind) {
  // EntryCount is asked of a fresh object on each pass; when no entry holds the pair, the loop
  // ends and the function returns -1.
  for (size_t i = 0; i < RecreateICTypeIni().EntryCount(); ++i) {
    CICTypeIni& c = RecreateICTypeIni();
    c.BuildCatalogueList();
    if (c.SelectCatalogue(id1, id2, i)) {
      *kind = c.chipKind;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Startup selects the QM840 text. chipKind and chipId1 keep their initial 0 and 0xFF until
// IdentifyChip matches a register pair, which sets chipKind to 21.
TEST_F(CatalogueTest, StartupLoadsTheQM840Text) {
  CICTypeIni& c = ICTypeIni();
  c.BuildCatalogueList();
  c.LoadStartupCatalogue();
  c.ReadCatalogueBasics();
  EXPECT_EQ(c.icName, "QM840");
  EXPECT_EQ(BusTypeCode(), 0);
  EXPECT_EQ(c.chipKind, 0);
  EXPECT_EQ(c.chipId1, 0xFF);
  EXPECT_TRUE(c.IdentifyChip(0x10, 0xB0));  // the QM840 register pair
  EXPECT_EQ(c.chipKind, 21);
  // The list holds 11 names; checking entries 0 and 9 pins their order.
  ASSERT_EQ(c.catalogueFiles.size(), 11u);
  EXPECT_EQ(c.catalogueFiles[0], "QM820.ini");
  EXPECT_EQ(c.catalogueFiles[9], "QM685d.ini");
}

// The built-in texts as data, checked against the catalogue table.
TEST_F(CatalogueTest, BuiltInEntriesMatchTheTable) {
  // Each row holds the register pairs that select entry i, the kind that match gives, and the
  // ConfigAddress, config size and TagAddress the entry then reports.
  struct Row {
    const char* icName;
    std::vector<std::pair<int, int>> pairs;
    int kind, ca, cs, ta;
  };
  const Row rows[] = {
      {"QM820", {{0x00, 0x00}, {0x10, 0x70}}, 17, 0xAE00, 512, 0xEFFE},
      {"QM840", {{0x10, 0xB0}}, 21, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x10, 0xF0}, {0x10, 0xC0}}, 24, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x10, 0xD0}}, 25, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x10, 0xE0}}, 23, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x10, 0xE0}}, 23, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x10, 0x10}}, 26, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x56, 0xFF}}, 28, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x50, 0x80}}, 29, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x56, 0x87}}, 30, 0xF000, 4096, 0xEFFE},
      {"QM840", {{0x10, 0x70}}, 27, 0xF000, 4096, 0xEFFE},
  };
  // The table must have exactly one row per built-in entry, so an entry added to the catalogue
  // fails here until its expected values are listed.
  ASSERT_EQ(std::size(rows), kBuiltInCatalogueCount);
  for (size_t i = 0; i < kBuiltInCatalogueCount; ++i) {
    SCOPED_TRACE(kBuiltInCatalogue[i].model);
    for (const auto& [r1, r2] : rows[i].pairs) {
      // A fresh object per pair keeps a kind set by the previous match from showing through.
      CICTypeIni& c = RecreateICTypeIni();
      ASSERT_TRUE(c.SelectCatalogue(static_cast<uint8_t>(r1), static_cast<uint8_t>(r2), i));
      EXPECT_EQ(c.chipKind, rows[i].kind);
      EXPECT_EQ(c.chipId1, r1);
      EXPECT_EQ(c.chipId2, r2);
      c.ReadCatalogueBasics();
      EXPECT_EQ(c.icName, rows[i].icName);
      int ca = -1, cs = -1, ta = -1;
      c.GetVendorInfo("ConfigAddress", &ca);
      c.GetConfigSize(&cs);
      c.GetVendorInfo("TagAddress", &ta);
      EXPECT_EQ(ca, rows[i].ca);
      EXPECT_EQ(cs, rows[i].cs);
      EXPECT_EQ(ta, rows[i].ta);
    }
    // The pair 0x99, 0x99 is held by no entry and must fail on every one.
    EXPECT_FALSE(RecreateICTypeIni().SelectCatalogue(0x99, 0x99, i));
  }
}

TEST_F(CatalogueTest, SearchOrderDecidesSharedPairs) {
  uint8_t kind = 0;
  EXPECT_EQ(FirstMatch(0x10, 0x70, &kind), 0);  // entry 0 before entry 10
  EXPECT_EQ(kind, 17);
  CICTypeIni& c = RecreateICTypeIni();
  // Entry 10 also holds 0x10, 0x70 but reports kind 27, so only the search order makes 17 the
  // answer.
  ASSERT_TRUE(c.SelectCatalogue(0x10, 0x70, 10));
  EXPECT_EQ(c.chipKind, 27);
  EXPECT_EQ(FirstMatch(0x10, 0xE0, &kind), 4);  // entries 4 and 5 share one text
  EXPECT_EQ(kind, 23);
  ASSERT_TRUE(RecreateICTypeIni().SelectCatalogue(0x10, 0xE0, 5));
  EXPECT_EQ(ICTypeIni().chipKind, 23);
  EXPECT_EQ(FirstMatch(0x12, 0x34, &kind), -1);
}

// Index 11 is one past the last built-in entry; the failed select leaves chipKind at 21 from the
// match on index 1.
TEST_F(CatalogueTest, IndexPastTheEndFailsWithoutTouchingTheKind) {
  CICTypeIni& c = ICTypeIni();
  ASSERT_TRUE(c.SelectCatalogue(0x10, 0xB0, 1));
  EXPECT_FALSE(c.SelectCatalogue(0x10, 0xB0, 11));
  EXPECT_EQ(c.chipKind, 21);
  EXPECT_EQ(c.FindSection("Tarnel Config"), -1);  // nothing loaded
  int ca = -1;
  // With nothing loaded, GetVendorInfo still succeeds and writes 0; only a null out pointer makes
  // it fail.
  EXPECT_TRUE(c.GetVendorInfo("ConfigAddress", &ca));
  EXPECT_EQ(ca, 0);
  EXPECT_FALSE(c.GetVendorInfo("ConfigAddress", nullptr));
  uint8_t out = 5;
  // A null out pointer makes ChipInfoOfRegisterSection fail.
  EXPECT_FALSE(c.ChipInfoOfRegisterSection(0, nullptr));
  EXPECT_TRUE(c.ChipInfoOfRegisterSection(0, &out));  // no such section: out stays, kind follows it
  EXPECT_EQ(out, 5);
  EXPECT_EQ(c.chipKind, 5);
}

// Switches to file mode (ini type 1) in a directory named after the process id, removed first so
// files from an earlier run cannot appear. The sub.ini directory checks that directories are never
// listed as catalogues.
class CatalogueFileTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("tarnel_catalogue_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub.ini");
    ICTypeIni().SetDirectory(dir_.string());
    core::SetIniType(1);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    CatalogueTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::filesystem::path dir_;
};

TEST_F(CatalogueFileTest, ListSkipsConfigIniExactlyAndDirectories) {
  Write("B.ini", "[Tarnel Config]\nIc Name=B\n");
  Write("config.ini", "[Tarnel Config]\n");
  Write("A.INI", "[Tarnel Config]\nIc Name=A\n");
  Write("CONFIG.INI", "[Tarnel Config]\n");
  Write("notes.txt", "x");
  CICTypeIni& c = ICTypeIni();
  c.BuildCatalogueList();
  // Only the exact name config.ini is skipped: CONFIG.INI stays, while notes.txt and the sub.ini
  // directory are left out.
  EXPECT_EQ(c.catalogueFiles, (std::vector<std::string>{"A.INI", "B.ini", "CONFIG.INI"}));
  EXPECT_EQ(c.EntryCount(), 3u);
  c.catalogueName = "B.ini";
  c.LoadStartupCatalogue();
  c.ReadCatalogueBasics();
  EXPECT_EQ(c.icName, "B");
  // A startup name with no file behind it falls back to the first listed entry.
  c.catalogueName = "gone.ini";
  c.LoadStartupCatalogue();
  EXPECT_EQ(c.catalogueName, "A.INI");
}

TEST_F(CatalogueFileTest, IdentifiesFromFilesAndReadsBusType) {
  // Register 1 and ChipInfo carry a high byte, 0x110 and 0x118; the match on 0x10 and the kind
  // 0x18 below show that only the low byte counts.
  Write("chip.ini",
        "[Tarnel Config]\nBus Type=PCIE\nIc Name=Chip\n[Camera_Register_0F]\nICRegister1=0x110\nICRegister2=0x22\n"
        "ChipInfo=0x118\n[Camera_Register_10]\nICRegister1=0x33\nICRegister2=0x44\nChipInfo=9\n"
        "[Vendor Info M1]\nConfigAddress=0x8000\n");
  CICTypeIni& c = ICTypeIni();
  c.BuildCatalogueList();
  ASSERT_EQ(c.EntryCount(), 1u);
  EXPECT_TRUE(c.SelectCatalogue(0x10, 0x22, 0));  // low bytes compared
  EXPECT_EQ(c.chipKind, 0x18);
  EXPECT_FALSE(c.SelectCatalogue(0x33, 0x44, 0));  // section 16 is never examined
  c.ReadCatalogueBasics();
  // PCIE gives bus code 1. The file names no config size, so GetConfigSize writes 0.
  EXPECT_EQ(BusTypeCode(), 1);
  int cs = -1;
  c.GetConfigSize(&cs);
  EXPECT_EQ(cs, 0);

  Write("chip.ini", "[Tarnel Config]\nBus Type=usb\n");  // not an exact name: the code stays
  // SelectCatalogueAt reloads entry 0 from the rewritten text, which has no Ic Name, so icName
  // becomes empty.
  c.SelectCatalogueAt(0);
  c.ReadCatalogueBasics();
  EXPECT_EQ(BusTypeCode(), 1);
  EXPECT_EQ(c.icName, "");
}

// The bus-type code belongs to the catalogue that read it: another catalogue
// in the process keeps its own, and the process's catalogue carries its code
// through the re-creations of an entry search until the module is reset.
TEST_F(CatalogueFileTest, TheBusTypeCodeBelongsToItsCatalogue) {
  Write("chip.ini", "[Tarnel Config]\nBus Type=MIPI\nIc Name=Chip\n");
  // Two local objects beside the process's one: reading MIPI into own sets only own.busTypeCode,
  // to 2, while other and the module-wide BusTypeCode() stay 0.
  CICTypeIni own, other;
  own.SetDirectory(dir_.string());
  own.BuildCatalogueList();
  own.SelectCatalogueAt(0);
  own.ReadCatalogueBasics();
  EXPECT_EQ(own.busTypeCode, 2);
  EXPECT_EQ(other.busTypeCode, 0);
  EXPECT_EQ(BusTypeCode(), 0);

  CICTypeIni& c = ICTypeIni();
  c.BuildCatalogueList();
  c.SelectCatalogueAt(0);
  c.ReadCatalogueBasics();
  EXPECT_EQ(BusTypeCode(), 2);
  RecreateICTypeIni();
  EXPECT_EQ(BusTypeCode(), 2);
  ResetCatalogueState();
  EXPECT_EQ(BusTypeCode(), 0);
}

// With an empty directory the list is empty, and LoadStartupCatalogue clears catalogueName instead
// of keeping a name with no file.
TEST_F(CatalogueFileTest, NoFilesClearsTheName) {
  CICTypeIni& c = ICTypeIni();
  c.BuildCatalogueList();
  c.LoadStartupCatalogue();
  EXPECT_TRUE(c.catalogueName.empty());
  EXPECT_EQ(c.EntryCount(), 0u);
}

}  // namespace
