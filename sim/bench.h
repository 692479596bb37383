// The virtual bench: emulated chips on ports of hubs under a USB 3 and a
// USB 2 root hub, seen as a Windows-style device tree, answering control
// transfers as the real chips do.
//
// Usage in a test (the USB seam's side lives in src/usb/sim/sim_backend.h):
//
//   platform::ScopedClock clock(std::make_shared<platform::VirtualClock>());
//   auto bench = std::make_shared<sim::Bench>();
//   sim::DeviceConfig dev;                 // QM840, SPI flash, audio, port 3
//   dev.model = "QM840";
//   dev.storage = sim::StorageKind::Flash;
//   int index = bench->AddDevice(dev);     // plugged in at once
//
//   auto backend = usb::sim::MakeBackend(bench);   // DeviceTree + HotplugSource
//   usb::SetBackend(backend.tree, backend.hotplug);
//   // ... usb::CurrentDeviceTree()->ClassMembers("Media", nodes), OpenInterface,
//   // NodeOfInterface, GetParent, OpenUsbDevice(parent)->ControlTransfer(...)
//
//   bench->GetChip(index).Flash()->Bytes();   // inspect storage
//   bench->GetChip(index).ReadRegister(0xFE21);
//   bench->Unplug(index); bench->Plug(index); // raise removal / arrival
//
// Every wait of the bench runs on platform::CurrentClock(): a reset device
// leaves the bus at once and re-appears ResetTiming::reappearMs later (a
// virtual clock gets there when a thread sleeps or a test calls Advance).
// A line socket's units come and go on the same clock (DeviceConfig::line),
// raising the same arrival and removal events as Plug and Unplug.
//
// Threads: all members may be called from any thread; hot-plug handlers are
// called without the bench's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/descriptors.h"
#include "sim/transfer.h"

namespace sim {

class Replay;

enum class FunctionKind { Audio, Video };

// Timing of resets and of every transfer.
struct ResetTiming {
  uint32_t reappearMs = 1500;  // off the bus after a reset
  uint32_t notReadyMs = 200;   // after re-appearing, transfers answer "not ready" this long
  uint32_t transferUs = 125;   // cost of every control transfer
};

// Faults of the device as a whole (the chip's own are in ChipFaults).
struct DeviceFaults {
  uint32_t failTransfer = 0;               // the N-th transfer (1-based) fails ...
  Outcome failOutcome = Outcome::Stall;    // ... this way (DeviceGone also takes the device off the bus)
  uint32_t removeAfter = 0;                // the device leaves the bus after N transfers
  // The process running the bench (the tool) is killed with SIGKILL right
  // after the device answered its N-th transfer. Only with write-through:
  // otherwise the kill would take the job's changes of the storage with it.
  uint32_t killAfter = 0;
  int killSignal = 9;                      // the signal of killAfter (KillSignal: KILL, HUP, TERM, INT)
  int getLenAnswer = -1;                   // GET_LEN answers this instead of the data-control size
};

// The faults one unit of a line has: the fault keys of a device section.
struct UnitFaults {
  DeviceFaults device;                     // killAfter stays 0: a line socket has none
  ChipFaults chip;
  uint8_t signatureResult = 2;             // as ChipSetup::signatureResult
};

// A device that is a socket on a production line: `units` units pass through
// it one after another, each a fresh chip of the device's model with blank
// storage. A unit is taken out `unplugAfterMs` after the host last worked on
// it: its arrival or re-appearance, a transfer that changed its storage or
// asked for a reset, and any transfer of the run (bench) that changed it or
// to a unit no run has changed yet; the next arrives `unitGapMs` later.
struct LineSetup {
  uint32_t units = 0;                      // 0: no line, the device is plugged once
  uint32_t unplugAfterMs = 1000;
  uint32_t unitGapMs = 500;
  std::map<uint32_t, UnitFaults> unitFaults;  // by unit number (from 1): replace the device's faults
};

struct DeviceConfig {
  std::string model = "QM840";
  std::optional<uint16_t> chipId;          // overrides the model's identification registers
  StorageKind storage = StorageKind::Flash;
  FunctionKind function = FunctionKind::Audio;
  std::string setupClass;                  // "" = "Media" (audio) or "Image" (video); "Camera" possible
  uint16_t vid = 0x1234, pid = 0x5678, rev = 0x0100;

  // Place on the bus.
  bool usb2 = false;                       // on the USB 2 root hub instead of the USB 3 one
  uint32_t hubPort = 0;                    // 0: on the root hub; else behind a hub on this root-hub port
  uint32_t port = 3;                       // port on its hub
  uint32_t companionPort = 0;              // the port's companion on the same root hub (0: none)
  bool reappearOnCompanion = false;        // family 0x1010: come back on the companion port after a reset
  uint8_t interfaceNumber = 0;             // the function's control interface (MI_nn)

  // Node properties.
  std::string friendlyName;                // the function's friendly name; "" = the product text
  bool hasFriendlyName = true;             // false: the function node has no friendly name
  uint32_t problem = 0;                    // non-zero: the function node carries DN_HAS_PROBLEM
  std::string manufacturer = "Tarnel Bench";
  std::string product;                     // "" = model name + " Audio" / " Camera"
  std::string serial;

  // Command paths.
  bool extUnit = true;                     // the command extension unit
  bool vendor = true;                      // vendor requests
  bool legacy = false;                     // the legacy probe and reset
  bool secondUnit = false;                 // video: the second extension unit
  uint16_t maxDataControlSize = 64;        // 8 or 64

  // A real device's configuration descriptor (Descriptors=<file>): the
  // device presents it, a function node for each of its audio and video
  // control interfaces, and the chip answers on the command unit it
  // declares; function, interfaceNumber, extUnit and secondUnit are then
  // taken from it.
  std::shared_ptr<const PresentedConfiguration> descriptors;

