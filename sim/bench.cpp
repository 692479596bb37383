#include "sim/bench.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/win32_error.h"
#include "sim/descriptors.h"
#include "sim/ext_unit.h"
#include "sim/line.h"
#include "sim/persist.h"
#include "sim/storage_file.h"
#include "sim/replay.h"
#include "sim/vendor_requests.h"

namespace sim {

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The instance-ID suffix Windows derives from the parent's ID.
uint32_t IdHash(const std::string& text) {
  uint32_t h = 2166136261u;
  for (char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* StorageFileSuffix(StorageKind kind) {
  switch (kind) {
    case StorageKind::Flash: return ".flash.bin";
    case StorageKind::Eeprom8:
    case StorageKind::Eeprom16: return ".eeprom.bin";
    case StorageKind::Otp: return ".otp.bin";
  }
  return ".bin";
}

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Done: return "done";
    case Outcome::Stall: return "stall";
    case Outcome::Timeout: return "timeout";
    case Outcome::DeviceGone: return "gone";
    case Outcome::NotReady: return "notready";
  }
  return "?";
}

// "n type request value index length outcome [bytes sent] [t=ns]": the setup
// packet in hex, for a transfer to the device its first eight data bytes,
// which for a command block name the command, and with traceTimes the host
// time of the transfer. The prefix keeps the stamp apart from data bytes,
// which only some lines carry.
std::string TraceLine(uint32_t n, const Setup& setup, const uint8_t* buffer, Outcome outcome, bool withTime) {
  std::string line = Format("%u %02X %02X %04X %04X %u %s", n, setup.bmRequestType, setup.bRequest, setup.wValue,
                            setup.wIndex, setup.wLength, OutcomeName(outcome));
  if (!setup.IsIn() && buffer && setup.wLength) {
    line += ' ';
    for (uint32_t i = 0; i < std::min<uint32_t>(setup.wLength, 8); ++i) line += Format("%02X", buffer[i]);
  }
  if (withTime) line += Format(" t=%llu", static_cast<unsigned long long>(HostMonotonicNs()));
  return line;
}

}  // namespace

const char* IfaceGuid(IfaceKind kind) {
  switch (kind) {
    case IfaceKind::UsbDevice: return "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    case IfaceKind::VideoKind: return "{24e552d7-6523-47f7-a647-d3465bf1f5ca}";
    case IfaceKind::KsAudio: return "{6994ad04-93ef-11d0-a3cc-00a0c9223196}";
    case IfaceKind::KsVideo: return "{6994ad05-93ef-11d0-a3cc-00a0c9223196}";
    case IfaceKind::UsbHub: return "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
  }
  return "{}";
}

std::string InterfacePath(const NodeInfo& node, IfaceKind kind) {
  std::string id = node.instanceId;
  for (char& c : id) {
    if (c == '\\') c = '#';
  }
  std::string path = "\\\\?\\" + Lower(id) + "#" + IfaceGuid(kind);
  if (kind == IfaceKind::KsAudio || kind == IfaceKind::KsVideo) path += "\\global";
  return path;
}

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

namespace {

// Unit k of a line: the socket's configuration with the unit's own faults
// in place of the socket's, when it has any.
DeviceConfig UnitConfig(const DeviceConfig& socket, uint32_t unit) {
  DeviceConfig c = socket;
  auto it = socket.line.unitFaults.find(unit);
  if (it != socket.line.unitFaults.end()) {
    c.faults = it->second.device;
    c.chip.faults = it->second.chip;
    c.chip.signatureResult = it->second.signatureResult;
  }
  return c;
}

// Time passes between runs of the tool only on a real clock: a virtual
// clock starts anew in every process.
bool ClockIsVirtual() { return dynamic_cast<platform::VirtualClock*>(&platform::CurrentClock()) != nullptr; }

}  // namespace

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
  std::string NewPdo() { return Format("\\Device\\USBPDO-%u", nextPdo++); }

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

