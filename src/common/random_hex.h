#pragma once
#include <cstddef>
#include <string>

#include "common/result.h"

namespace nubo {

// `bytes` bytes from the system's secure random source, as 2 * `bytes` lower-case hex digits.
// An error when no secure source is available (never a weaker fallback: these are secrets).
Result<std::string> random_hex(size_t bytes);

}  // namespace nubo
