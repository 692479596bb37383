#include "app/tarnel_app.h"

#include <cstdio>

namespace app {

// Start-up grows here as the front ends land; until then the binary only
// identifies itself and refuses to do work it cannot do yet.
int RunTarnel(int argc, char** argv) {
  (void)argv;
  std::fprintf(stderr, "tarnel: no front end is built into this version yet (%d arguments given)\n", argc - 1);
  return 1;
}

}  // namespace app
