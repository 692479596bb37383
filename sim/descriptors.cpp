/*
 * Builds the USB device, configuration and string descriptors for the emulated device from one
 * DescriptorSetup. It either generates an audio or a video function, each optionally chained
 * through the command extension unit, or replays a configuration the bench was given.
 * ParsePresentedConfiguration checks such a configuration, finds its command unit and keeps its
 * bytes. DeviceDescriptor and ConfigurationDescriptor then prefer d.presented over generating.
 * Multi-byte fields are written little-endian, and length fields are patched once everything they
 * cover has been appended.
 */
#include "sim/descriptors.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// Extension codes of the video command units (GUIDs in USB byte order).
constexpr uint8_t kCommandUnitGuid[16] = {0x8C, 0xA7, 0x29, 0x12, 0xB4, 0x47, 0x94, 0x40,
                                          0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38};
// The second video extension unit is placed in the chain only when d.secondUnit is set.
constexpr uint8_t kSecondUnitGuid[16] = {0x73, 0xDA, 0xB5, 0x45, 0xC1, 0x23, 0x3D, 0x4A,
                                         0xA3, 0x68, 0x61, 0x0F, 0x07, 0x8C, 0x43, 0x97};

constexpr uint8_t kTypeInterface = 0x04;
constexpr uint8_t kTypeEndpoint = 0x05;
constexpr uint8_t kTypeIad = 0x0B;
constexpr uint8_t kTypeCsInterface = 0x24;
constexpr uint8_t kTypeCsEndpoint = 0x25;

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Patches a 16-bit length field after the fact, so `at + 1` must already lie inside the buffer.
void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Standard 9-byte interface descriptor with alternate setting 0 and protocol 0.
Bytes Interface(uint8_t number, uint8_t endpoints, uint8_t cls, uint8_t subclass, uint8_t iInterface) {
  return {9, kTypeInterface, number, 0, endpoints, cls, subclass, 0, iInterface};
}

// Audio control interface (class 1, subclass 1): header, input terminal,
// extension unit (code = maker VID), output terminal; then the streaming
// interface in its zero-bandwidth setting.
Bytes AudioFunction(const DescriptorSetup& d) {
  // The streaming interface always takes the number after the control interface, and the header's
  // single baInterfaceNr names it.
  const uint8_t ac = d.interfaceNumber;
  const uint8_t as = static_cast<uint8_t>(ac + 1);
  Bytes cs;
  // The wTotalLength bytes at offsets 5 and 6 stay zero until all units are appended.
  Bytes header = {9, kTypeCsInterface, 0x01, 0x00, 0x01, 0, 0, 1, as};  // bcdADC 1.00, wTotalLength, 1 streaming interface
  Bytes input = {12, kTypeCsInterface, 0x02, 1, 0x01, 0x01, 0, 2, 0x03, 0x00, 0, 0};  // USB streaming, 2 channels
  Bytes xu;
  // Without a command unit, the output terminal reads the input terminal 1 directly; with one, the
  // signal passes through the unit.
  uint8_t outSource = 1;
  if (d.commandUnit) {
    // The extension code field carries the maker VID, which is what IsCommandUnit matches on.
    xu = {15, kTypeCsInterface, 0x08, kAudioCommandUnitId};
    Put16(xu, d.makerVid);
    Bytes rest = {1, 1, 2, 0x03, 0x00, 0, 1, 0x01, 0};  // 1 pin from terminal 1, 2 channels, 1 control byte
    Append(xu, rest);
    outSource = kAudioCommandUnitId;
  }
  Bytes output = {9, kTypeCsInterface, 0x03, 3, 0x01, 0x03, 0, outSource, 0};  // speaker
  Append(cs, header);
  Append(cs, input);
  Append(cs, xu);
  Append(cs, output);
  // Covers the header and the units: 9 + 12 + 15 + 9 = 45 bytes with the command unit, 30 without.
  Set16(cs, 5, static_cast<uint16_t>(cs.size()));

  Bytes f = Interface(ac, 0, 0x01, 0x01, 0);
  Append(f, cs);
  Append(f, Interface(as, 0, 0x01, 0x02, 0));
  return f;
}

