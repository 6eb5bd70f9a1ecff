#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace nubo::platform {

// Starts `program` with `args` in a session of its own and does not wait for it; it goes on
// after this process ends. The error is the system's text when it cannot be started.
Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace nubo::platform
