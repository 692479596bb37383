// Where a station's unit sits, and which station a socket belongs to.
//
// The port path of a device is read from the device tree alone ("1-2.1":
// bus, then the port on every hub), so a station can tell whether a unit is
// its own before it sends the unit anything.
//
// A station that learns its socket claims it: one file per port path in the
// claim folder, naming the station folder (the program directory as the file
// system resolves it) that owns it. The file is made whole and then linked
// into place, so of several stations learning at once exactly one gets each
// socket, and a reader never sees a half-written claim. Claims outlive the
// run; the folder under /run is emptied when the machine starts, and a
// station that knows its socket claims it again at every run.
#pragma once

#include <string>

#include "usb/device_tree.h"

namespace device {

// Port path of the USB device of a list entry's node (a USB device or a
// function); "" when the tree gives none.
std::string PortPathOf(usb::DevInst node);

enum class PortClaim {
  Free,     // nobody claimed it
  Ours,     // this station folder claimed it
  Another,  // another station folder claimed it (or the claim cannot be read)
};

PortClaim PortClaimOf(const std::string& portPath);
// Claims the location for this station folder: true when it is ours now
// (also when it already was), false when another station has it or the
// claim cannot be made.
bool ClaimPort(const std::string& portPath);
// Gives up this station's claim on the location (another's is left alone).
void ReleasePortClaim(const std::string& portPath);

// The machine-wide claim folder, used when it exists and this user may
// write in it.
inline constexpr const char* kMachinePortClaimFolder = "/run/tarnel";
// The folder claims live in: the one set, else the machine-wide folder when
// usable, else "tarnel-ports" in the runtime folder (created owner-only).
std::string PortClaimFolder();
// Start-up sets the folder for a virtual bench (whose sockets are not the
// machine's); tests set their own. "" restores the default.
void SetPortClaimFolder(const std::string& folder);
// The claim folder of a virtual bench: in the runtime folder, one per bench
// file, so that the stations on one bench meet and none on the machine's
// own bus (or on another bench) sees their claims.
void UseBenchPortClaims(const std::string& benchFile);

}  // namespace device
