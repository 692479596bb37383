// Whole downloads through the command-line write job: a 64 KiB SPI flash
// image with its verify pass (QM685), a 64 KiB EEPROM16 image (QM820) and a
// two-block OTP image (QM840). For each it prints the device time the bench
// accounts under the high-speed latency model of bench/README.md, the host
// CPU time of the same job against a zero-latency bench, their ratio, the
// control transfers per phase beside the count the issued commands call for,
// and the time the job spent waiting beyond the model's re-enumeration time,
// with the session's removal watch and with removals unreported.
//
//   download_bench [--runs N]
//   download_bench --images DIR   writes the three images and their bench
//                                 devices (for whole runs of the built tool)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "core/thread_flag.h"
#include "device/device_context.h"
#include "device/session.h"
#include "diag/log.h"
#include "driver/proxy_driver.h"
#include "flows/env.h"
#include "flows/programmer.h"
#include "flows/selection_view.h"
#include "image/rfw_builder.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "protocol/proxy_connection.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"
#include "sim/bench.h"
#include "sim/models.h"
#include "usb/device_tree_filter.h"
#include "usb/sim/sim_backend.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the latency model (bench/README.md) ----

struct LatencyModel {
  uint32_t transferUs = 125;      // one control transfer with its data stage
  uint32_t pageProgramUs = 700;   // one 256-byte flash page
  uint32_t sectorEraseMs = 120;   // one 64 KiB erase block
  uint32_t chipEraseMs = 1200;
  uint32_t eepromWriteUs = 5000;  // one EEPROM page write cycle
  uint32_t otpProgramUs = 20;     // one OTP byte
  uint32_t reappearMs = 1500;     // off the bus after a reset
  uint32_t notReadyMs = 200;      // back, answering "not ready"
  uint32_t ReenumerationMs() const { return reappearMs + notReadyMs; }
};

// ---- transfer counting ----

enum Phase { kProgram, kReadBack, kErase, kReset, kOther, kPhaseCount };
const char* const kPhaseNames[kPhaseCount] = {"program", "read-back", "erase and its check", "reset", "other"};

struct PhaseCount {
  uint32_t commands = 0;  // command blocks and vendor requests
  uint32_t data = 0;      // data blocks on the data selector
  uint32_t status = 0;    // status and length reads of the command selector
  uint32_t failed = 0;    // transfers that did not succeed (retried or not)
  uint64_t bytes = 0;     // bytes the phase's commands announced
  uint64_t dataPrescribed = 0;  // data blocks those lengths call for
  uint32_t Total() const { return commands + data + status; }
};

struct Counter {
  std::mutex mutex;
  std::array<PhaseCount, kPhaseCount> phases{};
  Phase current = kOther;       // the phase of the open extension-unit command
  bool afterErase = false;      // reads after an erase, before any program, check the erase
  uint32_t dataControlSize = 8; // in force after every reset
  uint32_t resets = 0;
};

Phase ExtUnitPhase(uint8_t cls, uint8_t op) {
  if (cls == 0 && (op == 7 || op == 8 || op == 9)) return kReset;
  if (cls == 2 && (op == 0x82 || op == 0x91 || op == 0x8B || op == 0x97)) return kProgram;
  if (cls == 0 && op == 0x85) return kProgram;
  if (cls == 2 && (op == 0xC2 || op == 0xD1 || op == 0xCB || op == 0xD7)) return kReadBack;
  if (cls == 0 && op == 0xC5) return kReadBack;
  if ((cls == 2 && (op == 0x04 || op == 0x05)) || (cls == 0 && op == 0x04)) return kErase;
  return kOther;
}

Phase VendorPhase(const usb::SetupPacket& s) {
  const bool in = s.IsIn();
  switch (s.bRequest) {
    case 0x01: case 0x20: case 0x21: case 0x22: return in ? kOther : kReset;
    case 0x2F: case 0x38: case 0x2A: case 0x28: return kProgram;
    case 0x36: return in ? kErase : kProgram;            // erase-done poll / EEPROM8 write
    case 0x2E: case 0x37: case 0x2B: case 0x27: return kReadBack;
    case 0x35: return s.wLength == 0 ? kErase : kReadBack;  // erase-sector-wait / EEPROM8 read
    case 0x29: case 0x32: case 0x33: return kErase;
    default: return kOther;
  }
}

