/*
 * Reads and writes a line-based text capture of USB control transfers: a header line with the
 * magic word, the version and the data mode, then device lines, arrive/remove lines and "x"
 * transfer lines, with blank lines and lines starting with '#' skipped. The Format* functions
 * write each kind of line and the parsers in the unnamed namespace read them back field by field,
 * so a change on one side needs the same change on the other. ReadCapture loads a file within size
 * bounds and hands the text to ParseCapture, which fills a Capture record by record and reports
 * the first bad line by its number. ParseDeviceNames and InstanceIdOfInterfacePath derive
 * device-line fields from platform instance IDs and interface paths.
 */
#include "wire/capture_format.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/text_format.h"

namespace usb::capture {

namespace {

// Writes upper-case hex, two digits per byte; max caps how many bytes are written. For example,
// {0x0A, 0xFF} gives "0AFF", and with max 1 gives "0A".
std::string Hex(const std::vector<uint8_t>& bytes, size_t max = SIZE_MAX) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const size_t n = std::min(bytes.size(), max);
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs an even count of hex digits: "" gives an empty vector and true, while "0a1" fails. out is
// cleared first and may hold a partial result after a failure.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  out.clear();
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Digits go through HexDigit and are refused when not below base, so base 10 rejects "1f". The
// value is checked against max after each digit, so "70000" in base 10 with max 65535 fails at the
// fifth digit. An empty text, a sign, a prefix or a blank all fail.
bool ParseUnsigned(const std::string& text, int base, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > max) return false;
  }
  out = v;
  return true;
}

// The limit is the largest value of T: for uint16_t, "FFFF" in base 16 parses, while "10000" fails
// instead of wrapping.
template <typename T>
bool ParseField(const std::string& text, int base, T& out) {
  uint64_t v = 0;
  if (!ParseUnsigned(text, base, static_cast<uint64_t>(static_cast<T>(~T{0})), v)) return false;
  out = static_cast<T>(v);
  return true;
}

// Texts of the device line escape what would split a field: blanks, '%',
// and anything outside printable ASCII.
std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c <= ' ' || c == '%' || c >= 0x7F)
      out += platform::StrPrintf("%%%02X", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Each '%' must be followed by two hex digits, so "%2" or "%G0" fails. Any other byte is copied as
// it is, so Unescape(Escape(s)) gives back s.
bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

// Fields are split on any whitespace, so runs of blanks collapse and no field is ever empty; the
// parsers below rely on f[i][0] existing.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string field;
  while (in >> field) out.push_back(field);
  return out;
}

// "key=value" fields after the fixed ones.
bool KeyValue(const std::string& field, std::string& key, std::string& value) {
  // The first '=' splits the field, so "name=a=b" gives the value "a=b". A field with no key
  // ("=x") or with no '=' fails. An empty value ("id=") is accepted, which is what FormatDevice
  // writes for an empty instance ID.
  size_t eq = field.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  key = field.substr(0, eq);
  value = field.substr(eq + 1);
  return true;
}

bool ParseTime(const std::string& field, const char* prefix, uint64_t& out) {
  const size_t n = std::char_traits<char>::length(prefix);
  // The field must start with the prefix and the rest must be decimal; for example, "t=1500" with
  // prefix "t=" gives 1500.
  return field.compare(0, n, prefix) == 0 && ParseUnsigned(field.substr(n), 10, UINT64_MAX / 10, out);
}

// The inverse of OutcomeToken over the five outcomes, so a new outcome must be added to both.
bool ParseOutcome(const std::string& token, TransferOutcome& out) {
  for (TransferOutcome o : {TransferOutcome::Done, TransferOutcome::Stall, TransferOutcome::Timeout,
                            TransferOutcome::DeviceGone, TransferOutcome::NotReady}) {
    if (token == OutcomeToken(o)) {
      out = o;
      return true;
    }
  }
  return false;
}

