#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace nubo {
// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// A path from UTF-8 text, whatever the system's own encoding of names.
std::filesystem::path path_from_utf8(std::string_view utf8);
// A path's name as UTF-8 text.
std::string path_to_utf8(const std::filesystem::path& path);
}  // namespace nubo
