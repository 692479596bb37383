// docs/bench.md says of the bench's models what the chip table says: the
// models the Model key takes, each model's identification registers and
// kind, and the boot rule each one follows. A model added to the table
// without its lines there fails here, with the lines to add.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text_format.h"
#include "sim/models.h"

namespace {

std::vector<std::string> DocLines() {
  std::ifstream f(std::string(TARNEL_SOURCE_DIR) + "/docs/bench.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

// The first line that starts with `head`; empty when none does.
std::string LineStarting(const std::vector<std::string>& lines, const std::string& head) {
  for (const std::string& l : lines)
    if (l.rfind(head, 0) == 0) return l;
  return {};
}

// `name` stands in `text` as a word of its own ("QM685" is not in "QM685d").
bool NamesModel(const std::string& text, const std::string& name) {
  auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool before = at > 0 && wordChar(text[at - 1]);
    const bool after = at + name.size() < text.size() && wordChar(text[at + name.size()]);
    if (!before && !after) return true;
  }
  return false;
}

std::string Register(uint8_t b) {
  return std::isalnum(b) ? platform::StrPrintf("'%c'", b) : platform::StrPrintf("%02X", b);
}

// The model's row of the identification-register table.
std::string IdentificationRow(const sim::ChipModel& m) {
  return platform::StrPrintf("| %s | %02X %02X | %s %s | 0x%04X | %u | %s |", m.name, m.id0, m.id1,
                             Register(m.fe0).c_str(), Register(m.fe1).c_str(), m.subId, m.chipInfo,
                             m.flashBoot == sim::BootRule::Tag ? "tag" : "configuration area");
}

TEST(BenchDoc, TheModelKeyListsTheTableModelsInOrder) {
  std::string models;
  for (const sim::ChipModel& m : sim::ChipModels()) models += (models.empty() ? "`" : ", `") + std::string(m.name) + "`";
  const std::string expected = "| `Model` | required | A catalogue model: " + models + ".";
  EXPECT_EQ(LineStarting(DocLines(), "| `Model` |").substr(0, expected.size()), expected);
}

TEST(BenchDoc, TheIdentificationTableHasARowPerModel) {
  const std::vector<std::string> lines = DocLines();
  std::vector<std::string> rows;
  const std::string head = "| Model | 0xFE21, 0xFE22 |";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(head, 0) != 0) continue;
    for (size_t r = i + 2; r < lines.size() && lines[r].rfind("| ", 0) == 0; ++r) rows.push_back(lines[r]);
    break;
  }
  std::vector<std::string> expected;
  std::string table;
  for (const sim::ChipModel& m : sim::ChipModels()) {
    expected.push_back(IdentificationRow(m));
    table += expected.back() + "\n";
  }
  EXPECT_EQ(rows, expected) << "the rows of docs/bench.md's identification table should read:\n" << table;
}

TEST(BenchDoc, TheBootRulesNameEveryModelByItsRule) {
  const std::vector<std::string> lines = DocLines();
  const std::string tag = LineStarting(lines, "| tag (`FlashTag`) |");
  const std::string area = LineStarting(lines, "| configuration-area head (`AreaHead`) |");
  const std::string base = LineStarting(lines, "| code at 0x10000 (");
  ASSERT_FALSE(tag.empty() || area.empty() || base.empty());
  for (const sim::ChipModel& m : sim::ChipModels()) {
    const bool byTag = m.flashBoot == sim::BootRule::Tag;
    EXPECT_EQ(NamesModel(tag, m.name), byTag) << m.name << (byTag ? " boots by its tag" : " boots by no tag");
    EXPECT_EQ(NamesModel(area, m.name) || NamesModel(base, m.name), !byTag)
        << m.name << (byTag ? " boots by its tag" : " boots by its configuration area: name it in that row");
  }
}

}  // namespace