void Bench::Impl::BuildRoots() {
  NodeInfo hc3;
  hc3.instanceId = "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0";
  hc3.className = "USB";
  hc3.deviceDesc = "USB xHCI Compliant Host Controller";
  hc3.locationPath = "PCIROOT(0)#PCI(1400)";
  uint32_t hc3Node = AddNode(hc3);

  NodeInfo root3;
  root3.parent = hc3Node;
  root3.instanceId = "USB\\ROOT_HUB30\\4&2F0A1B3C&0&0";
  root3.className = "USB";
  root3.deviceDesc = "USB Root Hub (USB 3.0)";
  root3.locationPath = hc3.locationPath + "#USBROOT(0)";
  root3.pdoName = NewPdo();
  root3.interfaces = {IfaceKind::UsbHub};
  root3.rootHub = true;
  usb3Root = AddNode(root3);

  NodeInfo hc2;
  hc2.instanceId = "PCI\\VEN_8086&DEV_A36E&SUBSYS_00000000&REV_10\\3&11583659&0&D0";
  hc2.className = "USB";
  hc2.deviceDesc = "Standard Enhanced PCI to USB Host Controller";
  hc2.locationPath = "PCIROOT(0)#PCI(1A00)";
  uint32_t hc2Node = AddNode(hc2);

  NodeInfo root2;
  root2.parent = hc2Node;
  root2.instanceId = "USB\\ROOT_HUB20\\4&1D2E3F40&0&0";
  root2.className = "USB";
  root2.deviceDesc = "USB Root Hub";
  root2.locationPath = hc2.locationPath + "#USBROOT(0)";
  root2.pdoName = NewPdo();
  root2.interfaces = {IfaceKind::UsbHub};
  root2.rootHub = true;
  usb2Root = AddNode(root2);
}

uint32_t Bench::Impl::ParentHub(const DeviceConfig& c) {
  uint32_t root = c.usb2 ? usb2Root : usb3Root;
  if (c.hubPort == 0) return root;
  auto key = std::make_pair(root, c.hubPort);
  auto it = hubs.find(key);
  if (it != hubs.end()) return it->second;
  const NodeInfo& r = nodes.at(root);
  NodeInfo hub;
  hub.parent = root;
  hub.instanceId = Format("USB\\VID_05E3&PID_0610\\5&%08X&0&%u", IdHash(r.instanceId), c.hubPort);
  hub.className = "USB";
  hub.deviceDesc = "Generic USB Hub";
  hub.locationPath = r.locationPath + Format("#USB(%u)", c.hubPort);
  hub.pdoName = NewPdo();
  hub.address = c.hubPort;
  hub.interfaces = {IfaceKind::UsbHub};
  uint32_t id = AddNode(hub);
  hubs[key] = id;
  return id;
}

