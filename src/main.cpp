// tarnel: programs firmware images into the storage of USB audio and camera chips.
#include <optional>
#include <string>
#include <vector>

#include "app/before_start.h"
#include "app/tarnel_app.h"
#include "app/terminal_progress.h"

int main(int argc, char** argv) {
  if (std::optional<int> status = app::RunBeforeStartUp(argc, argv)) return *status;
  const std::shared_ptr<void> progress = app::ShowProgressOnTerminal(std::vector<std::string>(argv, argv + argc));
  return app::RunTarnel(argc, argv);
}