// Video function: interface association, video control interface (class 14,
// subclass 1) with header, camera terminal, processing unit, the command
// extension unit (controls 10 and 11), optionally the second unit, output
// terminal and the status interrupt endpoint; then the streaming interface.
Bytes VideoFunction(const DescriptorSetup& d) {
  const uint8_t vc = d.interfaceNumber;
  const uint8_t vs = static_cast<uint8_t>(vc + 1);
  // Association of two interfaces starting at vc, class 0x0E subclass 0x03, with function string
  // index 2.
  Bytes f = {8, kTypeIad, vc, 2, 0x0E, 0x03, 0x00, 2};
  Append(f, Interface(vc, 1, 0x0E, 0x01, 2));

  // dwClockFrequency 0x005B8D80 is 6,000,000 Hz, and the one streaming interface is vs.
  Bytes cs = {13, kTypeCsInterface, 0x01, 0x10, 0x01, 0, 0, 0x80, 0x8D, 0x5B, 0x00, 1, vs};  // UVC 1.10, 6 MHz
  Bytes camera = {18, kTypeCsInterface, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  Bytes processing = {12, kTypeCsInterface, 0x05, 2, 1, 0, 0, 2, 0, 0, 0, 0};
  Append(cs, camera);
  Append(cs, processing);
  // `last` is the unit feeding the next one. With both optional units the chain runs processing
  // unit 2, command unit, second unit, output terminal.
  uint8_t last = 2;
  if (d.commandUnit) {
    Bytes xu = {27, kTypeCsInterface, 0x06, kVideoCommandUnitId};
    xu.insert(xu.end(), kCommandUnitGuid, kCommandUnitGuid + 16);
    // bmControls 0x0600, little-endian, sets bits 9 and 10, which are controls 10 and 11 counted
    // from 1.
    Bytes rest = {2, 1, last, 2, 0x00, 0x06, 0};  // 2 controls, source, bmControls: controls 10 and 11
    Append(xu, rest);
    Append(cs, xu);
    last = kVideoCommandUnitId;
  }
  if (d.secondUnit) {
    Bytes xu = {27, kTypeCsInterface, 0x06, kVideoSecondUnitId};
    xu.insert(xu.end(), kSecondUnitGuid, kSecondUnitGuid + 16);
    Bytes rest = {1, 1, last, 2, 0x01, 0x00, 0};
    Append(xu, rest);
    Append(cs, xu);
    last = kVideoSecondUnitId;
  }
  Bytes output = {9, kTypeCsInterface, 0x03, 5, 0x01, 0x01, 0, last, 0};  // USB streaming
  Append(cs, output);
  Set16(cs, 5, static_cast<uint16_t>(cs.size()));
  Append(f, cs);

  // Interrupt IN endpoint 0x81 with a 16-byte maximum packet and interval 8. The class-specific
  // endpoint repeats the 16-byte maximum transfer.
  Bytes ep = {7, kTypeEndpoint, 0x81, 0x03, 0x10, 0x00, 0x08};
  Bytes csEp = {5, kTypeCsEndpoint, 0x03, 0x10, 0x00};
  Append(f, ep);
  Append(f, csEp);

  Append(f, Interface(vs, 0, 0x0E, 0x02, 0));
  // Input header with zero formats, length 13, bulk endpoint 0x82 and a link to output terminal 5.
  Bytes input = {13, kTypeCsInterface, 0x01, 0, 13, 0, 0x82, 0, 5, 0, 0, 0, 1};  // no formats
  Append(f, input);
  return f;
}

// Offsets of the fields the bench reads in a presented configuration.
constexpr size_t kConfigTotalLength = 2;
constexpr size_t kConfigHeaderSize = 9;
constexpr size_t kIfNumber = 2, kIfAlternate = 3, kIfClass = 5, kIfSubClass = 6, kIfSize = 9;
constexpr size_t kCsSubtype = 2, kUnitId = 3, kUnitCode = 4;
constexpr uint8_t kTypeConfiguration = 0x02;

// A control interface is subclass 1 of audio class 1 or video class 0x0E. `video` reports which of
// the two it is.
bool IsControlInterface(const uint8_t* d, bool& video) {
  if (d[kIfSubClass] != 0x01 || (d[kIfClass] != 0x01 && d[kIfClass] != 0x0E)) return false;
  video = d[kIfClass] == 0x0E;
  return true;
}

// The command unit among the class-specific descriptors of a control interface.
bool IsCommandUnit(const uint8_t* d, size_t length, bool video, uint16_t makerVid) {
  // Video units match by GUID in the 16 bytes after the unit ID. Audio units match subtype 0x08 or
  // 0x09, the extension-unit subtypes of audio class 1 and 2, by the VID after the ID.
  if (video)
    return length >= kUnitCode + 16 && d[kCsSubtype] == 0x06 &&
           std::equal(kCommandUnitGuid, kCommandUnitGuid + 16, d + kUnitCode);
  return length >= kUnitCode + 2 && (d[kCsSubtype] == 0x08 || d[kCsSubtype] == 0x09) &&
         (d[kUnitCode] | (d[kUnitCode + 1] << 8)) == makerVid;
}

}  // namespace

