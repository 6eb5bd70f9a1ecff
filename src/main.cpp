#include <string>
#include <vector>

#include "app/startup.h"
#include "bridge/cli.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  nubo::platform::prepare_process();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto code = nubo::run_cli(args)) return *code;
  return nubo::run_app(args);
}