// f[0] is "device" and f[1] is a non-zero decimal device number. Every later field is key=value,
// and the value is unescaped before use. "bus" accepts only "usb2" or "usb3", and a repeated key
// keeps its last value.
bool ParseDeviceLine(const std::vector<std::string>& f, DeviceLine& d, std::string& why) {
  if (f.size() < 2 || !ParseField(f[1], 10, d.device) || d.device == 0) return why = "bad device number", false;
  for (size_t i = 2; i < f.size(); ++i) {
    std::string key, raw, value;
    if (!KeyValue(f[i], key, raw) || !Unescape(raw, value)) return why = "bad field \"" + f[i] + "\"", false;
    bool ok = true;
    if (key == "vid")
      ok = ParseField(value, 16, d.vid);
    else if (key == "pid")
      ok = ParseField(value, 16, d.pid);
    else if (key == "serial")
      d.serial = value;
    else if (key == "bus")
      ok = value == "usb2" || value == "usb3", d.usb2 = value == "usb2";
    else if (key == "hubport")
      ok = ParseField(value, 10, d.hubPort);
    else if (key == "port")
      ok = ParseField(value, 10, d.port);
    else if (key == "mi")
      ok = ParseField(value, 10, d.interfaceNumber);
    else if (key == "class")
      d.className = value;
    else if (key == "name")
      d.friendlyName = value;
    else if (key == "id")
      d.instanceId = value;
    else if (key == "loc")
      d.location = value;
    // Keys of later versions of the same format are skipped.
    if (!ok) return why = "bad value in \"" + f[i] + "\"", false;
  }
  return true;
}

// Twelve fixed fields in the order FormatTransfer writes them: x, device.enumeration, number, t=,
// d=, then bmRequestType and bRequest as two hex digits, wValue and wIndex as four, wLength in
// decimal, the outcome token and the decimal length moved. At most one '>' field and one '<' field
// may follow, each holding hex or "-".
bool ParseTransferLine(const std::vector<std::string>& f, bool payloads, TransferLine& t, std::string& why) {
  if (f.size() < 12) return why = "transfer line with too few fields", false;
  size_t dot = f[1].find('.');
  if (dot == std::string::npos || !ParseField(f[1].substr(0, dot), 10, t.device) ||
      !ParseField(f[1].substr(dot + 1), 10, t.enumeration)) {
    return why = "bad device \"" + f[1] + "\" (device.enumeration)", false;
  }
  if (!ParseField(f[2], 10, t.number)) return why = "bad transfer number", false;
  if (!ParseTime(f[3], "t=", t.timeMs) || !ParseTime(f[4], "d=", t.durationMs)) return why = "bad time", false;
  // A replay sleeps for the duration: no control transfer takes longer than
  // this, and a longer one would hang the run.
  if (t.durationMs > kMaxTransferMs) {
    return why = "transfer duration " + std::to_string(t.durationMs) + " ms is longer than " +
                 std::to_string(kMaxTransferMs) + " ms",
           false;
  }
  if (f[5].size() != 2 || !ParseField(f[5], 16, t.setup.bmRequestType) || f[6].size() != 2 ||
      !ParseField(f[6], 16, t.setup.bRequest) || f[7].size() != 4 || !ParseField(f[7], 16, t.setup.wValue) ||
      f[8].size() != 4 || !ParseField(f[8], 16, t.setup.wIndex) || !ParseField(f[9], 10, t.setup.wLength)) {
    return why = "bad setup packet", false;
  }
  if (!ParseOutcome(f[10], t.outcome)) return why = "unknown outcome \"" + f[10] + "\"", false;
  // The length moved may be at most wLength, so wLength 18 with length 20 is refused.
  if (!ParseField(f[11], 10, t.length) || t.length > t.setup.wLength) return why = "bad length moved", false;
  t.sent.clear();
  t.received.clear();
  // Both start as kept; only a "-" body clears one of them.
  t.sentKept = t.receivedKept = true;
  bool haveSent = false, haveReceived = false;
  for (size_t i = 12; i < f.size(); ++i) {
    const char mark = f[i][0];
    const std::string body = f[i].substr(1);
    if (mark != '>' && mark != '<') return why = "unexpected field \"" + f[i] + "\"", false;
    bool& have = mark == '>' ? haveSent : haveReceived;
    if (have) return why = std::string("two data fields ") + mark, false;
    have = true;
    bool& kept = mark == '>' ? t.sentKept : t.receivedKept;
    std::vector<uint8_t>& bytes = mark == '>' ? t.sent : t.received;
    // A "-" body marks data that was left out, which is allowed only when the header said
    // data=commands.
    if (body == "-") {
      if (payloads) return why = "data left out of a capture that keeps it", false;
      kept = false;
    } else if (!ParseHexBytes(body, bytes)) {
      return why = "bad hex data", false;
    }
  }
  // An OUT transfer with wLength > 0 needs exactly one '>' field, and any other transfer needs
  // none. An IN transfer needs a '<' field only when it moved bytes. Kept data must be exactly
  // wLength bytes sent or length bytes received; for example, an IN transfer with wLength 255 and
  // length 18 needs 36 hex digits.
  const bool out = !t.setup.IsIn() && t.setup.wLength > 0;
  if (out != haveSent) return why = out ? "the data sent is missing" : "data sent on an in transfer", false;
  if (t.sentKept && out && t.sent.size() != t.setup.wLength) return why = "the data sent is not wLength bytes", false;
  const bool in = t.setup.IsIn() && t.length > 0;
  if (in != haveReceived) return why = in ? "the data received is missing" : "data received without a length", false;
  if (t.receivedKept && in && t.received.size() != t.length)
    return why = "the data received is not the length moved", false;
  return true;
}

}  // namespace

