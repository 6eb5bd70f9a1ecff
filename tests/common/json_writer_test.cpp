/*
 * Checks to_json_text against Json::dump byte for byte. The cases cover both 64-bit integer
 * extremes, every escape, an embedded NUL, non-ASCII text, nested containers with their key order,
 * a float and a 5 MiB string. Bytes that are not UTF-8 must come out as U+FFFD, just as the
 * library writes them.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

// The fast writer must say exactly what the library says.
TEST(JsonWriter, MatchesTheLibrary) {
  // The explicit length of 12 keeps the NUL byte that a plain C-string literal would stop at.
  const Json cases[] = {
      nullptr,
      true,
      Json(-9223372036854775807LL - 1),
      Json(18446744073709551615ULL),
      "",
      "plain ascii",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f\x7f end"),
      std::string("nul \0 inside", 12),
      "中文 and emoji 😀 and accents é",
      Json::array({1, "two", nullptr, Json::array(), Json::object()}),
      Json::parse(R"({"b":1,"a":{"z":[true,false],"y":"x"},"":""})"),
      Json::parse(R"({"id":-5,"content_type":"text","content":"<b>x</b>","tags":["a\"b"]})"),
      1.5,
  };
  for (const Json& v : cases) {
    EXPECT_EQ(to_json_text(v), v.dump()) << v.dump();
  }
}

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8) {
  const Json cases[][2] = {
      {std::string("a\xff" "b"), "a\xEF\xBF\xBD" "b"},
      {std::string("\xC3"), "\xEF\xBF\xBD"},                      // cut sequence
      {std::string("\xE4\xB8\xAD\xC3 x"), "中\xEF\xBF\xBD x"},   // good then bad
      {std::string("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  // The three bytes of an encoded surrogate give three replacements, while a cut two-byte lead
  // gives one.
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(to_json_text(in), Json(want).dump());
  }
}

TEST(JsonWriter, LongStringsSurviveIntact) {
  std::string big(5 * 1024 * 1024, 'A');
  // The quote and newline sit far into the string, so escaping must still work deep inside a long
  // run of plain bytes.
  big[1000] = '"';
  big[4000000] = '\n';
  const Json v = Json::array({Json{{"content", big}}});
  EXPECT_EQ(to_json_text(v), v.dump());
}

}  // namespace
}  // namespace nubo
