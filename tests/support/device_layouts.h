// Configuration descriptors laid out as real devices lay them out, for the
// bench's Descriptors= key: composite cameras with a microphone, a UAC2
// device whose HID interface comes first, an audio control interface at 10,
// and a camera whose many formats make its configuration longer than 4096
// bytes. Each carries the chip's command unit where the tests need a chip:
// a video extension unit with the command code (controls 10 and 11), or an
// audio extension unit whose code is the bench's MakerVid (0xFFFF). A
// headset with separate chat and game functions has two audio control
// interfaces whose unit IDs clash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class LayoutBuilder {
 public:
  explicit LayoutBuilder(uint8_t interfaces) { bytes_ = {9, 0x02, 0, 0, interfaces, 1, 0, 0x80, 0xFA}; }

  LayoutBuilder& Raw(std::vector<uint8_t> d) {
    bytes_.insert(bytes_.end(), d.begin(), d.end());
    return *this;
  }
  LayoutBuilder& Association(uint8_t first, uint8_t count, uint8_t cls, uint8_t sub, uint8_t protocol = 0) {
    return Raw({8, 0x0B, first, count, cls, sub, protocol, 0});
  }
  LayoutBuilder& Interface(uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t cls, uint8_t sub,
                           uint8_t protocol = 0) {
    return Raw({9, 0x04, number, alt, endpoints, cls, sub, protocol, 0});
  }
  LayoutBuilder& Endpoint(uint8_t address, uint8_t attributes, uint16_t size, uint8_t interval) {
    return Raw({7, 0x05, address, attributes, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), interval});
  }

  // Video control interface n: header (UVC 1.10 or 1.50), camera terminal 1,
  // processing unit 2, the command unit 3 when asked, one more extension
  // unit 4 of another code, output terminal 5, the status endpoint.
  LayoutBuilder& VideoControl(uint8_t n, bool commandUnit, uint16_t uvc = 0x0110, uint8_t streaming = 1) {
    Interface(n, 0, 1, 0x0E, 0x01);
    const size_t header = bytes_.size();
    Raw({13, 0x24, 0x01, static_cast<uint8_t>(uvc), static_cast<uint8_t>(uvc >> 8), 0, 0, 0x80, 0x8D, 0x5B, 0, 1,
         static_cast<uint8_t>(n + streaming)});
    Raw({18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0E, 0x20, 0});
    if (uvc >= 0x0150)
      Raw({13, 0x24, 0x05, 2, 1, 0, 0, 3, 0x5B, 0x17, 0x00, 0, 0});  // three control bytes, bmVideoStandards
    else
      Raw({11, 0x24, 0x05, 2, 1, 0, 0, 2, 0x5B, 0x17, 0});
    uint8_t last = 2;
    if (commandUnit) {
      Raw({27, 0x24, 0x06, 3, 0x8C, 0xA7, 0x29, 0x12, 0xB4, 0x47, 0x94, 0x40, 0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F,
           0xB9, 0x38, 2, 1, last, 2, 0x00, 0x06, 0});
      last = 3;
    }
    Raw({26, 0x24, 0x06, 4, 0x28, 0xF0, 0x33, 0x26, 0x55, 0x1A, 0x47, 0x47, 0x96, 0x0A, 0x7E, 0x41, 0x2E, 0x16, 0x0A,
         0x4E, 8, 1, last, 1, 0xFF, 0});
    Raw({9, 0x24, 0x03, 5, 0x01, 0x01, 0, 4, 0});
    const uint16_t total = static_cast<uint16_t>(bytes_.size() - header);
    bytes_[header + 5] = static_cast<uint8_t>(total);
    bytes_[header + 6] = static_cast<uint8_t>(total >> 8);
    Endpoint(0x83, 0x03, 16, 6);
    return Raw({5, 0x25, 0x03, 16, 0});
  }

  // Video streaming interface n with `formats` uncompressed formats of
  // `frames` frames each, then alternate settings with isochronous
  // endpoints.
  LayoutBuilder& VideoStreaming(uint8_t n, uint8_t formats, uint8_t frames) {
    Interface(n, 0, 0, 0x0E, 0x02);
    const size_t header = bytes_.size();
    std::vector<uint8_t> input = {static_cast<uint8_t>(13 + formats), 0x24, 0x01, formats, 0, 0, 0x81, 0, 5, 0, 0, 0, 1};
    for (uint8_t f = 0; f < formats; ++f) input.push_back(0);
    Raw(input);
    for (uint8_t f = 1; f <= formats; ++f) {
      Raw({27, 0x24, 0x04, f, frames, 0x59, 0x55, 0x59, 0x32, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00,
           0x38, 0x9B, 0x71, 16, 1, 0, 0, 0, 0});
      for (uint8_t i = 1; i <= frames; ++i) {
        const uint16_t w = static_cast<uint16_t>(160 * i), h = static_cast<uint16_t>(120 * i);
        Raw({30, 0x24, 0x05, i, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
             static_cast<uint8_t>(h >> 8), 0x00, 0x00, 0x77, 0x01, 0x00, 0x00, 0xCA, 0x08, 0x00, 0x20, 0x1C, 0x00,
             0x15, 0x16, 0x05, 0x00, 1, 0x15, 0x16, 0x05, 0x00});
      }
      Raw({6, 0x24, 0x0D, 1, 1, 4});  // colour matching
    }
    const uint16_t total = static_cast<uint16_t>(bytes_.size() - header);
    bytes_[header + 4] = static_cast<uint8_t>(total);
    bytes_[header + 5] = static_cast<uint8_t>(total >> 8);
    for (uint8_t alt = 1; alt <= 3; ++alt) {
      Interface(n, alt, 1, 0x0E, 0x02);
      Endpoint(0x81, 0x05, static_cast<uint16_t>(0x80 * alt * 4), 1);
    }
    return *this;
  }

  // USB audio 1.0 microphone: control interface n (header, input terminal,
  // feature unit, output terminal; the command unit when asked), streaming
  // interface n + 1 with its zero-bandwidth and one active setting.
  LayoutBuilder& Microphone(uint8_t n, bool commandUnit, uint16_t makerVid = 0xFFFF) {
    Interface(n, 0, 0, 0x01, 0x01);
    const size_t header = bytes_.size();
    Raw({9, 0x24, 0x01, 0x00, 0x01, 0, 0, 1, static_cast<uint8_t>(n + 1)});
    Raw({12, 0x24, 0x02, 1, 0x01, 0x02, 0, 1, 0, 0, 0, 0});
    Raw({9, 0x24, 0x06, 2, 1, 1, 0x03, 0x00, 0});
    uint8_t source = 2;
    if (commandUnit) {
      Raw({15, 0x24, 0x08, 6, static_cast<uint8_t>(makerVid), static_cast<uint8_t>(makerVid >> 8), 1, 2, 1, 0, 0, 0,
           1, 0x01, 0});
      source = 6;
    }
    Raw({9, 0x24, 0x03, 3, 0x01, 0x01, 0, source, 0});
    const uint16_t total = static_cast<uint16_t>(bytes_.size() - header);
    bytes_[header + 5] = static_cast<uint8_t>(total);
    bytes_[header + 6] = static_cast<uint8_t>(total >> 8);
    Interface(static_cast<uint8_t>(n + 1), 0, 0, 0x01, 0x02);
    Interface(static_cast<uint8_t>(n + 1), 1, 1, 0x01, 0x02);
    Raw({7, 0x24, 0x01, 3, 1, 0x01, 0x00});
    Raw({11, 0x24, 0x02, 0x01, 1, 2, 16, 1, 0x80, 0xBB, 0x00});
    Raw({9, 0x05, 0x84, 0x05, 0x60, 0x00, 1, 0, 0});
    return Raw({7, 0x25, 0x01, 0x01, 0, 0, 0});
  }

  // USB audio 2.0 control interface n: header, clock source, input
  // terminal, the command unit (subtype 9) when asked, output terminal.
  LayoutBuilder& Uac2Control(uint8_t n, bool commandUnit, uint16_t makerVid = 0xFFFF) {
    Interface(n, 0, 0, 0x01, 0x01, 0x20);
    const size_t header = bytes_.size();
    Raw({9, 0x24, 0x01, 0x00, 0x02, 0x08, 0, 0, 0});
    Raw({8, 0x24, 0x0A, 0x10, 0x01, 0x07, 0, 0});
    Raw({17, 0x24, 0x02, 1, 0x01, 0x01, 0, 0x10, 2, 0x03, 0, 0, 0, 0, 0, 0, 0});
    uint8_t source = 1;
    if (commandUnit) {
      Raw({16, 0x24, 0x09, 7, static_cast<uint8_t>(makerVid), static_cast<uint8_t>(makerVid >> 8), 1, 1, 2, 0, 0, 0,
           0, 0, 0, 0});
      source = 7;
    }
    Raw({12, 0x24, 0x03, 3, 0x01, 0x03, 0, source, 0x10, 0, 0, 0});
    const uint16_t total = static_cast<uint16_t>(bytes_.size() - header);
    bytes_[header + 6] = static_cast<uint8_t>(total);
    bytes_[header + 7] = static_cast<uint8_t>(total >> 8);
    return *this;
  }

  LayoutBuilder& Hid(uint8_t n) {
    Interface(n, 0, 1, 0x03, 0x00);
    Raw({9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x32, 0});
    return Endpoint(0x85, 0x03, 16, 4);
  }

  // A DFU function in its run-time mode (class 0xFE, subclass 1, protocol
  // 1), as cameras carry it for their own updater: its functional
  // descriptor has type 0x21, the same type as a HID descriptor.
  LayoutBuilder& Dfu(uint8_t n) {
    Interface(n, 0, 0, 0xFE, 0x01, 0x01);
    return Raw({9, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x10, 0x10, 0x01});  // detach, 255 ms, 4 KiB, DFU 1.10
  }

  // A placeholder vendor interface (what sits before a function that does
  // not start at 0).
  LayoutBuilder& Vendor(uint8_t n) { return Interface(n, 0, 0, 0xFF, 0x00); }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out = bytes_;
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
};