void Count(Counter& c, const usb::SetupPacket& s, const uint8_t* out, bool ok) {
  std::lock_guard<std::mutex> lock(c.mutex);
  const uint8_t selector = static_cast<uint8_t>(s.wValue >> 8);
  PhaseCount* p = nullptr;
  auto settle = [&c](Phase phase) {
    if (phase == kErase) c.afterErase = true;
    if (phase == kProgram) c.afterErase = false;
    return phase == kReadBack && c.afterErase ? kErase : phase;
  };
  if (s.bmRequestType == 0x21 && s.bRequest == 0x01 && selector == 10 && s.wLength == 8 && out != nullptr) {
    c.current = settle(ExtUnitPhase(out[0], out[1]));
    p = &c.phases[c.current];
    ++p->commands;
    const uint32_t len = static_cast<uint32_t>(out[4] | out[5] << 8);
    if (c.current != kOther && c.current != kReset) {
      p->bytes += len;
      p->dataPrescribed += (len + c.dataControlSize - 1) / c.dataControlSize;
    }
    if (c.current == kReset) {
      ++c.resets;
      c.dataControlSize = 8;
    }
    // Command 00 16 puts a data-control size in force.
    if (out[0] == 0x00 && out[1] == 0x16) {
      const uint32_t size = static_cast<uint32_t>(out[2] | out[3] << 8);
      if (ok && (size == 8 || size == 16 || size == 32 || size == 64)) c.dataControlSize = size;
    }
  } else if ((s.bmRequestType & 0x7F) == 0x21 && selector == 11) {
    p = &c.phases[c.current];
    ++p->data;
  } else if ((s.bmRequestType & 0x7F) == 0x21) {
    p = &c.phases[c.current];
    ++p->status;
  } else if ((s.bmRequestType & 0x60) == 0x40) {
    const Phase phase = settle(VendorPhase(s));
    p = &c.phases[phase];
    ++p->commands;
    if (phase != kOther && phase != kReset) p->bytes += s.wLength;
    if (phase == kReset) ++c.resets;
  } else {
    p = &c.phases[kOther];
    ++p->commands;
  }
  if (!ok) ++p->failed;
}

class CountingDevice final : public usb::UsbDevice {
 public:
  CountingDevice(std::shared_ptr<usb::UsbDevice> inner, std::shared_ptr<Counter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  usb::TransferResult ControlTransfer(const usb::SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    // The command block is read before the transfer: a reset answers and the
    // device is gone by the time the call returns.
    uint8_t block[8] = {};
    const bool out = !setup.IsIn() && buffer != nullptr && setup.wLength == 8;
    if (out) std::memcpy(block, buffer, 8);
    usb::TransferResult r = inner_->ControlTransfer(setup, buffer, timeoutMs);
    Count(*counter_, setup, out ? block : nullptr, r.outcome == usb::TransferOutcome::Done);
    return r;
  }

 private:
  std::shared_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<Counter> counter_;
};

class CountingTree final : public usb::DeviceTreeFilter {
 public:
  CountingTree(std::shared_ptr<usb::DeviceTree> inner, std::shared_ptr<Counter> counter)
      : DeviceTreeFilter(std::move(inner)), counter_(std::move(counter)) {}

 protected:
  std::shared_ptr<usb::UsbDevice> WrapDevice(usb::DevInst, std::shared_ptr<usb::UsbDevice> device) override {
    return std::make_shared<CountingDevice>(std::move(device), counter_);
  }

 private:
  std::shared_ptr<Counter> counter_;
};

// A hot-plug source that reports nothing: the job as it ran before the
// session watched for its device leaving.
class SilentHotplug final : public usb::HotplugSource {
 public:
  int Subscribe(Handler) override { return next_++; }
  void Unsubscribe(int) override {}

