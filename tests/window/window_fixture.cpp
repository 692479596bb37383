/*
 * Builds the harness each window test runs on. One offscreen QApplication per process is owned by
 * a gtest global environment, so it is destroyed after the last test and before static objects go.
 * Each test gets its own directory, which is both the working directory and the program directory,
 * plus a virtual clock and a simulated bench. Install puts the bench's device tree behind
 * GateTree, so every device opened through it sends its control transfers through the fixture's
 * one TransferGate. Tests call Add, then Install, then Open; they use WaitUntil, Pump and JobCount
 * to observe the window.
 */
#include "window_fixture.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "window/password_dialog.h"
#include "core/globals.h"
#include "core/report.h"
#include "core/status.h"
#include "core/thread_flag.h"
#include "device/enumeration.h"
#include "device/session.h"
#include "diag/log.h"
#include "driver/proxy_driver.h"
#include "flows/programmer.h"
#include "flows/selection_view.h"
#include "image/rfw_builder.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "protocol/proxy_connection.h"
#include "settings/app_settings.h"
#include "settings/ic_catalogue.h"
#include "sim/models.h"
#include "support/process_reset.h"
#include "usb/sim/sim_backend.h"

namespace window_test {

namespace {

// The test process's one Qt application, built when the first test needs it
// and destroyed before the process's static objects go; CI has no display.
int g_argc = 1;
// Writable storage because argv entries are char*; QApplication keeps referring to argc and argv
// for its whole life, so both live at namespace scope rather than inside EnsureApplication.
char g_name[] = "test_window";
char* g_argv[] = {g_name, nullptr};

// gtest calls TearDown after all tests, so the application is released while Qt can still clean
// up, before static destruction.
class QtApplicationEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { app.reset(); }
  std::unique_ptr<QApplication> app;
};

// Registered during static initialisation. gtest owns the environment; the pointer is kept only to
// reach its app member.
QtApplicationEnvironment* const g_qt =
    static_cast<QtApplicationEnvironment*>(::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment));

// Builds the application on the first call only; later calls, from every SetUp, see the existing
// instance and return.
void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  // The last argument 0 keeps a QT_QPA_PLATFORM already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  g_qt->app = std::make_unique<QApplication>(g_argc, g_argv);
}

