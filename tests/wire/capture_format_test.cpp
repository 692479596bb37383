// The capture format: what is written reads back the same, a bad line is
// named by its number, and the device tree's names give the device's place.
#include "wire/capture_format.h"

#include <gtest/gtest.h>

namespace {

namespace cap = usb::capture;

// Formats one device line, a departure event and three transfers, with a comment line, a blank
// line and a CRLF ending mixed in. It parses them back and compares by formatting again, so every
// field the format carries must survive the round trip.
TEST(CaptureFormat, WrittenRecordsReadBackTheSame) {
  cap::DeviceLine d;
  d.device = 2;
  d.vid = 0x1234;
  d.pid = 0xABCD;
  d.serial = "SN 1%";
  d.usb2 = true;
  d.hubPort = 2;
  d.port = 4;
  d.interfaceNumber = 1;
  d.className = "Camera";
  d.friendlyName = "Cam \xC3\xA9";
  d.instanceId = "USB\\VID_1234&PID_ABCD\\SN 1%";
  d.location = "PCIROOT(0)#PCI(1A00)#USBROOT(0)#USB(2)#USB(4)";
  cap::TransferLine out;
  out.device = 2;
  out.enumeration = 3;
  out.number = 17;
  out.timeMs = 81234;
  out.durationMs = 5;
  out.setup = {0x21, 0x01, 0x0A00, 0x0200, 8};
  // Takes whatever outcome a default TransferLine holds, so only the refused copy below differs
  // from the default.
  out.outcome = cap::TransferLine{}.outcome;
  out.length = 8;
  out.sent = {0x00, 0x85, 0, 0, 0, 1, 0x40, 0};
  // 0xA1 has the direction bit set, so this copy becomes device-to-host: nothing sent, three bytes
  // received.
  cap::TransferLine in = out;
  in.number = 18;
  in.setup = {0xA1, 0x81, 0x0B00, 0x0200, 64};
  in.length = 3;
  in.sent.clear();
  in.received = {1, 2, 3};
  cap::TransferLine refused = out;
  refused.number = 19;
  refused.outcome = usb::TransferOutcome::NotReady;
  refused.length = 0;

  // The header and the comment line give no record and the blank line is skipped. That leaves five
  // records: the device, the event and the three transfers.
  const std::string text = cap::FormatHeader(true) + "\n# a comment\n" + cap::FormatDevice(d) + "\n" +
                           cap::FormatEvent({false, 2, 90000}) + "\n" + cap::FormatTransfer(out) + "\n\n" +
                           cap::FormatTransfer(in) + "\r\n" + cap::FormatTransfer(refused) + "\n";
  cap::Capture c;
  std::string error;
  ASSERT_TRUE(cap::ParseCapture(text, c, error)) << error;
  ASSERT_EQ(c.records.size(), 5u);
  EXPECT_EQ(cap::FormatDevice(c.records[0].device), cap::FormatDevice(d));
  EXPECT_EQ(c.records[0].device.serial, "SN 1%");
  EXPECT_EQ(c.records[0].device.friendlyName, d.friendlyName);
  EXPECT_EQ(c.records[0].line, 3u);
  EXPECT_FALSE(c.records[1].event.arrival);
  EXPECT_EQ(c.records[1].event.timeMs, 90000u);
  EXPECT_EQ(cap::FormatTransfer(c.records[2].transfer), cap::FormatTransfer(out));
  EXPECT_EQ(c.records[2].transfer.sent, out.sent);
  EXPECT_EQ(c.records[3].transfer.received, in.received);
  EXPECT_EQ(c.records[4].transfer.outcome, usb::TransferOutcome::NotReady);
  // The setup fields are in hex and the length in decimal, then '>' and the sent bytes as unspaced
  // hex: 8 bytes give 16 digits.
  EXPECT_EQ(cap::DescribeTransfer(out), "21 01 0A00 0200 8 >0085000000014000");
}

TEST(CaptureFormat, ABadCaptureIsNamedByItsLine) {
  const std::string header = "tarnel-capture 1 data=full\n";
  const std::string device = "device 1 vid=1234 pid=5678 port=3\n";
  // Each malformed text must fail, and the error must start with the expected text; the duration
  // case sits one millisecond past an hour, 3600000 ms.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "empty capture"},
      {"something else\n", "line 1: not a capture"},
      {"tarnel-capture 2 data=full\n", "line 1: capture version 2 is newer"},
      {header + "y 1\n", "line 2: unknown line \"y\""},
      {header + device + "x 1.1 1 t=0 d=0 C0 07 0000 0000 8 fine 8 <0000000000000000\n", "line 3: unknown outcome"},
      {header + device + "x 1.1 1 t=0 d=0 C0 07 0000 0000 8 done 8 <0000\n", "line 3: the data received is not"},
      {header + device + "x 1.1 1 t=0 d=0 40 24 0000 FF92 1 done 1\n", "line 3: the data sent is missing"},
      {header + device + "x 1.1 1 t=0 d=0 40 24 0000 FF92 1 done 1 >-\n", "line 3: data left out of a capture"},
      {header + device + "x 1 1 t=0 d=0 40 24 0000 FF92 1 done 1 >01\n", "line 3: bad device"},
      {header + "arrive 1\n", "line 2: bad arrive line"},
      {header + "device 1 vid=12345\n", "line 2: bad value"},
      {header + device + "x 1.1 1 t=0 d=3600001 C0 07 0000 0000 8 done 8 <0000000000000000\n",
       "line 3: transfer duration 3600001 ms is longer than 3600000 ms"},
  };
  for (const Case& c : cases) {
    cap::Capture out;
    std::string error;
    EXPECT_FALSE(cap::ParseCapture(c.text, out, error)) << c.text;
    // rfind with position 0 is a starts-with test, so the messages may carry more detail after the
    // expected text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
  // A run killed in the middle of a line: the capture ends before it.
  {
    cap::Capture cut;
    std::string error;
    // The last line has an odd number of hex digits and no newline. Unlike the same kind of fault
    // ended by a newline, it is taken as a cut-off tail: parsing succeeds, `unfinished` is set,
    // and only the device record is kept.
    EXPECT_TRUE(cap::ParseCapture(header + device + "x 1.1 1 t=0 d=0 C0 07 0000 0000 8 done 8 <00000", cut, error))
        << error;
    EXPECT_TRUE(cut.unfinished);
    EXPECT_EQ(cut.records.size(), 1u);
  }
  // Without payloads a data field may be left out.
  cap::Capture out;
  std::string error;
  // Under data=commands the '>-' placeholder is accepted, though data=full refuses it, and here no
  // device line comes first.
  EXPECT_TRUE(
      cap::ParseCapture("tarnel-capture 1 data=commands\nx 1.1 1 t=0 d=0 40 24 0000 FF92 1 done 1 >-\n", out, error))
      << error;
  EXPECT_FALSE(out.payloads);
  EXPECT_FALSE(out.records[0].transfer.sentKept);
}

// ParseDeviceNames takes VID and PID from the instance ID and the port numbers from the location
// path.
TEST(CaptureFormat, TheTreesNamesGiveTheDevicesPlace) {
  struct Case {
    const char* id;
    const char* location;
    uint16_t vid, pid;
    const char* serial;
    uint32_t hubPort, port;
  } cases[] = {
      {"USB\\VID_1234&PID_5678\\5&2F0A1B3C&0&3", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", 0x1234, 0x5678, "", 0, 3},
      {"USB\\VID_0BDA&PID_58F0\\200901010001", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(12)", 0x0BDA, 0x58F0,
       "200901010001", 0, 12},
      {"USB\\VID_1234&PID_5678\\6&01020304&0&2", "PCIROOT(0)#PCI(1A00)#USBROOT(0)#USB(5)#USB(2)", 0x1234, 0x5678, "", 5,
       2},
  };
  // A last ID part with '&' is a port-derived name and gives an empty serial. The last USB(n) is
  // the port, a USB(m) before it the hub port, else the hub port is 0.
  for (const Case& c : cases) {
    cap::DeviceLine d;
    cap::ParseDeviceNames(c.id, c.location, d);
    EXPECT_EQ(d.vid, c.vid) << c.id;
    EXPECT_EQ(d.pid, c.pid) << c.id;
    EXPECT_EQ(d.serial, c.serial) << c.id;
    EXPECT_EQ(d.hubPort, c.hubPort) << c.id;
    EXPECT_EQ(d.port, c.port) << c.id;
  }
  // The "\\?\" prefix and the trailing "#{guid}" are dropped, '#' becomes '\', and the lower case
  // is kept.
  EXPECT_EQ(cap::InstanceIdOfInterfacePath(
                "\\\\?\\usb#vid_1234&pid_5678#5&2f0a1b3c&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
            "usb\\vid_1234&pid_5678\\5&2f0a1b3c&0&3");
}

// An endless line (a device such as /dev/zero named as the capture) is
// refused with its line number instead of being read to the end of memory.
TEST(CaptureFormat, AnEndlessLineIsRefusedWithItsNumber) {
  cap::Capture out;
  std::string error;
  EXPECT_FALSE(cap::ReadCapture("/dev/zero", out, error));
  // The error names the path, then the line number, then the limit.
  EXPECT_EQ(error, "/dev/zero: line 1: longer than " + std::to_string(cap::kMaxCaptureLine) + " bytes");
}

}  // namespace
