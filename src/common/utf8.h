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
}  // namespace nubo
