// mkrfw: builds sample .rfw images for the catalogue's chips with the
// project's own area writer.
//
//   mkrfw --model QM840 --storage FLASH -o sample.rfw [options]
//   mkrfw --all DIR      one image per catalogue model and storage kind
//   mkrfw --models       the catalogue's models, one a line (for scripts)
//
// Options: --storage FLASH|EEPROM8|EEPROM16|MTP|OTP, --form full|16k,
// --vid N, --pid N, --rev N, --manufacturer T, --product T, --serial T,
// --iad T, --small-cache BYTES, --code-block BYTES, --version A.B.C.D.E
// (hex bytes in the order of the version text), --chip-id N, --untagged,
// --force-update N (the ForceUpdateInfo byte; 0x40 makes a signed image).
// --help prints this usage; --version alone prints the program's version.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "image/rfw_builder.h"
#include "image/rfw_models.h"
#include "settings/ic_catalogue.h"

namespace {

// The model list comes from the built-in catalogue when it runs, so it follows whatever entries
// the catalogue holds; the storage kinds are fixed text.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: mkrfw --model MODEL [--storage KIND] [--form full|16k] -o FILE [options]\n"
               "       mkrfw --all DIR      one image per model and storage kind (DIR is created)\n"
               "       mkrfw --models       the catalogue's models, one a line\n"
               "       mkrfw --help | --version\n"
               "options: --vid N --pid N --rev N --manufacturer T --product T --serial T --iad T\n"
               "         --small-cache BYTES --code-block BYTES --version A.B.C.D.E --chip-id N --untagged\n"
               "         --force-update N\n"
               "models:");
  for (const auto& e : settings::kBuiltInCatalogue) std::fprintf(out, " %s", e.name);
  std::fprintf(out, "\nstorage kinds: FLASH EEPROM8 EEPROM16 MTP OTP\n");
}

// Exit status 2 marks any argument error; main returns this value directly whenever an option is
// unknown, lacks its value or names no buildable image.
int Usage() {
  PrintUsage(stderr);
  return 2;
}

// Base 0 lets strtoul take decimal, 0x hex or leading-0 octal, so "0x40" gives 64 and "010" gives
// 8; empty text (end stays at text) and trailing characters such as "12k" make it return false.
bool ParseNumber(const char* text, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(text, &end, 0);
  return end != text && *end == '\0';
}

// Writes the file; on failure prints why and returns false.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is saved right after the write, so a successful fclose cannot overwrite the reason a
  // failed fopen or fwrite left.
  int error = errno;
  // fclose can still fail while flushing buffered bytes; its error replaces the saved one only
  // when the write itself had succeeded, so the first failure is the one reported.
  if (f != nullptr && std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) std::fprintf(stderr, "mkrfw: cannot write %s: %s\n", path.c_str(), std::strerror(error));
  return ok;
}

