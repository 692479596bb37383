/*
 * Records which station owns each USB port path, as one small file per port in a claim folder. The
 * folder is a set override, else the machine-wide folder when usable, else a per-user runtime
 * folder. A claim is written whole to a temporary file and then hard-linked into place. Ownership
 * is judged by comparing the file's text with this station's resolved program directory.
 */
#include "device/port_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/paths.h"

namespace device {

namespace {

std::mutex g_folderMutex;
std::string g_folder;

// lstat rather than stat, so a symbolic link standing in for the folder is not accepted as the
// folder.
bool UsableFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// The claim's owner: the station folder as the file system resolves it, so
// that two spellings of one folder are one station.
std::string StationName() {
  std::string dir = platform::ProgramDirectory();
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) != nullptr) dir = resolved;
  // The trailing newline is part of the owner text, both when it is written and when it is
  // compared.
  return dir + "\n";
}

// Port paths hold digits, '-' and '.'; anything else cannot become a
// separator or a hidden name in the folder.
std::string ClaimFile(const std::string& portPath) {
  std::string name;
  // Each character other than a digit, '-' or '.' becomes '_': "1-2.1" gives "port-1-2.1.claim",
  // while "1/2" gives "port-1_2.claim".
  for (char c : portPath) name += (c >= '0' && c <= '9') || c == '-' || c == '.' ? c : '_';
  return PortClaimFolder() + "/port-" + name + ".claim";
}

bool ReadOwner(const std::string& file, std::string& owner) {
  // O_NOFOLLOW: a claim file that is a symbolic link fails to open, so it counts as another
  // station's.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  owner.clear();
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && owner.size() < PATH_MAX + 1)
    owner.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // An owner text that grows past PATH_MAX+1 bytes ends the loop with n still positive, so the
  // read reports failure and the port counts as another's.
  return n == 0;
}

}  // namespace

std::string PortPathOf(usb::DevInst node) {
  usb::DeviceTree* tree = usb::CurrentDeviceTree();
  std::string path;
  if (tree == nullptr || node == 0 || tree->GetPortPath(node, path) != 0) return std::string();
  return path;
}

std::string PortClaimFolder() {
  {
    std::lock_guard<std::mutex> g(g_folderMutex);
    // Only a folder that was set is kept; otherwise the choice between the machine and runtime
    // folders is made again on every call.
    if (!g_folder.empty()) return g_folder;
  }
  if (UsableFolder(kMachinePortClaimFolder)) return kMachinePortClaimFolder;
  std::string folder = platform::NamedObjectPath("tarnel-ports", "");
  ::mkdir(folder.c_str(), 0700);  // already there: fine; failing: claims then fail
  return folder;
}

void SetPortClaimFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_folderMutex);
  g_folder = folder;
  if (!folder.empty()) ::mkdir(folder.c_str(), 0700);
}

void UseBenchPortClaims(const std::string& benchFile) {
  std::string path = benchFile;
  char resolved[PATH_MAX];
  if (::realpath(benchFile.c_str(), resolved) != nullptr) path = resolved;
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a: a short, stable tag of the file
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
  SetPortClaimFolder(platform::NamedObjectPath(std::string("tarnel-bench-ports-") + tag, ""));
}

PortClaim PortClaimOf(const std::string& portPath) {
  if (portPath.empty()) return PortClaim::Another;
  std::string owner;
  const std::string file = ClaimFile(portPath);
  if (!ReadOwner(file, owner)) {
    struct stat st {};
    // Only a claim file that is missing means Free; a file that exists but cannot be read counts
    // as Another.
    return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT ? PortClaim::Free : PortClaim::Another;
  }
  return owner == StationName() ? PortClaim::Ours : PortClaim::Another;
}

bool ClaimPort(const std::string& portPath) {
  if (portPath.empty()) return false;
  PortClaim now = PortClaimOf(portPath);
  if (now != PortClaim::Free) return now == PortClaim::Ours;
  const std::string file = ClaimFile(portPath);
  std::string temporary = file + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  const std::string owner = StationName();
  bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, owner.data(), owner.size()) == static_cast<ssize_t>(owner.size()) &&
                 ::fsync(fd) == 0;
  ::close(fd);
  // link() never replaces: of several stations claiming at once, one wins.
  bool linked = written && ::link(temporary.c_str(), file.c_str()) == 0;
  ::unlink(temporary.c_str());
  if (linked) return true;
  // The link fails when a file is already there, for example one that another station linked
  // first; the port is ours only if that file names this station.
  return PortClaimOf(portPath) == PortClaim::Ours;
}

void ReleasePortClaim(const std::string& portPath) {
  if (PortClaimOf(portPath) == PortClaim::Ours) ::unlink(ClaimFile(portPath).c_str());
}

}  // namespace device
