// The image record: loading, the parse and its identity, the identity checks,
// the directory search and the serial-number preparation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/globals.h"
#include "image/area_bytes.h"
#include "image/image_check.h"
#include "image/image_env.h"
#include "image/image_record.h"
#include "image/rfw_builder.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"

using namespace image;
using namespace image_test;

namespace {

// Records every message text and answers IDOK, so a test can check what would have been shown
// without waiting on a user.
class RecordingBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string& text, const std::string&, uint32_t) override {
    texts.push_back(text);
    return platform::IDOK;
  }
  std::vector<std::string> texts;
};

class ImageRecordTest : public ::testing::Test {
 protected:
  // The directory is named by process id and test name, so parallel runs and tests do not share
  // files. Globals and the catalogue are reset, and command-line mode is set, before an empty
  // config.ini is loaded.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnel_image_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    platform::SetProgramDirectory(dir_.string());
    core::ResetGlobals();
    core::SetCommandLineMode(true);
    settings::ResetCatalogueState();
    Settings("");
  }
  // Settings are saved before the directory is removed. The program directory is then cleared, so
  // no later test writes into a deleted path.
  void TearDown() override {
    settings::SaveSettings();
    settings::ResetCatalogueState();
    core::ResetGlobals();
    platform::SetProgramDirectory("");
    std::filesystem::remove_all(dir_);
  }
  // Settings already loaded are saved first. config.ini is then replaced with just the section
  // header and keys, and reloaded, so keys from an earlier call do not carry over.
  void Settings(const std::string& keys) {
    if (settings::SettingsLoaded()) settings::SaveSettings();
    std::ofstream(dir_ / "config.ini") << "[Tarnel Config]\n" << keys;
    settings::LoadSettings();
  }
  // Selects the catalogue entry of a model as device selection leaves it.
  void Chip(size_t entry, uint8_t id1, uint8_t id2) {
    settings::CICTypeIni& c = settings::RecreateICTypeIni();
    c.BuildCatalogueList();
    ASSERT_TRUE(c.SelectCatalogue(id1, id2, entry));
    c.ReadCatalogueBasics();
  }
  // Returns the full path of the file written.
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::ofstream f(dir_ / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (dir_ / name).string();
  }
  // Every image carries the serial "SN-7" and the text "IAD". Version bytes 0 and 4 are set to
  // 0x12 and 0x9A, and the parse later reports them as "0x120000009A". areaOnly with a size of 0
  // builds an image holding only the area at offset 0.
  static Bytes Built(uint8_t code, uint8_t ic, uint32_t ca = 0xF000, bool areaOnly = false, size_t size = 0x10000) {
    RfwDescription d;
    d.storageCode = code;
    d.icType = ic;
    d.configAddress = ca;
    d.areaOnly = areaOnly;
    d.imageSize = static_cast<uint32_t>(size);
    d.serial = "SN-7";
    d.iad = "IAD";
    d.version[0] = 0x12;
    d.version[4] = 0x9A;
    Bytes img;
    EXPECT_TRUE(BuildRfwImage(d, img));
    return img;
  }
  std::filesystem::path dir_;
};

// A relative path is resolved against the program directory and rewritten to the full path. Both
// image and copy receive the file's bytes.
TEST_F(ImageRecordTest, LoadFileDataResolvesAgainstTheProgramDirectory) {
  const Bytes img = Built(0x30, 21);
  Write("a.rfw", img);
  CImageRecord r;
  r.imagePath = "a.rfw";
  ASSERT_EQ(r.LoadFileData(), 1);
  EXPECT_EQ(r.imagePath, (dir_ / "a.rfw").string());
  EXPECT_EQ(r.image, img);
  EXPECT_EQ(r.copy, img);
  EXPECT_EQ(r.copyLength, img.size());

  // An empty name, a missing file and a directory each fail the load.
  for (const char* bad : {"", "missing.rfw", "."}) {
    SCOPED_TRACE(bad);
    CImageRecord q;
    q.imagePath = bad;
    EXPECT_EQ(q.LoadFileData(), 0);
  }
}

