/*
 * Reads a hand-written INI bench file into a BenchFile and turns one into a running Bench.
 * LoadBenchFile reads [Bench] into BenchOptions and checks the state folder first, since device
 * sections depend on those options; it then reads [Device0], [Device1], ... through ReadDevice
 * until the first missing number and rejects every other section. Each section goes through a
 * Reader, which parses and range-checks values, remembers every key it was asked about so leftover
 * keys can be reported as typing errors, and keeps the first problem as "path:line: [section] key:
 * what". ReadFaults serves both a device section and each UnitFaults entry of a line socket, the
 * latter through a Reader bound to that one Key=Value entry. OpenBench makes the state folder and
 * adds the devices in file order.
 */
#include "sim/bench_file.h"

#include <csignal>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "settings/ini_file.h"
#include "sim/persist.h"
#include "sim/replay.h"

namespace sim {

namespace {

// Bench files are hand-written: a value ends at a " ;" comment and loses its
// surrounding blanks.
std::string Clean(std::string v) {
  // Cuts at the first ';' anywhere in the value, not only after a blank, then trims blanks, tabs
  // and CRs: "0x10 ; note" becomes "0x10", and "a;b" becomes "a".
  size_t semi = v.find(';');
  if (semi != std::string::npos) v.erase(semi);
  size_t b = v.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = v.find_last_not_of(" \t\r");
  return v.substr(b, e - b + 1);
}

// Accepts plain decimal or 0x/0X hexadecimal, with no sign or blanks, up to 0xFFFFFFFF; the limit
// is checked after every digit, so long inputs cannot wrap. "010" is ten, "0x1C00" is 7168, and
// "0x" alone is read as decimal and fails at the 'x'.
bool ParseNumber(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return false;
  }
  out = v;
  return true;
}

// Reads the keys of a section, or of one `Key=Value` entry of a list value
// such as UnitFaults (then the entry is all the keys there are, and a
// problem names the list's key and the entry).
class Reader {
 public:
  Reader(const settings::CIniFile& ini, std::string path, std::string section)
      : ini_(ini), path_(std::move(path)), section_(std::move(section)) {
    sectionIndex_ = ini_.FindSection(section_);
  }
  Reader(const settings::CIniFile& ini, std::string path, std::string section, std::string listKey,
         std::string entry, std::string key, std::string value)
      : Reader(ini, std::move(path), std::move(section)) {
    listKey_ = std::move(listKey);
    entry_ = std::move(entry);
    entryKey_ = std::move(key);
    entryValue_ = std::move(value);
  }

