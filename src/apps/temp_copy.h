#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo {

// Writes `bytes` to a new file of its own, private to the user, in the folder of opened copies:
// "Nubo_Clip_<UTC time>_<unique suffix><extension>". Two opens never share a file.
Result<std::filesystem::path> write_temp_copy(std::string_view bytes, std::string_view extension);

// A path from UTF-8 text, and back.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace nubo