void Bench::Impl::Attach(int index, std::vector<BenchEvent>& events) {
  Device& d = *devices[static_cast<size_t>(index)];
  const DeviceConfig& c = d.config;
  const bool video = c.function == FunctionKind::Video;
  uint32_t parent = ParentHub(c);
  const NodeInfo& hub = nodes.at(parent);
  const int depth = c.hubPort == 0 ? 5 : 6;

  NodeInfo dev;
  dev.parent = parent;
  std::string idBase = Format("USB\\VID_%04X&PID_%04X", c.vid, c.pid);
  dev.instanceId = idBase + "\\" +
                   (c.serial.empty() ? Format("%d&%08X&0&%u", depth, IdHash(hub.instanceId), d.port) : c.serial);
  dev.className = "USB";
  dev.deviceDesc = "USB Composite Device";
  dev.locationPath = hub.locationPath + Format("#USB(%u)", d.port);
  dev.pdoName = NewPdo();
  dev.address = d.port;
  dev.interfaces = {IfaceKind::UsbDevice};
  dev.device = index;
  dev.generation = d.generation + 1;
  dev.usbDevice = true;
  d.deviceNode = AddNode(dev);

  // One function node per control interface: the configured function, or
  // every audio and video control interface of a presented configuration
  // (the command unit's among them).
  std::vector<PresentedConfiguration::ControlInterface> functions = {{c.interfaceNumber, video}};
  if (c.descriptors) functions = c.descriptors->controlInterfaces;
  d.otherFunctionNodes.clear();
  for (const auto& f : functions) {
    const bool command = !c.descriptors || (f.number == c.descriptors->commandInterface.number);
    NodeInfo fn;
    fn.parent = d.deviceNode;
    fn.instanceId = Format("USB\\VID_%04X&PID_%04X&MI_%02X\\%d&%08X&0&%04X", c.vid, c.pid, f.number, depth + 1,
                           IdHash(dev.instanceId), f.number);
    fn.className = f.video ? (!c.setupClass.empty() ? c.setupClass : "Image") : "Media";
    fn.deviceDesc = f.video ? "USB Video Device" : "USB Audio Device";
    if (c.hasFriendlyName) fn.friendlyName = c.friendlyName.empty() || !command ? d.desc.product : c.friendlyName;
    fn.locationPath = dev.locationPath + Format("#USBMI(%u)", f.number);
    fn.pdoName = NewPdo();
    fn.address = d.port;
    fn.problem = c.problem;
    fn.interfaces = f.video ? std::vector<IfaceKind>{IfaceKind::VideoKind, IfaceKind::KsVideo}
                            : std::vector<IfaceKind>{IfaceKind::KsAudio};
    fn.device = index;
    fn.generation = dev.generation;
    (command ? d.functionNode : d.otherFunctionNodes.emplace_back()) = AddNode(fn);
  }

  d.present = true;
  ++d.generation;
  std::vector<uint32_t> added = {d.deviceNode, d.functionNode};
  added.insert(added.end(), d.otherFunctionNodes.begin(), d.otherFunctionNodes.end());
  for (uint32_t node : added) {
    const NodeInfo& n = nodes.at(node);
    for (IfaceKind k : n.interfaces) events.push_back({true, k, InterfacePath(n, k)});
  }
}

void Bench::Impl::Detach(Device& d, std::vector<BenchEvent>& events) {
  if (!d.present) return;
  std::vector<uint32_t> removed = d.otherFunctionNodes;
  removed.push_back(d.functionNode);
  removed.push_back(d.deviceNode);
  for (uint32_t node : removed) {
    auto it = nodes.find(node);
    if (it == nodes.end()) continue;
    for (IfaceKind k : it->second.interfaces) events.push_back({false, k, InterfacePath(it->second, k)});
    nodes.erase(it);
  }
  d.present = false;
  d.deviceNode = d.functionNode = 0;
  d.otherFunctionNodes.clear();
}

void Bench::Impl::Reappear(int index, uint32_t generation, uint8_t opcode, std::vector<BenchEvent>& events) {
  Device& d = *devices[static_cast<size_t>(index)];
  d.reappear.reset();
  if (d.present || d.generation != generation) return;
  d.chip->Reboot(opcode == 7);
  d.ext->Reset();
  const DeviceConfig& c = d.config;
  uint16_t chip = d.chip->ChipId();
  bool family1010 = (chip & 0xF0F0) == 0x1010;
  if (c.reappearOnCompanion && c.companionPort && family1010) d.port = d.port == c.port ? c.companionPort : c.port;
  Attach(index, events);
  d.notReadyUntilMs = platform::CurrentClock().NowMs() + c.timing.notReadyMs;
  RestartCountdown(index);
}

void Bench::Impl::Notify(const std::vector<BenchEvent>& events) {
  if (events.empty()) return;
  std::vector<Handler> copy;
  {
    std::lock_guard<std::mutex> g(mutex);
    for (auto& [token, h] : handlers) copy.push_back(h);
  }
  for (const BenchEvent& e : events) {
    for (const Handler& h : copy) h(e);
  }
}

