#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

// Pairing of phones: a random key kept in the settings, shown in the QR code's address, turned
// into a cookie by the first load of the page and required by every route.
namespace nubo::transfer {

inline constexpr std::string_view kKeySetting = "file_transfer_key";
inline constexpr std::string_view kKeyCookie = "nubo_transfer_key";

// 128 random bits as 32 lower-case hex digits.
Result<std::string> make_access_key();
// Whether a stored value can serve as a key (a short or odd value is replaced).
bool is_usable_key(std::string_view key);
// Constant-time comparison.
bool key_matches(std::string_view expected, std::string_view given);

// The value of a cookie in a Cookie header; none when absent.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);
// The Set-Cookie value that pairs the browser: HttpOnly, SameSite=Strict, for every path.
std::string pairing_cookie(std::string_view key);

// "http://<ip>:<port>/?key=<key>", the address the QR code shows.
std::string pairing_address(std::string_view ip, uint16_t port, std::string_view key);

}  // namespace nubo::transfer