// Wraps one bench device. Before forwarding a control transfer, it parks the calling thread on the
// gate when the gate says so.
class GateDevice final : public usb::UsbDevice {
 public:
  GateDevice(std::shared_ptr<usb::UsbDevice> inner, std::shared_ptr<TransferGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  usb::TransferResult ControlTransfer(const usb::SetupPacket& setup, uint8_t* buffer, uint32_t timeoutMs) override {
    {
      std::unique_lock<std::mutex> lock(gate_->mutex);
      // Holds when armed and not yet open, and when each set predicate accepts. With when and at
      // both null, the first transfer after arming holds. Once open is true, no transfer holds
      // again. when and at run with the gate mutex held, so they must not lock it themselves.
      if (gate_->armed && !gate_->open && (!gate_->when || gate_->when()) && (!gate_->at || gate_->at(setup))) {
        // holding is set and announced under the mutex, so a test polling it sees the worker
        // parked. It is not cleared here.
        gate_->holding = true;
        gate_->cv.notify_all();
        // wait releases the mutex, which lets the test take it to set open. The predicate keeps a
        // spurious wakeup from letting the transfer through.
        gate_->cv.wait(lock, [this] { return gate_->open; });
      }
    }
    // Forwarded after the lock's scope ends, so a slow transfer does not block the test's access
    // to the gate.
    return inner_->ControlTransfer(setup, buffer, timeoutMs);
  }

 private:
  std::shared_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<TransferGate> gate_;
};

// Forwards every call to the wrapped tree unchanged, except OpenUsbDevice.
class GateTree final : public usb::DeviceTree {
 public:
  GateTree(std::shared_ptr<usb::DeviceTree> inner, std::shared_ptr<TransferGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  uint32_t ClassMembers(const std::string& c, std::vector<usb::DevInst>& out) override { return inner_->ClassMembers(c, out); }
  uint32_t InterfaceMembers(usb::InterfaceClass c, std::vector<usb::DevInst>& out) override {
    return inner_->InterfaceMembers(c, out);
  }
  uint32_t GetStatus(usb::DevInst n, uint32_t& s, uint32_t& p) override { return inner_->GetStatus(n, s, p); }
  uint32_t GetInstanceId(usb::DevInst n, std::string& out) override { return inner_->GetInstanceId(n, out); }
  uint32_t LocateNode(const std::string& id, usb::DevInst& out) override { return inner_->LocateNode(id, out); }
  uint32_t GetParent(usb::DevInst n, usb::DevInst& out) override { return inner_->GetParent(n, out); }
  uint32_t GetProperty(usb::DevInst n, usb::Property p, std::string& out) override { return inner_->GetProperty(n, p, out); }
  uint32_t GetAddress(usb::DevInst n, uint32_t& out) override { return inner_->GetAddress(n, out); }
  uint32_t OpenInterface(usb::DevInst n, usb::InterfaceClass c, usb::InterfaceHandle& out, std::string* path) override {
    return inner_->OpenInterface(n, c, out, path);
  }
  void CloseInterface(usb::InterfaceHandle h) override { inner_->CloseInterface(h); }
  uint32_t NodeOfInterface(usb::InterfaceHandle h, usb::DevInst& out) override { return inner_->NodeOfInterface(h, out); }
  std::shared_ptr<usb::UsbDevice> OpenUsbDevice(usb::DevInst node) override {
    std::shared_ptr<usb::UsbDevice> inner = inner_->OpenUsbDevice(node);
    // A failed open stays null, so callers still see the failure instead of a wrapper around
    // nothing.
    if (!inner) return nullptr;
    // Every wrapper shares the fixture's gate, so one arming holds whichever device transfers
    // first.
    return std::make_shared<GateDevice>(std::move(inner), gate_);
  }
  uint32_t GetCompanionPort(usb::DevInst hub, uint32_t port, uint32_t& companion) override {
    return inner_->GetCompanionPort(hub, port, companion);
  }
  uint32_t GetPortPath(usb::DevInst n, std::string& out) override { return inner_->GetPortPath(n, out); }

 private:
  std::shared_ptr<usb::DeviceTree> inner_;
  std::shared_ptr<TransferGate> gate_;
};

}  // namespace

// The timer runs on the creating thread and fires only while that thread handles events. A modal
// exec's nested loop counts, so dialogs opened inside ClickStart are answered before it returns.
ModalResponder::ModalResponder() {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr) return;
    // Every modal widget seen is recorded. One that stays open, such as a message box without
    // buttons, is recorded again on each 5 ms tick.
    captions.push_back(w->windowTitle().toStdString());
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      messages.push_back(box->text().toStdString());
      QList<QAbstractButton*> buttons = box->buttons();
      if (!buttons.isEmpty()) buttons.front()->click();
      return;
    }
    // Tried before the generic QDialog case, so the password dialog gets the scripted text instead
    // of a plain accept.
    if (auto* dlg = dynamic_cast<app::CPasswordDlg*>(w)) {
      // Read before the text is set, so it reflects how the dialog itself configured the field.
      passwordMasked = dlg->Edit()->echoMode() == QLineEdit::Password;
      dlg->Edit()->setText(QString::fromStdString(password));
      if (acceptPassword)
        dlg->accept();
      else
        dlg->reject();
      return;
    }
    // Any other dialog is accepted. A modal widget that is not a dialog is only recorded.
    if (auto* dlg = qobject_cast<QDialog*>(w)) dlg->accept();
  });
  timer_.start(5);
}

ModalResponder::~ModalResponder() { timer_.stop(); }

// Gives each test a fresh directory under the starting directory. Example: suite
// Checks/WindowAutoRun and test X/0 give "window_Checks_WindowAutoRun_X_0/", because parameterised
// names contain '/'.
void WindowBench::SetUp() {
  EnsureApplication();
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char cwd[4096];
  std::string base = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& ch : name)
    if (ch == '/') ch = '_';
  dir_ = base + "/window_" + name + "/";
  // Removing and recreating the directory keeps files from an earlier run out of this one.
  std::string cmd = "rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Relative paths such as "burn_result.txt" now land in dir_. TearDown's chdir("..") relies on
  // dir_ being exactly one level below base.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  platform::SetProgramDirectory(dir_);

  clock_ = std::make_shared<platform::VirtualClock>();
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  bench_ = std::make_shared<sim::Bench>();
  test_support::ResetProcessState();
  // Starts each test from a config.ini holding only the section line.
  Settings("");
  diag::LogInit();
}

// The window goes first, while the bench and clock it uses still exist. chdir comes last. A test
// may call TearDown and then SetUp again, so this must leave the process where SetUp expects it.
void WindowBench::TearDown() {
  dlg_.reset();
  test_support::ResetProcessState();
  settings::SaveSettings();
  diag::LogClose();
  bench_.reset();
  scopedClock_.reset();
  platform::SetProgramDirectory("");
  ASSERT_EQ(chdir(".."), 0);
}

// Returns the bench's index for the device; tests pass it to Unplug, Plug and GetChip.
int WindowBench::Add(const std::string& model, sim::StorageKind storage, uint32_t port) {
  sim::DeviceConfig c;
  c.model = model;
  c.storage = storage;
  c.port = port;
  return bench_->AddDevice(c);
}

