// The corpus of real configuration descriptors in tests/data/usb-layouts/
// (the README there names each file's device, its source and the bytes
// changed here) and what each one holds, written down by hand from the
// listings so that the tests compare the walks with what a reader of the
// descriptors sees, not with the walks themselves.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

struct CorpusLayout {
  const char* file;
  int commandInterface;  // the control interface that holds the command unit; -1: none
  int commandUnit;       // its unit ID; -1: none
  bool audio;            // the device has an audio function (it is listed as its audio entry)
  std::vector<int> videoControls;  // the video control interfaces, in order
};

inline const std::vector<CorpusLayout>& LayoutCorpus() {
  static const std::vector<CorpusLayout> corpus = {
      // UVC 1.00 camera (IAD) with a UAC1 microphone at 2 and 3.
      {"webcam-uvc100-with-microphone.bin", 0, 4, true, {0}},
      // UVC 1.10 camera, two extension units, the second one the command unit.
      {"camera-uvc110-two-extension-units.bin", 0, 4, false, {0}},
      // UVC 1.00 camera with six extension units (the fifth the command
      // unit), a UAC1 microphone, a vendor interface with SuperSpeed
      // companions and a HID interface.
      {"camera-six-extension-units-microphone-hid.bin", 0, 10, true, {0}},
      // Two UVC 1.00 cameras, a serial port (CDC) and a UAC1 function; the
      // command unit in the second camera.
      {"two-cameras-serial-and-audio.bin", 2, 6, true, {0, 2}},
      // Two UVC 1.50 cameras without extension units.
      {"two-cameras-uvc150.bin", -1, -1, false, {0, 2}},
      // UAC1 speaker and microphone with a HID interface, no extension unit.
      {"gamepad-uac1-with-hid.bin", -1, -1, true, {}},
  };
  return corpus;
}

inline std::string LayoutCorpusDir() { return std::string(TARNEL_SOURCE_DIR) + "/tests/data/usb-layouts"; }

inline std::vector<uint8_t> ReadCorpusLayout(const std::string& file) {
  std::ifstream in(LayoutCorpusDir() + "/" + file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The .bin files the folder holds, sorted: every one must have its line above.
inline std::vector<std::string> LayoutCorpusFiles() {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(LayoutCorpusDir().c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) files.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testsupport
