// rfwinfo: shows what an .rfw image holds: where its configuration area
// lies, the area header, every descriptor with its decoded fields, the
// identity texts, and which catalogue entries and storage kind it fits.
//
//   rfwinfo FILE
//   rfwinfo --help | --version
//
// Exit status: 0 a clean area, 1 a corrupt area, 2 no area, 3 usage or file
// error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/rfw_report.h"

namespace {
constexpr const char* kUsage = "usage: rfwinfo FILE\n       rfwinfo --help | --version\n";
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs("Shows an .rfw image's configuration area, its descriptors and identity texts,\n"
               "and which catalogue entries and storage kind it fits.\n"
               "Exit status: 0 a clean area, 1 a corrupt area, 2 no area, 3 usage or file error.\n",
               stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("rfwinfo %s\n", TARNEL_VERSION);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 3;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "rfwinfo: cannot open %s\n", argv[1]);
    return 3;
  }
  const std::vector<uint8_t> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::printf("file: %s (%zu bytes)\n", argv[1], img.size());
  std::string report;
  const int code = image::ReportImage(img, report);
  std::fputs(report.c_str(), stdout);
  return code;
}
