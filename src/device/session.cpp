// The session objects and the process-wide current session: opening a device
// by list index, the command object in use, identity reads and the resets.
#include "device/session.h"

#include <cstring>
#include <vector>

#include "device/device_trace.h"
#include "device/enumeration.h"
#include "device/reopen.h"
#include "device/session_settings.h"
#include "device/transport.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "protocol/ext_unit.h"
#include "protocol/vendor_request.h"

namespace device {

namespace {

// Returned as the failure code when no command object exists or no session could be built; the
// int-returning slots hand it back cast to int, so it is nonzero like any other error.
constexpr uint32_t kE_FAIL = 0x80004005u;

// The only owner of the current session; null while no device is open. Only CreateSession installs
// a new one, and it deletes the old one first.
std::unique_ptr<CCamDev> g_session;
// The handle the last OpenSessionEntry or successful FinishReset produced; the open functions
// return it unchanged while a session exists instead of opening again.
uint32_t g_lastHandle = 0;

// Registers of the write-protect pins and the flash command engine.
constexpr uint32_t kRegPinA = 0xFEA0;
constexpr uint32_t kRegPinB = 0xFEA6;
constexpr uint32_t kRegPinA2 = 0xFEA1;
constexpr uint32_t kRegPinB2 = 0xFEA7;
constexpr uint32_t kRegFlashStart = 0xFCE0;
constexpr uint8_t kFlashStartCommand = 0x82;
constexpr uint8_t kFlashAbortCommand = 4;
constexpr uint8_t kFlashDone = 0x40;
constexpr int kFlashPolls = 10;
constexpr uint32_t kFlashPollMs = 100;
constexpr int kStatusPolls = 20;
constexpr uint32_t kStatusPollMs = 50;
constexpr uint8_t kProtectAllStatus = 0x8C;

constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr size_t kStringBufferSize = 256;

// True only when the context still holds a record and both that record and the session's copy name
// the selected path nonzero; the member pointer picks the path, e.g.
// &DeviceInformation::vendorPath.
bool PathsInBoth(const DeviceContext& context, const DeviceInformation& copy, int32_t DeviceInformation::*path) {
  return context.info && (*context.info).*path != 0 && copy.*path != 0;
}

// UTF-16LE units of a string descriptor as UTF-8.
std::string StringDescriptorText(const uint8_t* buffer) {
  // The first byte is the descriptor length, capped at the buffer size. For length 10 the two
  // header bytes are skipped and 4 units are read from bytes 2 to 9; an odd length such as 11 also
  // gives 4 units and drops the last byte.
  size_t length = std::min<size_t>(buffer[0], kStringBufferSize);
  if (length < 2) return std::string();
  std::u16string units((length - 2) / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(buffer[2 + 2 * i] | (buffer[3 + 2 * i] << 8));
  return platform::Utf16ToWide(units);
}

// Goes through GetStringDescriptor, so it needs a current session; on failure it returns false and
// leaves `text` as it was.
bool ReadStringText(uint8_t index, std::string& text) {
  // Zeroed so that a reply that writes nothing reads as length 0 and yields empty text.
  uint8_t buffer[kStringBufferSize] = {};
  if (GetStringDescriptor(buffer, index) != 0) return false;
  text = StringDescriptorText(buffer);
  return true;
}

}  // namespace

// ---- CCamDev ----

CCamDev::CCamDev(const DeviceContext& given) {
  // A fresh context is built only for a nonzero instance that IsSigned; otherwise m_context keeps
  // its defaults.
  if (given.deviceInstance != 0 && given.IsSigned()) BuildDeviceContext(m_context, given.deviceInstance);
  if (given.info) {
    // The record names the unit in the control interface the given context
    // found it in.
    m_context.interfaceNumber = given.interfaceNumber;
    // Deep copy, so the session's record outlives the given context, which CreateSession closes
    // right after construction.
    m_context.info = std::make_unique<DeviceInformation>(*given.info);
    m_recordCopy = *given.info;
  } else if (ReadDeviceInformation(m_context, true)) {
    m_recordCopy = *m_context.info;
  }
}

CCamDev::~CCamDev() { CloseDeviceContext(m_context); }

// Re-reads only when the context has lost its record, then refreshes the copy so both match.
bool CCamDev::EnsureRecord() {
  if (m_context.info) return true;
  if (!ReadDeviceInformation(m_context, false)) return false;
  m_recordCopy = *m_context.info;
  return true;
}

// ---- CMoxCam ----

CMoxCam::CMoxCam(const DeviceContext& given) : CCamDev(given), m_device(m_context) {
  RecreateCommandObjects();
  WatchRemoval();
}

CMoxCam::~CMoxCam() {
  // Stopped first because the watch's callback captures this and must not run while members are
  // being destroyed.
  m_removalWatch.Stop();
  m_extUnit.reset();
  m_vendorRequest.reset();
}

// Both objects are dropped before either is created, so a path the record copy no longer names
// leaves its slot null; both point at m_device.
void CMoxCam::RecreateCommandObjects() {
  m_extUnit.reset();
  m_vendorRequest.reset();
  if (m_recordCopy.extUnitPath)
    m_extUnit = std::make_unique<protocol::CExtUnit>(static_cast<uint8_t>(m_recordCopy.unitId), &m_device);
  if (m_recordCopy.vendorPath) m_vendorRequest = std::make_unique<protocol::CVendorRequestV2>(&m_device);
}

// Combines status byte 0x40 with the top two bits of the little-endian word at bytes 4 and 5. With
// bytes 4 and 5 equal to 0x00 and 0x80 the word is 0x8000 and t is 2, so a byte of 0 gives 1. A
// byte of 0x12 gives 2 whatever t is, and every other combination gives -1.
int CMoxCam::GetBootState() {
  uint8_t a = m_recordCopy.statusBlock[0x40];
  uint16_t word = static_cast<uint16_t>(m_recordCopy.statusBlock[4] | (m_recordCopy.statusBlock[5] << 8));
  int t = word >> 14;
  if (a == 0) return t == 0 ? 0 : (t == 2 ? 1 : -1);
  if (a == 0x11) return t == 1 ? 3 : -1;
  if (a == 0x12) return 2;
  return -1;
}

// Unlike GetCommandObject, this checks only the record copy and not the context's record.
protocol::CVendorCmdCommon* CMoxCam::SlotCommandObject() {
  if (m_recordCopy.vendorPath && m_vendorRequest) return m_vendorRequest.get();
  if (m_recordCopy.extUnitPath && m_extUnit) return m_extUnit.get();
  return nullptr;
}

int CMoxCam::ReadByte(protocol::CVendorCmdCommon* cmd, uint32_t address, uint8_t& value) {
  return cmd->ReadMem(address, 1, &value, nullptr, nullptr);
}

int CMoxCam::WriteByte(protocol::CVendorCmdCommon* cmd, uint32_t address, uint8_t value) {
  return cmd->WriteMem(address, 1, &value, nullptr, nullptr);
}

// Each step runs only if the previous one returned 0. Bit 0 of pin A is set and bit 0 of pin B is
// cleared before the status register is written, and nothing polls the busy bit afterwards.
int CMoxCam::WriteProtectOn() {
  protocol::CVendorCmdCommon* cmd = SlotCommandObject();
  if (cmd == nullptr) return static_cast<int>(kE_FAIL);
  uint8_t a = 0, b = 0;
  int r = ReadByte(cmd, kRegPinA, a);
  if (r == 0) r = ReadByte(cmd, kRegPinB, b);
  if (r == 0) r = WriteByte(cmd, kRegPinA, static_cast<uint8_t>(a | 0x01));
  if (r == 0) r = WriteByte(cmd, kRegPinB, static_cast<uint8_t>(b & ~0x01));
  if (r != 0) return r;
  r = cmd->SPI_SF_WriteSr(kProtectAllStatus);
  if (r != 0) DeviceTrace("Waiting for failed\n");
  return r;
}

// Sets bit 0 of both pins, writes status 0, then polls bit 0 of the status register up to 20 times
// at 50 ms, about one second. It returns 0 even when the bit is still set after the last poll.
int CMoxCam::WriteProtectOff() {
  protocol::CVendorCmdCommon* cmd = SlotCommandObject();
  if (cmd == nullptr) return static_cast<int>(kE_FAIL);
  uint8_t a = 0, b = 0;
  int r = ReadByte(cmd, kRegPinA, a);
  if (r == 0) r = ReadByte(cmd, kRegPinB, b);
  if (r == 0) r = WriteByte(cmd, kRegPinA, static_cast<uint8_t>(a | 0x01));
  if (r == 0) r = WriteByte(cmd, kRegPinB, static_cast<uint8_t>(b | 0x01));
  if (r != 0) return r;
  r = cmd->SPI_SF_WriteSr(0);
  if (r != 0) {
    DeviceTrace("Waiting for failed\n");
    return r;
  }
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    uint8_t status = 0;
    r = cmd->SPI_SF_ReadSr(&status);
    if (r != 0) {
      DeviceTrace("Waiting for failed\n");
      return r;
    }
    if ((status & 0x01) == 0) break;
    DeviceTrace("Waiting for SPI_SF_WriteSr\n");
    platform::Sleep(kStatusPollMs);
  }
  return 0;
}

namespace {

// Bits to OR in, then bits to mask out; the mask is applied last, so a bit in both fields ends up
// cleared.
struct PinChange {
  uint32_t address;
  uint8_t set;
  uint8_t clear;
};

// All four bytes are read before any is written, so a failed read changes nothing. A failed write
// leaves the earlier writes in place.
int ApplyPins(protocol::CVendorCmdCommon* cmd, const PinChange (&changes)[4]) {
  uint8_t values[4] = {};
  for (int i = 0; i < 4; ++i) {
    int r = cmd->ReadMem(changes[i].address, 1, &values[i], nullptr, nullptr);
    if (r != 0) return r;
  }
  for (int i = 0; i < 4; ++i) {
    uint8_t v = static_cast<uint8_t>((values[i] | changes[i].set) & ~changes[i].clear);
    int r = cmd->WriteMem(changes[i].address, 1, &v, nullptr, nullptr);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

int CMoxCam::SetPinStateA() {
  protocol::CVendorCmdCommon* cmd = SlotCommandObject();
  if (cmd == nullptr) return static_cast<int>(kE_FAIL);
  // For example, pin A read as 0x21 is written back as 0x01, and pin B read as 0x00 is written
  // back as 0x01.
  const PinChange changes[4] = {{kRegPinA, 0, 0x20}, {kRegPinB, 0x01, 0}, {kRegPinA2, 0, 0x02}, {kRegPinB2, 0x01, 0}};
  return ApplyPins(cmd, changes);
}

int CMoxCam::SetPinStateB() {
  protocol::CVendorCmdCommon* cmd = SlotCommandObject();
  if (cmd == nullptr) return static_cast<int>(kE_FAIL);
  // Mirrors SetPinStateA: the bits that set clears are set here, and bit 0 of the B pins is left
  // as read.
  const PinChange changes[4] = {{kRegPinA, 0x20, 0}, {kRegPinB, 0, 0x20}, {kRegPinA2, 0x02, 0}, {kRegPinB2, 0, 0x02}};
  return ApplyPins(cmd, changes);
}

int CMoxCam::FlashCommand(uint8_t opcode, uint32_t address) {
  protocol::CVendorCmdCommon* cmd = SlotCommandObject();
  if (cmd == nullptr) return static_cast<int>(kE_FAIL);
  // The 24-bit address goes out low byte first: 0x123456 is written as 0x56, 0x34, 0x12. The start
  // command is written last, after every parameter register.
  const std::pair<uint32_t, uint8_t> setup[] = {
      {0xFCE2, 6},
      {0xFCE1, 0},
      {0xFCE8, opcode},
      {0xFCE9, static_cast<uint8_t>(address)},
      {0xFCEA, static_cast<uint8_t>(address >> 8)},
      {0xFCEB, static_cast<uint8_t>(address >> 16)},
      {0xFCE7, 1},
      {0xFCEE, 5},
      {0xFCED, 6},
      {0xFCFC, 0},
      {0xFCFB, 0xFF},
      {kRegFlashStart, kFlashStartCommand},
  };
  int r = 0;
  for (const auto& [reg, value] : setup) {
    r = WriteByte(cmd, reg, value);
    if (r != 0) break;
  }
  // Waits up to 10 polls of 100 ms for the done bit. If the time runs out without an error, r
  // stays 0 and control goes on as if the command had finished.
  for (int poll = 0; r == 0 && poll < kFlashPolls; ++poll) {
    uint8_t state = 0;
    r = ReadByte(cmd, kRegFlashStart, state);
    if (r != 0 || (state & kFlashDone) != 0) break;
    platform::Sleep(kFlashPollMs);
  }
  // On an error the abort byte is written and protection turned off, but the original error is
  // returned and the results of both cleanup calls are ignored.
  if (r != 0) {
    WriteByte(cmd, kRegFlashStart, kFlashAbortCommand);
    WriteProtectOff();
    return r;
  }
  // On success the result is that of WriteProtectOff, so a failure there fails the whole command.
  return WriteProtectOff();
}

// Idempotent: the session's own watch and the window's watcher both report
// the same removal.
void CMoxCam::DeviceRemoved() { m_removalEvent.Set(); }

bool CMoxCam::WatchRemoval() {
  // Re-pointed after each re-open; the lambda holds this, which is why the destructor stops the
  // watch before anything else.
  return m_removalWatch.Watch(m_context, [this] { DeviceRemoved(); });
}

// ---- the current session ----

CCamDev* CurrentSession() { return g_session.get(); }
// Also null when the session is a plain CCamDev without a command path.
CMoxCam* CurrentMoxCam() { return dynamic_cast<CMoxCam*>(g_session.get()); }
void DeleteSession() { g_session.reset(); }

// Deletes first, so any failure leaves no session. The temporary context is used only to read the
// record and choose the class: CMoxCam when the record is commandCapable, else CCamDev. The
// session builds its own context, so the temporary is closed in every case.
uint32_t CreateSession(usb::DevInst node) {
  DeleteSession();
  DeviceContext temporary;
  uint32_t error = BuildDeviceContext(temporary, node);
  if (error != 0) return error;
  std::unique_ptr<CCamDev> session;
  if (ReadDeviceInformation(temporary, false)) {
    if (temporary.info->commandCapable)
      session = std::make_unique<CMoxCam>(temporary);
    else
      session = std::make_unique<CCamDev>(temporary);
  }
  CloseDeviceContext(temporary);
  if (!session) return kE_FAIL;
  g_session = std::move(session);
  return 0;
}

namespace {

// A handle is produced only with Lib Type 0, a CMoxCam whose copy names the extension-unit path,
// and DevQualify answering 1. Otherwise the session is deleted and 0 is stored as the last handle.
uint32_t OpenSessionEntry(const DeviceListEntry& entry, bool videoOnly) {
  uint32_t handle = 0;
  if (CreateSession(entry.deviceInstance) == 0) {
    g_session->SetVideoOnly(videoOnly);
    CMoxCam* cam = CurrentMoxCam();
    if (LibType() == 0 && cam != nullptr && cam->RecordCopy().extUnitPath && cam->ExtUnit() != nullptr &&
        cam->ExtUnit()->DevQualify() == 1)
      handle = entry.deviceInstance;
  }
  if (handle == 0) DeleteSession();
  g_lastHandle = handle;
  return handle;
}

}  // namespace

// While a session exists, any index returns the last handle. The index must fall within both the
// reported count and the list, and entries from audioCount on are opened as video-only.
uint32_t OpenSessionByIndex(uint32_t index) {
  if (g_session) return g_lastHandle;
  std::vector<DeviceListEntry> list;
  uint32_t count = 0;
  uint32_t audioCount = 0;
  if (GetTargetDeviceList(&list, &count, &audioCount) != 0 || index >= count || index >= list.size()) return 0;
  return OpenSessionEntry(list[index], index >= audioCount);
}

uint32_t OpenSessionByNode(usb::DevInst node) {
  if (g_session) return g_lastHandle;
  std::vector<DeviceListEntry> list;
  uint32_t count = 0;
  uint32_t audioCount = 0;
  if (node == 0 || GetTargetDeviceList(&list, &count, &audioCount) != 0) return 0;
  for (uint32_t i = 0; i < count && i < list.size(); ++i)
    if (list[i].deviceInstance == node) return OpenSessionEntry(list[i], i >= audioCount);
  return 0;
}

// EnsureRecord runs first so the context has a record for PathsInBoth to read; vendor requests win
// over the extension unit when both qualify.
protocol::CVendorCmdCommon* GetCommandObject() {
  CCamDev* session = g_session.get();
  if (session == nullptr || !session->EnsureRecord()) return nullptr;
  CMoxCam* cam = dynamic_cast<CMoxCam*>(session);
  if (cam == nullptr) return nullptr;
  const DeviceContext& context = cam->Context();
  if (PathsInBoth(context, cam->RecordCopy(), &DeviceInformation::vendorPath) && cam->VendorRequest() != nullptr)
    return cam->VendorRequest();
  if (PathsInBoth(context, cam->RecordCopy(), &DeviceInformation::extUnitPath) && cam->ExtUnit() != nullptr)
    return cam->ExtUnit();
  return nullptr;
}

protocol::CExtUnit* GetExtUnitObject() {
  CCamDev* session = g_session.get();
  if (session == nullptr || !session->EnsureRecord()) return nullptr;
  if (LibType() != 0) return nullptr;
  CMoxCam* cam = dynamic_cast<CMoxCam*>(session);
  if (cam == nullptr || !cam->RecordCopy().extUnitPath) return nullptr;
  return cam->ExtUnit();
}

// Recreates from the record copy even if EnsureRecord could not read a record.
void RecreateCommandObjects() {
  CMoxCam* cam = CurrentMoxCam();
  if (cam == nullptr) return;
  cam->EnsureRecord();
  cam->RecreateCommandObjects();
}

// ---- identity ----

uint32_t GetStringDescriptor(uint8_t* buffer256, uint8_t index) {
  CCamDev* session = g_session.get();
  if (session == nullptr) return platform::ERROR_INVALID_HANDLE;
  // Cleared so that a failure which sets no error code maps to ERROR_GEN_FAILURE instead of a
  // stale code.
  platform::SetLastError(0);
  if (!ReadStringDescriptor(session->Context(), buffer256, kStringBufferSize, index, kLanguageEnglishUs)) {
    uint32_t error = platform::GetLastError();
    DeviceTrace("GetConfigureDescriptor failed %d\n", static_cast<int>(error));
    return error != 0 ? error : platform::ERROR_GEN_FAILURE;
  }
  return 0;
}

bool GetDeviceIds(uint16_t& vid, uint16_t& pid, uint16_t& rev) {
  CCamDev* session = g_session.get();
  if (session == nullptr || !session->EnsureRecord()) return false;
  const DeviceInformation& info = session->RecordCopy();
  vid = info.Vid();
  pid = info.Pid();
  rev = info.Rev();
  return true;
}

bool GetDeviceIdentity(uint16_t& vid, uint16_t& pid, uint16_t& rev, std::string& deviceText) {
  if (!GetDeviceIds(vid, pid, rev)) return false;
  // g_session is non-null because GetDeviceIds succeeded; a failed string read leaves deviceText
  // unchanged and still returns true.
  ReadStringText(g_session->RecordCopy().ManufacturerIndex(), deviceText);
  return true;
}

bool GetDeviceSerialText(std::string& text) {
  CCamDev* session = g_session.get();
  if (session == nullptr || !session->EnsureRecord()) return false;
  // Index 0: the device has no serial string (string 0 is its language list).
  const uint8_t index = session->RecordCopy().SerialIndex();
  return index != 0 && ReadStringText(index, text);
}

// ---- resets ----

namespace {

// On failure the session is replaced by list entry 0 and 0 is returned. On success the command
// objects are rebuilt for the new context and the watch is re-pointed; only when a command object
// is then available does the handle change and 1 come back.
int FinishReset(uint32_t result, uint32_t& handle) {
  if (result != 0) {
    DeleteSession();
    handle = OpenSessionByIndex(0);
    return 0;
  }
  RecreateCommandObjects();
  if (CMoxCam* cam = CurrentMoxCam()) cam->WatchRemoval();
  if (GetCommandObject() == nullptr) return 0;
  // The device came back as a new node: later opens answer with it.
  handle = g_session->Context().deviceInstance;
  g_lastHandle = handle;
  return 1;
}

}  // namespace

int ResetToUpdateAndReopen(uint32_t& handle, uint32_t argument, uint32_t accessFlags, uint32_t waitMs) {
  CMoxCam* cam = CurrentMoxCam();
  if (cam == nullptr) return 0;
  // An empty CachedPaths, so the update reset always probes the command paths itself.
  uint32_t result = ReopenMoxCam(cam->Context(), argument, kOpResetToUpdate, (accessFlags & kAccessExtUnitOnly) != 0,
                                 &cam->RemovalEventObject(), waitMs, CachedPaths{});
  return FinishReset(result, handle);
}

int ResetToRomAndReopen(uint32_t& handle, uint32_t accessFlags, uint32_t waitMs) {
  CMoxCam* cam = CurrentMoxCam();
  if (cam == nullptr) return 0;
  // Set before the re-open so that ReopenMoxCam searches the chosen list; a video-only device
  // always goes to the video list.
  cam->Context().kind = (accessFlags & kAccessAudioList) != 0 && !cam->VideoOnly() ? kKindAudio : kKindVideo;
  CachedPaths cached;
  // The cached paths come from the record copy as it was before the reset.
  if (accessFlags & kAccessCachedPaths) {
    cached.use = true;
    cached.unitId = cam->RecordCopy().unitId;
    cached.legacyVendor = cam->RecordCopy().legacyVendorPath;
    cached.vendor = cam->RecordCopy().vendorPath;
  }
  uint32_t result = ReopenMoxCam(cam->Context(), 0, kOpResetToRom, (accessFlags & kAccessExtUnitOnly) != 0,
                                 &cam->RemovalEventObject(), waitMs, cached);
  return FinishReset(result, handle);
}

// ---- session-level operations of the flows ----

int SessionWriteFlashBlock(uint32_t address, uint32_t length, const uint8_t* data, uint32_t accessFlags) {
  // A block of only 0xFF bytes is skipped and counted as success; length 0 is treated the same
  // way.
  bool blank = true;
  for (uint32_t i = 0; i < length && blank; ++i) blank = data[i] == 0xFF;
  if (blank) return 1;
  protocol::CVendorCmdCommon* cmd = nullptr;
  // This route uses only the extension unit and skips GetCommandObject's checks against the
  // context's record.
  if (accessFlags & kAccessExtUnitOnly) {
    CMoxCam* cam = CurrentMoxCam();
    if (cam != nullptr && cam->RecordCopy().extUnitPath) cmd = cam->ExtUnit();
  } else {
    cmd = GetCommandObject();
  }
  return cmd != nullptr && cmd->SPI_SF_Write(address, length, data, nullptr, nullptr) == 0 ? 1 : 0;
}

int SessionFillEeprom(uint32_t length) {
  CMoxCam* cam = CurrentMoxCam();
  if (cam == nullptr || cam->ExtUnit() == nullptr) return 0;
  // Writes `length` bytes of 0xFF starting at offset 0.
  std::vector<uint8_t> blank(length, 0xFF);
  return cam->ExtUnit()->I2C_EEP16_Write(0, length, blank.data(), nullptr, nullptr) == 0 ? 1 : 0;
}

int SessionOtpRead(uint32_t address, uint32_t length, uint8_t* out) {
  protocol::CExtUnit* unit = GetExtUnitObject();
  // Returns 1 only when the unit exists and the read returns 0; with no unit, `out` is left
  // untouched.
  return unit != nullptr && unit->OTP_Read(address, length, out) == 0 ? 1 : 0;
}

int SessionRequest6A() {
  protocol::CVendorCmdCommon* cmd = GetCommandObject();
  return cmd != nullptr && cmd->Request6AWrite(0x2A, 0, 0, 0, nullptr) == 0 ? 1 : 0;
}

}  // namespace device
