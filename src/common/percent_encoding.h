#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nubo {

// RFC 3986 percent-decoding; none when an escape is malformed or the result holds a NUL (no
// path or query value of ours can hold one).
std::optional<std::string> percent_decode(std::string_view text);
// Escapes everything but the unreserved characters and "/", so paths stay readable.
std::string percent_encode(std::string_view text);

}  // namespace nubo
