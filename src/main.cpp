#include <cstdio>
#include <string>
#include <vector>

#include "bridge/cli.h"
#include "platform/system.h"

// The command line: "call", "listen" and "--ui-url" are answered here, by a program that loads
// no desktop library, so that scripts do not pay for the toolkit. Every other start becomes the
// program beside this one, in the same process.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto code = nubo::run_cli(args)) return *code;
  const auto program = nubo::platform::executable_path().parent_path() / "nubo-app";
  // It keeps this program's name: the toolkit names the window's class after it ("Nubo").
  args.insert(args.begin(), argc > 0 ? argv[0] : "nubo");
  const nubo::Status s = nubo::platform::replace_process(program, args);
  std::fprintf(stderr, "nubo: cannot start %s: %s\n", program.string().c_str(),
               s.error().c_str());
  return 1;
}