TEST_F(ImageRecordTest, ExpandedLoadAndPadding) {
  CImageRecord r;
  r.thirdPath = Write("small.bin", Bytes(4096, 0x11));
  // The 4096-byte file is zero-padded to the 64 KiB image size in second, while copy is 16 KiB.
  ASSERT_EQ(r.LoadExpandedFile(), 1);
  EXPECT_EQ(core::ImageSize(), 0x10000u);
  EXPECT_EQ(r.secondLength, 0x10000u);
  EXPECT_EQ(r.copyLength, 0x4000u);
  EXPECT_EQ(r.second[4095], 0x11);
  EXPECT_EQ(r.second[4096], 0x00);
  EXPECT_TRUE(std::all_of(r.copy.begin(), r.copy.end(), [](uint8_t b) { return b == 0; }));

  r.thirdPath = Write("other.bin", Bytes(100, 0x22));
  ASSERT_EQ(r.LoadExpandedFile(), 1);
  EXPECT_EQ(r.copy[99], 0x22);

  r.copy.assign(10, 0x33);
  r.copyLength = 10;
  // PadTo16K zero-fills copy from its length up to 0x4000, and leaves second equal to it.
  r.PadTo16K();
  EXPECT_EQ(r.copy.size(), 0x4000u);
  EXPECT_EQ(r.second, r.copy);
  EXPECT_EQ(r.copy[9], 0x33);
  EXPECT_EQ(r.copy[10], 0x00);
}

TEST_F(ImageRecordTest, ParseFindsTheAreaAndTheIdentity) {
  Chip(1, 0x10, 0xB0);  // QM840, ConfigAddress 0xF000
  CImageRecord r;
  r.image = Built(0x12, 21);
  const uint8_t* cfg = r.ParseFWFile(r.image.data(), r.image.size());
  // With this catalogue entry the area is found at ConfigAddress 0xF000, so areaAtZero stays
  // false.
  EXPECT_EQ(cfg, r.image.data() + 0xF000);
  EXPECT_EQ(r.icType, 21);
  EXPECT_EQ(r.chipId, 0x0840);
  EXPECT_FALSE(r.areaAtZero);
  EXPECT_EQ(r.sectorAddress, 0xF000u);
  EXPECT_EQ(r.sectorLength, 0x1000u);
  EXPECT_EQ(r.manufacturerText, "Tarnel Sample");
  EXPECT_EQ(r.serialText, "SN-7");
  EXPECT_EQ(r.iadText, "IAD");
  EXPECT_EQ(r.vidPidText, "VID_1234&PID_5678");
  EXPECT_EQ(r.releaseText, "0100");
  EXPECT_EQ(r.versionText, "0x120000009A");
  EXPECT_EQ(GetStorageKind(), core::StorageKind::EEPROM16);  // command-line mode takes the image's storage code
}

