/*
 * Tests CommandTable's argument checking. A table is built whose handlers all ignore their input,
 * and check must accept or refuse each JSON argument object before any handler runs. A refusal
 * names both the command and the offending key. Parameters are declared with snake_case names but
 * must arrive under camelCase JSON keys, and the checked Args are read back by the snake_case
 * name.
 */
#include "core/command_table.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace nubo {
namespace {

using namespace param;

// Every handler returns null, so only the verdict from check is under test.
CommandTable table_for_tests() {
  CommandTable t;
  auto echo = [](AppState&, const Args&) -> Result<Json> { return Json(nullptr); };
  t.add("get_clipboard_history", Mode::Sync, {i32("limit")}, echo);
  t.add("toggle_clipboard_pin", Mode::Sync, {i64("id"), boolean("is_pinned")}, echo);
  t.add("set_theme", Mode::Sync, {text("theme"), optional(text("color_mode"))}, echo);
  t.add("toggle_file_server", Mode::Async, {boolean("enabled"), optional(u16("port"))}, echo);
  t.add("set_paste_queue", Mode::Sync, {i64s("item_ids")}, echo);
  t.add("update_tags", Mode::Sync, {i64("id"), texts("tags")}, echo);
  return t;
}

struct Case {
  const char* command;
  const char* args;
  bool accepted;
  const char* error_mentions;  // a key or phrase the rejection must name
};

TEST(CommandTable, ChecksEveryArgumentBeforeTheHandler) {
  const CommandTable t = table_for_tests();
  // The cases probe each kind at its edges. i32 takes 2147483647 but not 3000000000 or
  // -2147483649. Fractions and numeric strings are refused. u16 takes 65535 but not 65536 or -1. A
  // snake_case key such as is_pinned does not count. An optional may be null. Command lookup is
  // case-sensitive.
  const Case cases[] = {
      {"get_clipboard_history", R"({"limit":1000})", true, ""},
      {"get_clipboard_history", R"({"limit":-1})", true, ""},
      {"get_clipboard_history", R"({"limit":1000.5})", false, "limit"},
      {"get_clipboard_history", R"({"limit":"1000"})", false, "limit"},
      {"get_clipboard_history", R"({"limit":3000000000})", false, "32-bit"},
      {"get_clipboard_history", R"({"limit":-2147483649})", false, "limit"},
      {"get_clipboard_history", R"({"limit":2147483647})", true, ""},
      {"get_clipboard_history", R"({})", false, "limit"},
      {"get_clipboard_history", R"([1000])", false, "object"},
      {"toggle_clipboard_pin", R"({"id":1,"isPinned":true})", true, ""},
      {"toggle_clipboard_pin", R"({"id":1,"is_pinned":true})", false, "isPinned"},
      {"toggle_clipboard_pin", R"({"id":1,"isPinned":1})", false, "isPinned"},
      {"toggle_clipboard_pin", R"({"id":18446744073709551615,"isPinned":true})", false, "id"},
      {"set_theme", R"({"theme":"mica"})", true, ""},
      {"set_theme", R"({"theme":"mica","colorMode":null})", true, ""},
      {"set_theme", R"({"theme":"mica","colorMode":"dark"})", true, ""},
      {"set_theme", R"({"theme":"mica","colorMode":3})", false, "colorMode"},
      {"toggle_file_server", R"({"enabled":true,"port":65535})", true, ""},
      {"toggle_file_server", R"({"enabled":true,"port":65536})", false, "port"},
      {"toggle_file_server", R"({"enabled":true,"port":-1})", false, "port"},
      {"set_paste_queue", R"({"itemIds":[1,-2,3]})", true, ""},
      {"set_paste_queue", R"({"itemIds":[1,"2"]})", false, "itemIds"},
      {"update_tags", R"({"id":-5,"tags":["a","b"]})", true, ""},
      {"update_tags", R"({"id":-5,"tags":["a",1]})", false, "tags"},
      {"no_such_command", R"({})", false, "no_such_command"},
      {"Get_Clipboard_History", R"({"limit":1})", false, "Get_Clipboard_History"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = t.check(c.command, Json::parse(c.args));
    EXPECT_EQ(r.ok(), c.accepted);
    if (!r.ok()) {
      EXPECT_NE(r.error().find(c.error_mentions), std::string::npos) << r.error();
      // The command name must appear too, so each refusal can be traced back to its call.
      EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
    }
  }
}

TEST(CommandTable, ArgsReadBySnakeCaseNames) {
  const CommandTable t = table_for_tests();
  auto r = t.check("toggle_file_server", Json::parse(R"({"enabled":false,"port":8080})"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().boolean("enabled"));
  EXPECT_EQ(r.value().opt_u16("port"), 8080);

  // A null optional reads back as nullopt through the snake_case name color_mode, though the JSON
  // key was colorMode.
  auto absent = t.check("set_theme", Json::parse(R"({"theme":"retro","colorMode":null})"));
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value().opt_text("color_mode"), std::nullopt);
}

TEST(CommandTable, CamelCaseKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"is_pinned", "isPinned"},       {"delete_after_use", "deleteAfterUse"},
      {"content_type", "contentType"}, {"base64_data", "base64Data"},
      {"item_ids", "itemIds"},         {"id", "id"},
  };
  // Each underscore is dropped and the letter after it is upper-cased, so base64_data becomes
  // base64Data and id stays as it is.
  for (const auto& [snake, camel] : cases) EXPECT_EQ(snake_to_camel(snake), camel);
}

}  // namespace
}  // namespace nubo
