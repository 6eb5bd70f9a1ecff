#pragma once
#include <string>

#include "common/result.h"

namespace nubo::platform {

// Opens a URI ("https://...") or an absolute path with the application the system uses for it,
// without waiting. Nothing in it is ever run as a command: a program file is opened, not started.
Status open_with_default_handler(const std::string& uri_or_path);

}  // namespace nubo::platform
