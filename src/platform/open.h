#pragma once
#include <string>

#include "common/result.h"

namespace nubo::platform {

// Opens a web address, a file or a folder with the desktop's default handler (a folder with the
// file manager) and does not wait for it.
Status open_with_default_handler(const std::string& uri_or_path);

}  // namespace nubo::platform
