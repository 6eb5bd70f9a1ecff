#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace nubo {

// Deepest nesting of arrays and objects taken from outside the process. The JSON type copies
// and frees nested values recursively, so a message nested tens of thousands deep would
// overflow the stack; nothing of ours nests more than a few levels.
inline constexpr size_t kMaxJsonDepth = 256;

struct JsonReading {
  // The whole value, or what was read before the failure (null when nothing was).
  Json value;
  // Empty when the whole text was read; otherwise why not.
  std::string error;
};

// Reads JSON that came from outside (the page, the command line, stored text). A value nested
// deeper than `max_depth` stops the reading before it is built.
JsonReading read_json(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The value, or the reason it could not be read.
Result<Json> parse_json(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace nubo
