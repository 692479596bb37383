/*
 * Test plumbing for running the programmer flows against a simulated bench. SetUp gives each test
 * a fresh program directory, virtual clock, bench, recording window sink, scripted message box and
 * stop flag, and loads a settings document holding only the section header. Install puts the
 * bench's device tree behind the USB backend, wrapped so that every control transfer first passes
 * through the fixture's shared TransferHook, and opens the proxy over it. Decode turns each
 * intercepted setup packet into a WireCommand, and the Is* predicates classify it on either wire
 * path. The remaining helpers build images, open programmers, expose chip storage, and read back
 * posted reports and the log.
 */
#include "flows_bench.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/globals.h"
#include "core/status.h"
#include "device/device_context.h"
#include "device/session.h"
#include "diag/log.h"
#include "driver/proxy_driver.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "protocol/proxy_connection.h"
#include "settings/app_settings.h"
#include "flows/selection_view.h"
#include "settings/ic_catalogue.h"
#include "support/process_reset.h"
#include "usb/device_tree_filter.h"
#include "usb/sim/sim_backend.h"

namespace flows_test {

// Narrows wParam and lParam to 32 bits and appends under the mutex, so Post can race safely with
// Take and All.
void RecordingSink::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back({message, static_cast<uint32_t>(wParam), static_cast<int32_t>(lParam)});
}

std::vector<Report> RecordingSink::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Moves the recorded list out; tests call it before a step so that Fails and Passes then count
  // only that step's reports.
  return std::move(reports_);
}

std::vector<Report> RecordingSink::All() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy and keeps the list, so repeated calls see the same reports.
  return reports_;
}

// Records each text shown and returns whatever the test put in answer; caption and type are
// ignored.
int AnsweringBox::Show(const std::string& text, const std::string&, uint32_t) {
  texts.push_back(text);
  return answer;
}

// Both paths yield one WireCommand. Anything else, including any data block, comes back with
// isCommand false.
WireCommand Decode(const usb::SetupPacket& s, const uint8_t* data) {
  WireCommand c;
  // Extension-unit path: a class OUT request with bRequest 1, selector 10 in wValue's high byte
  // and an 8-byte block. IN transfers pass a null data pointer, so they never match here.
  if (s.bmRequestType == 0x21 && s.bRequest == 0x01 && (s.wValue >> 8) == 10 && s.wLength == 8 && data) {
    c.isCommand = true;
    c.cls = data[0];
    c.op = data[1];
    // The block splits the address: bytes 2-3 are its low half and bytes 6-7 its high half, both
    // little-endian; bytes 4-5 hold the length. For example, bytes 2-3 = 34 12 and 6-7 = 78 56
    // give 0x56781234.
    c.addr = static_cast<uint32_t>(data[2] | data[3] << 8 | data[6] << 16 | data[7] << 24);
    c.len = static_cast<uint32_t>(data[4] | data[5] << 8);
  } else if (s.bmRequestType == 0x40 || s.bmRequestType == 0xC0) {
    c.isCommand = true;
    c.vendor = true;
    c.op = s.bRequest;
    c.value = s.wValue;
    bool flash = s.bRequest == 0x2E || s.bRequest == 0x2F;
    // wIndex gives the low 16 address bits. wValue's high byte adds bits 16-23 for requests 0x2E
    // and 0x2F, but only its low nibble otherwise. For example, wIndex 0x1234 with wValue 0xAB00
    // gives 0xAB1234 for 0x2E and 0x0B1234 for any other request.
    c.addr = s.wIndex | ((flash ? (s.wValue >> 8) & 0xFF : (s.wValue >> 8) & 0x0F) << 16);
    c.len = s.wLength;
  }
  return c;
}

// Each predicate checks the request code on the vendor path, or the class and opcode pair on the
// extension path.
bool IsSpiWrite(const WireCommand& c) {
  return c.isCommand && (c.vendor ? c.op == 0x2F : (c.cls == 2 && c.op == 0x82));
}
bool IsSpiRead(const WireCommand& c) {
  return c.isCommand && (c.vendor ? c.op == 0x2E : (c.cls == 2 && c.op == 0xC2));
}
// Only the low 16 address bits are compared, so any high part is ignored.
bool IsWriteMem(const WireCommand& c, uint32_t addr) {
  return c.isCommand && (c.vendor ? c.op == 0x24 : (c.cls == 0 && c.op == 0x82)) && (c.addr & 0xFFFF) == addr;
}
bool IsStatusRegWrite(const WireCommand& c) {
  return c.isCommand && (c.vendor ? c.op == 0x31 : (c.cls == 2 && c.op == 0x83));
}
bool IsEepromWrite(const WireCommand& c) {
  return c.isCommand &&
         (c.vendor ? (c.op == 0x36 || c.op == 0x38) : (c.cls == 2 && (c.op == 0x91 || c.op == 0x8B)));
}

