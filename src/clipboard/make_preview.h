#pragma once
#include <string>
#include <string_view>

namespace nubo {

// "[Image Content]" for images; otherwise the content when it has at most 100 characters
// (Unicode scalar values), else its first 97 characters and "...". Line breaks are kept.
std::string make_preview(std::string_view content_type, std::string_view content);

}  // namespace nubo
