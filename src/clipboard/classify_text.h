#pragma once
#include <string_view>

namespace nubo {

// Refines captured text into "code", "url", "file", "video" or "text". Relative paths resolve
// against the working directory.
std::string_view classify_text(std::string_view text);

}  // namespace nubo
