// rfwinfo and the tool judge images alike: for every sample image of the
// generator and every hand-made edge case, each catalogue entry the tool
// tries on a bench chip takes the image exactly when rfwinfo lists it under
// "takes:".
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "image/area_bytes.h"
#include "image/rfw_models.h"
#include "settings/chip_models.h"
#include "station.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using image_test::Area;
using image_test::Bytes;
using image_test::HWAP;
using image_test::Image;
using image_test::Str;

// One image and the bench chips it is tried on: a catalogue image only on its own model and
// storage, a hand-made edge case on both QM840 and QM820 flash.
struct ImageCase {
  std::string name;
  Bytes bytes;
  std::vector<std::pair<std::string, std::string>> chips;  // bench model and storage the tool runs on
};

// Builds one "full" image for every catalogue model and storage kind, then the edge cases. A pair
// the generator cannot describe or build is reported as a failure and skipped, so the remaining
// cases still run.
std::vector<ImageCase> Cases() {
  std::vector<ImageCase> out;
  for (const settings::ChipModel& row : settings::kBuiltInCatalogue) {
    const char* m = row.name;
    for (const char* s : {"FLASH", "EEPROM8", "EEPROM16", "OTP"}) {
      image::RfwDescription d;
      Bytes img;
      if (!image::DescribeModelImage(m, s, "full", d) || !image::BuildRfwImage(d, img)) {
        ADD_FAILURE() << m << " " << s;
        continue;
      }
      out.push_back({std::string(m) + "_" + s, img, {{m, s}}});
    }
  }
  // Every edge case starts from this one area, and each copy below changes a single byte of it.
  const Bytes area = Area(0x55, 21, {HWAP(0x0840, 1), Str(3, "EDGE")});
  Bytes blankTypeArea = area;
  blankTypeArea[0] = 0xFF;
  Bytes blankMarker = area;
  blankMarker[0] = 0xFF;
  blankMarker[1] = 0x5A;
  Bytes lying = area;
  lying[3] = 0xFF;
  Bytes corrupt = area;
  corrupt[5] = 9;  // more records than the area holds
  const std::vector<std::pair<std::string, std::string>> chips = {{"QM840", "FLASH"}, {"QM820", "FLASH"}};
  // Builds a 64 KiB image with one area written at offset 0 and the other copied over offset
  // 0xF000, so a case can hold different areas at both places.
  auto both = [&](const Bytes& at0, const Bytes& atF000) {
    Bytes img = Image(0x10000, 0, at0);
    std::copy(atF000.begin(), atF000.end(), img.begin() + 0xF000);
    return img;
  };
  out.push_back({"short_image_blank_type_at_0", Image(0x800, 0, blankTypeArea), chips});
  out.push_back({"area_at_0_blank_marker_at_F000", both(area, blankMarker), chips});
  out.push_back({"area_at_0_nothing_at_F000", Image(0x10000, 0, area), chips});
  out.push_back({"area_at_AE00_only", Image(0x10000, 0xAE00, area), chips});
  out.push_back({"no_area", Bytes(0x10000, 0xFF), chips});
  out.push_back({"corrupt_area", Image(0x10000, 0xF000, corrupt), chips});
  out.push_back({"area_length_past_the_end", Image(0x10000, 0xF000, lying), chips});
  // The image is the area's bytes alone, with no padding around them.
  out.push_back({"area_alone_at_0", area, chips});
  return out;
}

// The UTF-16LE log of the one run in the program directory, as ASCII.
std::string ReadLog(const fs::path& prog) {
  // Keeps the low byte of each two-byte unit whose high byte is zero, which turns ASCII text in
  // UTF-16LE back into plain text; other characters and a trailing odd byte are dropped. It joins
  // every file starting "Log", so the caller removes old logs first.
  std::string text;
  for (const auto& e : fs::directory_iterator(prog)) {
    if (e.path().filename().string().rfind("Log", 0) != 0) continue;
    const std::string raw = ReadBytes(e.path());
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
      if (raw[i + 1] == 0) text += raw[i];
  }
  return text;
}

// Called before each run so that ReadLog does not compare an earlier chip's traced lines again.
void RemoveLogs(const fs::path& prog) {
  for (const auto& e : fs::directory_iterator(prog))
    if (e.path().filename().string().rfind("Log", 0) == 0) fs::remove(e.path());
}

// Collects the words on the line after "\ntakes:" (7 characters). It returns an empty set when
// there is no such line. The words "no", "catalogue" and "entry" are dropped, so a line made only
// of them also gives the empty set.
std::set<std::string> RfwinfoTakes(const std::string& out) {
  std::set<std::string> takes;
  const size_t at = out.find("\ntakes:");
  if (at == std::string::npos) return takes;
  std::istringstream line(out.substr(at + 7, out.find('\n', at + 1) - at - 7));
  for (std::string w; line >> w;) takes.insert(w);
  takes.erase("no");
  takes.erase("catalogue");
  takes.erase("entry");
  return takes;
}

// rfwinfo runs once per image. Then each bench chip runs -detect, and every traced "takes" or
// "does not take" line in the tool's log must match whether rfwinfo listed that entry.
TEST(RfwinfoAgreement, EveryCatalogueEntryTheToolTriesGetsRfwinfosAnswer) {
  Station st;
  for (const ImageCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    st.WriteImage("fw.rfw", c.bytes);
    ToolRun info;
    info.program = (fs::path(TARNEL_BINARY_DIR) / "rfwinfo").string();
    info.args = {(st.prog() / "fw.rfw").string()};
    info.cwd = st.work().string();
    // Each rfwinfo run gets its own capture folder named after the case, so its output is not
    // mixed with the station's runs.
    const fs::path capture = st.root() / ("rfwinfo_" + c.name);
    fs::create_directories(capture);
    const ToolResult r = e2e::Run(info, capture.string());
    const std::set<std::string> takes = RfwinfoTakes(r.out);

    for (const auto& [model, storage] : c.chips) {
      SCOPED_TRACE(model + " " + storage);
      st.Bench("[Device0]\nModel=" + model + "\nStorage=" + storage + "\n");
      // Clears the chip state so that one chip does not start with what an earlier case left on
      // it.
      fs::remove_all(st.state());
      RemoveLogs(st.prog());
      // The exit status is not checked: refusing an image is an expected outcome here, and only
      // the traced decisions are compared.
      st.Run({"-f", "-detect", "fw.rfw"});
      const std::string log = ReadLog(st.prog());
      static const std::regex traced("Catalogue entry (\\S+) (takes|does not take) the image");
      int tried = 0;
      for (auto it = std::sregex_iterator(log.begin(), log.end(), traced); it != std::sregex_iterator(); ++it) {
        const std::string entry = (*it)[1];
        EXPECT_EQ((*it)[2] == "takes", takes.count(entry) == 1) << entry << "\n" << r.out;
        ++tried;
      }
      // Requires at least one traced entry, so a run that logged nothing cannot pass by comparing
      // nothing.
      EXPECT_GT(tried, 0) << log.substr(0, 2000);
    }
  }
}

}  // namespace
}  // namespace e2e
