// A test station on one machine: a program directory holding a copy of the
// built tarnel with its config.ini and images, a working directory the tool
// is started from, and a bench file the tool drives through TARNEL_BENCH.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace e2e {

std::string ReadBytes(const std::filesystem::path& p);
void WriteBytes(const std::filesystem::path& p, const std::string& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& p);

// A sample flash image for a catalogue IC type (QM840: 21). Untagged, a
// flash holding it boots the chip's ROM code.
std::vector<uint8_t> SampleFlashImage(uint8_t icType = 21, uint8_t storageCode = 0x30, uint8_t versionTail = 1,
                                      bool tagged = true);

// The whole image the generator builds for a catalogue model and storage.
std::vector<uint8_t> ModelImage(const std::string& model, const std::string& storage = "FLASH");

class Station {
 public:
  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path prog() const { return root_ / "prog"; }
  std::filesystem::path work() const { return root_ / "work"; }
  std::filesystem::path benchFile() const { return root_ / "bench" / "bench.ini"; }
  std::filesystem::path state() const { return root_ / "bench" / "state"; }
  std::string programPath() const { return (prog() / "tarnel").string(); }
  // The console prompt the tool prints after its output.
  std::string Prompt() const { return prog().string() + ">"; }

  // config.ini of the program directory: "[Tarnel Config]" and the lines.
  void Config(const std::string& lines);
  // The bench: "[Bench]" with a state folder and the virtual clock, then
  // the device sections given.
  void Bench(const std::string& deviceSections);
  // An image in the program directory, where relative image paths point.
  void WriteImage(const std::string& name, const std::vector<uint8_t>& bytes);

  struct Started {
    int pid = -1;
    std::string capture;
  };
  // Extra NAME=value entries for every run of the tool.
  std::vector<std::string> env;

  ToolResult Run(const std::vector<std::string>& args);
  Started Start(const std::vector<std::string>& args);
  ToolResult Wait(const Started& started);
  // The run Start makes, for a test that changes it before starting it.
  ToolRun MakeRun(const std::vector<std::string>& args) const;
  std::string NewCaptureDir();

 private:
  std::filesystem::path root_;
  int runs_ = 0;
};

// The logs the tool left in the station's program folder (UTF-16LE) as
// ASCII text.
std::string LogText(const Station& st);

// Polls `cond` every 10 ms while process `pid` runs; the bound only keeps a
// broken run from hanging the test, nothing is timed.
bool WaitFor(const std::function<bool()>& cond, int pid, int boundS = 30);

}  // namespace e2e
