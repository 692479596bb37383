// A program directory with a copy of the built tarnel, one image and a bench
// file whose device section the fault matrix rewrites for every run: the
// tool is started as a test station starts it and its storage, statistics
// and trace are read back from the bench's state folder. The bench writes
// the storage through, so a run killed mid-job leaves what the chip held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace faults {

using RunResult = e2e::ToolResult;
using e2e::ReadText;
using e2e::WriteText;

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

class FaultStation {
 public:
  // `deviceSection`: the [Device0] lines of the bench (model, storage, ...).
  FaultStation(const std::string& name, const std::string& deviceSection, const std::vector<uint8_t>& image);
  ~FaultStation();
  FaultStation(const FaultStation&) = delete;
  FaultStation& operator=(const FaultStation&) = delete;

  // Replaces the image the station writes.
  void SetImage(const std::vector<uint8_t>& image);
  // Starts with a blank storage: the state folder is emptied.
  void BlankStorage();
  // Starts with `bytes` as the chip's storage (empty: blank).
  void SetStorage(const std::vector<uint8_t>& bytes);
  // Rewrites the bench with `faultLines` added to the device section.
  void SetFaults(const std::string& faultLines);
  // Runs "tarnel -f -write <image>" and waits for it.
  RunResult Write();
  // Runs the tool with other arguments.
  RunResult Run(const std::vector<std::string>& args);

  std::vector<uint8_t> Storage() const;
  std::filesystem::path StatePath(const std::string& file) const { return root_ / "bench" / "state" / file; }
  const std::filesystem::path& Root() const { return root_; }
  const std::string& StorageFile() const { return storageFile_; }

 private:
  std::filesystem::path root_;
  std::string deviceSection_;
  std::string storageFile_;
};

}  // namespace faults
