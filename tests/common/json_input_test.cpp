/*
 * Tests the bounded JSON reader. parse_json accepts nesting up to kMaxJsonDepth and refuses
 * anything deeper with one fixed message. read_json keeps what it parsed before a failure and
 * pairs it with a readable error. parse_tags accepts only a flat array of strings.
 */
#include "common/json_input.h"

#include <gtest/gtest.h>

#include "history/tag_list.h"

namespace nubo {
namespace {

// Puts depth opening brackets, then the inner text, then as many closing brackets; nested(3, "1")
// gives "[[[1]]]".
std::string nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonInput, ReadsWhatIsWithinTheLimitAndRefusesDeeperNesting) {
  EXPECT_EQ(parse_json(R"({"b":[1,{"c":null}],"a":"x"})").value().dump(),
            R"({"b":[1,{"c":null}],"a":"x"})");
  // Nesting exactly at the limit must still parse, so the limit is inclusive.
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).ok());

  // Tens of thousands deep, in arrays, objects and mixed, even followed by more keys.
  std::string objects;
  for (int i = 0; i < 60000; ++i) objects += R"({"k":)";
  objects += "1" + std::string(60000, '}');
  for (const std::string& deep :
       {nested(kMaxJsonDepth + 1), nested(60000), objects,
        R"({"id":1,"args":{"a":)" + nested(60000) + R"(,"b":0}})"}) {
    auto r = parse_json(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("nested deeper than 256 levels"), std::string::npos) << r.error();
  }
  // Depth is counted on the open containers, not on how many there are.
  std::string wide = "[";
  // Each element is "[[[1]]]" inside the outer array, so the open depth never goes past four,
  // however many elements follow.
  for (int i = 0; i < 100000; ++i) wide += nested(3, "1") + ",";
  wide += "0]";
  EXPECT_TRUE(parse_json(wide).ok());
}

TEST(JsonInput, ReportsWhatWasReadBeforeAFailure) {
  const JsonReading deep = read_json(R"({"id":7,"cmd":"x","args":)" + nested(1000) + "}");
  EXPECT_FALSE(deep.error.empty());
  // The partial value still holds the id that was read before the over-deep args.
  EXPECT_EQ(deep.value.value("id", 0), 7);

  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\\x\""}) {
    const JsonReading r = read_json(bad);
    EXPECT_FALSE(r.error.empty()) << bad;
    // The message is reworded and must not carry the library's exception prefix.
    EXPECT_EQ(r.error.find("json.exception"), std::string::npos) << r.error;
  }
}

TEST(JsonInput, StoredTagListsAreFlatListsOfTexts) {
  EXPECT_EQ(parse_tags(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  for (const std::string& bad :
       {std::string(R"(["a",["b"]])"), nested(60000), std::string("{}"), std::string("[1]")}) {
    // Nesting, a non-string element or a non-array gives an empty list rather than an error.
    EXPECT_TRUE(parse_tags(bad).empty()) << bad.substr(0, 20);
  }
}

}  // namespace
}  // namespace nubo