TEST_F(ImageRecordTest, ParseCases) {
  struct Case {
    const char* name;
    size_t entry;
    uint8_t id1, id2;
    Bytes img;
    uint32_t imageSize;
    // icType is 0xFF in the cases where no area is found.
    long configAt;  // -1: null
    bool atZero;
    uint8_t ic;
  };
  Bytes blank = Built(0x30, 21);
  blank[0xF000] = 0xFF;
  blank[0xF001] = 0x5A;  // blank marker at ConfigAddress
  const Bytes atZero = Image(0x10000, 0, Area(0x30, 21, {HWAP(0x0840, 1), VidPid(1, 2, 3)}));
  const Bytes sixteen = Image(0x4000, 0, Area(0x30, 21, {HWAP(0x0840, 1), ByteInfo(8, 1), SmallCache(Bytes(20, 1), 23),
                                                          VidPid(1, 2, 3)}));
  const Case cases[] = {
      {"OTP image shorter than ConfigAddress", 1, 0x10, 0xB0, Built(0x60, 21, 0xF000, true, 0), 0x200000, 0, true, 21},
      {"area found only at the image start", 1, 0x10, 0xB0, atZero, 0x200000, 0xF000, true, 21},
      {"16 KiB image of the QM840 text", 1, 0x10, 0xB0, sixteen, 0x4000, 15 + 28, true, 21},
      {"QM820 image of 64 KiB", 0, 0x10, 0x70, Built(0x30, 17, 0xAE00), 0x200000, 0xF000, false, 17},
      {"blank marker: no fall back to the start", 1, 0x10, 0xB0, blank, 0x200000, 0xF000, false, 21},
      {"all 0xFF", 1, 0x10, 0xB0, Bytes(0x10000, 0xFF), 0x200000, -1, false, 0xFF},
      {"no signature anywhere", 1, 0x10, 0xB0, Bytes(0x10000, 0x00), 0x200000, -1, false, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chip(c.entry, c.id1, c.id2);
    // The image size is set for each case before the parse, because the cases differ in it.
    core::SetImageSize(c.imageSize);
    CImageRecord r;
    r.image = c.img;
    const uint8_t* cfg = r.ParseFWFile(r.image.data(), r.image.size());
    if (c.configAt < 0) {
      EXPECT_EQ(cfg, nullptr);
    } else {
      EXPECT_EQ(cfg, r.image.data() + c.configAt);
      EXPECT_EQ(r.areaAtZero, c.atZero);
    }
    EXPECT_EQ(r.icType, c.ic);
  }
}

TEST_F(ImageRecordTest, SixteenKiBImageSectorFromTheSmallCacheEnd) {
  Chip(1, 0x10, 0xB0);
  core::SetImageSize(0x4000);
  CImageRecord r;
  r.image = Image(0x4000, 0, Area(0x30, 21, {HWAP(0x0840, 1), SmallCache(Bytes(0x30, 1), 15), VidPid(1, 2, 3)}));
  const uint8_t* cfg = r.ParseFWFile(r.image.data(), r.image.size());
  // f = 0x44. The sector then starts at 0x40, and its length is (0x4C & 0xFFF0) - 0x40 + 0x30 =
  // 0x30.
  const uint32_t f = 12 + 0x38;
  EXPECT_EQ(cfg, r.image.data() + f);
  EXPECT_EQ(r.sectorAddress, f & 0xFFF0);
  EXPECT_EQ(r.sectorLength, ((f + 8) & 0xFFF0) - (f & 0xFFF0) + 0x30);
}

TEST_F(ImageRecordTest, StorageCodeRuleByMode) {
  Chip(1, 0x10, 0xB0);
  struct Case {
    bool commandLine;
    uint8_t code, part;
    uint32_t kindAfter;
    int areaMode;
  };
  // In command-line mode the storage code sets the storage kind, and the unknown code 0x77 leaves
  // it as it was. In window mode the kind stays EEPROM16 while the area mode follows the part
  // byte: 6 gives 1, 7 gives 2 and 2 gives 0.
  const Case cases[] = {
      {true, 0x11, 2, core::StorageKind::EEPROM8, 0},  {true, 0x61, 2, core::StorageKind::FLASH, 0}, {true, 0x40, 2, core::StorageKind::MTP, 0},
      {true, 0x60, 2, core::StorageKind::OTP, 0},      {true, 0x77, 2, core::StorageKind::EEPROM16, 0},  // unknown: unchanged
      {false, 0x60, 6, core::StorageKind::EEPROM16, 1}, {false, 0x11, 7, core::StorageKind::EEPROM16, 2}, {false, 0x11, 2, core::StorageKind::EEPROM16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.commandLine ? " cmd" : " window"));
    core::SetCommandLineMode(c.commandLine);
    // The kind and area mode are reset for each case, so a case cannot pass on the previous case's
    // result.
    SetStorageKind(core::StorageKind::EEPROM16);
    SetAreaMode(-1);
    CImageRecord r;
    r.image = Image(0x10000, 0xF000, Area(c.code, 21, {HWAP(0x0840, 1), VidPid(1, 2, 3)}, c.part));
    ASSERT_NE(r.ParseFWFile(r.image.data(), r.image.size()), nullptr);
    EXPECT_EQ(GetStorageKind(), c.kindAfter);
    if (!c.commandLine) {
      EXPECT_EQ(GetAreaMode(), c.areaMode);
    }
  }
}

TEST_F(ImageRecordTest, CorruptAreaShowsTheMessageAndFailsTheParse) {
  auto box = std::make_shared<RecordingBox>();
  platform::ScopedMessageBox scoped(box);
  Chip(1, 0x10, 0xB0);
  Bytes area = Area(0x30, 21, {HWAP(0x0840, 1), VidPid(1, 2, 3)});
  // The declared count of 40 is far more than the records present.
  area[5] = 40;
  CImageRecord r;
  // The image ends exactly where the area ends.
  r.image = Image(0xF000 + area.size(), 0xF000, area);
  EXPECT_EQ(r.ParseFWFile(r.image.data(), r.image.size()), nullptr);
  ASSERT_FALSE(box->texts.empty());
  EXPECT_EQ(box->texts.front(), "Config file corrupted");
  EXPECT_EQ(r.icType, 21);  // identity set before the walk stays
}