bool ParsePresentedConfiguration(const std::vector<uint8_t>& bytes, uint16_t makerVid, PresentedConfiguration& out,
                                 std::string& why) {
  // Reset first so that a failed parse leaves no partial results.
  out = PresentedConfiguration{};
  if (bytes.size() < kConfigHeaderSize || bytes[0] < kConfigHeaderSize || bytes[1] != kTypeConfiguration) {
    why = "not a configuration descriptor";
    return false;
  }
  // The buffer must be exactly wTotalLength bytes long, neither truncated nor padded.
  const size_t total = bytes[kConfigTotalLength] | (bytes[kConfigTotalLength + 1] << 8);
  if (total != bytes.size()) {
    why = "wTotalLength " + std::to_string(total) + " is not the file's " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  bool found = false;
  const PresentedConfiguration::ControlInterface none{0xFF, false};
  PresentedConfiguration::ControlInterface current = none;  // the control interface whose descriptors follow
  // The length check rejects zero-length descriptors, which would otherwise loop forever, and ones
  // that overrun the end.
  for (size_t at = 0; at < total;) {
    const uint8_t* d = bytes.data() + at;
    const size_t length = d[0];
    if (length < 2 || length > total - at) {
      why = "the descriptor at offset " + std::to_string(at) + " runs past wTotalLength";
      return false;
    }
    const uint8_t type = d[1];
    // An association anywhere makes DeviceDescriptor present the composite class triple.
    if (type == kTypeIad) out.associations = true;
    if (type == kTypeInterface && length >= kIfSize) {
      bool video = false;
      current = none;
      // Only alternate setting 0 starts a control context, and every other interface descriptor
      // ends it.
      if (d[kIfAlternate] == 0 && IsControlInterface(d, video)) {
        current = {d[kIfNumber], video};
        out.controlInterfaces.push_back(current);
      }
    } else if (type == kTypeCsInterface && current.number != 0xFF) {
      // The first matching unit wins, and later matches are ignored.
      if (!found && IsCommandUnit(d, length, current.video, makerVid)) {
        found = true;
        out.commandUnit = d[kUnitId];
        out.commandInterface = current;
      }
    } else if (type != kTypeCsInterface) {
      current = none;  // units stand directly behind their control interface
    }
    at += length;
  }
  if (!found) {
    // Eight bytes fit "0x", four hex digits and the terminating NUL.
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", makerVid);
    why = std::string("declares no command unit (no audio extension unit with the code ") + code +
          " and no video extension unit with the command code behind a control interface)";
    return false;
  }
  // Kept so that ConfigurationDescriptor returns the file unchanged.
  out.bytes = bytes;
  return true;
}

std::vector<uint8_t> DeviceDescriptor(const DescriptorSetup& d) {
  Bytes b = {18, 0x01, 0x00, 0x02};
  // The generated video function carries an association; a presented configuration gets the
  // composite class only if it declared one.
  if (d.presented ? d.presented->associations : d.video) {
    Bytes cls = {0xEF, 0x02, 0x01, 64};  // interface association composite
    Append(b, cls);
  } else {
    Bytes cls = {0x00, 0x00, 0x00, 64};
    Append(b, cls);
  }
  Put16(b, d.vid);
  Put16(b, d.pid);
  Put16(b, d.rev);
  // String indices are 1 to 3, used only for non-empty strings; StringDescriptor answers empty in
  // exactly those unused cases.
  b.push_back(d.manufacturer.empty() ? 0 : 1);
  b.push_back(d.product.empty() ? 0 : 2);
  b.push_back(d.serial.empty() ? 0 : 3);
  b.push_back(1);
  return b;
}

std::vector<uint8_t> ConfigurationDescriptor(const DescriptorSetup& d) {
  if (d.presented) return d.presented->bytes;
  Bytes function = d.video ? VideoFunction(d) : AudioFunction(d);
  const uint8_t interfaces = static_cast<uint8_t>(d.interfaceNumber + 2);
  Bytes b = {9, 0x02, 0, 0, interfaces, 1, 0, 0x80, 0xFA};  // bus powered, 500 mA
  // A video function that does not start at interface 0 follows vendor-specific
  // placeholder interfaces; an audio control interface always comes first.
  if (d.video) {
    // For example, interfaceNumber 2 gives vendor interfaces 0 and 1, video control 2, streaming 3
    // and bNumInterfaces 4.
    for (uint8_t i = 0; i < d.interfaceNumber; ++i) Append(b, Interface(i, 0, 0xFF, 0x00, 0));
  }
  Append(b, function);
  Set16(b, 2, static_cast<uint16_t>(b.size()));
  return b;
}

std::vector<uint8_t> StringDescriptor(const DescriptorSetup& d, uint8_t index) {
  // Language list holding only 0x0409, US English.
  if (index == 0) return {4, 0x03, 0x09, 0x04};
  const std::string* text = index == 1 ? &d.manufacturer : index == 2 ? &d.product : index == 3 ? &d.serial : nullptr;
  if (!text || text->empty()) return {};
  Bytes b = {0, 0x03};
  // Each byte becomes one UTF-16 code unit of the same value, so only ASCII text comes out as
  // written.
  for (char c : *text) Put16(b, static_cast<uint8_t>(c));
  // bLength is 2 plus 2 per character; "Cam" gives 8.
  b[0] = static_cast<uint8_t>(b.size());
  return b;
}

}  // namespace sim