// True for a standard GET_DESCRIPTOR (0x80, 0x06) with any value and length, and for this SET_CUR
// only with exactly wValue 0x0A00 and wLength 8; wIndex is not checked for either.
bool KeptWithoutPayloads(const SetupPacket& s) {
  const bool getDescriptor = s.bmRequestType == 0x80 && s.bRequest == 0x06;
  // SET_CUR of the command control (selector 10) of an extension unit.
  const bool commandBlock = s.bmRequestType == 0x21 && s.bRequest == 0x01 && s.wValue == 0x0A00 && s.wLength == 8;
  return getDescriptor || commandBlock;
}

// Returns "?" for a value outside the five outcomes, and ParseOutcome refuses that token.
const char* OutcomeToken(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::Done:
      return "done";
    case TransferOutcome::Stall:
      return "stall";
    case TransferOutcome::Timeout:
      return "timeout";
    case TransferOutcome::DeviceGone:
      return "gone";
    case TransferOutcome::NotReady:
      return "notready";
  }
  return "?";
}

// payloads true writes data=full and false writes data=commands; ParseCapture reads both.
std::string FormatHeader(bool payloads) {
  return platform::StrPrintf("%s %d data=%s", kMagic, kVersion, payloads ? "full" : "commands");
}

// vid and pid are written as four hex digits to match the base-16 parse. serial and class are left
// out when empty and name when unset, while id and loc are always written, escaped, even when
// empty.
std::string FormatDevice(const DeviceLine& d) {
  std::string line = platform::StrPrintf("device %u vid=%04X pid=%04X port=%u hubport=%u bus=%s mi=%u", d.device, d.vid,
                                         d.pid, d.port, d.hubPort, d.usb2 ? "usb2" : "usb3", d.interfaceNumber);
  if (!d.serial.empty()) line += " serial=" + Escape(d.serial);
  if (!d.className.empty()) line += " class=" + Escape(d.className);
  if (d.friendlyName) line += " name=" + Escape(*d.friendlyName);
  line += " id=" + Escape(d.instanceId) + " loc=" + Escape(d.location);
  return line;
}

std::string FormatEvent(const EventLine& e) {
  return platform::StrPrintf("%s %u t=%llu", e.arrival ? "arrive" : "remove", e.device,
                             static_cast<unsigned long long>(e.timeMs));
}

// The '>' field is written only for OUT transfers with wLength > 0, and the '<' field only for IN
// transfers with a non-zero length, matching ParseTransferLine's presence rules. "-" stands for
// data that was not kept.
std::string FormatTransfer(const TransferLine& t) {
  std::string line = platform::StrPrintf(
      "x %u.%u %u t=%llu d=%llu %02X %02X %04X %04X %u %s %u", t.device, t.enumeration, t.number,
      static_cast<unsigned long long>(t.timeMs), static_cast<unsigned long long>(t.durationMs), t.setup.bmRequestType,
      t.setup.bRequest, t.setup.wValue, t.setup.wIndex, t.setup.wLength, OutcomeToken(t.outcome), t.length);
  if (!t.setup.IsIn() && t.setup.wLength) line += " >" + (t.sentKept ? Hex(t.sent) : std::string("-"));
  if (t.setup.IsIn() && t.length) line += " <" + (t.receivedKept ? Hex(t.received) : std::string("-"));
  return line;
}