struct NamedLayout {
  std::string name;
  std::vector<uint8_t> bytes;
  bool video;                // the command unit is in a video control interface
  uint8_t commandInterface;  // the interface that holds it
  // For a device without an audio function: its video control interfaces,
  // each listed as an entry of its own. Empty when it has an audio function.
  std::vector<uint8_t> videoOnlyFunctions = {};
};

// A webcam with a microphone: video at 0 and 1, audio at 2 and 3; the chip
// in the camera.
inline std::vector<uint8_t> CameraWithMicrophone(uint8_t formats = 1) {
  return LayoutBuilder(4)
      .Association(0, 2, 0x0E, 0x03)
      .VideoControl(0, true)
      .VideoStreaming(1, formats, 5)
      .Association(2, 2, 0x01, 0x02)
      .Microphone(2, false)
      .Build();
}

// A UAC2 headset: HID at 0, audio control at 1, streaming at 2.
inline std::vector<uint8_t> HidFirstUac2() {
  return LayoutBuilder(3)
      .Hid(0)
      .Association(1, 2, 0x01, 0x00, 0x20)
      .Uac2Control(1, true)
      .Interface(2, 0, 0, 0x01, 0x02, 0x20)
      .Build();
}

// An audio function behind ten vendor interfaces: its control interface is 10.
inline std::vector<uint8_t> AudioControlAtTen() {
  LayoutBuilder b(12);
  for (uint8_t i = 0; i < 10; ++i) b.Vendor(i);
  return b.Microphone(10, true).Build();
}

