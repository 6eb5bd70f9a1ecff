/*
 * Draws raw bytes from OpenSSL's RAND_bytes and spells each one as two hex digits, high nibble
 * first, so 0xA7 becomes "a7".
 */
#include "common/random_hex.h"

#include <openssl/rand.h>

#include <climits>
#include <vector>

namespace nubo {

Result<std::string> random_hex(size_t bytes) {
  // RAND_bytes takes an int count, so larger requests are refused before the cast.
  if (bytes > INT_MAX) return Error{"Too many random bytes asked for"};
  std::vector<unsigned char> raw(bytes);
  if (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) {
    return Error{"No secure random numbers available"};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace nubo