 private:
  int next_ = 1;
};

class NullSink final : public core::WindowSink {
 public:
  void Post(uint32_t, uintptr_t, intptr_t) override {}
};

class YesBox final : public platform::MessageBoxUi {
 public:
  int Show(const std::string&, const std::string&, uint32_t) override { return platform::IDYES; }
};

// ---- the jobs ----

struct Job {
  const char* name;
  const char* model;
  sim::StorageKind storage;
  uint32_t kind;
  Bytes (*image)();
  // The program and read-back commands the job's definition calls for, for
  // an image of n bytes (-1: not derived here).
  long (*programCommands)(size_t n);
  long (*readBackCommands)(size_t n);
};

// Flash on the vendor path: one request per 4096 bytes, then the two tag
// bytes; the verify reads the image back in the same pieces.
long FlashProgram(size_t n) { return static_cast<long>((n + 4095) / 4096) + 1; }
long FlashReadBack(size_t n) { return static_cast<long>((n + 4095) / 4096); }
// EEPROM: the flows move 8 bytes per command; the tag byte goes last.
long EepromProgram(size_t n) { return static_cast<long>((n + 7) / 8) + 1; }
long EepromReadBack(size_t n) { return static_cast<long>((n + 7) / 8); }
long NotDerived(size_t) { return -1; }

Bytes FlashImage() {
  const sim::ChipModel* m = sim::FindChipModel("QM685");
  image::RfwDescription d;
  d.storageCode = 0x30;
  d.icType = m->chipInfo;
  d.configAddress = m->configAddress;
  d.tagAddress = m->tagAddress;
  d.imageSize = 0x10000;
  Bytes out;
  if (!image::BuildRfwImage(d, out)) throw std::runtime_error("flash image");
  return out;
}

Bytes Eeprom16Image() {
  image::RfwDescription d;
  d.storageCode = 0x12;
  d.icType = sim::FindChipModel("QM820")->chipInfo;
  d.areaOnly = true;
  d.imageSize = 0x10000;
  d.tagged = false;
  Bytes out;
  if (!image::BuildRfwImage(d, out)) throw std::runtime_error("EEPROM image");
  out[1] = 0xA5;  // the tag byte is written last, by the tag write
  return out;
}

// An OTP image with a code-cache block and a settings block: the
// small-cache-code record moves right behind the leading 15 bytes, where the
// chip's loader expects the code block to begin.
Bytes OtpImage() {
  image::RfwDescription d;
  d.storageCode = 0x60;
  d.icType = 21;
  d.areaOnly = true;
  d.imageSize = 0;
  d.smallCacheCode = 200;
  Bytes img;
  if (!image::BuildRfwImage(d, img)) throw std::runtime_error("OTP image");
  const size_t areaLen = img[3] | img[4] << 8;
  for (size_t at = 15; at + 4 <= areaLen;) {
    size_t len = img[at];
    if (img[at] == 0xFF) len = img[at + 2] | img[at + 3] << 8;
    if (img[at] == 0xFF && img[at + 1] == 0xE7) {
      Bytes rec(img.begin() + static_cast<long>(at), img.begin() + static_cast<long>(at + len));
      img.erase(img.begin() + static_cast<long>(at), img.begin() + static_cast<long>(at + len));
      rec[4] = 15 + 8;
      rec[5] = 0;
      img.insert(img.begin() + 15, rec.begin(), rec.end());
      return img;
    }
    if (len == 0) break;
    at += len;
  }
  throw std::runtime_error("OTP image without a small-cache-code record");
}

const Job kJobs[] = {
    {"64 KiB SPI flash, write + verify (QM685)", "QM685", sim::StorageKind::Flash, core::StorageKind::FLASH, FlashImage,
     FlashProgram, FlashReadBack},
    {"64 KiB EEPROM16 (QM820)", "QM820", sim::StorageKind::Eeprom16, core::StorageKind::EEPROM16, Eeprom16Image,
     EepromProgram, EepromReadBack},
    {"two-block OTP (QM840)", "QM840", sim::StorageKind::Otp, core::StorageKind::OTP, OtpImage, NotDerived,
     NotDerived},
};

struct RunResult {
  bool passed = false;
  double cpuMs = 0;
  uint64_t deviceUs = 0;
  uint64_t elapsedMs = 0;  // on the virtual clock
  size_t imageBytes = 0;
  std::array<PhaseCount, kPhaseCount> phases{};
  uint32_t resets = 0;
};

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One command-line write of `job` on a fresh bench with default settings.
RunResult RunJob(const Job& job, const LatencyModel* model, bool reportRemovals) {
  char pattern[] = "/tmp/tarnel-download-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no scratch folder");
  const std::string dir = std::string(pattern) + "/";
  platform::SetProgramDirectory(dir);