TEST_F(ImageRecordTest, IdentityVariants) {
  struct Case {
    uint8_t g, f;
    uint16_t h;
    bool v;
    int strict, swap, flash, fits;
  };
  // g is the catalogue's chip kind, f the image's IC type and h its chip id. Each row gives the
  // expected result of the three check modes and of ImageFitsChipKind.
  const Case cases[] = {
      {21, 21, 0x0840, false, 1, 1, 1, 1}, {8, 9, 0, false, 0, 1, 1, 1},          {9, 8, 0, false, 0, 1, 1, 1},
      {23, 23, 0x0832, true, 1, 1, 0, 0},  {23, 23, 0x0832, false, 1, 1, 1, 1},  {23, 31, 0x0081, true, 0, 0, 1, 1},
      {23, 31, 0x0081, false, 0, 0, 0, 0}, {21, 24, 0x0840, false, 0, 0, 0, 1},  {25, 20, 0x0852, false, 0, 0, 0, 1},
      {26, 25, 0x0880, false, 0, 0, 0, 1}, {28, 21, 0x0683, false, 0, 0, 0, 1},  {30, 21, 0x0685, false, 0, 0, 0, 0},
      {17, 21, 0x0820, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.g) + "/" + std::to_string(c.f));
    // The catalogue is recreated for each case, so that only chipKind is set.
    settings::CICTypeIni& cat = settings::RecreateICTypeIni();
    cat.chipKind = c.g;
    CImageRecord r;
    r.icType = c.f;
    r.chipId = c.h;
    EXPECT_EQ(r.IsFWForDevice(FwCheck::Strict, c.v), c.strict);
    EXPECT_EQ(r.IsFWForDevice(FwCheck::SwapTolerant, c.v), c.swap);
    EXPECT_EQ(r.IsFWForDevice(FwCheck::FlashWrite, c.v), c.flash);
    EXPECT_EQ(ImageFitsChipKind(c.g, c.f, c.h, c.v), c.fits == 1);
  }
}

TEST_F(ImageRecordTest, DirectorySearchTakesTheOneFittingImageAndRefusesToChooseBetweenTwo) {
  const std::string folder = dir_.string();
  CImageRecord r;
  // An empty folder.
  EXPECT_EQ(r.SearchFWFile(0x10, 0xB0, false), 0);
  EXPECT_EQ(ImageSearchProblem(r.search), "No firmware image (*.rfw) in " + folder);

  // notes.txt lacks the .rfw extension and is never named below. The directory d.rfw is not
  // reported either, and junk.rfw is reported as being for no model.
  Write("a_850.rfw", Built(0x30, 25));
  Write("notes.txt", Built(0x30, 21));
  std::filesystem::create_directories(dir_ / "d.rfw");
  Write("junk.rfw", std::vector<uint8_t>(64, 0x11));
  // Only images for other models: each named with its model.
  EXPECT_EQ(r.SearchFWFile(0x10, 0xB0, false), 0);
  EXPECT_TRUE(r.imagePath.empty());
  EXPECT_EQ(ImageSearchProblem(r.search), "a_850.rfw is for QM850, junk.rfw is for no known model; this chip is QM840");

  Write("c_840.rfw", Built(0x30, 21));
  // With exactly one fitting image, the search selects it and sets the catalogue's chip kind from
  // it.
  ASSERT_EQ(r.SearchFWFile(0x10, 0xB0, false), 1);
  EXPECT_EQ(r.imagePath, (dir_ / "c_840.rfw").string());
  EXPECT_EQ(r.foundImagePath, r.imagePath);
  EXPECT_EQ(settings::ICTypeIni().chipKind, 21);
  EXPECT_EQ(ImageSearchProblem(r.search), "");

  // A second image that fits: whichever the listing gives first must not
  // win, in either name order.
  Write("b_840.RFW", Built(0x30, 21));
  // b_840.RFW is counted even though its extension is in capitals. The problem text lists the
  // fitting names in name order.
  EXPECT_EQ(r.SearchFWFile(0x10, 0xB0, false), 0);
  EXPECT_TRUE(r.imagePath.empty());
  EXPECT_TRUE(r.foundImagePath.empty());
  EXPECT_EQ(ImageSearchProblem(r.search),
            "More than one image in " + folder + " fits this chip (QM840): b_840.RFW, c_840.rfw; keep only the one to program");
  // The QM850 chip still has its one image, chosen with its own parse.
  ASSERT_EQ(r.SearchFWFile(0x10, 0xD0, false), 1);
  EXPECT_EQ(r.imagePath, (dir_ / "a_850.rfw").string());
  EXPECT_EQ(settings::ICTypeIni().chipKind, 25);
}

