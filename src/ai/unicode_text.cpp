/*
 * Walks UTF-8 leniently, by lead byte only, to count characters, cut prefixes and detect Chinese
 * ideographs; mask_secret replaces every occurrence of a key.
 */
#include "ai/unicode_text.h"

#include <cstdint>

namespace nubo::ai {
namespace {

size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;  // a stray continuation byte counts as one character
}

// Decodes the character at `i` and advances `i` past it.
char32_t next_char(std::string_view s, size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t n = sequence_length(lead);
  // A sequence cut off at the end shrinks to the bytes left, so reads never pass the end.
  if (i + n > s.size()) n = s.size() - i;
  // Example: "中" is E4 B8 AD. E4 & 0x0F gives 4, then (4<<6)|0x38 = 0x138, and (0x138<<6)|0x2D =
  // 0x4E2D.
  char32_t c = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

}  // namespace

std::string first_chars(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) next_char(text, i);
  return std::string(text.substr(0, i));
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) next_char(text, i);
  return n;
}

bool has_cjk_ideograph(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)) return true;
  }
  return false;
}

std::string mask_secret(std::string text, std::string_view secret) {
  // find with an empty secret matches at every position, so the text is returned unchanged.
  if (secret.empty()) return text;
  static constexpr std::string_view kMask = "***";
  for (size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

}  // namespace nubo::ai