std::string Bench::Impl::StatePath(int index) const {
  const Device& d = *devices[static_cast<size_t>(index)];
  std::string base = options.stateDir + Format("/Device%d", index);
  if (d.line) base += Format(".unit%u", d.line->position.unit);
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

DescriptorSetup DescriptorSetupOf(const DeviceConfig& config, uint16_t makerVid) {
  const ChipModel* model = FindChipModel(config.model);
  DescriptorSetup d;
  d.video = config.function == FunctionKind::Video;
  d.vid = config.vid;
  d.pid = config.pid;
  d.rev = config.rev;
  d.makerVid = makerVid;
  d.interfaceNumber = config.interfaceNumber;
  d.commandUnit = config.extUnit;
  d.secondUnit = config.secondUnit;
  d.manufacturer = config.manufacturer;
  d.product = !config.product.empty() ? config.product
                                      : std::string(model ? model->name : "") + (d.video ? " Camera" : " Audio");
  d.serial = config.serial;
  d.presented = config.descriptors;
  return d;
}

// The chip of the device as configured, with its command unit and
// descriptors: one for a plugged device, a fresh one for each unit of a line.
void Bench::Impl::BuildChip(Device& d) {
  const DeviceConfig& config = d.config;
  const ChipModel* model = FindChipModel(config.model);
  ChipSetup setup = config.chip;
  setup.model = model;
  setup.storage = config.storage;
  if (config.chipId) setup.chipId = config.chipId;
  d.ext.reset();
  d.chip = std::make_unique<Chip>(setup);
  const bool video = config.function == FunctionKind::Video;
  ExtUnitOptions eo;
  eo.unitId = video ? kVideoCommandUnitId : kAudioCommandUnitId;
  eo.interfaceNumber = config.interfaceNumber;
  if (config.descriptors) {
    eo.unitId = config.descriptors->commandUnit;
    eo.interfaceNumber = config.descriptors->commandInterface.number;
  }
  eo.maxDataControlSize = config.maxDataControlSize;
  eo.getLenAnswer = config.faults.getLenAnswer;
  d.ext = std::make_unique<ExtUnit>(*d.chip, eo);
  d.desc = DescriptorSetupOf(config, options.makerVid);
  d.port = config.port;
  d.notReadyUntilMs = 0;
  d.unitTransfers = 0;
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

// ---- line sockets

void Bench::Impl::StartLineTimer(int index, uint32_t ms) {
  SocketLine& line = *devices[static_cast<size_t>(index)]->line;
  if (line.timer) platform::CurrentClock().Cancel(*line.timer);
  const bool arrival = !line.position.inSocket;
  std::weak_ptr<Impl> weak = self;
  line.timer = platform::CurrentClock().Schedule(ms, [weak, index, arrival] {
    auto impl = weak.lock();
    if (!impl) return;
    std::vector<BenchEvent> events;
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      if (impl->closed) return;
      impl->devices[static_cast<size_t>(index)]->line->timer.reset();
      arrival ? impl->UnitArrives(index, events) : impl->TakeOut(index, events);
    }
    impl->Notify(events);
  });
}

// The unit was changed (or arrived, or came back from a reset): it stays
// in the socket UnplugAfterMs from now.
void Bench::Impl::RestartCountdown(int index) {
  Device& d = *devices[static_cast<size_t>(index)];
  if (!d.line || !d.line->position.inSocket) return;
  d.line->position.sinceHostMs = HostMonotonicMs();
  StartLineTimer(index, d.config.line.unplugAfterMs);
}

// The operator takes the unit out: off the bus if it is on it, its storage
// written to its file at once, and the next unit on its way.
void Bench::Impl::TakeOut(int index, std::vector<BenchEvent>& events) {
  Device& d = *devices[static_cast<size_t>(index)];
  SocketLine& line = *d.line;
  if (!line.position.inSocket) return;
  if (d.reappear) platform::CurrentClock().Cancel(*d.reappear);
  d.reappear.reset();
  Detach(d, events);
  if (!options.stateDir.empty()) {
    std::string error;
    if (d.file) {
      TakeChanges(d);
      if (!d.file->Sync(&error)) NoteWriteError(error);
    } else if (!WriteFileAtomic(StatePath(index), d.chip->StorageBytes(), &error)) {
      NoteWriteError(error);
    }
  }
  d.file.reset();
  line.position.inSocket = false;
  line.position.sinceHostMs = HostMonotonicMs();
  if (line.position.unit < line.socket.line.units) StartLineTimer(index, line.socket.line.unitGapMs);
  WriteLine(index);
}

// The next unit arrives: a fresh chip with blank storage and its own
// faults, powered up, on the bus as a new enumeration.
void Bench::Impl::UnitArrives(int index, std::vector<BenchEvent>& events) {
  Device& d = *devices[static_cast<size_t>(index)];
  SocketLine& line = *d.line;
  if (line.position.inSocket || line.position.unit >= line.socket.line.units) return;
  ++line.position.unit;
  line.position.inSocket = true;
  line.position.changed = line.changedHere = false;
  d.config = UnitConfig(line.socket, line.position.unit);
  BuildChip(d);
  try {
    LoadStorage(index, d, true);
  } catch (const std::runtime_error& e) {
    NoteWriteError(e.what());
  }
  Attach(index, events);
  RestartCountdown(index);
  WriteLine(index);
}

void Bench::Impl::WriteLine(int index) {
  if (options.stateDir.empty()) return;
  std::string error;
  const std::string path = options.stateDir + Format("/Device%d.line", index);
  if (!WriteLineFile(path, devices[static_cast<size_t>(index)]->line->position, &error)) NoteWriteError(error);
}

Answer Bench::Impl::Dispatch(Device& d, const Setup& setup, uint8_t* buffer) {
  const uint8_t type = (setup.bmRequestType >> 5) & 0x03;
  if (type == 0) {  // standard requests
    switch (setup.bRequest) {
      case 0x06: {    // GET_DESCRIPTOR
        if (!setup.IsIn()) return Stalled();
        std::vector<uint8_t> desc;
        uint8_t kind = static_cast<uint8_t>(setup.wValue >> 8);
        if (kind == 1) desc = DeviceDescriptor(d.desc);
        else if (kind == 2) desc = ConfigurationDescriptor(d.desc);
        else if (kind == 3) desc = StringDescriptor(d.desc, static_cast<uint8_t>(setup.wValue & 0xFF));
        if (desc.empty()) return Stalled();
        uint32_t n = std::min<uint32_t>(setup.wLength, static_cast<uint32_t>(desc.size()));
        if (buffer) std::copy(desc.begin(), desc.begin() + n, buffer);
        return Answer{Outcome::Done, n, 0};
      }
      case 0x00:  // GET_STATUS
        if (buffer && setup.wLength >= 2) buffer[0] = buffer[1] = 0;
        return Answer{Outcome::Done, std::min<uint32_t>(setup.wLength, 2), 0};
      case 0x08:  // GET_CONFIGURATION
        if (buffer && setup.wLength >= 1) buffer[0] = 1;
        return Answer{Outcome::Done, std::min<uint32_t>(setup.wLength, 1), 0};
      case 0x01: case 0x03: case 0x09: case 0x0B:  // CLEAR/SET_FEATURE, SET_CONFIGURATION, SET_INTERFACE
        return Answer{Outcome::Done, 0, 0};
      default:
        return Stalled();
    }
  }
  if (type == 1) {
    if (!d.config.extUnit || !d.ext->Addresses(setup)) return Stalled();
    return d.ext->Transfer(setup, buffer);
  }
  if (type == 2) {
    VendorOptions opts{d.config.vendor, d.config.legacy};
    uint8_t status = d.ext->StatusCode();
    Answer a = VendorRequest(*d.chip, opts, setup, buffer, status);
    d.ext->SetStatusCode(status);
    return a;
  }
  return Stalled();
}

// Plugging and unplugging, for the bench's users and for the arrivals and
// removals of a replay device's capture.
void PlugDevice(Bench::Impl& impl, int index) {
  std::vector<BenchEvent> events;
  {
    std::lock_guard<std::mutex> g(impl.mutex);
    Device& d = *impl.devices.at(static_cast<size_t>(index));
    if (d.present) return;
    if (d.line && !d.line->position.inSocket) return;  // no unit to plug in
    if (d.reappear) platform::CurrentClock().Cancel(*d.reappear);
    d.reappear.reset();
    d.chip->Reboot(false);  // a plugged-in chip powers up
    d.ext->Reset();
    d.port = d.config.port;
    d.notReadyUntilMs = 0;
    impl.Attach(index, events);
    impl.RestartCountdown(index);
  }
  impl.Notify(events);
}

void UnplugDevice(Bench::Impl& impl, int index) {
  std::vector<BenchEvent> events;
  {
    std::lock_guard<std::mutex> g(impl.mutex);
    Device& d = *impl.devices.at(static_cast<size_t>(index));
    if (d.reappear) platform::CurrentClock().Cancel(*d.reappear);
    d.reappear.reset();
    impl.Detach(d, events);
  }
  impl.Notify(events);
}

// ------------------------------------------------------------------ Bench

Bench::Bench() : Bench(BenchOptions{}) {}

Bench::Bench(BenchOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->self = impl_;
  impl_->BuildRoots();
}

Bench::~Bench() { Close(); }

bool Bench::Close(std::string* error) {
  {
    // A timer already firing waits for the lock, then finds the bench closed.
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (impl_->closed) return true;
    impl_->closed = true;
    for (auto& d : impl_->devices) {
      if (d->reappear) platform::CurrentClock().Cancel(*d->reappear);
      if (d->line && d->line->timer) platform::CurrentClock().Cancel(*d->line->timer);
    }
  }
  return Save(error);
}

const BenchOptions& Bench::Options() const { return impl_->options; }

int Bench::AddDevice(const DeviceConfig& requested) {
  // A presented configuration names the function and the control interface
  // the chip answers on.
  DeviceConfig config = requested;
  if (config.descriptors) {
    config.function = config.descriptors->commandInterface.video ? FunctionKind::Video : FunctionKind::Audio;
    config.interfaceNumber = config.descriptors->commandInterface.number;
    config.extUnit = true;
    config.secondUnit = false;
  }
  if (!FindChipModel(config.model)) throw std::invalid_argument("unknown chip model \"" + config.model + "\"");
  if (config.line.units && config.replay) throw std::invalid_argument("a line socket cannot answer from a capture");
  if (config.line.units && config.faults.killAfter) throw std::invalid_argument("a line socket cannot kill the tool");
  if (config.line.units && !config.line.unplugAfterMs) throw std::invalid_argument("a line needs UnplugAfterMs > 0");
  std::vector<BenchEvent> events;
  int index;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    auto d = std::make_unique<Device>();
    d->config = config;
    index = static_cast<int>(impl_->devices.size());
    int64_t lineRemainingMs = 0;
    bool lineGoesOn = false, resumed = false;  // resumed: the unit of the last run is still in the socket
    if (config.line.units) {
      // The line stands where the last run left it, moved on by the time
      // that passed since (none on a virtual clock).
      d->line.emplace();
      d->line->socket = config;
      LinePosition& p = d->line->position;
      const int64_t now = HostMonotonicMs();
      p.sinceHostMs = now;
      if (!impl_->options.stateDir.empty()) {
        std::string error;
        const std::string path = impl_->options.stateDir + Format("/Device%d.line", index);
        if (ReadLineFile(path, p, error)) {
          resumed = p.inSocket;
          if (ClockIsVirtual()) p.sinceHostMs = now;
        } else if (!error.empty()) {
          throw std::runtime_error(error);
        }
      }
      const uint32_t lastUnit = p.unit;
      lineGoesOn = AdvanceLine(p, now, config.line, lineRemainingMs);
      resumed = resumed && p.inSocket && p.unit == lastUnit;
      d->config = UnitConfig(config, p.unit);
    }
    impl_->BuildChip(*d);
    impl_->devices.push_back(std::move(d));
    Device& dev = *impl_->devices.back();
    try {
      if (!dev.line || dev.line->position.inSocket) impl_->LoadStorage(index, dev, dev.line && !resumed);
    } catch (...) {
      impl_->devices.pop_back();
      throw;
    }
    if (!dev.line || dev.line->position.inSocket) impl_->Attach(index, events);
    if (dev.line) {
      if (lineGoesOn) impl_->StartLineTimer(index, static_cast<uint32_t>(std::clamp<int64_t>(lineRemainingMs, 0, UINT32_MAX)));
      impl_->WriteLine(index);
    }
  }
  impl_->Notify(events);
  if (config.replay) {
    std::weak_ptr<Impl> weak = impl_;
    config.replay->Bind([weak, index](bool present, const usb::capture::DeviceLine* names) {
      auto impl = weak.lock();
      if (!impl) return;
      if (names) {
        std::lock_guard<std::mutex> g(impl->mutex);
        Replay::ApplyNames(*names, impl->devices.at(static_cast<size_t>(index))->config);
      }
      present ? PlugDevice(*impl, index) : UnplugDevice(*impl, index);
    });
  }
  return index;
}

