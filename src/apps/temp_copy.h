#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/utf8.h"

namespace nubo {

// Writes `bytes` to a new file of its own, private to the user, in the folder of opened copies:
// "Nubo_Clip_<UTC time>_<unique suffix><extension>". Two opens never share a file.
Result<std::filesystem::path> write_temp_copy(std::string_view bytes, std::string_view extension);

}  // namespace nubo
