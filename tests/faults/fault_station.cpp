/*
 * Builds a throwaway station folder for each test: a scratch root holding the copied tarnel binary
 * and its image under prog, a working folder, a bench file with its state folder, and a private
 * runtime folder. The constructor writes a bench without faults, so Write or Run can be called at
 * once. SetImage, SetStorage and SetFaults only rewrite files and take effect at the next run.
 * Storage reads back the state file picked from the device section's storage kind.
 */
#include "fault_station.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace faults {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  const std::string bytes = ReadText(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

namespace {

// OTP is checked first, so a section naming both OTP and EEPROM maps to the OTP file; a section
// naming neither gets the flash file.
std::string StorageFileOf(const std::string& section) {
  if (section.find("Storage=OTP") != std::string::npos) return "Device0.otp.bin";
  if (section.find("Storage=EEPROM") != std::string::npos) return "Device0.eeprom.bin";
  return "Device0.flash.bin";
}

}  // namespace

FaultStation::FaultStation(const std::string& name, const std::string& deviceSection,
                           const std::vector<uint8_t>& image)
    : deviceSection_(deviceSection), storageFile_(StorageFileOf(deviceSection)) {
  // No '-' in the folder name: the tool looks for "-f" and "-r" anywhere in
  // its command line, program path included, and a random part starting
  // with one of those letters would change the job.
  std::string pattern = (fs::temp_directory_path() / ("tarnel_faults_" + name + "_XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so root_ takes the final name from the buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  root_ = pattern;
  fs::create_directories(root_ / "prog");
  fs::create_directories(root_ / "work");
  fs::create_directories(root_ / "bench" / "state");
  fs::create_directories(root_ / "run");
  // Replace leaves the runtime folder usable by its owner alone.
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(fs::path(TARNEL_BINARY_DIR) / "tarnel", root_ / "prog" / "tarnel");
  WriteText(root_ / "prog" / "config.ini", "[Tarnel Config]\n");
  SetImage(image);
  SetFaults("");
}

void FaultStation::SetImage(const std::vector<uint8_t>& image) {
  WriteText(root_ / "prog" / "fw.rfw", std::string(image.begin(), image.end()));
}

FaultStation::~FaultStation() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(root_, ec);
}

void FaultStation::BlankStorage() {
  for (const auto& e : fs::directory_iterator(root_ / "bench" / "state")) fs::remove(e.path());
}

void FaultStation::SetStorage(const std::vector<uint8_t>& bytes) {
  BlankStorage();
  // Empty bytes leave the state folder empty, which the bench reads as a blank chip.
  if (!bytes.empty()) WriteText(StatePath(storageFile_), std::string(bytes.begin(), bytes.end()));
}

void FaultStation::SetFaults(const std::string& faultLines) {
  // faultLines follows deviceSection_ directly, so the section must end with a newline for the
  // fault lines to start on their own line.
  WriteText(root_ / "bench" / "bench.ini",
            "[Bench]\nStateDir=state\nClock=virtual\nStats=1\nTrace=1\nWriteThrough=1\n\n[Device0]\n" +
                deviceSection_ + faultLines);
}

RunResult FaultStation::Write() { return Run({"-f", "-write", "fw.rfw"}); }

RunResult FaultStation::Run(const std::vector<std::string>& args) {
  e2e::ToolRun run;
  run.program = (root_ / "prog" / "tarnel").string();
  run.args = args;
  run.cwd = (root_ / "work").string();
  // Its own runtime folder: its own single-instance lock. The command mutex
  // is per user, shared with every other station.
  run.env = {"TARNEL_BENCH=" + (root_ / "bench" / "bench.ini").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string()};
  return e2e::Run(run, root_.string());
}

std::vector<uint8_t> FaultStation::Storage() const { return ReadFileBytes(StatePath(storageFile_)); }

}  // namespace faults
