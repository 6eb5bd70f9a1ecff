#pragma once
#include <optional>
#include <string>
#include <vector>

namespace nubo {
// "call NAME [JSON]", "listen" and "--ui-url" talk to the running instance; "--help" and
// "--version" print and end. Returns the exit code when the arguments named one of them or are
// not valid (exit 2 with the usage), none for a normal start.
//   call NAME [JSON]  prints the result as JSON (exit 0) or the error text on stderr (exit 1)
//   listen            prints each event as one line {"event":NAME,"payload":VALUE}
//   --ui-url          prints the page address (exit 1 when no instance runs)
std::optional<int> run_cli(const std::vector<std::string>& args);
}  // namespace nubo
