// A storage file the bench keeps open and updates in place while commands
// change the chip's cells (write-through). There is no sync per change: the
// system's page cache outlives a killed tool, so the file then holds what
// the chip held at the kill, as a real chip's cells would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class StorageFile {
 public:
  StorageFile() = default;
  ~StorageFile();
  StorageFile(const StorageFile&) = delete;
  StorageFile& operator=(const StorageFile&) = delete;

  // Opens (or creates) the file and makes it hold exactly `bytes`, the
  // chip's content as it was loaded. Errors name the file.
  bool Open(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
  // Writes `len` bytes at `offset`.
  bool Write(uint32_t offset, const uint8_t* data, uint32_t len, std::string* error);
  // Flushes the file to the disk (when the bench closes).
  bool Sync(std::string* error);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace sim
