/*
 * Makes, checks and carries the phone-pairing key. A fresh key is random hex. A stored key is
 * accepted only as 32 or more lower-case hex digits. A request's key, taken from its Cookie
 * header, is compared with the stored one in constant time.
 */
#include "transfer/access_key.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/random_hex.h"

namespace nubo::transfer {

Result<std::string> make_access_key() { return random_hex(16); }

bool is_usable_key(std::string_view key) {
  // Upper-case digits fail, as does any value shorter than 32 characters, so such a stored value
  // is not used as a key.
  return key.size() >= 32 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool key_matches(std::string_view expected, std::string_view given) {
  // Unequal lengths return early because CRYPTO_memcmp compares a fixed count of bytes; an empty
  // expected key matches nothing.
  if (expected.empty() || expected.size() != given.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

// Returns the first pair whose trimmed name equals name, with one pair of surrounding quotes
// removed: for the header a=1; k="ab" and the name k it returns ab. Pairs without '=' are skipped.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view n = pair.substr(0, eq);
    while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
    if (n != name) continue;
    std::string_view v = pair.substr(eq + 1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return std::nullopt;
}

std::string pairing_cookie(std::string_view key) {
  // A year: the pairing lasts until the key is turned, not until the browser closes.
  return std::string(kKeyCookie) + "=" + std::string(key) +
         "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
}

std::string pairing_address(std::string_view ip, uint16_t port, std::string_view key) {
  return "http://" + std::string(ip) + ":" + std::to_string(port) + "/?key=" + std::string(key);
}

}  // namespace nubo::transfer
