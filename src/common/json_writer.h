#pragma once
#include <string>

#include "common/json.h"

namespace nubo {

// Compact JSON text, as Json::dump() gives it, but several times faster on long strings (history
// listings carry megabytes of image data). Bytes that are not UTF-8 become U+FFFD.
void append_json(std::string& out, const Json& value);
std::string to_json_text(const Json& value);

}  // namespace nubo
