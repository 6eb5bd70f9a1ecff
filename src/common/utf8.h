#pragma once
#include <string>
#include <string_view>

namespace nubo {
// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
}  // namespace nubo