  auto clock = std::make_shared<platform::VirtualClock>();
  RunResult result;
  {
    platform::ScopedClock scopedClock(clock);
    platform::ScopedMessageBox box(std::make_shared<YesBox>());
    core::ResetGlobals();
    core::SetLastErrorCode(0);
    core::SetWindowSink(std::make_shared<NullSink>());
    core::SetStopRequestSource(std::make_shared<core::CThreadFlag>());
    device::ResetEnumerationState();
    settings::ResetCatalogueState();
    settings::RecreateICTypeIni();
    flows::ResetProgrammer();
    flows::SetCurrentSelectionView(nullptr);
    flows::ResetFrontEndPort();
    {
      std::ofstream f(dir + "config.ini", std::ios::binary | std::ios::trunc);
      f << "[Tarnel Config]\r\n";
    }
    settings::LoadSettings();
    diag::LogInit();

    sim::DeviceConfig config;
    config.model = job.model;
    config.storage = job.storage;
    if (model != nullptr) {
      config.timing = {model->reappearMs, model->notReadyMs, model->transferUs};
      config.chip.timing = {model->pageProgramUs, model->sectorEraseMs, model->chipEraseMs, model->eepromWriteUs,
                            model->otpProgramUs};
    } else {
      config.timing = {0, 0, 0};
      config.chip.timing = {0, 0, 0, 0, 0};
    }
    auto bench = std::make_shared<sim::Bench>();
    bench->AddDevice(config);
    auto counter = std::make_shared<Counter>();
    usb::sim::Backend backend = usb::sim::MakeBackend(bench);
    std::shared_ptr<usb::HotplugSource> hotplug = backend.hotplug;
    if (!reportRemovals) hotplug = std::make_shared<SilentHotplug>();
    usb::SetBackend(std::make_shared<CountingTree>(backend.tree, counter), hotplug);
    protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);
    protocol::Proxy().SetCommandMutex(platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName));
    core::SetCommandLineMode(true);

    const Bytes image = job.image();
    result.imageBytes = image.size();
    const std::string path = dir + "fw.rfw";
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    core::SetStorageKind(static_cast<core::StorageKind>(job.kind));
    flows::CDevFlow* p = flows::DEV_CreateProgrammer();
    if (p == nullptr) throw std::runtime_error("no programmer");
    p->PrepareResetFlags();
    p->m_dwAccessFlags = 0x40;
    // As the command line does, the open is tried up to three times.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) opened = p->DEV_OpenDeviceByICIni(0) != 0;
    if (!opened) throw std::runtime_error(std::string("device not opened: ") + job.name);
    p->MP_GetDeviceInfo();

    // Only the job itself is measured and counted.
    {
      std::lock_guard<std::mutex> lock(counter->mutex);
      counter->phases = {};
      counter->resets = 0;
    }
    const uint64_t device0 = bench->DeviceTimeUs();
    const uint64_t clock0 = clock->NowMs();
    const double cpu0 = ProcessCpuMs();
    result.passed = p->DEV_SilenceWriteBin(path) == 1;
    result.cpuMs = ProcessCpuMs() - cpu0;
    result.elapsedMs = clock->NowMs() - clock0;
    result.deviceUs = bench->DeviceTimeUs() - device0;
    {
      std::lock_guard<std::mutex> lock(counter->mutex);
      result.phases = counter->phases;
      result.resets = counter->resets;
    }

    flows::ResetProgrammer();
    device::DeleteSession();
    protocol::Proxy().SetCommandMutex(nullptr);
    protocol::Proxy().Close();
    usb::SetBackend(nullptr, nullptr);
    device::ResetEnumerationState();
    core::SetWindowSink(nullptr);
    core::SetStopRequestSource(nullptr);
    settings::SaveSettings();
    diag::LogClose();
  }
  platform::SetProgramDirectory("");
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return result;
}

}  // namespace

