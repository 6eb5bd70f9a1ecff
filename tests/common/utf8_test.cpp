/*
 * Checks that is_valid_utf8 refuses overlong forms, surrogates, code points above U+10FFFF, cut
 * sequences and stray bytes, and that trim strips Unicode spaces as well as ASCII whitespace.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace nubo {
namespace {

TEST(Utf8, Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ascii", true},
      {"中文", true},
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xE4\xB8", false},             // cut
      {"\x80", false},                 // lone continuation
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes;
}

TEST(Text, TrimRemovesUnicodeSpace) {
  EXPECT_EQ(trim("  \t\r\n x y \n"), "x y");
  EXPECT_EQ(trim("\xE3\x80\x80\xC2\xA0" "abc" "\xE2\x80\x83"), "abc");  // ideographic, nbsp, em
  // Input made only of spaces trims to an empty string.
  EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace nubo