namespace {

// Offers each control transfer to the current hook before the simulated device sees it. An outcome
// from the hook replaces the transfer entirely, and the inner device is never called.
class HookDevice final : public usb::UsbDevice {
 public:
  HookDevice(std::shared_ptr<usb::UsbDevice> inner, std::shared_ptr<std::mutex> m, std::shared_ptr<TransferHook> hook)
      : inner_(std::move(inner)), mutex_(std::move(m)), hook_(std::move(hook)) {}
  usb::TransferResult ControlTransfer(const usb::SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    TransferHook hook;
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      // The hook is copied under the lock and called unlocked. A test may therefore replace it
      // while transfers run, and the hook itself may take this mutex without deadlocking.
      hook = *hook_;
    }
    if (hook) {
      // For IN transfers the buffer holds no outgoing data yet, so only the setup packet is
      // decoded.
      std::optional<usb::TransferOutcome> o = hook(Decode(setup, setup.IsIn() ? nullptr : buffer));
      if (o) {
        usb::TransferResult r;
        r.outcome = *o;
        return r;
      }
    }
    return inner_->ControlTransfer(setup, buffer, timeoutMs);
  }

 private:
  std::shared_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<TransferHook> hook_;
};

// Wraps every device the filtered tree hands out. All wrappers share one mutex and one hook slot,
// so SetHook reaches devices opened both before and after it is called.
class HookTree final : public usb::DeviceTreeFilter {
 public:
  HookTree(std::shared_ptr<usb::DeviceTree> inner, std::shared_ptr<std::mutex> m, std::shared_ptr<TransferHook> hook)
      : DeviceTreeFilter(std::move(inner)), mutex_(std::move(m)), hook_(std::move(hook)) {}

 protected:
  std::shared_ptr<usb::UsbDevice> WrapDevice(usb::DevInst, std::shared_ptr<usb::UsbDevice> device) override {
    return std::make_shared<HookDevice>(std::move(device), mutex_, hook_);
  }

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<TransferHook> hook_;
};

}  // namespace

void FlowsBench::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char cwd[4096];
  std::string base = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
  // Parameterised tests carry '/' in their names; replacing it keeps one directory level, e.g.
  // Faults/OtpFaultRerun becomes Faults_OtpFaultRerun.
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& ch : name)
    if (ch == '/') ch = '_';
  cwd_ = base + "/";
  dir_ = base + "/flows_" + name + "/";
  std::error_code ec;
  // Clears leftovers from an earlier run. Otherwise create_directories would find the directory
  // already there, return false, and fail the assertion.
  std::filesystem::remove_all(dir_, ec);
  ASSERT_TRUE(std::filesystem::create_directories(dir_, ec)) << dir_ << ": " << ec.message();
  platform::SetProgramDirectory(dir_);

  clock_ = std::make_shared<platform::VirtualClock>();
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  bench_ = std::make_shared<sim::Bench>();
  test_support::ResetProcessState();
  sink_ = std::make_shared<RecordingSink>();
  core::SetWindowSink(sink_);
  box_ = std::make_shared<AnsweringBox>();
  scopedBox_ = std::make_unique<platform::ScopedMessageBox>(box_);
  stop_ = std::make_shared<core::CThreadFlag>();
  core::SetStopRequestSource(stop_);
  Settings("");
  diag::LogInit();
}

void FlowsBench::TearDown() {
  test_support::ResetProcessState();
  settings::SaveSettings();
  diag::LogClose();
  scopedBox_.reset();
  bench_.reset();
  scopedClock_.reset();
  platform::SetProgramDirectory("");
}

void FlowsBench::SetHook(TransferHook hook) {
  // Takes the same mutex HookDevice copies under, so a transfer sees either the old hook or the
  // new one whole. Passing nullptr turns interception off.
  std::lock_guard<std::mutex> lock(*hookMutex_);
  *hook_ = std::move(hook);
}

int FlowsBench::Add(sim::DeviceConfig config) { return bench_->AddDevice(config); }

sim::DeviceConfig FlowsBench::Device(const std::string& model, sim::StorageKind storage, uint32_t port) {
  sim::DeviceConfig c;
  c.model = model;
  c.storage = storage;
  c.port = port;
  return c;
}

void FlowsBench::Install() {
  usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
  // The tree is wrapped in a HookTree sharing this fixture's mutex and hook slot; hotplug events
  // go straight through.
  usb::SetBackend(std::make_shared<HookTree>(backend.tree, hookMutex_, hook_), backend.hotplug);
  protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);
  protocol::Proxy().SetCommandMutex(platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName));
}

