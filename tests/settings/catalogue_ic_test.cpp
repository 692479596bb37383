// The IC catalogue: built-in texts, file mode, chip identification.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <strings.h>

#include "core/globals.h"
#include "settings/catalogue_texts.h"
#include "settings/ic_catalogue.h"

using namespace settings;

namespace {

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
  ASSERT_EQ(c.catalogueFiles.size(), kBuiltInCatalogueCount);
  EXPECT_EQ(c.catalogueFiles[0], "QM820.ini");
  EXPECT_EQ(c.catalogueFiles[9], "QM685d.ini");
}

// Each built-in text, as the catalogue loads it, says what its row of the
// chip table says.
TEST_F(CatalogueTest, BuiltInEntriesReadAsTheirRows) {
  for (size_t i = 0; i < kBuiltInCatalogueCount; ++i) {
    const ChipModel& row = kBuiltInCatalogue[i];
    SCOPED_TRACE(row.name);
    ASSERT_GT(row.registers.size(), 0u);
    for (const RegisterPair& pair : row.registers) {
      CICTypeIni& c = RecreateICTypeIni();
      ASSERT_TRUE(c.SelectCatalogue(pair.icRegister1, pair.icRegister2, i));
      EXPECT_EQ(c.chipKind, row.chipInfo);
      EXPECT_EQ(c.chipId1, pair.icRegister1);
      EXPECT_EQ(c.chipId2, pair.icRegister2);
      c.ReadCatalogueBasics();
      EXPECT_EQ(c.icName, row.icName);
      int ca = -1, cs = -1, ta = -1;
      c.GetVendorInfo("ConfigAddress", &ca);
      c.GetConfigSize(&cs);
      c.GetVendorInfo("TagAddress", &ta);
      EXPECT_EQ(ca, static_cast<int>(row.configAddress));
      EXPECT_EQ(cs, static_cast<int>(row.configSize));
      EXPECT_EQ(ta, static_cast<int>(row.tagAddress));
    }
    EXPECT_FALSE(RecreateICTypeIni().SelectCatalogue(0x99, 0x99, i));
  }
}

// The text of a row, byte for byte as the tool has always carried it.
TEST_F(CatalogueTest, ATextIsWrittenInItsIniForm) {
  EXPECT_EQ(FindCatalogueResource(2030),
            "[Tarnel Config]\r\nBus Type=USB\r\nIc Name=QM820\r\nProject Type=FLASH\r\nDef Bin=FFU_820\r\n"
            "[Camera_Register_00]\r\nICRegister1=0x00\r\nICRegister2=0x00\r\nChipInfo=17\r\n"
            "[Camera_Register_01]\r\nICRegister1=0x10\r\nICRegister2=0x70\r\nChipInfo=17\r\n"
            "[Vendor Info M1]\r\nConfigAddress=0xAE00\r\nConfigSize=512\r\nTagAddress=0xEFFE\r\n"
            "CodeSize=0x10000\r\nFlashSize=0x10000\r\n");
  // Without a default image the text has no "Def Bin".
  EXPECT_EQ(FindCatalogueResource(3036).find("Def Bin"), std::string_view::npos);
  EXPECT_TRUE(FindCatalogueResource(kBuiltInCatalogueCount).empty());
}

// The table's own rules: names are unique in any case, and rows that share
// a text agree on everything the text says (it is written from the first).
TEST_F(CatalogueTest, TheChipTableKeepsItsRules) {
  auto text = [](const ChipModel& m) {
    std::string t = std::string(m.icName) + "|" + (m.defBin ? m.defBin : "-") + "|" + m.busType + "|" +
                    std::to_string(m.chipInfo) + "|" + std::to_string(m.configAddress) + "|" +
                    std::to_string(m.configSize) + "|" + std::to_string(m.tagAddress) + "|" +
                    std::to_string(m.codeSize) + "|" + std::to_string(m.flashSize);
    for (const RegisterPair& p : m.registers) t += "|" + std::to_string(p.icRegister1 << 8 | p.icRegister2);
    return t;
  };
  for (const ChipModel& a : kBuiltInCatalogue) {
    EXPECT_EQ(FindChipModel(a.name), &a);
    for (const ChipModel& b : kBuiltInCatalogue) {
      if (&a == &b) continue;
      EXPECT_NE(strcasecmp(a.name, b.name), 0) << a.name;
      if (a.resource == b.resource) {
        EXPECT_EQ(text(a), text(b)) << a.name << " and " << b.name;
      }
    }
  }
  EXPECT_EQ(FindChipModel("qm685D"), FindChipModel("QM685d"));
  EXPECT_EQ(FindChipModel("QM999"), nullptr);
}

