#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo {

// Standard alphabet with padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);

// Strict: the length must be a multiple of 4, only alphabet characters, padding only at the
// end, and unused trailing bits zero. No white space is skipped.
Result<std::string> base64_decode(std::string_view text);

}  // namespace nubo
