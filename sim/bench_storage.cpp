// The bench's persistence: storage files in the state folder (loaded,
// written through, saved), the stats and trace files, and the write errors
// a save reports.
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/text_format.h"
#include "sim/bench_impl.h"
#include "sim/persist.h"
#include "sim/replay.h"

namespace sim {

namespace {

const char* StorageFileSuffix(StorageKind kind) {
  switch (kind) {
    case StorageKind::Flash: return ".flash.bin";
    case StorageKind::Eeprom8:
    case StorageKind::Eeprom16: return ".eeprom.bin";
    case StorageKind::Otp: return ".otp.bin";
  }
  return ".bin";
}

}  // namespace

std::string Bench::Impl::StatePath(int index) const {
  const Device& d = *devices[static_cast<size_t>(index)];
  std::string base = options.stateDir + platform::StrPrintf("/Device%d", index);
  if (d.line) base += platform::StrPrintf(".unit%u", d.line->position.unit);
  return base + StorageFileSuffix(d.config.storage);
}

void Bench::Impl::NoteWriteError(const std::string& error) {
  if (writeError.empty()) writeError = error;
}

// Takes the span of cells the chip's commands changed, writing it through
// to the open storage file; true when there was one.
bool Bench::Impl::TakeChanges(Device& d) {
  uint32_t begin = 0, end = 0;
  if (!d.chip->TakeStorageChanges(begin, end)) return false;
  if (d.file) {
    const std::vector<uint8_t>& bytes = d.chip->StorageBytes();
    std::string error;
    if (!d.file->Write(begin, bytes.data() + begin, end - begin, &error)) NoteWriteError(error);
  }
  return true;
}

// The storage from the state folder: loaded from its file unless `blank`
// (a new unit, whose file a unit of an earlier line may have left), and
// with write-through the file opened. Throws std::runtime_error naming the
// file when it cannot be opened.
void Bench::Impl::LoadStorage(int index, Device& d, bool blank) {
  d.file.reset();
  // A replay device answers from its capture: it has no storage to keep.
  if (options.stateDir.empty() || d.config.replay) return;
  const std::string path = StatePath(index);
  std::vector<uint8_t> bytes;
  if (!blank && ReadWholeFile(path, bytes)) {
    std::vector<uint8_t>& store = d.chip->StorageBytes();
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), store.size())), store.begin());
    d.chip->Reboot(false);
  }
  if (options.writeThrough) {
    if (blank) ::unlink(path.c_str());
    auto file = std::make_unique<StorageFile>();
    std::string error;
    if (!file->Open(path, d.chip->StorageBytes(), &error)) throw std::runtime_error(error);
    d.file = std::move(file);
  }
}

bool Bench::Save(std::string* error) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const BenchOptions& o = impl_->options;
  if (o.stateDir.empty()) return true;
  bool ok = true;
  auto write = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string err;
    if (!WriteFileAtomic(path, bytes, &err)) {
      if (ok && error) *error = err;
      ok = false;
    }
  };
  auto writeText = [&](const std::string& path, const std::string& text) {
    write(path, std::vector<uint8_t>(text.begin(), text.end()));
  };
  if (!impl_->writeError.empty()) {
    if (error) *error = impl_->writeError;
    ok = false;
  }
  for (size_t i = 0; i < impl_->devices.size(); ++i) {
    Device& d = *impl_->devices[i];
    if (d.config.replay) {
      // A replay device answers from its capture and has no storage.
    } else if (d.line && !d.line->position.inSocket) {
      // The last unit's storage was written when it was taken out.
    } else if (d.file) {
      impl_->TakeChanges(d);  // changes made outside a transfer (tests)
      std::string err;
      if (!d.file->Sync(&err)) {
        if (ok && error) *error = err;
        ok = false;
      }
    } else {
      write(impl_->StatePath(static_cast<int>(i)), d.chip->StorageBytes());
    }
    const std::string base = o.stateDir + platform::StrPrintf("/Device%zu", i);
    if (d.line) {
      std::string err;
      if (!WriteLineFile(base + ".line", d.line->position, &err)) {
        if (ok && error) *error = err;
        ok = false;
      }
    }
    if (o.writeStats) {
      std::string units;
      if (d.line) {
        const LinePosition& p = d.line->position;
        units = platform::StrPrintf("Units=%u\nUnitsDone=%u\n", p.unit, p.UnitsDone());
      }
      writeText(base + ".stats", platform::StrPrintf("[Stats]\nTransfers=%u\nDeviceTimeUs=%llu\nResets=%u\nBenchDeviceTimeUs=%llu\n",
                                    d.transfers, static_cast<unsigned long long>(d.deviceTimeUs), d.resets,
                                    static_cast<unsigned long long>(impl_->deviceTimeUs)) +
                                units + (d.config.replay ? d.config.replay->StatsText() : std::string()));
    }
    if (o.writeTrace) {
      std::string text;
      for (const std::string& line : d.trace) text += line + "\n";
      writeText(base + ".trace", text);
    }
  }
  return ok;
}

}  // namespace sim