// Writes <n>.rfw and <n>.device (the bench device section) for job n, and
// names.txt with one job name per line.
int WriteImages(const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream names(dir + "/names.txt", std::ios::binary | std::ios::trunc);
  int n = 0;
  for (const Job& job : kJobs) {
    const Bytes image = job.image();
    std::ofstream f(dir + "/" + std::to_string(n) + ".rfw", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const char* storage = job.storage == sim::StorageKind::Flash      ? "FLASH"
                          : job.storage == sim::StorageKind::Eeprom16 ? "EEPROM16"
                                                                      : "OTP";
    std::ofstream d(dir + "/" + std::to_string(n) + ".device", std::ios::binary | std::ios::trunc);
    d << "[Device0]\nModel=" << job.model << "\nStorage=" << storage << "\n";
    names << job.name << "\n";
    ++n;
  }
  return 0;
}

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--images") == 0) return WriteImages(argv[i + 1]);
  }

  const LatencyModel model;
  struct Row {
    const Job* job;
    RunResult timed, host, before;
  };
  std::vector<Row> rows;
  for (const Job& job : kJobs) {
    Row row{&job, RunJob(job, &model, true), {}, RunJob(job, &model, false)};
    // Host CPU: the least of several runs, against a zero-latency bench.
    for (int r = 0; r < runs; ++r) {
      RunResult one = RunJob(job, nullptr, true);
      if (r == 0 || one.cpuMs < row.host.cpuMs) row.host = one;
    }
    rows.push_back(row);
  }

  bool ok = true;
  std::printf("## Downloads (command-line write, default settings)\n\n");
  std::printf("Latency model: transfer %u us, page program %u us, erase block %u ms, chip erase %u ms, "
              "EEPROM write cycle %u us, OTP byte %u us, re-enumeration %u ms per reset (%u ms off the bus, "
              "%u ms not ready).\n\n",
              model.transferUs, model.pageProgramUs, model.sectorEraseMs, model.chipEraseMs, model.eepromWriteUs,
              model.otpProgramUs, model.ReenumerationMs(), model.reappearMs, model.notReadyMs);
  std::printf("| download | image | result | resets | device time | host CPU | host / device |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const double deviceMs = static_cast<double>(r.timed.deviceUs) / 1000.0 +
                            static_cast<double>(r.timed.resets) * model.ReenumerationMs();
    const double ratio = deviceMs > 0 ? 100.0 * r.host.cpuMs / deviceMs : 0;
    ok = ok && r.timed.passed && r.host.passed && r.before.passed;
    std::printf("| %s | %zu bytes | %s | %u | %.1f ms | %.2f ms | %.3f %% |\n", r.job->name, r.timed.imageBytes,
                r.timed.passed && r.host.passed ? "pass" : "FAIL", r.timed.resets, deviceMs, r.host.cpuMs, ratio);
  }

  std::printf("\n## Control transfers per phase\n\n");
  std::printf("Commands are command blocks or vendor requests; the data blocks the commands call for are "
              "their announced lengths in blocks of the data-control size in force.\n\n");
  std::printf("| download | phase | commands | called for | data blocks | called for | status reads | failed | bytes |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    uint32_t total = 0;
    for (int ph = 0; ph < kPhaseCount; ++ph) {
      const PhaseCount& c = r.timed.phases[ph];
      total += c.Total();
      if (c.Total() == 0) continue;
      const bool data = ph != kOther && ph != kReset;
      long commands = -1;
      if (ph == kProgram) commands = r.job->programCommands(r.timed.imageBytes);
      if (ph == kReadBack) commands = r.job->readBackCommands(r.timed.imageBytes);
      std::printf("| %s | %s | %u | %s | %u | %s | %u | %u | %s |\n", r.job->name, kPhaseNames[ph], c.commands,
                  commands >= 0 ? std::to_string(commands).c_str() : "-", c.data,
                  data ? std::to_string(c.dataPrescribed).c_str() : "-", c.status, c.failed,
                  data ? std::to_string(c.bytes).c_str() : "-");
      if (data && c.data != c.dataPrescribed) ok = false;
      if (commands >= 0 && c.commands != static_cast<uint32_t>(commands)) ok = false;
    }
    std::printf("| %s | all | %u transfers | | | | | | |\n", r.job->name, total);
  }

  std::printf("\n## Per-unit cycle time (waiting beyond re-enumeration)\n\n");
  std::printf("| download | resets | wall time, removals unreported | waiting beyond | wall time, removal watch | "
              "waiting beyond | per reset |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    auto waiting = [&](const RunResult& x) {
      const double busy = static_cast<double>(x.deviceUs) / 1000.0 + static_cast<double>(x.resets) * model.ReenumerationMs();
      return std::max(0.0, static_cast<double>(x.elapsedMs) - busy);
    };
    const double after = waiting(r.timed);
    std::printf("| %s | %u | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s |\n", r.job->name, r.timed.resets,
                static_cast<double>(r.before.elapsedMs) / 1000.0, waiting(r.before) / 1000.0,
                static_cast<double>(r.timed.elapsedMs) / 1000.0, after / 1000.0,
                r.timed.resets ? after / 1000.0 / r.timed.resets : 0.0);
  }
  std::printf("\n");
  return ok ? 0 : 1;
}