// Builds every catalogue model in every storage kind, always in the "full" form, and names each
// file MODEL_KIND.rfw (for example QM840_FLASH.rfw). A failed pair is counted and skipped, so one
// bad pair does not stop the rest.
int BuildAll(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "mkrfw: %s exists and is not a folder\n", dir.c_str());
    return 1;
  }
  // create_directories leaves ec clear when the folder already exists, so an existing folder
  // passes this check.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "mkrfw: cannot create the folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  int failures = 0;
  for (size_t i = 0; i < settings::kBuiltInCatalogueCount; ++i) {
    for (const auto& s : image::kRfwStorages) {
      image::RfwDescription d;
      std::vector<uint8_t> img;
      const std::string model = settings::kBuiltInCatalogue[i].name;
      const std::string path = dir + "/" + model + "_" + s.name + ".rfw";
      // A model and storage pair with no sample description counts as a failure here, just like a
      // description that BuildRfwImage rejects.
      if (!image::DescribeModelImage(model, s.name, "full", d) || !image::BuildRfwImage(d, img)) {
        std::fprintf(stderr, "mkrfw: cannot build %s: no sample image of this model and storage kind\n",
                     path.c_str());
        ++failures;
        continue;
      }
      if (!WriteFile(path, img)) {
        ++failures;
        continue;
      }
      std::printf("%s (%zu bytes)\n", path.c_str(), img.size());
    }
  }
  // The result is 1 if even one image failed, though every other image has still been written.
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  // These forms count only as the sole argument. With other arguments, "--version" falls through
  // to the loop and takes the next word as the image's version text.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("mkrfw %s\n", TARNEL_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--models") == 0) {
    for (const auto& e : settings::kBuiltInCatalogue) std::printf("%s\n", e.name);
    return 0;
  }
  std::string model, storage = "FLASH", form = "full", out, all;
  image::RfwDescription d;
  bool untagged = false;
  long chipId = -1;
  long forceUpdate = -1;
  // Identity defaults come from a default-built RfwDescription. They are copied back over whatever
  // DescribeModelImage fills in, so an option left out keeps the default, not the model's value.
  std::string manufacturer = d.manufacturer, product = d.product, serial, iad, version;
  unsigned long vid = d.vid, pid = d.pid, rev = d.rev, smallCache = 0, codeBlock = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as this option's value; fails when the option is the last
    // argument.
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) return false;
      target = argv[++i];
      return true;
    };
    auto number = [&](unsigned long& target) { return i + 1 < argc && ParseNumber(argv[++i], target); };
    bool ok = true;
    std::string tmp;
    if (a == "--model") ok = value(model);
    else if (a == "--storage") ok = value(storage);
    else if (a == "--form") ok = value(form);
    else if (a == "-o" || a == "--out") ok = value(out);
    else if (a == "--all") ok = value(all);
    else if (a == "--vid") ok = number(vid);
    else if (a == "--pid") ok = number(pid);
    else if (a == "--rev") ok = number(rev);
    else if (a == "--manufacturer") ok = value(manufacturer);
    else if (a == "--product") ok = value(product);
    else if (a == "--serial") ok = value(serial);
    else if (a == "--iad") ok = value(iad);
    else if (a == "--small-cache") ok = number(smallCache);
    else if (a == "--code-block") ok = number(codeBlock);
    else if (a == "--version") ok = value(version);
    else if (a == "--untagged") untagged = true;
    else if (a == "--force-update") {
      unsigned long v = 0;
      // The force-update value is one byte, so anything above 0xFF is a usage error.
      ok = number(v) && v <= 0xFF;
      forceUpdate = static_cast<long>(v);
    } else if (a == "--chip-id") {
      unsigned long v = 0;
      ok = number(v);
      chipId = static_cast<long>(v);
    } else ok = false;
    if (!ok) return Usage();
  }
  // --all takes precedence: every other option, including --model and -o, is ignored.
  if (!all.empty()) return BuildAll(all);
  if (out.empty() || !image::DescribeModelImage(model, storage, form, d)) return Usage();
  // The casts keep only the low 16 bits, so --vid 0x12345 becomes 0x2345.
  d.vid = static_cast<uint16_t>(vid);
  d.pid = static_cast<uint16_t>(pid);
  d.rev = static_cast<uint16_t>(rev);
  d.manufacturer = manufacturer;
  d.product = product;
  d.serial = serial;
  d.iad = iad;
  d.smallCacheCode = smallCache;
  d.codeBlock = codeBlock;
  image::SetOtpPartKind(d);
  d.tagged = !untagged;
  // -1 means the option was not given, so the description's own chip id and ForceUpdateInfo stay.
  if (chipId >= 0) d.chipId = static_cast<int>(chipId);
  if (forceUpdate >= 0) d.forceUpdateInfo = static_cast<int>(forceUpdate);
  if (!version.empty()) {
    unsigned v[5];
    // Each of the five dot-separated fields is read as hex and cast to a byte. For example,
    // "1.2.a.0.ff" gives 01 02 0A 00 FF, and a field of 1FF keeps only FF. Fewer than five fields
    // is a usage error.
    if (std::sscanf(version.c_str(), "%x.%x.%x.%x.%x", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) return Usage();
    for (int k = 0; k < 5; ++k) d.version[k] = static_cast<uint8_t>(v[k]);
  }
  std::vector<uint8_t> img;
  if (!image::BuildRfwImage(d, img)) {
    std::fprintf(stderr, "mkrfw: the description does not fit an image (strings of at most 53 characters)\n");
    return 1;
  }
  if (!WriteFile(out, img)) return 1;
  std::printf("%s (%zu bytes)\n", out.c_str(), img.size());
  return 0;
}