size_t Bench::DeviceCount() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.size();
}

DeviceConfig Bench::Config(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.at(static_cast<size_t>(index))->config;
}

Chip& Bench::GetChip(int index) { return *impl_->devices.at(static_cast<size_t>(index))->chip; }

void Bench::Plug(int index) { PlugDevice(*impl_, index); }

void Bench::Unplug(int index) { UnplugDevice(*impl_, index); }

bool Bench::IsPresent(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.at(static_cast<size_t>(index))->present;
}

uint32_t Bench::Generation(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.at(static_cast<size_t>(index))->generation;
}

uint32_t Bench::TransferCount(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->devices.at(static_cast<size_t>(index))->transfers;
}

std::string Bench::PdoName(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Device& d = *impl_->devices.at(static_cast<size_t>(index));
  auto it = impl_->nodes.find(d.functionNode);
  return it == impl_->nodes.end() ? std::string() : it->second.pdoName;
}

uint32_t Bench::UnitsArrived(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Device& d = *impl_->devices.at(static_cast<size_t>(index));
  return d.line ? d.line->position.unit : 0;
}

uint32_t Bench::UnitsDone(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Device& d = *impl_->devices.at(static_cast<size_t>(index));
  return d.line ? d.line->position.UnitsDone() : 0;
}