// A camera with a microphone whose formats make the configuration longer
// than libusb's 4096-byte limit on a control transfer on Linux (about
// 4.4 KB; a real capture device reports 4338 bytes).
inline std::vector<uint8_t> LargeCameraWithMicrophone() { return CameraWithMicrophone(22); }

// Two video functions, the command unit in the second (UVC 1.50).
inline std::vector<uint8_t> TwoCameras() {
  return LayoutBuilder(4)
      .Association(0, 2, 0x0E, 0x03)
      .VideoControl(0, false)
      .VideoStreaming(1, 1, 2)
      .Association(2, 2, 0x0E, 0x03)
      .VideoControl(2, true, 0x0150)
      .VideoStreaming(3, 1, 2)
      .Build();
}

// A UVC 1.50 camera that does not start at 0: a DFU function at 0, the
// video control interface at 1 with the command unit beside a unit of
// another code, streaming at 2, HID at 3.
inline std::vector<uint8_t> Uvc150CameraAfterDfu() {
  return LayoutBuilder(4)
      .Dfu(0)
      .Association(1, 2, 0x0E, 0x03)
      .VideoControl(1, true, 0x0150)
      .VideoStreaming(2, 2, 3)
      .Hid(3)
      .Build();
}

// A headset with a chat and a game function: HID at 0, chat control at 1
// (streaming 2), game control at 3 (streaming 4), each in an interface
// association. Both control interfaces number their units alike and both
// have an extension unit 6; only the one in `commandAt` (1 or 3) carries the
// maker's code, the other another vendor's, so a command meant for unit 6
// that reaches the other interface lands on a unit that exists there.
inline constexpr uint16_t kOtherVendorCode = 0x4D2A;
inline std::vector<uint8_t> TwoFunctionHeadset(uint8_t commandAt = 3) {
  return LayoutBuilder(5)
      .Hid(0)
      .Association(1, 2, 0x01, 0x00)
      .Microphone(1, true, commandAt == 1 ? 0xFFFF : kOtherVendorCode)
      .Association(3, 2, 0x01, 0x00)
      .Microphone(3, true, commandAt == 3 ? 0xFFFF : kOtherVendorCode)
      .Build();
}

inline std::vector<NamedLayout> DeviceLayouts() {
  return {
      {"camera-with-microphone", CameraWithMicrophone(), true, 0},
      {"large-camera-with-microphone", LargeCameraWithMicrophone(), true, 0},
      {"hid-first-uac2", HidFirstUac2(), false, 1},
      {"audio-control-at-10", AudioControlAtTen(), false, 10},
      {"two-cameras", TwoCameras(), true, 2, {0, 2}},
      {"uvc150-camera-after-dfu", Uvc150CameraAfterDfu(), true, 1, {1}},
      {"headset-unit-in-game", TwoFunctionHeadset(3), false, 3},
      {"headset-unit-in-chat", TwoFunctionHeadset(1), false, 1},
  };
}

}  // namespace testsupport
