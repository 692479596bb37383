// The bench's inside, shared by the files that make it up: the devices it
// holds and the state behind a Bench (tree, devices, line sockets,
// persistence). Only sim/bench*.cpp include it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/descriptors.h"
#include "sim/ext_unit.h"
#include "sim/line.h"
#include "sim/storage_file.h"
#include "wire/device_names.h"

namespace sim {

// A line socket: the device as configured (each unit's configuration
// derives from it), where the line stands, and the timer of the countdown
// or the gap it stands in.
struct SocketLine {
  DeviceConfig socket;
  LinePosition position;
  bool changedHere = false;  // this bench (this run of the tool) changed the unit
  std::optional<platform::Clock::TimerId> timer;
};

struct Device {
  DeviceConfig config;
  std::unique_ptr<Chip> chip;
  std::unique_ptr<ExtUnit> ext;
  DescriptorSetup desc;
  bool present = false;
  uint32_t generation = 0;
  uint32_t port = 0;  // current port: the configured one or its companion
  uint32_t deviceNode = 0, functionNode = 0;  // functionNode: the command unit's function
  std::vector<uint32_t> otherFunctionNodes;   // a presented configuration's other control interfaces
  uint32_t transfers = 0;
  uint64_t notReadyUntilMs = 0;
  uint64_t sleepDebtUs = 0;
  uint64_t deviceTimeUs = 0;      // this device's share of the bench's device time
  uint32_t resets = 0;            // reset commands carried out
  uint32_t unitTransfers = 0;     // since the unit arrived: what the fault keys count
  std::vector<std::string> trace; // with BenchOptions::writeTrace
  std::unique_ptr<StorageFile> file;  // with BenchOptions::writeThrough
  std::optional<platform::Clock::TimerId> reappear;
  std::optional<SocketLine> line;  // a line socket only
};

struct Bench::Impl {
  mutable std::mutex mutex;
  BenchOptions options;
  std::vector<std::unique_ptr<Device>> devices;
  std::map<uint32_t, NodeInfo> nodes;  // present nodes by number
  uint32_t nextDevInst = 1;
  uint32_t nextPdo = 1;
  uint32_t usb3Root = 0, usb2Root = 0;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> hubs;  // (root hub, port) -> hub node
  std::map<int, Handler> handlers;
  int nextToken = 1;
  uint64_t deviceTimeUs = 0;
  // The first failed write outside a save (write-through, a unit taken
  // out, the line's position), reported by Save.
  std::string writeError;
  bool closed = false;            // closed or being destroyed: timers do nothing
  std::weak_ptr<Impl> self;

  uint32_t AddNode(NodeInfo node) {
    node.devInst = nextDevInst++;
    uint32_t id = node.devInst;
    nodes[id] = std::move(node);
    return id;
  }
  std::string NewPdo() { return usb::PdoName(nextPdo++); }

  void BuildRoots();
  uint32_t ParentHub(const DeviceConfig& c);
  void Attach(int index, std::vector<BenchEvent>& events);
  void Detach(Device& d, std::vector<BenchEvent>& events);
  void Reappear(int index, uint32_t generation, uint8_t opcode, std::vector<BenchEvent>& events);
  Answer Dispatch(Device& d, const Setup& setup, uint8_t* buffer);
  void BuildChip(Device& d);
  void LoadStorage(int index, Device& d, bool blank);
  bool TakeChanges(Device& d);
  void NoteWriteError(const std::string& error);
  // ---- line sockets ----
  void StartLineTimer(int index, uint32_t ms);
  void RestartCountdown(int index);
  void TakeOut(int index, std::vector<BenchEvent>& events);
  void UnitArrives(int index, std::vector<BenchEvent>& events);
  void WriteLine(int index);
  std::string StatePath(int index) const;
  void Notify(const std::vector<BenchEvent>& events);
};

// Unit k of a line: the socket's configuration with the unit's own faults
// in place of the socket's, when it has any.
DeviceConfig UnitConfig(const DeviceConfig& socket, uint32_t unit);

// Plugging and unplugging, for the bench's users and for the arrivals and
// removals of a replay device's capture.
void PlugDevice(Bench::Impl& impl, int index);
void UnplugDevice(Bench::Impl& impl, int index);

}  // namespace sim
