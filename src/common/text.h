#pragma once
#include <string>
#include <string_view>

namespace nubo {
// Removes leading and trailing white space (ASCII and the Unicode white-space characters).
std::string trim(std::string_view s);
// "is_pinned" -> "isPinned".
std::string snake_to_camel(std::string_view snake);
}  // namespace nubo