uint32_t Bench::UnitInSocket(int index) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  const Device& d = *impl_->devices.at(static_cast<size_t>(index));
  return d.line && d.line->position.inSocket ? d.line->position.unit : 0;
}

uint64_t Bench::DeviceTimeUs() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  return impl_->deviceTimeUs;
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
    const std::string base = o.stateDir + Format("/Device%zu", i);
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
        units = Format("Units=%u\nUnitsDone=%u\n", p.unit, p.UnitsDone());
      }
      writeText(base + ".stats", Format("[Stats]\nTransfers=%u\nDeviceTimeUs=%llu\nResets=%u\nBenchDeviceTimeUs=%llu\n",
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

std::vector<NodeInfo> Bench::Nodes() const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  std::vector<NodeInfo> out;
  for (auto& [id, n] : impl_->nodes) out.push_back(n);
  return out;
}

std::optional<NodeInfo> Bench::Node(uint32_t devInst) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  auto it = impl_->nodes.find(devInst);
  if (it == impl_->nodes.end()) return std::nullopt;
  return it->second;
}

Answer Bench::Transfer(int device, uint32_t generation, const Setup& setup, uint8_t* buffer, uint32_t timeoutMs) {
  std::shared_ptr<Replay> replay;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (device >= 0 && static_cast<size_t>(device) < impl_->devices.size()) {
      replay = impl_->devices[static_cast<size_t>(device)]->config.replay;
    }
  }
  // A replay device answers every transfer from its capture, "gone" and
  // "not ready" included.
  if (replay) return replay->Transfer(generation, setup, buffer);
  std::vector<BenchEvent> events;
  Answer answer;
  uint64_t sleepMs = 0;
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (device < 0 || static_cast<size_t>(device) >= impl_->devices.size()) return Answer{Outcome::DeviceGone, 0, 0};
    Device& d = *impl_->devices[static_cast<size_t>(device)];
    if (!d.present || d.generation != generation) return Answer{Outcome::DeviceGone, 0, 0};
    if (platform::CurrentClock().NowMs() < d.notReadyUntilMs) return Answer{Outcome::NotReady, 0, 0};
    ++d.transfers;
    ++d.unitTransfers;
    bool changed = false, reset = false;  // the storage changed; a reset was asked for
    const DeviceFaults& f = d.config.faults;
    if (f.failTransfer && d.unitTransfers == f.failTransfer) {
      answer.outcome = f.failOutcome;
      if (f.failOutcome == Outcome::DeviceGone) impl_->Detach(d, events);
      if (f.failOutcome == Outcome::Timeout) sleepMs = timeoutMs;
    } else {
      answer = impl_->Dispatch(d, setup, buffer);
      changed = impl_->TakeChanges(d);
      const uint64_t limitUs = static_cast<uint64_t>(timeoutMs) * 1000;
      uint64_t cost = answer.costUs == UINT64_MAX ? UINT64_MAX : answer.costUs + d.config.timing.transferUs;
      if (cost > limitUs) {
        // The request is cancelled after its time-out; the chip carries on.
        answer = Answer{Outcome::Timeout, 0, 0};
        impl_->deviceTimeUs += limitUs;
        d.deviceTimeUs += limitUs;
        sleepMs = timeoutMs;
      } else {
        impl_->deviceTimeUs += cost;
        d.deviceTimeUs += cost;
        d.sleepDebtUs += cost;
        sleepMs = d.sleepDebtUs / 1000;
        d.sleepDebtUs %= 1000;
      }
      if (auto request = d.chip->TakeResetRequest()) {
        reset = true;
        ++d.resets;
        impl_->Detach(d, events);
        uint32_t gen = d.generation;
        uint8_t opcode = request->opcode;
        std::weak_ptr<Impl> weak = impl_;
        d.reappear = platform::CurrentClock().Schedule(d.config.timing.reappearMs, [weak, device, gen, opcode] {
          auto impl = weak.lock();
          if (!impl) return;
          std::vector<BenchEvent> ev;
          {
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (impl->closed) return;
            impl->Reappear(device, gen, opcode, ev);
          }
          impl->Notify(ev);
        });
      }
    }
    if (impl_->options.writeTrace) {
      d.trace.push_back(TraceLine(d.transfers, setup, buffer, answer.outcome, impl_->options.traceTimes));
    }
    if (f.removeAfter && d.unitTransfers >= f.removeAfter && d.present) impl_->Detach(d, events);
    if (d.line) {
      // A change keeps the unit, and so does every transfer, failed ones
      // included, of the run that changed it (its read-back, its search
      // after a reset) or to a unit no run has changed yet (the job opening
      // it). What another run does with a changed unit (a station's probes
      // while it waits for the next one, which meet stalls too) does not.
      SocketLine& line = *d.line;
      const bool change = changed || reset;
      const bool keeps = change || line.changedHere || !line.position.changed;
      if (change) line.changedHere = line.position.changed = true;
      if (reset) {
        // Off the bus inside a reset the unit is not taken out: its
        // re-appearance starts the countdown again.
        if (line.timer) platform::CurrentClock().Cancel(*line.timer);
        line.timer.reset();
        line.position.sinceHostMs = HostMonotonicMs() + d.config.timing.reappearMs;
      } else if (keeps) {
        impl_->RestartCountdown(device);
      }
    }
    // The storage file already holds this transfer's changes.
    // To the process, not this thread: the tool takes its stop signals on a
    // watcher thread of its own.
    if (f.killAfter && d.transfers == f.killAfter) ::kill(::getpid(), f.killSignal);
  }
  impl_->Notify(events);
  if (sleepMs) platform::CurrentClock().Sleep(static_cast<uint32_t>(std::min<uint64_t>(sleepMs, UINT32_MAX)));
  answer.costUs = 0;
  return answer;
}

uint32_t Bench::CompanionPort(uint32_t hubDevInst, uint32_t port, uint32_t& companion) const {
  std::lock_guard<std::mutex> g(impl_->mutex);
  auto it = impl_->nodes.find(hubDevInst);
  if (it == impl_->nodes.end()) return platform::ERROR_INVALID_PARAMETER;
  if (hubDevInst != impl_->usb3Root) return platform::ERROR_NOT_SUPPORTED;
  companion = 0;
  for (auto& d : impl_->devices) {
    const DeviceConfig& c = d->config;
    if (c.usb2 || c.hubPort != 0 || !c.companionPort) continue;
    if (c.port == port) companion = c.companionPort;
    else if (c.companionPort == port) companion = c.port;
  }
  return platform::ERROR_SUCCESS;
}

int Bench::Subscribe(Handler handler) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  int token = impl_->nextToken++;
  impl_->handlers[token] = std::move(handler);
  return token;
}

void Bench::Unsubscribe(int token) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->handlers.erase(token);
}

}  // namespace sim
