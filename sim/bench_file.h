// The bench file: an INI document that describes a bench (see docs/bench.md
// for every key). Loading checks the whole file and stops at the first
// problem with one message naming the file, the line, the section and key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace sim {

struct BenchFile {
  std::string path;
  BenchOptions options;          // stateDir resolved against the file's folder
  bool virtualClock = false;     // Clock=virtual
  std::vector<DeviceConfig> devices;
};

// False with `error` set when the file cannot be read or is not a valid bench.
bool LoadBenchFile(const std::string& path, BenchFile& out, std::string& error);

// Builds the bench a file describes (devices plugged in, storages loaded).
std::shared_ptr<Bench> OpenBench(const BenchFile& file);

}  // namespace sim