  ChipSetup chip;                          // storage sizes, timing, registers, chip faults (model/storage set from above)
  ResetTiming timing;
  DeviceFaults faults;
  LineSetup line;
  std::shared_ptr<Replay> replay;          // answers from a capture instead of the chip (sim/replay.h)
};

struct BenchOptions {
  uint16_t makerVid = 0xFFFF;  // the audio command unit's extension code
  std::string stateDir;        // storages persist here ("" = nothing persists)
  // Each storage file is kept open and updated in place after every
  // transfer that changed the cells, instead of being written when the
  // bench saves: a tool killed mid-job leaves the chip as a real one.
  bool writeThrough = false;
  // On saving, each device also leaves "Device<N>.stats" in the state folder:
  // the transfers it answered and the time it needed, so a script can learn
  // what a job cost the device.
  bool writeStats = false;
  // On saving, each device also leaves "Device<N>.trace": one line per
  // transfer it answered (setup packet, outcome, first bytes sent).
  bool writeTrace = false;
  // Each trace line also ends in the host's CLOCK_MONOTONIC time of the
  // transfer ("t=<ns>"): one time base for every process of the machine, so
  // a test can set one process's transfers against another's.
  bool traceTimes = false;
};

// The descriptors a device presents, as the bench builds them from its
// configuration (the umockdev bench of the Linux tests writes the same).
DescriptorSetup DescriptorSetupOf(const DeviceConfig& config, uint16_t makerVid);

// Device interface classes of the tree (mirrors of the USB seam's).
enum class IfaceKind { UsbDevice, VideoKind, KsAudio, KsVideo, UsbHub };

const char* IfaceGuid(IfaceKind kind);

// One node of the virtual device tree.
struct NodeInfo {
  uint32_t devInst = 0;
  uint32_t parent = 0;                     // 0 above the root
  std::string instanceId;
  std::string className;                   // "Media", "Image", "Camera", "USB"
  std::string deviceDesc;
  std::optional<std::string> friendlyName;
  std::string locationPath;                // "" when the node has none
  std::string pdoName;
  uint32_t address = 0;                    // port on the parent hub
  uint32_t problem = 0;
  std::vector<IfaceKind> interfaces;
  int device = -1;                         // bench device index, -1 for hubs and controllers
  uint32_t generation = 0;                 // the device's enumeration count
  bool usbDevice = false;                  // the composite device node: target of transfers
  bool rootHub = false;
};

// The name of a node's device interface as the hot-plug events carry it.
std::string InterfacePath(const NodeInfo& node, IfaceKind kind);

struct BenchEvent {
  bool arrival = true;
  IfaceKind kind = IfaceKind::KsAudio;
  std::string name;
};

class Bench {
 public:
  using Handler = std::function<void(const BenchEvent&)>;

  Bench();
  explicit Bench(BenchOptions options);
  // Writes the storages back when a state folder is set.
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const BenchOptions& Options() const;

  // Adds and plugs in a device; throws std::invalid_argument for an unknown
  // model and for a line socket that answers from a capture or kills the
  // tool. With a state folder, its storage is loaded from there; with
  // write-through the file is opened at once (std::runtime_error naming the
  // file when it cannot be). A line socket takes up the line where the
  // state folder's `Device<N>.line` left it, moved on by the time that
  // passed since on the host (none on a virtual clock).
  int AddDevice(const DeviceConfig& config);
  size_t DeviceCount() const;
  // A copy of the device's configuration; for a line socket the current
  // unit's (its faults included), which a line timer may replace at any time.
  DeviceConfig Config(int index) const;
  // The chip of a device (of a line socket: the current unit's, replaced by
  // each arrival), for inspection and set-up in tests. Not locked: use it
  // while no transfer runs and no unit comes or goes.
  Chip& GetChip(int index);

  void Plug(int index);
  void Unplug(int index);
  bool IsPresent(int index) const;
  // Times the device has been enumerated (1 after AddDevice).
  uint32_t Generation(int index) const;
  uint32_t TransferCount(int index) const;
  // The current PDO name of the device's function node ("" when absent).
  std::string PdoName(int index) const;

  // A line socket's units: arrived so far (the one in the socket
  // included), taken out so far, and the unit in the socket (0: empty).
  uint32_t UnitsArrived(int index) const;
  uint32_t UnitsDone(int index) const;
  uint32_t UnitInSocket(int index) const;

  // Time the devices themselves needed (transfers and chip operations), in
  // microseconds since the bench was built.
  uint64_t DeviceTimeUs() const;

  // Writes every storage to the state folder (atomically; with
  // write-through the open files are flushed instead), and the statistics
  // and traces the options ask for; errors name the file, also one that a
  // write-through met earlier.
  bool Save(std::string* error = nullptr);
  // Stops every timer and saves as Save does, once: the destructor saves
  // only a bench that was not closed.
  bool Close(std::string* error = nullptr);

  // ---- for the USB seam adapter ----
  std::vector<NodeInfo> Nodes() const;  // present nodes, enumeration order
  std::optional<NodeInfo> Node(uint32_t devInst) const;
  // One control transfer to the device node's device as enumerated in
  // `generation`; a device gone or re-enumerated since answers DeviceGone.
  Answer Transfer(int device, uint32_t generation, const Setup& setup, uint8_t* buffer, uint32_t timeoutMs);
  // Companion of `port` on a root hub: 0 success, else a Win32 error.
  uint32_t CompanionPort(uint32_t hubDevInst, uint32_t port, uint32_t& companion) const;

  int Subscribe(Handler handler);
  void Unsubscribe(int token);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace sim