// A short form for messages: the setup packet plus at most the first 16 sent bytes (32 hex
// digits), with "..." after longer data. Received data is never shown.
std::string DescribeTransfer(const TransferLine& t) {
  std::string text = platform::StrPrintf("%02X %02X %04X %04X %u", t.setup.bmRequestType, t.setup.bRequest,
                                         t.setup.wValue, t.setup.wIndex, t.setup.wLength);
  if (!t.setup.IsIn() && t.setup.wLength) {
    if (!t.sentKept)
      text += " >-";
    else
      text += " >" + Hex(t.sent, 16) + (t.sent.size() > 16 ? "..." : "");
  }
  return text;
}

// Line numbers count every line, blank and comment lines included, so errors point at the file's
// own lines. The first non-blank, non-comment line must be the header, and after it each line
// becomes one Record. Parsing stops at the first bad line.
bool ParseCapture(const std::string& text, Capture& out, std::string& error) {
  out = Capture{};
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  bool header = false;
  while (std::getline(in, line)) {
    ++number;
    // Strips a trailing CR so that files with CRLF endings parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = Split(line);
    if (f.empty() || f[0][0] == '#') continue;
    std::string why;
    // A run killed in the middle of a write leaves an unfinished last line:
    // the capture ends before it.
    const bool unfinished = in.eof() && !text.empty() && text.back() != '\n';
    // When that last line fails after the header, the capture is accepted with the records before
    // it and out.unfinished set. Any other failure returns false with "line N: why", and a bad
    // header is never accepted this way.
    auto fail = [&] {
      if (unfinished && header) {
        out.unfinished = true;
        return true;
      }
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (!header) {
      uint64_t version = 0;
      // Versions up to 1000 parse here. Anything newer than kVersion is refused next, and older
      // ones are kept in out.version.
      if (f.size() < 2 || f[0] != kMagic || !ParseUnsigned(f[1], 10, 1000, version)) {
        why = "not a capture (it starts with \"" + std::string(kMagic) + " <version>\")";
        return fail();
      }
      if (version > static_cast<uint64_t>(kVersion)) {
        why = "capture version " + std::to_string(version) + " is newer than this reader's " + std::to_string(kVersion);
        return fail();
      }
      out.version = static_cast<int>(version);
      // data=commands clears payloads, data=full leaves it as Capture{} set it, and any other
      // header field fails.
      for (size_t i = 2; i < f.size(); ++i) {
        if (f[i] == "data=commands")
          out.payloads = false;
        else if (f[i] != "data=full")
          return why = "unknown header field \"" + f[i] + "\"", fail();
      }
      header = true;
      continue;
    }
    Record r;
    r.line = number;
    if (f[0] == "device") {
      r.kind = Record::Device;
      if (!ParseDeviceLine(f, r.device, why)) return fail();
    } else if (f[0] == "arrive" || f[0] == "remove") {
      r.kind = Record::Event;
      r.event.arrival = f[0] == "arrive";
      // Needs exactly three fields, for example "arrive 3 t=1200".
      if (f.size() != 3 || !ParseField(f[1], 10, r.event.device) || !ParseTime(f[2], "t=", r.event.timeMs)) {
        why = "bad " + f[0] + " line";
        return fail();
      }
    } else if (f[0] == "x") {
      r.kind = Record::Transfer;
      if (!ParseTransferLine(f, out.payloads, r.transfer, why)) return fail();
    } else {
      why = "unknown line \"" + f[0] + "\"";
      return fail();
    }
    out.records.push_back(std::move(r));
  }
  if (!header) {
    error = "empty capture";
    return false;
  }
  return true;
}

bool ReadCapture(const std::string& path, Capture& out, std::string& error) {
  // Binary mode keeps CR bytes for ParseCapture to strip.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = path + ": cannot read the capture";
    return false;
  }
  // Read in pieces, each line bounded: an endless line (/dev/zero) or an
  // endless stream is refused with its line number, in bounded memory.
  std::string text;
  char buf[65536];
  size_t lineStart = 0;
  size_t number = 1;
  // The loop runs while read fills the buffer, or while the final short read still returned bytes.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    const size_t from = text.size();
    text.append(buf, static_cast<size_t>(f.gcount()));
    // Only the new bytes are scanned. number ends as the number of the line still open, counting
    // from 1.
    for (size_t i = from; i < text.size(); ++i) {
      if (text[i] != '\n') continue;
      lineStart = i + 1;
      ++number;
    }
    // Checked once per 64 KiB piece, so a line or the whole file can exceed its limit by less than
    // one piece before it is refused. Memory stays near kMaxCaptureBytes plus one piece.
    if (text.size() - lineStart > kMaxCaptureLine || text.size() > kMaxCaptureBytes) {
      error = path + ": line " + std::to_string(number) + ": " +
              (text.size() > kMaxCaptureBytes ? "the capture is larger than " + std::to_string(kMaxCaptureBytes) + " bytes"
                                              : "longer than " + std::to_string(kMaxCaptureLine) + " bytes");
      return false;
    }
  }
  if (!ParseCapture(text, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

// VID_ and PID_ are found case-insensitively, and the four characters after each are read as hex;
// when that fails, the field keeps its old value. serial is cleared, then set to the part after
// the last backslash unless that part has exactly three '&'. For example,
// "USB\VID_1234&PID_5678\A1B2" gives serial "A1B2", and "...\5&2c3d&0&4" gives none.
void ParseDeviceNames(const std::string& instanceId, const std::string& location, DeviceLine& out) {
  // USB\VID_xxxx&PID_xxxx\<serial> or USB\VID_xxxx&PID_xxxx\<depth>&<hash>&0&<port>
  auto hexAfter = [&](const char* key, uint16_t& v) {
    const char* at = strcasestr(instanceId.c_str(), key);
    if (at) ParseField(std::string(at + std::char_traits<char>::length(key), 4), 16, v);
  };
  hexAfter("VID_", out.vid);
  hexAfter("PID_", out.pid);
  out.serial.clear();
  const size_t slash = instanceId.rfind('\\');
  if (slash != std::string::npos) {
    const std::string tail = instanceId.substr(slash + 1);
    const bool portForm = std::count(tail.begin(), tail.end(), '&') == 3;
    if (!portForm) out.serial = tail;
  }
  // ...#USBROOT(0)#USB(p) or ...#USBROOT(0)#USB(h)#USB(p)
  std::vector<uint32_t> ports;
  // "#USBROOT(" does not match "#USB(", so only the ports after the root are collected, in order.
  for (size_t at = location.find("#USB("); at != std::string::npos; at = location.find("#USB(", at + 1)) {
    uint32_t p = 0;
    const size_t close = location.find(')', at);
    if (close != std::string::npos && ParseField(location.substr(at + 5, close - at - 5), 10, p)) ports.push_back(p);
  }
  // The last port is the device's and the one before it the hub's. For example,
  // "#USBROOT(0)#USB(2)#USB(4)" gives port 4 and hubPort 2, and a single "#USB(3)" gives port 3
  // and hubPort 0. With no ports, port keeps its old value.
  if (!ports.empty()) out.port = ports.back();
  out.hubPort = ports.size() >= 2 ? ports[ports.size() - 2] : 0;
}

// Drops a leading "\\?\", cuts the text at "#{", and turns each '#' into '\'. For example,
// "\\?\USB#VID_1234&PID_5678#A1B2#{...}" gives "USB\VID_1234&PID_5678\A1B2".
std::string InstanceIdOfInterfacePath(const std::string& path) {
  std::string id = path.rfind("\\\\?\\", 0) == 0 ? path.substr(4) : path;
  const size_t guid = id.find("#{");
  if (guid != std::string::npos) id.erase(guid);
  std::replace(id.begin(), id.end(), '#', '\\');
  return id;
}

}  // namespace usb::capture