TEST_F(CatalogueTest, SearchOrderDecidesSharedPairs) {
  uint8_t kind = 0;
  EXPECT_EQ(FirstMatch(0x10, 0x70, &kind), 0);  // entry 0 before entry 10
  EXPECT_EQ(kind, 17);
  CICTypeIni& c = RecreateICTypeIni();
  ASSERT_TRUE(c.SelectCatalogue(0x10, 0x70, 10));
  EXPECT_EQ(c.chipKind, 27);
  EXPECT_EQ(FirstMatch(0x10, 0xE0, &kind), 4);  // entries 4 and 5 share one text
  EXPECT_EQ(kind, 23);
  ASSERT_TRUE(RecreateICTypeIni().SelectCatalogue(0x10, 0xE0, 5));
  EXPECT_EQ(ICTypeIni().chipKind, 23);
  EXPECT_EQ(FirstMatch(0x12, 0x34, &kind), -1);
}

TEST_F(CatalogueTest, IndexPastTheEndFailsWithoutTouchingTheKind) {
  CICTypeIni& c = ICTypeIni();
  ASSERT_TRUE(c.SelectCatalogue(0x10, 0xB0, 1));
  EXPECT_FALSE(c.SelectCatalogue(0x10, 0xB0, kBuiltInCatalogueCount));
  EXPECT_EQ(c.chipKind, 21);
  EXPECT_EQ(c.FindSection("Tarnel Config"), -1);  // nothing loaded
  int ca = -1;
  EXPECT_TRUE(c.GetVendorInfo("ConfigAddress", &ca));
  EXPECT_EQ(ca, 0);
  EXPECT_FALSE(c.GetVendorInfo("ConfigAddress", nullptr));
  uint8_t out = 5;
  EXPECT_FALSE(c.ChipInfoOfRegisterSection(0, nullptr));
  EXPECT_TRUE(c.ChipInfoOfRegisterSection(0, &out));  // no such section: out stays, kind follows it
  EXPECT_EQ(out, 5);
  EXPECT_EQ(c.chipKind, 5);
}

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
  EXPECT_EQ(c.catalogueFiles, (std::vector<std::string>{"A.INI", "B.ini", "CONFIG.INI"}));
  EXPECT_EQ(c.EntryCount(), 3u);
  c.catalogueName = "B.ini";
  c.LoadStartupCatalogue();
  c.ReadCatalogueBasics();
  EXPECT_EQ(c.icName, "B");
  c.catalogueName = "gone.ini";
  c.LoadStartupCatalogue();
  EXPECT_EQ(c.catalogueName, "A.INI");
}

TEST_F(CatalogueFileTest, IdentifiesFromFilesAndReadsBusType) {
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
  EXPECT_EQ(BusTypeCode(), 1);
  int cs = -1;
  c.GetConfigSize(&cs);
  EXPECT_EQ(cs, 0);

  Write("chip.ini", "[Tarnel Config]\nBus Type=usb\n");  // not an exact name: the code stays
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

TEST_F(CatalogueFileTest, NoFilesClearsTheName) {
  CICTypeIni& c = ICTypeIni();
  c.BuildCatalogueList();
  c.LoadStartupCatalogue();
  EXPECT_TRUE(c.catalogueName.empty());
  EXPECT_EQ(c.EntryCount(), 0u);
}

}  // namespace
