/*
 * Builds on LinuxBench to run programmer flows over the Linux backend. SetUp gives each test its
 * own program directory named after the test, a minimal config.ini, the recording window sink, the
 * yes-answering message box and a stop flag, then loads settings and opens the log. StartWithHook
 * swaps the installed tree for a HookTree, whose devices call the current WireHook before each
 * control transfer. hook_ and hookMutex_ are shared with every HookDevice, so SetHook takes effect
 * on devices that are already open. TearDown clears the hook first, tears the bench down, saves
 * settings and closes the log.
 */
#include "programmer_fixture.h"


#include <filesystem>
#include <fstream>

#include "core/globals.h"
#include "core/status.h"
#include "diag/log.h"
#include "flows/selection_view.h"
#include "platform/paths.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"
#include "support/process_reset.h"
#include "usb/device_tree_filter.h"

namespace usb_linux_test {

void RecordingSink::Post(uint32_t message, uintptr_t wParam, intptr_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the message and wParam (cut to 32 bits) are kept; lParam is dropped. The lock lets
  // reports arrive from other threads while a test reads Codes.
  reports_.emplace_back(message, static_cast<uint32_t>(wParam));
}

std::vector<uint32_t> RecordingSink::Codes(uint32_t message) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> out;
  for (const auto& [m, code] : reports_)
    if (m == message) out.push_back(code);
  return out;
}

void RecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.clear();
}

// Records each text and answers yes to every prompt, ignoring caption and type, so no job waits on
// a user.
int YesBox::Show(const std::string& text, const std::string&, uint32_t) {
  texts.push_back(text);
  return platform::IDYES;
}

bool IsSpiWrite(const usb::SetupPacket& s, const uint8_t* data) {
  // Vendor path: one request carries the command and its data.
  if (s.bmRequestType == 0x40) return s.bRequest == 0x2F;
  // Extension-unit path: the 8-byte command block (class 2, opcode 0x82)
  // set on the unit's command control ahead of the data blocks.
  return s.bmRequestType == 0x21 && s.bRequest == 0x01 && (s.wValue >> 8) == 10 && s.wLength == 8 && data &&
         data[0] == 2 && data[1] == 0x82;
}

namespace {

class HookDevice final : public usb::UsbDevice {
 public:
  HookDevice(std::shared_ptr<usb::UsbDevice> inner, std::shared_ptr<std::mutex> m, std::shared_ptr<WireHook> hook)
      : inner_(std::move(inner)), mutex_(std::move(m)), hook_(std::move(hook)) {}
  usb::TransferResult ControlTransfer(const usb::SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    // The hook is copied under the lock and called outside it. SetHook on another thread therefore
    // never waits for a running hook, and a hook cleared mid-transfer still runs once as it was
    // copied.
    WireHook hook;
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      hook = *hook_;
    }
    // IN transfers pass no data, because their buffer is only filled by the inner transfer that
    // follows.
    if (hook) hook(setup, setup.IsIn() ? nullptr : buffer);
    return inner_->ControlTransfer(setup, buffer, timeoutMs);
  }

 private:
  std::shared_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<WireHook> hook_;
};

// The Linux tree with the hook in front of every device it opens; everything
// else is the tree's own answer.
class HookTree final : public usb::DeviceTreeFilter {
 public:
  HookTree(std::shared_ptr<usb::DeviceTree> inner, std::shared_ptr<std::mutex> m, std::shared_ptr<WireHook> hook)
      : DeviceTreeFilter(std::move(inner)), mutex_(std::move(m)), hook_(std::move(hook)) {}

 protected:
  // Every device the tree opens is wrapped; the node argument is not used.
  std::shared_ptr<usb::UsbDevice> WrapDevice(usb::DevInst, std::shared_ptr<usb::UsbDevice> device) override {
    return std::make_shared<HookDevice>(std::move(device), mutex_, hook_);
  }

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<WireHook> hook_;
};

}  // namespace

void LinuxProgrammer::SetUp() {
  LinuxBench::SetUp();
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::error_code ec;
  // Example: suite LinuxJob and test Writes/1 give linux_LinuxJob_Writes_1 once the slash is
  // replaced, so a parameterised name stays a single directory level.
  std::string name = std::string("linux_") + info->test_suite_name() + "_" + info->name();
  for (char& ch : name)
    if (ch == '/') ch = '_';
  dir_ = (std::filesystem::current_path(ec) / name).string() + "/";
  // Clears whatever an earlier run left, so the test starts from an empty directory.
  std::filesystem::remove_all(dir_, ec);
  ASSERT_TRUE(std::filesystem::create_directories(dir_, ec)) << dir_ << ": " << ec.message();
  platform::SetProgramDirectory(dir_);

  sink_ = std::make_shared<RecordingSink>();
  core::SetWindowSink(sink_);
  box_ = std::make_shared<YesBox>();
  scopedBox_ = std::make_unique<platform::ScopedMessageBox>(box_);
  stop_ = std::make_shared<core::CThreadFlag>();
  core::SetStopRequestSource(stop_);
  {
    // Only the section header is written, before LoadSettings, so settings load from a file that
    // has no keys of its own.
    std::ofstream f(dir_ + "config.ini", std::ios::binary | std::ios::trunc);
    f << "[Tarnel Config]\r\n";
  }
  settings::LoadSettings();
  diag::LogInit();
}

void LinuxProgrammer::TearDown() {
  // Cleared first, so no hook runs while the base TearDown resets process state and closes the
  // session.
  SetHook(nullptr);
  LinuxBench::TearDown();
  // Settings are saved after the base TearDown, while dir_ is still the program directory; the
  // directory is reset last.
  settings::SaveSettings();
  diag::LogClose();
  scopedBox_.reset();
  platform::SetProgramDirectory("");
}

void LinuxProgrammer::StartWithHook() {
  Start();
  ASSERT_TRUE(backend_.tree);
  // Replaces the tree that Start installed with a filter over that same tree, keeping the hot-plug
  // source. The hook may be set before or after this call.
  usb::SetBackend(std::make_shared<HookTree>(backend_.tree, hookMutex_, hook_), backend_.hotplug);
}

void LinuxProgrammer::SetHook(WireHook hook) {
  std::lock_guard<std::mutex> lock(*hookMutex_);
  *hook_ = std::move(hook);
}

flows::CDevFlow* LinuxProgrammer::OpenProgrammer(uint32_t kind, uint32_t index) {
  // The storage kind is set before the programmer is created from it.
  core::SetStorageKind(static_cast<core::StorageKind>(kind));
  flows::CDevFlow* p = flows::DEV_CreateProgrammer();
  // Returns null when no programmer can be created, or when the device cannot be opened by its
  // catalogue index.
  if (p == nullptr) return nullptr;
  p->PrepareResetFlags();
  p->m_dwAccessFlags = 0x40;
  if (!p->DEV_OpenDeviceByICIni(index)) return nullptr;
  p->MP_GetDeviceInfo();
  return p;
}

std::string LinuxProgrammer::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = dir_ + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // The file is written raw and truncated, and its full path under dir_ is returned.
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace usb_linux_test