TEST_F(ImageRecordTest, SharedRegisterPairMatchesTheFirstEntry) {
  CImageRecord r;
  r.imagePath = Write("q820.rfw", Built(0x30, 17, 0xAE00));
  ASSERT_EQ(r.MatchFileToDevice(0x10, 0x70, false), 1);  // entry 0 (kind 17) before entry 10 (kind 27)
  EXPECT_EQ(settings::ICTypeIni().chipKind, 17);
  r.imagePath = Write("q71.rfw", Built(0x30, 27));
  ASSERT_EQ(r.MatchFileToDevice(0x10, 0x70, false), 1);  // no area where entry 0 looks: entry 10 takes it
  EXPECT_EQ(settings::ICTypeIni().chipKind, 27);
  r.imagePath = Write("q71_otp.rfw", Built(0x60, 27, 0xF000, true, 0));
  // A failed match clears foundImagePath.
  r.foundImagePath = r.imagePath;
  EXPECT_EQ(r.MatchFileToDevice(0x10, 0x70, false), 0);  // area at the start: entry 0 (kind 17) takes it first
  EXPECT_TRUE(r.foundImagePath.empty());
}

TEST_F(ImageRecordTest, SerialNumberPreparation) {
  Chip(1, 0x10, 0xB0);
  const Bytes flash = Built(0x30, 21);
  CImageRecord r;
  r.image = flash;
  r.serialNumber = "UNIT-0042";
  uint32_t status = 0;
  // Even with a serial given, nothing is written into the image while SaveSN is off.
  ASSERT_EQ(r.PreActionForAllInOne(status), 1);  // SaveSN off: nothing changes
  EXPECT_EQ(r.image, flash);

  Settings("SaveSN=1\nSN Address=1\n");
  // With SaveSN and SN Address set, the serial is written into the image. A new parse then reads
  // it back.
  ASSERT_EQ(r.PreActionForAllInOne(status), 1);
  EXPECT_EQ(r.image[0xEFFE], 0x55);
  EXPECT_EQ(r.image[0xF000], 0x55);
  ASSERT_NE(r.ParseFWFile(r.image.data(), r.image.size()), nullptr);
  EXPECT_EQ(r.serialText, "UNIT-0042");

  // A serial of 49 characters is refused with status 41713, and the image is left untouched.
  r.serialNumber = std::string(49, '9');
  const Bytes before = r.image;
  EXPECT_EQ(r.PreActionForAllInOne(status), 0);
  EXPECT_EQ(status, 41713u);
  EXPECT_EQ(r.image, before);
}

TEST_F(ImageRecordTest, OtpSerialNumberPadsAndCuts) {
  Chip(1, 0x10, 0xB0);
  Settings("SaveSN=1\nSN Address=1\n");
  SetStorageKind(core::StorageKind::OTP);
  CImageRecord r;
  r.image = Built(0x60, 21, 0xF000, true, 0);
  ASSERT_NE(r.ParseFWFile(r.image.data(), r.image.size()), nullptr);
  const size_t before = r.image.size();
  r.serialNumber = "OTP-12345";
  uint32_t status = 0;
  ASSERT_EQ(r.PreActionForAllInOne(status), 1);
  // The image grows by 5 bytes, the length of "OTP-12345" (9) less that of "SN-7" (4).
  EXPECT_EQ(r.image.size(), before + 5);  // "SN-7" became "OTP-12345"
  EXPECT_EQ(r.writtenAreaLength, r.image.size());
  EXPECT_EQ(r.image[0], 0x60);  // the area lies at the start: no storage code forced
  ASSERT_NE(r.ParseFWFile(r.image.data(), r.image.size()), nullptr);
  EXPECT_EQ(r.serialText, "OTP-12345");

  // Refused with the same status as an overlong serial, and the image is left as it was.
  r.image.resize(4097, 0xFF);  // longer than ConfigSize
  const Bytes tooLong = r.image;
  EXPECT_EQ(r.PreActionForAllInOne(status), 0);
  EXPECT_EQ(status, 41713u);
  EXPECT_EQ(r.image, tooLong);
}

