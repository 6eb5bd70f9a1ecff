#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.h"
#include "bridge/cli.h"
#include "platform/shell.h"
#include "platform/system.h"

// The program itself: the core, and the window when there is a display. Started by `nubo`.
int main(int argc, char** argv) {
  nubo::platform::prepare_process();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto code = nubo::run_cli(args)) return *code;
  nubo::platform::adopt_children_of_replaced_image();
  // Diagnostic lines go out as they are written, also into a pipe or a log file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return nubo::run_app(args);
}