void WindowBench::Install() {
  usb::sim::Backend backend = usb::sim::MakeBackend(bench_);
  // Only the tree is wrapped; hotplug notifications go to the backend unwrapped.
  usb::SetBackend(std::make_shared<GateTree>(backend.tree, gate_), backend.hotplug);
  protocol::Proxy().Open(std::make_shared<driver::ProxyDriver>(driver::Layout::k64), 1);
  protocol::Proxy().SetCommandMutex(platform::NamedMutex::CreateOrOpen(protocol::kCommandMutexName));
  // The programmer exists from start-up on, as the window finds it.
  core::SetStorageKind(core::StorageKind::FLASH);
  flows::DEV_CreateProgrammer();
}

// Replaces the whole file rather than adding to it. Settings("OTP Password=Secret7\r\n") writes
// "[Tarnel Config]\r\nOTP Password=Secret7\r\n" and reloads. Any settings already loaded are saved
// first.
void WindowBench::Settings(const std::string& lines) {
  if (settings::SettingsLoaded()) settings::SaveSettings();
  WriteText("config.ini", "[Tarnel Config]\r\n" + lines);
  settings::LoadSettings();
}

// Truncates, so a second write of the same name replaces the first.
void WindowBench::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream f(dir_ + name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WindowBench::WriteText(const std::string& name, const std::string& text) {
  std::ofstream f(dir_ + name, std::ios::binary | std::ios::trunc);
  f << text;
}

// The window's firmware path shows dir_ + "fw.rfw" when this file is present.
std::vector<uint8_t> WindowBench::FlashImage(const std::string& model) {
  std::vector<uint8_t> img = ModelFlashImage(model);
  WriteFile("fw.rfw", img);
  return img;
}

// The model must be known to sim::FindChipModel; its result is dereferenced unchecked. Storage
// code 0x30 is the one StorageKindOfImage maps to 0 in the ImageStorageKind test.
std::vector<uint8_t> WindowBench::ModelFlashImage(const std::string& model) {
  const sim::ChipModel* m = sim::FindChipModel(model);
  image::RfwDescription d;
  d.storageCode = 0x30;
  d.icType = m->chipInfo;
  d.configAddress = m->configAddress;
  d.tagAddress = m->tagAddress;
  std::vector<uint8_t> img;
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
  EXPECT_TRUE(image::BuildRfwImage(d, img));
  return img;
}

// Replaces any window from an earlier Open. OnInitDialog runs before show, as the window's
// opening.
app::CMiravel_AllInOne_MoxproxyDlg& WindowBench::Open() {
  dlg_ = std::make_unique<app::CMiravel_AllInOne_MoxproxyDlg>();
  dlg_->OnInitDialog();
  dlg_->show();
  return *dlg_;
}

// Runs boundMs/5 rounds; the default 20000 gives 4000. Each round handles events for up to 5 ms
// and sleeps 1 ms if cond still fails. cond may run twice per round, and once more after the loop,
// so a cond with side effects, such as advancing the clock, repeats them that often.
bool WindowBench::WaitUntil(const std::function<bool()>& cond, int boundMs) {
  // The bound only keeps a broken run from hanging; nothing is timed.
  for (int i = 0; i < boundMs / 5; ++i) {
    if (cond()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!cond()) usleep(1000);
  }
  return cond();
}

// A fixed number of rounds with no condition, each handling events for up to 5 ms and then
// sleeping 2 ms.
void WindowBench::Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    usleep(2000);
  }
}

// A disabled button fails the test without clicking. click() runs the slot at once, so any modal
// dialog it opens is answered by a ModalResponder before this returns.
void WindowBench::ClickStart() {
  auto* start = static_cast<QPushButton*>(dlg_->Control(app::IDC_START));
  ASSERT_TRUE(start->isEnabled());
  start->click();
}

// A negative wParam matches any. JobCount(UM_JOB_REFRESH_DEVICES, 0) counts only refreshes posted
// with 0; JobCount(UM_JOB_DOWNLOAD) counts every download.
size_t WindowBench::JobCount(uint32_t message, int wParam) {
  size_t n = 0;
  for (const auto& j : dlg_->postedJobs())
    if (j.first == message && (wParam < 0 || j.second == static_cast<uintptr_t>(wParam))) ++n;
  return n;
}

// Reads the log as 16-bit little-endian units and keeps each unit whose high byte is zero.
// "A\0B\0" gives "AB"; a trailing odd byte and wider characters are dropped.
std::string WindowBench::ReadLog() {
  std::ifstream f(diag::LogPath(), std::ios::binary);
  std::ostringstream all;
  all << f.rdbuf();
  std::string raw = all.str(), text;
  for (size_t i = 0; i + 1 < raw.size(); i += 2)
    if (raw[i + 1] == 0) text += raw[i];
  return text;
}

}  // namespace window_test
