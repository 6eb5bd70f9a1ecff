/*
 * Tests the bridge's message format directly, without a server. parse_call turns a text message
 * into either a Call or a BadCall that holds the readable id and an error text, and reply_frame
 * writes an id together with either a result as "ok" or an error as "err".
 */
#include <gtest/gtest.h>

#include "bridge/wire.h"
#include "common/json_writer.h"

namespace nubo::bridge {
namespace {

TEST(WireTest, WellFormedCallsAreRead) {
  auto parsed = parse_call(R"({"id":7,"cmd":"get_settings","args":{"a":1}})");
  // parse_call returns a variant, so each test first checks which alternative it holds.
  ASSERT_TRUE(std::holds_alternative<Call>(parsed));
  const Call& call = std::get<Call>(parsed);
  EXPECT_EQ(call.id, 7);
  EXPECT_EQ(call.cmd, "get_settings");
  EXPECT_EQ(call.args, Json::parse(R"({"a":1})"));

  // Missing or null args mean no arguments.
  for (const char* text : {R"({"id":1,"cmd":"x"})", R"({"id":1,"cmd":"x","args":null})"}) {
    auto p = parse_call(text);
    ASSERT_TRUE(std::holds_alternative<Call>(p)) << text;
    EXPECT_EQ(std::get<Call>(p).args, Json::object()) << text;
  }
}

TEST(WireTest, BadMessagesNameTheProblemAndKeepTheIdWhenReadable) {
  struct Case {
    const char* text;
    Json id;
    const char* error_part;
  };
  // An id that cannot be used, such as an object, is reported as null; once a usable id has been
  // read, it is kept even though a later field is wrong.
  const Case cases[] = {
      {"{not json", nullptr, "Malformed JSON message"},
      {"", nullptr, "Malformed JSON message"},
      {"[1,2]", nullptr, "must be a JSON object"},
      {"42", nullptr, "must be a JSON object"},
      {R"({"cmd":"x"})", nullptr, "no \"id\""},
      {R"({"id":{},"cmd":"x"})", nullptr, "\"id\" must be"},
      {R"({"id":3})", 3, "\"cmd\" is missing"},
      {R"({"id":3,"cmd":5})", 3, "\"cmd\" is missing or not a string"},
      {R"({"id":"a","cmd":"x","args":[1]})", "a", "\"args\" must be a JSON object"},
      {R"({"id":4,"cmd":"x","args":"{}"})", 4, "\"args\" must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_call(c.text);
    ASSERT_TRUE(std::holds_alternative<BadCall>(parsed)) << c.text;
    const BadCall& bad = std::get<BadCall>(parsed);
    EXPECT_EQ(bad.id, c.id) << c.text;
    EXPECT_NE(bad.error.find(c.error_part), std::string::npos) << c.text << " -> " << bad.error;
    // The error text must never contain "json.exception", the JSON library's own exception
    // wording.
    EXPECT_EQ(bad.error.find("json.exception"), std::string::npos) << bad.error;
  }
}

TEST(WireTest, NestingBeyondTheLimitIsRefusedWithTheId) {
  // Tens of thousands of arrays followed by another key once overflowed the stack.
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  auto parsed = parse_call(R"({"id":1,"cmd":"get_data_path","args":{"a":)" + deep + R"(,"b":0}})");
  ASSERT_TRUE(std::holds_alternative<BadCall>(parsed));
  EXPECT_EQ(std::get<BadCall>(parsed).id, 1);
  EXPECT_NE(std::get<BadCall>(parsed).error.find("nested deeper than"), std::string::npos);
}

TEST(WireTest, RepliesCarryTheIdAndOkOrErr) {
  // The result's keys keep their order, b before a, in the written text.
  EXPECT_EQ(reply_frame(5, Json::parse(R"({"b":1,"a":2})")), R"({"id":5,"ok":{"b":1,"a":2}})");
  EXPECT_EQ(reply_frame(5, Json()), R"({"id":5,"ok":null})");
  EXPECT_EQ(reply_frame(nullptr, Error{"bad"}), R"({"id":null,"err":"bad"})");
  // A handler's stray invalid byte does not cost the reply.
  EXPECT_EQ(reply_frame(1, Json("a\xff")), "{\"id\":1,\"ok\":\"a\xEF\xBF\xBD\"}");
}

// Array replies are written item by item and freed as they go; the text must be that of the
// whole value, escapes and all, also past the size where freed memory is handed back.
TEST(WireTest, ArrayRepliesAreTheTextOfTheWholeValue) {
  // 40u << 20 is 40 MiB of 'A', large enough for the freeing behaviour described above to matter.
  const std::string picture = "data:image/png;base64," + std::string(40u << 20, 'A');
  const Json cases[] = {
      Json::array(),
      Json::parse(R"([1,"two",[3,{"four":null}],true])"),
      Json::array({Json{{"content", "line\n\"quoted\"\t\\"}, {"tags", {"a"}}},
                   Json{{"content", "\x01 control"}, {"tags", Json::array()}}}),
      Json::array({Json{{"content", picture}}, Json{{"content", "after"}}, "a\xff"}),
  };
  for (const Json& value : cases) {
    // The expected text is the whole value written by to_json_text, wrapped with id 9.
    const std::string expected = "{\"id\":9,\"ok\":" + to_json_text(value) + "}";
    EXPECT_EQ(reply_frame(9, Json(value)), expected) << to_json_text(value).substr(0, 80);
  }
}

}  // namespace
}  // namespace nubo::bridge
