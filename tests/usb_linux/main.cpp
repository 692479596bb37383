// The Linux USB tests run inside a umockdev testbed, which needs its preload
// library in the process from the start. The binary therefore starts itself
// again with the library preloaded (what umockdev-wrapper does), so that CTest
// and a developer can run it directly. Under AddressSanitizer its runtime must
// come first in the preload list, before umockdev's.
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";
constexpr const char* kGuard = "TARNEL_UMOCKDEV_REEXEC";

bool Preloaded() {
  const char* p = std::getenv("LD_PRELOAD");
  return p && std::strstr(p, "libumockdev-preload") != nullptr;
}

// The path of the loaded AddressSanitizer runtime ("" when there is none).
std::string SanitizerRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "libasan.so")) {
          *static_cast<std::string*>(out) = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Preloaded()) {
    if (std::getenv(kGuard)) {
      std::fprintf(stderr, "the umockdev preload library could not be loaded (install umockdev)\n");
      return 1;
    }
    std::string preload = kPreload;
    std::string asan = SanitizerRuntime();
    if (!asan.empty()) preload = asan + ":" + preload;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kGuard, "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