TEST_F(ImageRecordTest, EepromImagesTakeASerialAndMustStillFit) {
  Chip(1, 0x10, 0xB0);
  Settings("SaveSN=1\nSN Address=1\n");
  struct Case {
    const char* name;
    uint32_t kind;
    Bytes image;
    bool ok;
  };
  // The area alone at offset 0, as EEPROM images are: shorter than the
  // configuration region the writer needs.
  const Bytes small = Area(0x12, 21, {HWAP(0x0840, 1), Str(3, "OLD"), VidPid(1, 2, 3)});
  // 2045 bytes: a serial seven bytes longer than "OLD" no longer fits 2 KiB.
  const Bytes full = Area(0x11, 21, {HWAP(0x0840, 1), LongRec(0x4B, 2018), Str(3, "OLD"), VidPid(1, 2, 3)});
  ASSERT_EQ(full.size(), 2045u);
  const Case cases[] = {
      {"EEPROM16, short image grows to the area's end", core::StorageKind::EEPROM16, small, true},
      {"EEPROM8, short image grows to the area's end", core::StorageKind::EEPROM8, small, true},
      {"EEPROM16 holds the grown image", core::StorageKind::EEPROM16, full, true},
      {"EEPROM8 no longer holds it", core::StorageKind::EEPROM8, full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parse takes the storage kind from the area's code.
    Bytes img = c.image;
    // The area's storage code selects which EEPROM kind the parse sets.
    img[0] = c.kind == core::StorageKind::EEPROM8 ? 0x11 : 0x12;
    CImageRecord r;
    r.image = img;
    ASSERT_NE(r.ParseFWFile(r.image.data(), r.image.size()), nullptr);
    r.serialNumber = "UNIT-0042";
    uint32_t status = 0;
    ASSERT_EQ(r.PreActionForAllInOne(status), c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(status, 41713u);
      EXPECT_EQ(r.image, img);
      continue;
    }
    EXPECT_EQ(GetStorageKind(), c.kind);
    // The image grows by 6 bytes, the length of "UNIT-0042" (9) less that of "OLD" (3).
    EXPECT_EQ(r.image.size(), img.size() + 6);  // "OLD" became "UNIT-0042"
    ASSERT_NE(r.ParseFWFile(r.image.data(), r.image.size()), nullptr);
    EXPECT_EQ(r.serialText, "UNIT-0042");
  }
}

TEST_F(ImageRecordTest, DownloadChecksRefuseBeforeAnythingIsWritten) {
  Chip(1, 0x10, 0xB0);
  struct Case {
    const char* name;
    std::string settings;
    Bytes image;
    std::string serial;
    uint32_t status;  // 0: accepted
  };
  const Bytes area = Area(0x30, 21, {HWAP(0x0840, 1), Str(3, "OLD")});
  Bytes lyingArea = area;
  lyingArea[3] = 0x01;
  lyingArea[4] = 0x10;  // 0x1001: one byte more than the image holds from 0xF000
  Bytes exactArea = area;
  exactArea[3] = 0x00;
  exactArea[4] = 0x10;  // 0x1000: to the last byte
  const Case cases[] = {
      {"area length past the file's end", "", Image(0x10000, 0xF000, lyingArea), "", 41531},
      {"... also with serial numbers on", "SaveSN=1\n", Image(0x10000, 0xF000, lyingArea), "A1", 41531},
      {"area length to the last byte", "", Image(0x10000, 0xF000, exactArea), "", 0},
      {"no serial with SaveSN", "SaveSN=1\n", Image(0x10000, 0xF000, area), "", 41713},
      {"a character a serial may not hold", "SaveSN=1\n", Image(0x10000, 0xF000, area), "A B", 41713},
      {"a serial that fits", "SaveSN=1\n", Image(0x10000, 0xF000, area), "A-1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.settings);
    // The storage kind is forced to FLASH after loading the settings, so every case is checked
    // with the same storage.
    SetStorageKind(core::StorageKind::FLASH);
    CImageRecord r;
    r.image = c.image;
    r.serialNumber = c.serial;
    // The standalone check and the preparation must return the same status. On refusal the image
    // must be unchanged.
    EXPECT_EQ(CheckImageForDownload(r), c.status);
    uint32_t status = 0;
    EXPECT_EQ(r.PreActionForAllInOne(status), c.status == 0 ? 1 : 0);
    if (c.status != 0) {
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(r.image, c.image);
    }
  }
}

}  // namespace
