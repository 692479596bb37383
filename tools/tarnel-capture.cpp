// tarnel-capture: reads the capture files the tool records with TARNEL_RECORD
// (docs/capture.md). "summary" prints a capture's devices, counts and phases;
// "diff" prints the first difference between two captures.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wire/capture_format.h"

namespace {

namespace cap = usb::capture;

// Help text goes to stdout. After a usage error main sends it to stderr with exit status 2.
void Usage(FILE* to) {
  std::fputs(
      "usage: tarnel-capture summary CAPTURE\n"
      "       tarnel-capture diff CAPTURE CAPTURE\n"
      "       tarnel-capture --help | --version\n"
      "\n"
      "summary  the devices, the counts of transfers, outcomes, arrivals and\n"
      "         removals, and the phases of the run by command\n"
      "diff     the first transfer, arrival or removal in which two captures\n"
      "         differ (time stamps aside); exit status 1 when they differ\n",
      to);
}

// The command a transfer belongs to: a command block names it by its first
// two bytes, a vendor request by its request code, a descriptor read is one.
// Data transfers of the extension unit carry no command of their own.
std::string CommandOf(const cap::TransferLine& t) {
  char text[64];
  const usb::SetupPacket& s = t.setup;
  // bmRequestType 0x80 with bRequest 6 is the standard device-to-host GET_DESCRIPTOR request, so
  // every such read is grouped under one name.
  if (s.bmRequestType == 0x80 && s.bRequest == 0x06) return "descriptors";
  // A class request to an interface with wValue 0x0A00 and 8 bytes carries a command block. Its
  // first two sent bytes name it, or it is labelled generically when the payload was left out of
  // the capture.
  if (s.bmRequestType == 0x21 && s.bRequest == 0x01 && s.wValue == 0x0A00 && s.wLength == 8) {
    if (!t.sentKept || t.sent.size() < 2) return "command block";
    std::snprintf(text, sizeof text, "command %02X %02X", t.sent[0], t.sent[1]);
    return text;
  }
  // Bits 5 and 6 of bmRequestType give the request type, and 0x40 there means vendor; for example,
  // 0xC0 & 0x60 = 0x40.
  if ((s.bmRequestType & 0x60) == 0x40) {
    std::snprintf(text, sizeof text, "vendor %02X %02X", s.bmRequestType, s.bRequest);
    return text;
  }
  // An empty result marks a data transfer, which Summary folds into whatever phase is open.
  return "";
}

// Makes two passes over the records: the first adds up totals, the second prints the phases. A
// capture that cannot be read gives exit status 2.
int Summary(const std::string& path) {
  cap::Capture c;
  std::string error;
  if (!cap::ReadCapture(path, c, error)) {
    std::fprintf(stderr, "tarnel-capture: %s\n", error.c_str());
    return 2;
  }
  std::printf("capture format %d, %s%s\n", c.version, c.payloads ? "data kept" : "data payloads left out",
              c.unfinished ? ", its last line cut off" : "");

  std::map<std::string, size_t> outcomes;
  size_t transfers = 0, arrivals = 0, removals = 0, sentBytes = 0, receivedBytes = 0;
  uint64_t endMs = 0;
  for (const cap::Record& r : c.records) {
    if (r.kind == cap::Record::Device) {
      const cap::DeviceLine& d = r.device;
      std::printf("device %u: VID %04X PID %04X, port %u%s%s on %s, %s interface %u%s%s\n", d.device, d.vid, d.pid,
                  d.port, d.hubPort ? " of a hub on port " : "", d.hubPort ? std::to_string(d.hubPort).c_str() : "",
                  d.usb2 ? "USB 2" : "USB 3", d.className.empty() ? "no function" : d.className.c_str(),
                  d.interfaceNumber, d.friendlyName ? ", " : "", d.friendlyName ? d.friendlyName->c_str() : "");
    } else if (r.kind == cap::Record::Event) {
      (r.event.arrival ? arrivals : removals)++;
      // The run's length is the latest moment seen, taking an event's time or a transfer's start
      // plus its duration.
      endMs = std::max(endMs, r.event.timeMs);
    } else {
      ++transfers;
      // The map keeps outcome tokens sorted, so the counts print in alphabetical order of token.
      ++outcomes[cap::OutcomeToken(r.transfer.outcome)];
      // Sent bytes use the setup's wLength, while received bytes use the length the transfer
      // actually returned.
      if (!r.transfer.setup.IsIn())
        sentBytes += r.transfer.setup.wLength;
      else
        receivedBytes += r.transfer.length;
      endMs = std::max(endMs, r.transfer.timeMs + r.transfer.durationMs);
    }
  }
  std::printf("%zu transfers (", transfers);
  bool first = true;
  for (const auto& [name, count] : outcomes) {
    std::printf("%s%zu %s", first ? "" : ", ", count, name.c_str());
    first = false;
  }
  std::printf("), %zu bytes sent, %zu received; %zu arrivals, %zu removals; %llu ms\n", sentBytes, receivedBytes,
              arrivals, removals, static_cast<unsigned long long>(endMs));

  // Phases: where the command changes, a phase begins; arrivals and
  // removals stand between them.
  std::printf("\n%-10s %-12s %-9s %-8s %s\n", "device", "transfers", "count", "at ms", "phase");
  // One run of consecutive transfers of one device under one command, with the first and last
  // transfer numbers, how many it holds and when it began.
  struct Phase {
    uint32_t device = 0, first = 0, last = 0, count = 0;
    uint64_t atMs = 0;
    std::string command;
  };
  std::vector<Phase> open;  // at most one open phase; flushed when another begins
  auto flush = [&] {
    for (const Phase& p : open) {
      std::string range = std::to_string(p.first) + "-" + std::to_string(p.last);
      std::printf("%-10u %-12s %-9u %-8llu %s\n", p.device, range.c_str(), p.count,
                  static_cast<unsigned long long>(p.atMs), p.command.c_str());
    }
    open.clear();
  };
  for (const cap::Record& r : c.records) {
    if (r.kind == cap::Record::Event) {
      flush();
      std::printf("%-10u %-12s %-9s %-8llu %s\n", r.event.device, "", "",
                  static_cast<unsigned long long>(r.event.timeMs), r.event.arrival ? "(arrives)" : "(leaves)");
      continue;
    }
    // Device records only describe devices; they never open or close a phase.
    if (r.kind != cap::Record::Transfer) continue;
    const cap::TransferLine& t = r.transfer;
    const std::string command = CommandOf(t);
    // A phase ends when the device changes or a different named command appears. A data transfer
    // continues the open phase, so command 01 02, data, data, command 01 02 make one phase of
    // count 4.
    if (open.empty() || open.back().device != t.device || (!command.empty() && command != open.back().command)) {
      flush();
      // A data transfer that opens a phase, such as one right after an arrival, is labelled
      // "data".
      open.push_back({t.device, t.number, t.number, 0, t.timeMs, command.empty() ? "data" : command});
    }
    open.back().last = t.number;
    ++open.back().count;
  }
  // The last phase is still open when the loop ends and is printed here.
  flush();
  return 0;
}

// A record as compared: time stamps and the backend's own node names aside,
// and data only where both captures kept it.
std::string Comparable(const cap::Record& r, bool keptSent, bool keptReceived) {
  // Turns a record into its text line with time stamps zeroed and the instance id and location
  // cleared, so two recordings of the same run compare equal despite timing or node names.
  if (r.kind == cap::Record::Event) {
    cap::EventLine e = r.event;
    e.timeMs = 0;
    return cap::FormatEvent(e);
  }
  if (r.kind == cap::Record::Device) {
    cap::DeviceLine d = r.device;
    d.instanceId.clear();
    d.location.clear();
    return cap::FormatDevice(d);
  }
  cap::TransferLine t = r.transfer;
  t.timeMs = t.durationMs = 0;
  // Payloads take part only when both captures kept them; otherwise only the setup and outcome
  // fields are compared.
  t.sentKept = t.sentKept && keptSent;
  t.receivedKept = t.receivedKept && keptReceived;
  return cap::FormatTransfer(t);
}

// For display, a transfer keeps its times but is cut to 160 characters plus "..."; other records
// print as compared.
std::string Shown(const cap::Record& r) {
  if (r.kind != cap::Record::Transfer) return Comparable(r, true, true);
  std::string line = cap::FormatTransfer(r.transfer);
  return line.size() > 160 ? line.substr(0, 160) + "..." : line;
}

// Walks both captures record by record and stops at the first mismatch with exit status 1; a
// capture that cannot be read gives 2.
int Diff(const std::string& pathA, const std::string& pathB) {
  cap::Capture a, b;
  std::string error;
  if (!cap::ReadCapture(pathA, a, error) || !cap::ReadCapture(pathB, b, error)) {
    std::fprintf(stderr, "tarnel-capture: %s\n", error.c_str());
    return 2;
  }
  const size_t n = std::min(a.records.size(), b.records.size());
  for (size_t i = 0; i < n; ++i) {
    const cap::Record& ra = a.records[i];
    const cap::Record& rb = b.records[i];
    bool keptSent = true, keptReceived = true;
    // The kept flags are combined only for a transfer pair; any other pair is compared with
    // payloads allowed.
    if (ra.kind == cap::Record::Transfer && rb.kind == cap::Record::Transfer) {
      keptSent = ra.transfer.sentKept && rb.transfer.sentKept;
      keptReceived = ra.transfer.receivedKept && rb.transfer.receivedKept;
    }
    if (ra.kind == rb.kind && Comparable(ra, keptSent, keptReceived) == Comparable(rb, keptSent, keptReceived)) {
      continue;
    }
    // The transfer number shown is from the first capture, even when the second holds another kind
    // of record there.
    if (ra.kind == cap::Record::Transfer) {
      std::printf("first difference at transfer %u of device %u\n", ra.transfer.number, ra.transfer.device);
    } else {
      std::printf("first difference at record %zu\n", i + 1);
    }
    std::printf("%s:%zu: %s\n%s:%zu: %s\n", pathA.c_str(), ra.line, Shown(ra).c_str(), pathB.c_str(), rb.line,
                Shown(rb).c_str());
    return 1;
  }
  if (a.records.size() == b.records.size()) {
    std::printf("same: %zu records\n", n);
    return 0;
  }
  // One capture matches the start of the other; the first extra record is shown and the result
  // counts as a difference.
  const bool aLonger = a.records.size() > b.records.size();
  const cap::Record& more = aLonger ? a.records[n] : b.records[n];
  std::printf("%s ends after %zu records; %s goes on\n%s:%zu: %s\n", aLonger ? pathB.c_str() : pathA.c_str(), n,
              aLonger ? pathA.c_str() : pathB.c_str(), aLonger ? pathA.c_str() : pathB.c_str(), more.line,
              Shown(more).c_str());
  return 1;
}

}  // namespace

// Anything other than the forms listed in the usage text gets the usage on stderr and exit status
// 2.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Usage(stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("tarnel-capture %s (capture format %d)\n", TARNEL_VERSION, cap::kVersion);
    return 0;
  }
  if (args.size() == 2 && args[0] == "summary") return Summary(args[1]);
  if (args.size() == 3 && args[0] == "diff") return Diff(args[1], args[2]);
  Usage(stderr);
  return 2;
}
