#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Character-level helpers for the AI texts, which count Unicode scalar values, not bytes.
// The input is valid UTF-8 (the bridge and the response reader guarantee it).
namespace nubo::ai {

// The first `count` characters of `text` (all of it when shorter).
std::string first_chars(std::string_view text, size_t count);
size_t char_count(std::string_view text);
// Whether the text holds a CJK ideograph (U+3400-U+4DBF or U+4E00-U+9FFF).
bool has_cjk_ideograph(std::string_view text);
// Every occurrence of `secret` replaced by a mask; the text as it is when the secret is empty.
std::string mask_secret(std::string text, std::string_view secret);

}  // namespace nubo::ai
