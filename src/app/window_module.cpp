#include "app/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "app/run_codes.h"
#include "core/status.h"
#include "platform/paths.h"

namespace app {

std::vector<std::string> WindowModuleCandidates() {
  const std::string dir = platform::ProgramDirectory();
  return {dir + kWindowModuleFile, dir + TARNEL_BIN_TO_MODULEDIR + "/" + kWindowModuleFile,
          std::string(TARNEL_INSTALL_MODULEDIR) + "/" + kWindowModuleFile};
}

void RunWindowModule() {
  const std::vector<std::string> candidates = WindowModuleCandidates();
  // The first candidate that exists is the one loaded; when none does, the
  // last is tried so that the loader's own text names what is missing.
  std::string path = candidates.back();
  for (const std::string& c : candidates) {
    if (access(c.c_str(), F_OK) == 0) {
      path = c;
      break;
    }
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module != nullptr ? dlsym(module, kWindowModuleEntry) : nullptr;
  if (entry == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "tarnel: cannot load the window module: %s\n",
                 why != nullptr ? why : "unknown error");
    core::SetLastErrorCode(core::status::kNotSupport);
    if (module != nullptr) dlclose(module);
    return;
  }
  reinterpret_cast<WindowModuleEntry>(entry)();
  // The module stays loaded: Qt's process-wide state is torn down at exit.
}

}  // namespace app