void FlowsBench::Settings(const std::string& lines) {
  // Loaded settings are saved first. Then config.ini is truncated, the header and the caller's
  // lines are written verbatim in binary mode (callers supply their own line ends), and the file
  // is reloaded.
  if (settings::SettingsLoaded()) settings::SaveSettings();
  std::ofstream f(dir_ + "config.ini", std::ios::binary | std::ios::trunc);
  f << "[Tarnel Config]\r\n" << lines;
  f.close();
  settings::LoadSettings();
}

flows::CDevFlow* FlowsBench::Programmer(uint32_t kind) {
  core::SetStorageKind(static_cast<core::StorageKind>(kind));
  return flows::DEV_CreateProgrammer();
}

flows::CDevFlow* FlowsBench::OpenProgrammer(uint32_t kind, uint32_t index) {
  flows::CDevFlow* p = Programmer(kind);
  if (p == nullptr) return nullptr;
  // Reset flags are prepared and the access flags set before the device is opened. On a failed
  // open, nullptr is returned and the device information is never read.
  p->PrepareResetFlags();
  p->m_dwAccessFlags = 0x40;
  if (!p->DEV_OpenDeviceByICIni(index)) return nullptr;
  p->MP_GetDeviceInfo();
  return p;
}

std::string FlowsBench::WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = dir_ + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<uint8_t> FlowsBench::Image(const image::RfwDescription& d) {
  std::vector<uint8_t> out;
  // A failed build is recorded as a test failure, but the buffer is still returned.
  EXPECT_TRUE(image::BuildRfwImage(d, out));
  return out;
}

image::RfwDescription FlowsBench::OtpDescription(size_t smallCache) {
  image::RfwDescription d;
  d.storageCode = 0x60;
  d.icType = 21;
  d.areaOnly = true;
  d.imageSize = 0;
  d.smallCacheCode = smallCache;
  return d;
}

std::vector<uint8_t> FlowsBench::OtpImage(const image::RfwDescription& d) {
  std::vector<uint8_t> img = Image(d);
  // Without a small-cache code there is no record to move.
  if (d.smallCacheCode == 0) return img;
  // The area length is little-endian in bytes 3-4, and records start at offset 15. The loop stops
  // once fewer than 4 header bytes remain inside the area.
  const size_t areaLen = img[3] | img[4] << 8;
  for (size_t at = 15; at + 4 <= areaLen;) {
    size_t len = img[at];
    // A record's length is its first byte or, when that byte is 0xFF, the little-endian 16-bit
    // value in its bytes 2-3.
    if (img[at] == 0xFF) len = img[at + 2] | img[at + 3] << 8;
    if (img[at] == 0xFF && img[at + 1] == 0xE7) {
      // The record is cut out, its bytes 4-5 are set to 23 (the 15 leading bytes plus 8,
      // little-endian), and it is reinserted at offset 15. The records that stood there shift back
      // by its length: a 223-byte record at 40 ends up covering 15-237.
      std::vector<uint8_t> rec(img.begin() + static_cast<long>(at), img.begin() + static_cast<long>(at + len));
      img.erase(img.begin() + static_cast<long>(at), img.begin() + static_cast<long>(at + len));
      rec[4] = 15 + 8;
      rec[5] = 0;
      img.insert(img.begin() + 15, rec.begin(), rec.end());
      return img;
    }
    at += len;
  }
  // Reached when no 0xFF 0xE7 record lies inside the area; the image is then returned unchanged.
  ADD_FAILURE() << "no small-cache-code record";
  return img;
}

// Returns the chip's live storage, so tests can inspect or preset it directly.
std::vector<uint8_t>& FlowsBench::Storage(int device) { return bench_->GetChip(device).StorageBytes(); }

std::vector<uint32_t> FlowsBench::Codes(uint32_t message) {
  std::vector<uint32_t> out;
  for (const Report& r : sink_->All())
    if (r.message == message) out.push_back(r.wParam);
  return out;
}

std::string FlowsBench::ReadLog() {
  std::string path = diag::LogPath();
  std::ifstream f(path, std::ios::binary);
  std::ostringstream all;
  all << f.rdbuf();
  // Only UTF-16 units whose high byte is zero are kept, as their low byte; other units and any
  // trailing odd byte are dropped.
  std::string raw = all.str(), text;
  // UTF-16LE without a byte-order mark; the texts checked are ASCII.
  for (size_t i = 0; i + 1 < raw.size(); i += 2)
    if (raw[i + 1] == 0) text += raw[i];
  return text;
}

}  // namespace flows_test