  // Every key asked about is recorded as known even when absent, which is what lets NoUnknownKeys
  // accept all of them. Bound to a list entry, only the entry's own key exists.
  bool Has(const char* key) {
    known_.insert(ini_.FoldCase(key));
    if (!listKey_.empty()) return ini_.FoldCase(key) == ini_.FoldCase(entryKey_);
    return ini_.FindKey(sectionIndex_, key) >= 0;
  }
  std::string Text(const char* key, const std::string& def = "") {
    if (!Has(key)) return def;
    // In entry mode the value is the entry's, regardless of which key was asked; Has has already
    // checked that the key is the entry's.
    return Clean(listKey_.empty() ? ini_.GetStringAt(sectionIndex_, key, "") : entryValue_);
  }
  // The value as written, without taking ';' for the start of a comment.
  std::string RawText(const char* key) {
    if (!Has(key)) return "";
    std::string v = ini_.GetStringAt(sectionIndex_, key, "");
    size_t b = v.find_first_not_of(" \t\r"), e = v.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : v.substr(b, e - b + 1);
  }
  template <typename T>
  bool Number(const char* key, T& out, uint64_t max) {
    if (!Has(key)) return true;
    uint64_t v;
    std::string text = Text(key);
    if (!ParseNumber(text, v)) return Fail(key, "malformed number \"" + text + "\"");
    if (v > max) return Fail(key, "value " + text + " out of range");
    out = static_cast<T>(v);
    return true;
  }
  bool Flag(const char* key, bool& out) {
    // Only 0 and 1 are accepted; starting from `out` keeps the default when the key is absent.
    uint32_t v = out ? 1 : 0;
    if (!Number(key, v, 1)) return false;
    out = v != 0;
    return true;
  }
  // addr:mask pairs separated by commas.
  bool Pairs(const char* key, std::vector<std::pair<uint32_t, uint8_t>>& out, uint32_t limit) {
    if (!Has(key)) return true;
    std::string text = Text(key);
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t comma = text.find(',', pos);
      std::string item = Clean(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
      size_t colon = item.find(':');
      uint64_t addr, mask;
      if (colon == std::string::npos || !ParseNumber(Clean(item.substr(0, colon)), addr) ||
          !ParseNumber(Clean(item.substr(colon + 1)), mask) || addr >= limit || mask > 0xFF) {
        return Fail(key, "malformed address:mask pair \"" + item + "\"");
      }
      out.emplace_back(static_cast<uint32_t>(addr), static_cast<uint8_t>(mask));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    return true;
  }
  // Compares without regard to case and returns the index of the match. An absent key fails only
  // when required, otherwise leaving `out` as it was.
  bool Choice(const char* key, const std::vector<std::string>& choices, int& out, bool required) {
    if (!Has(key)) return required ? Missing(key) : true;
    std::string text = Text(key);
    for (size_t i = 0; i < choices.size(); ++i) {
      if (strcasecmp(choices[i].c_str(), text.c_str()) == 0) {
        out = static_cast<int>(i);
        return true;
      }
    }
    std::string list;
    for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
    return Fail(key, "\"" + text + "\" is not one of " + list);
  }
  // Keys this reader never asked for are typing errors.
  bool NoUnknownKeys() {
    if (!listKey_.empty()) {
      return known_.count(ini_.FoldCase(entryKey_)) ? true : Fail(entryKey_.c_str(), "not a key of this list");
    }
    const settings::IniSection& s = ini_.Section(sectionIndex_);
    for (size_t i = 0; i < s.keyNames.size(); ++i) {
      const std::string& name = s.keyNames[i];
      std::string folded = ini_.FoldCase(name);
      if (known_.count(folded)) continue;
      if (folded.rfind(ini_.FoldCase("Register_"), 0) == 0) continue;
      return Fail(name.c_str(), "unknown key");
    }
    return true;
  }
  bool Fail(const char* key, const std::string& what) {
    // Produces e.g. "bench.ini:12: [Device0] Port: ports count from 1". Within a list entry, the
    // line is that of the list's key and the entry is quoted. The ":line" part is left out when
    // KeyLine gives 0 or less.
    const std::string where = listKey_.empty() ? key : listKey_ + ": entry \"" + entry_ + "\": " + key;
    int line = ini_.KeyLine(section_, listKey_.empty() ? key : listKey_);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, ":%d", line);
    error_ = path_ + (line > 0 ? prefix : "") + ": [" + section_ + "] " + where + ": " + what;
    return false;
  }
  // Takes the problem another reader met (one of an entry's).
  bool Adopt(const Reader& other) {
    error_ = other.error_;
    return false;
  }
  bool Missing(const char* key) {
    // A missing key has no line to point at, so the message names only the file and section.
    error_ = path_ + ": [" + section_ + "] " + key + ": missing";
    return false;
  }
  const std::string& Error() const { return error_; }
  int SectionIndex() const { return sectionIndex_; }

