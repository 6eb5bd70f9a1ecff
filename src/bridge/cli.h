#pragma once
#include <optional>
#include <string>
#include <vector>

namespace nubo {
// "call NAME [JSON]", "listen" and "--ui-url" talk to the running instance. Returns the exit
// code when the arguments named one of them, none for a normal start.
std::optional<int> run_cli(const std::vector<std::string>& args);
}  // namespace nubo
