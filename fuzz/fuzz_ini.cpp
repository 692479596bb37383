// The INI reader over any text: the parse must end, and a document written
// back and read again must answer every key it held with the same value.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scratch_file.h"
#include "settings/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  settings::CIniFile doc;
  if (!doc.ReadIniText(text)) return 0;

  // The integer reader on every value.
  for (int s = 0; s < doc.SectionCount(); ++s) {
    for (const std::string& v : doc.Section(s).values) (void)settings::CIniFile::ParseInt(v);
  }

  doc.SetPath(fuzz::ScratchFile("ini"));
  if (!doc.WriteIni()) std::abort();
  settings::CIniFile again(fuzz::ScratchFile("ini"));
  if (!again.ReadIni()) std::abort();
  for (int s = 0; s < doc.SectionCount(); ++s) {
    const std::string& section = doc.SectionName(s);
    const settings::IniSection& keys = doc.Section(s);
    for (size_t k = 0; k < keys.keyNames.size(); ++k) {
      // A key with neither name nor value is written as an empty line.
      if (keys.keyNames[k].empty() && keys.values[k].empty()) continue;
      const std::string want = doc.GetString(section, keys.keyNames[k], "\x01missing");
      const std::string got = again.GetString(section, keys.keyNames[k], "\x01missing");
      if (want != got) std::abort();
    }
  }
  return 0;
}