 private:
  const settings::CIniFile& ini_;
  std::string path_;
  std::string section_;
  int sectionIndex_;
  std::set<std::string> known_;
  std::string error_;
  std::string listKey_, entry_, entryKey_, entryValue_;  // the entry read, if any
};

std::string FolderOf(const std::string& path) {
  // A bare file name gives ".", and "/x" gives "", so prefixing "/" to a name still yields a path
  // from the root.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The fault keys of a device, read the same way from a [DeviceN] section
// and from each entry of its UnitFaults; only the keys present change
// `out`. KillAfter is the section's own.
bool ReadFaults(Reader& r, UnitFaults& out, uint32_t flashSize) {
  // Each key changes `out` only when written. The bit lists append to what `out` already holds;
  // flash stuck bits are bounded by the given flash size and OTP dead bits by 0x4000.
  if (!r.Number("FailTransfer", out.device.failTransfer, 0xFFFFFFFF) ||
      !r.Number("RemoveAfter", out.device.removeAfter, 0xFFFFFFFF) ||
      !r.Pairs("OtpDeadBits", out.chip.otpDeadBits, 0x4000) ||
      !r.Pairs("FlashStuckBits", out.chip.flashStuckBits, flashSize) || !r.Flag("OtpLocked", out.chip.otpLocked) ||
      !r.Flag("WipStuck", out.chip.wipStuck) || !r.Flag("WrongMagic", out.chip.wrongMagic) ||
      !r.Flag("EraseLost", out.chip.eraseLost)) {
    return false;
  }
  if (r.Has("FailMode")) {
    int mode = 0;
    if (!r.Choice("FailMode", {"stall", "timeout", "gone"}, mode, false)) return false;
    // Choices map in order: stall, timeout, gone; any other word fails inside Choice.
    out.device.failOutcome = mode == 1 ? Outcome::Timeout : mode == 2 ? Outcome::DeviceGone : Outcome::Stall;
  }
  if (r.Has("SignatureResult")) {
    int signature = 0;
    if (!r.Choice("SignatureResult", {"pass", "fail"}, signature, false)) return false;
    // "pass" stores 2 and "fail" stores 4, the values ChipSetup::signatureResult takes.
    out.signatureResult = signature ? 4 : 2;
  }
  if (r.Has("GetLenAnswer")) {
    uint32_t len = 0;
    if (!r.Number("GetLenAnswer", len, 0xFFFF)) return false;
    // Written only when present, so the device's default GET_LEN answer stays unless the key
    // overrides it.
    out.device.getLenAnswer = static_cast<int>(len);
  }
  return true;
}

// Line mode: Units, UnplugAfterMs, UnitGapMs and the units' own faults,
// UnitFaults=k:Key=Value;k:Key=Value;...
bool ReadLine(const settings::CIniFile& ini, const std::string& path, const std::string& section, Reader& r,
              DeviceConfig& d) {
  LineSetup& line = d.line;
  if (!r.Number("Units", line.units, 1000000) || !r.Number("UnplugAfterMs", line.unplugAfterMs, 3600000) ||
      !r.Number("UnitGapMs", line.unitGapMs, 3600000)) {
    return false;
  }
  // Without Units, the other line keys are errors rather than being ignored.
  if (!line.units) {
    for (const char* key : {"UnplugAfterMs", "UnitGapMs", "UnitFaults"}) {
      if (r.Has(key)) return r.Fail(key, "needs Units=<n> (a line of n units)");
    }
    return true;
  }
  if (line.unplugAfterMs == 0) return r.Fail("UnplugAfterMs", "must not be 0");
  if (d.faults.killAfter) return r.Fail("KillAfter", "not on a line socket (Units)");
  // The raw value is used because its entries are separated by ';', which Clean would take for a
  // comment.
  const std::string list = r.RawText("UnitFaults");
  for (size_t pos = 0; pos < list.size();) {
    size_t semi = list.find(';', pos);
    std::string entry = Clean(list.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
    pos = semi == std::string::npos ? list.size() : semi + 1;
    if (entry.empty()) continue;
    // "3:FailTransfer=5" splits into unit 3, key FailTransfer, value "5". An entry whose '=' comes
    // before its ':', such as "A=1:2", is rejected.
    const size_t colon = entry.find(':'), equals = entry.find('=');
    uint64_t unit = 0;
    if (colon == std::string::npos || equals == std::string::npos || equals < colon ||
        !ParseNumber(Clean(entry.substr(0, colon)), unit)) {
      return r.Fail("UnitFaults", "entry \"" + entry + "\" is not unit:Key=Value");
    }
    // Units count from 1 up to Units; e.g. on a line of 4, "5:WipStuck=1" fails.
    if (unit < 1 || unit > line.units) {
      return r.Fail("UnitFaults", "entry \"" + entry + "\": no unit " + std::to_string(unit) + " on a line of " +
                                      std::to_string(line.units));
    }
    const std::string key = Clean(entry.substr(colon + 1, equals - colon - 1));
    // A Reader bound to this one entry, so ReadFaults reads it with the same keys as a section and
    // errors name the entry.
    Reader er(ini, path, section, "UnitFaults", entry, key, entry.substr(equals + 1));
    // A unit's faults replace the socket's: a unit named here starts from none.
    auto it = line.unitFaults.try_emplace(static_cast<uint32_t>(unit)).first;
    // The entry reader's message is taken over, so the caller still sees it through `r`.
    if (!ReadFaults(er, it->second, d.chip.flashSize) || !er.NoUnknownKeys()) return r.Adopt(er);
  }
  return true;
}

bool ReadDevice(const settings::CIniFile& ini, const std::string& path, const std::string& section,
                const BenchOptions& bench, DeviceConfig& d, std::string& error) {
  Reader r(ini, path, section);
  // The first problem is kept in the Reader; this copies it out. `return r.Fail(...), fail();`
  // records it and then copies it.
  auto fail = [&] {
    error = r.Error();
    return false;
  };
  // A device answering from a capture takes its place and names from there.
  if (r.Has("Replay")) {
    if (r.Has("Units")) return r.Fail("Units", "a device answering from a capture is no line socket"), fail();
    uint32_t which = 0;
    std::string file = r.Text("Replay"), why;
    // Relative file names are taken from the bench file's folder, not the working folder.
    if (!file.empty() && file[0] != '/') file = FolderOf(path) + "/" + file;
    if (!r.Number("ReplayDevice", which, 0xFFFF)) return fail();
    if (!(d.replay = Replay::Load(file, which, d, why))) return r.Fail("Replay", why), fail();
    return r.NoUnknownKeys() || fail();
  }
  if (!r.Has("Model")) return r.Missing("Model"), fail();
  d.model = r.Text("Model");
  if (!FindChipModel(d.model)) return r.Fail("Model", "unknown chip model \"" + d.model + "\""), fail();
  int storage = 0, function = 0, bus = 0;
  // Storage is the one required choice; its index is cast directly to StorageKind, so the order of
  // the list must match the enum.
  if (!r.Choice("Storage", {"FLASH", "EEPROM8", "EEPROM16", "OTP"}, storage, true)) return fail();
  d.storage = static_cast<StorageKind>(storage);
  if (!r.Choice("Function", {"audio", "video"}, function, false)) return fail();
  d.function = function ? FunctionKind::Video : FunctionKind::Audio;
  if (r.Has("Class")) {
    int cls = 0;
    if (!r.Choice("Class", {"Media", "Image", "Camera"}, cls, false)) return fail();
    // The word is validated against the list but stored as written.
    d.setupClass = r.Text("Class");
  }
  if (r.Has("ChipId")) {
    uint16_t id = 0;
    if (!r.Number("ChipId", id, 0xFFFF)) return fail();
    d.chipId = id;
  }
  if (!r.Number("Vid", d.vid, 0xFFFF) || !r.Number("Pid", d.pid, 0xFFFF) || !r.Number("Rev", d.rev, 0xFFFF)) return fail();
  if (!r.Choice("Bus", {"usb3", "usb2"}, bus, false)) return fail();
  d.usb2 = bus == 1;
  if (!r.Number("HubPort", d.hubPort, 255) || !r.Number("Port", d.port, 255) ||
      !r.Number("CompanionPort", d.companionPort, 255) || !r.Flag("ReappearOnCompanion", d.reappearOnCompanion) ||
      !r.Number("Interface", d.interfaceNumber, 0x7F) || !r.Number("Problem", d.problem, 0xFFFFFFFF)) {
    return fail();
  }
  // The 0..255 range check alone would let 0 through.
  if (d.port == 0) return r.Fail("Port", "ports count from 1"), fail();
  d.friendlyName = r.Text("FriendlyName");
  bool noName = false;
  if (!r.Flag("NoFriendlyName", noName)) return fail();
  d.hasFriendlyName = !noName;
  d.manufacturer = r.Text("Manufacturer", d.manufacturer);
  d.product = r.Text("Product");
  d.serial = r.Text("Serial");
  if (r.Has("Descriptors")) {
    // The configuration names the function, its control interface and the
    // command unit: the keys that would build one are not taken beside it.
    for (const char* key : {"Function", "Interface", "ExtUnit", "SecondUnit"}) {
      if (r.Has(key)) return r.Fail(key, "not with Descriptors (the configuration gives it)"), fail();
    }
    const std::string name = r.Text("Descriptors");
    const std::string file = !name.empty() && name[0] == '/' ? name : FolderOf(path) + "/" + name;
    std::vector<uint8_t> bytes;
    std::string why;
    auto presented = std::make_shared<PresentedConfiguration>();
    if (!ReadWholeFile(file, bytes, &why)) return r.Fail("Descriptors", why), fail();
    // The command unit is recognised using the bench's MakerVid, which is why [Bench] is read
    // before the devices.
    if (!ParsePresentedConfiguration(bytes, bench.makerVid, *presented, why))
      return r.Fail("Descriptors", "\"" + name + "\" " + why), fail();
    d.descriptors = std::move(presented);
  }
  if (!r.Flag("ExtUnit", d.extUnit) || !r.Flag("Vendor", d.vendor) || !r.Flag("Legacy", d.legacy) ||
      !r.Flag("SecondUnit", d.secondUnit) || !r.Number("DataControlSize", d.maxDataControlSize, 64)) {
    return fail();
  }
  // The upper bound of 64 is checked by Number; this rejects everything between the two allowed
  // sizes.
  if (d.maxDataControlSize != 8 && d.maxDataControlSize != 64) {
    return r.Fail("DataControlSize", "must be 8 or 64"), fail();
  }
  ChipSetup& c = d.chip;
  if (r.Has("CodeBase")) {
    uint32_t base = 0;
    if (!r.Number("CodeBase", base, 0xFFFFFFFF)) return fail();
    c.codeBase = base;
  }
  if (!r.Number("FlashSize", c.flashSize, 0x4000000) || !r.Number("EraseSectorSize", c.eraseSectorSize, 0x4000000) ||
      !r.Number("EepromSize", c.eepromSize, 0x20000) || !r.Number("EepromPageSize", c.eepromPageSize, 256) ||
      !r.Flag("DualWriteProtect", c.dualWriteProtect) || !r.Number("SignatureCheckMs", c.signatureCheckMs, 0xFFFFFFFF)) {
    return fail();
  }
  // Sizes no chip has. (0 would silently mean the default for the EEPROM.)
  if (c.flashSize == 0) return r.Fail("FlashSize", "must not be 0"), fail();
  if (c.eraseSectorSize == 0) return r.Fail("EraseSectorSize", "must not be 0"), fail();
  if (c.eraseSectorSize > c.flashSize) return r.Fail("EraseSectorSize", "larger than the flash"), fail();
  // Only a written 0 is rejected for the EEPROM sizes, because an unwritten 0 stands for the
  // default.
  if (r.Has("EepromSize") && c.eepromSize == 0) return r.Fail("EepromSize", "must not be 0"), fail();
  if (r.Has("EepromPageSize") && c.eepromPageSize == 0) return r.Fail("EepromPageSize", "must not be 0"), fail();
  // A code base must fall inside the flash, e.g. CodeBase=0x80000 with FlashSize=0x80000 fails.
  if (c.codeBase && *c.codeBase >= c.flashSize) return r.Fail("CodeBase", "beyond the flash"), fail();
  ChipTiming& t = c.timing;
  if (!r.Number("TransferUs", d.timing.transferUs, 10000000) || !r.Number("PageProgramUs", t.pageProgramUs, 10000000) ||
      !r.Number("SectorEraseMs", t.sectorEraseMs, 600000) || !r.Number("ChipEraseMs", t.chipEraseMs, 600000) ||
      !r.Number("EepromWriteUs", t.eepromWriteUs, 10000000) || !r.Number("OtpProgramUs", t.otpProgramUs, 10000000) ||
      !r.Number("ReappearMs", d.timing.reappearMs, 600000) || !r.Number("NotReadyMs", d.timing.notReadyMs, 600000)) {
    return fail();
  }
  // The current faults are gathered, overlaid with the keys present, and stored back, so absent
  // keys keep their defaults.
  UnitFaults faults{d.faults, c.faults, c.signatureResult};
  if (!ReadFaults(r, faults, c.flashSize) || !r.Number("KillAfter", faults.device.killAfter, 0xFFFFFFFF)) return fail();
  if (r.Has("KillSignal")) {
    // What a station meets besides SIGKILL: a closed terminal or SSH
    // session (HUP), a service stop (TERM), Ctrl-C (INT).
    constexpr int kSignals[] = {SIGKILL, SIGHUP, SIGTERM, SIGINT};
    int which = 0;
    if (!r.Choice("KillSignal", {"KILL", "HUP", "TERM", "INT"}, which, false)) return fail();
    // The table follows the order of the choice list, so index 1 ("HUP") selects SIGHUP.
    faults.device.killSignal = kSignals[which];
  }
  d.faults = faults.device;
  c.faults = faults.chip;
  c.signatureResult = faults.signatureResult;
  // Checked against the options read from [Bench], which are complete at this point.
  if (d.faults.killAfter && !bench.writeThrough) {
    return r.Fail("KillAfter", "needs WriteThrough=1 in [Bench] (else the kill takes the job's changes along)"), fail();
  }
  // Read after the faults, because ReadLine rejects a KillAfter on a line socket.
  if (!ReadLine(ini, path, section, r, d)) return fail();
  // Power-on register values: Register_XXXX=value.
  const settings::IniSection& s = ini.Section(r.SectionIndex());
  for (size_t i = 0; i < s.keyNames.size(); ++i) {
    const std::string& name = s.keyNames[i];
    if (strncasecmp(name.c_str(), "Register_", 9) != 0) continue;
    uint64_t addr, value;
    // The key's suffix is read as hex by prefixing "0x": Register_FE21=0x80 sets register 0xFE21
    // to 0x80. An empty suffix gives "0x", which fails.
    if (!ParseNumber("0x" + name.substr(9), addr) || addr > 0xFFFF) {
      return r.Fail(name.c_str(), "register address must be four hex digits"), fail();
    }
    std::string text = Clean(s.values[i]);
    if (!ParseNumber(text, value)) return r.Fail(name.c_str(), "malformed number \"" + text + "\""), fail();
    if (value > 0xFF) return r.Fail(name.c_str(), "value " + text + " out of range"), fail();
    c.registers.emplace_back(static_cast<uint16_t>(addr), static_cast<uint8_t>(value));
  }
  // Runs last, so every key read above, including the conflict checks, counts as known.
  if (!r.NoUnknownKeys()) return fail();
  return true;
}

// The state folder is made on first use: it must be a folder, or not exist
// below a folder the bench can write in. "" when it can serve.
std::string StateDirProblem(const std::string& dir) {
  struct stat st {};
  // An existing path must be a folder the bench can write and enter.
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return "\"" + dir + "\" is not a folder";
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return "cannot write in \"" + dir + "\"";
    return "";
  }
  // If the path does not exist, the nearest existing ancestor decides: for "state/run1" with
  // neither folder present, "." is checked. A file standing in the path gives ENOTDIR and is then
  // reported as not a folder.
  if (errno != ENOENT && errno != ENOTDIR) return "cannot use \"" + dir + "\": " + std::strerror(errno);
  std::string parent = dir;
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  size_t slash = parent.find_last_of('/');
  // Trailing slashes are dropped first; a name with no slash has "." as its parent, and "/x" has
  // "/".
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  return StateDirProblem(parent);
}

}  // namespace

bool LoadBenchFile(const std::string& path, BenchFile& out, std::string& error) {
  // `out` is reset first, so a failed load never leaves devices from an earlier call.
  out = BenchFile{};
  out.path = path;
  settings::CIniFile ini(path);
  if (!ini.ReadIni()) {
    int line = ini.FailedLine();
    error = path + (line > 0 ? ":" + std::to_string(line) + ": unreadable line" : ": cannot read the bench file");
    return false;
  }
  if (ini.FindSection("Bench") < 0) {
    error = path + ": missing section [Bench]";
    return false;
  }
  Reader bench(ini, path, "Bench");
  std::string stateDir = bench.Text("StateDir");
  if (!stateDir.empty()) {
    // A relative StateDir is taken from the bench file's folder.
    out.options.stateDir = stateDir[0] == '/' ? stateDir : FolderOf(path) + "/" + stateDir;
    const std::string problem = StateDirProblem(out.options.stateDir);
    if (!problem.empty()) {
      bench.Fail("StateDir", problem);
      error = bench.Error();
      return false;
    }
  }
  int clock = 0;
  if (!bench.Choice("Clock", {"real", "virtual"}, clock, false) ||
      !bench.Number("MakerVid", out.options.makerVid, 0xFFFF) || !bench.Flag("Stats", out.options.writeStats) ||
      !bench.Flag("Trace", out.options.writeTrace) || !bench.Flag("TraceTimes", out.options.traceTimes) ||
      !bench.Flag("WriteThrough", out.options.writeThrough) || !bench.NoUnknownKeys()) {
    error = bench.Error();
    return false;
  }
  if (out.options.writeThrough && out.options.stateDir.empty()) {
    bench.Fail("WriteThrough", "needs a StateDir to write to");
    error = bench.Error();
    return false;
  }
  // Any Clock value other than "virtual" (including an absent key) means the real clock.
  out.virtualClock = clock == 1;

  // No [DeviceN] section at all: a bus with nothing plugged in.
  for (int n = 0;; ++n) {
    std::string section = "Device" + std::to_string(n);
    if (ini.FindSection(section) < 0) break;
    DeviceConfig d;
    if (!ReadDevice(ini, path, section, out.options, d, error)) return false;
    out.devices.push_back(d);
  }
  // Sections that are neither the bench nor a device in sequence are mistakes.
  for (int s = 0; s < ini.SectionCount(); ++s) {
    const std::string& name = ini.SectionName(s);
    if (strcasecmp(name.c_str(), "Bench") == 0) continue;
    bool device = false;
    for (size_t n = 0; n < out.devices.size(); ++n) {
      // Section names are compared without regard to case, so a [Device2] after a missing
      // [Device1] is reported here as unexpected.
      device = device || strcasecmp(name.c_str(), ("Device" + std::to_string(n)).c_str()) == 0;
    }
    if (!device) {
      error = path + ": unexpected section [" + name + "] (devices are [Device0], [Device1], ... without gaps)";
      return false;
    }
  }
  return true;
}

std::shared_ptr<Bench> OpenBench(const BenchFile& file) {
  // The state folder and its parents are made on first use.
  const std::string& dir = file.options.stateDir;
  // Makes every prefix in turn: "/a/b/c" makes "/a", "/a/b" and then "/a/b/c"; the search starts
  // at 1 so "/" itself is skipped. mkdir results are ignored, so folders that already exist pass.
  // An empty StateDir makes nothing.
  for (size_t slash = dir.find('/', 1); !dir.empty(); slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
  auto bench = std::make_shared<Bench>(file.options);
  // Devices are added in file order, so indices match N of [DeviceN]; exceptions from AddDevice
  // leave OpenBench uncaught.
  for (const DeviceConfig& d : file.devices) bench->AddDevice(d);
  return bench;
}

}  // namespace sim
