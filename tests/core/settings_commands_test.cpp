/*
 * Drives the settings commands through a CommandTable filled by register_settings_commands,
 * against a fresh AppFixture per test. Each change is checked in three places: the command's
 * Result, the live SettingsState snapshot in f.app->settings, and the stored text read back with
 * f.setting. The tests pin down four behaviours. get_settings shows defaults without writing them.
 * save_setting touches storage only, while the set_* flag commands change the snapshot as well.
 * reset_settings clears every row but the machine identifier and leaves the running snapshot
 * alone.
 */
#include "core/settings_commands.h"

#include <gtest/gtest.h>

#include "core/machine_identity.h"
#include "support/app_fixture.h"
#include "support/call_command.h"

namespace nubo {
namespace {

using testing::AppFixture;
using testing::call_command;

class SettingsCommands : public ::testing::Test {
 protected:
  // Registration runs in the constructor body, after both members exist; gtest builds a new
  // fixture object per test, so no table or database state carries between tests.
  SettingsCommands() { register_settings_commands(table); }
  // The empty-object default lets commands that take no arguments, such as get_settings and
  // reset_settings, be called with just a name.
  Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return call_command(table, *f.app, name, args);
  }
  CommandTable table;
  AppFixture f;
};

TEST_F(SettingsCommands, FreshDatabaseShowsSeedsAndDefaults) {
  auto r = call("get_settings");
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& s = r.value();
  EXPECT_EQ(s["mqtt_port"], "443");
  EXPECT_EQ(s["mqtt_username"], "nubopublic");
  EXPECT_EQ(s["mqtt_topic"], "");
  EXPECT_EQ(s["ai_model"], "LongCat-Flash-Thinking-2601");
  EXPECT_EQ(s["ai_thinking_budget"], "1024");
  EXPECT_EQ(s["app.persistent"], "true");
  EXPECT_EQ(s["app.follow_mouse"], "true");
  EXPECT_EQ(s["app.theme"], "retro");
  EXPECT_EQ(s["app.color_mode"], "system");
  EXPECT_EQ(s["file_server_enabled"], "false");
  EXPECT_FALSE(s.contains("app.anon_id"));
  EXPECT_FALSE(s.contains("app.hotkey"));
  // Shown defaults are not written back.
  EXPECT_EQ(f.setting("app.theme"), std::nullopt);
}

TEST_F(SettingsCommands, SaveSettingLeavesTheSnapshotAlone) {
  // save_setting writes the row only, so the snapshot atomic keeps its start value true; behaviour
  // changes only through set_persistence below.
  ASSERT_TRUE(call("save_setting", {{"key", "app.persistent"}, {"value", "false"}}).ok());
  EXPECT_TRUE(f.app->settings.persistent);
  EXPECT_EQ(f.setting("app.persistent"), "false");
  EXPECT_EQ(call("get_settings").value()["app.persistent"], "false");

  ASSERT_TRUE(call("set_persistence", {{"enabled", false}}).ok());
  EXPECT_FALSE(f.app->settings.persistent);
}

TEST_F(SettingsCommands, FlagCommandsSetSnapshotAndStoreExactTexts) {
  struct Case {
    const char* command;
    const char* key;
    // A pointer to member lets one loop read any of the ten atomic flags through
    // f.app->settings.*field.
    std::atomic<bool> SettingsState::*field;
  };
  const Case cases[] = {
      {"set_deduplication", "app.deduplicate", &SettingsState::deduplicate},
      {"set_persistence", "app.persistent", &SettingsState::persistent},
      {"set_capture_files", "app.capture_files", &SettingsState::capture_files},
      {"set_auto_copy_file", "file_transfer_auto_copy", &SettingsState::file_transfer_auto_copy},
      {"set_silent_start", "app.silent_start", &SettingsState::silent_start},
      {"set_privacy_protection", "app.privacy_protection", &SettingsState::privacy_protection},
      {"set_delete_after_paste", "app.delete_after_paste", &SettingsState::delete_after_paste},
      {"set_sound_enabled", "app.sound_enabled", &SettingsState::sound_enabled},
      {"set_file_server_auto_close", "file_transfer_auto_close",
       &SettingsState::file_transfer_auto_close},
      {"set_sequential_mode", "app.sequential_mode", &SettingsState::sequential_mode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Setting true and then false checks both stored texts, and that the second call overwrites
    // the first row rather than adding one.
    for (bool value : {true, false}) {
      auto r = call(c.command, {{"enabled", value}});
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(r.value().is_null());
      EXPECT_EQ((f.app->settings.*c.field).load(), value);
      EXPECT_EQ(f.setting(c.key), value ? "true" : "false");
    }
  }
}

TEST_F(SettingsCommands, StorageFailureIsReportedByEveryFlagCommand) {
  // A read-only view of the table makes every write fail.
  ASSERT_TRUE(f.app->db.lock()->exec("PRAGMA query_only = 1").ok());
  for (const char* name : {"set_deduplication", "set_sequential_mode", "set_persistence"}) {
    auto r = call(name, {{"enabled", false}});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_NE(r.error().find("readonly"), std::string::npos) << name << ": " << r.error();
  }
  // The snapshot changed before the failed write.
  EXPECT_FALSE(f.app->settings.persistent);
  EXPECT_FALSE(f.app->settings.deduplicate);
}

TEST_F(SettingsCommands, ResetKeepsOnlyTheMachineIdentifier) {
  ASSERT_TRUE(call("save_setting", {{"key", "app.theme"}, {"value", "mica"}}).ok());
  ASSERT_TRUE(call("set_sound_enabled", {{"enabled", true}}).ok());
  ASSERT_TRUE(call("reset_settings").ok());

  // Reading the table directly, not through get_settings, proves no other row survives: the first
  // step yields the identifier row and the second reports no more rows.
  auto rows = f.app->db.lock()->prepare("SELECT key, value FROM settings");
  ASSERT_TRUE(rows.step().value());
  EXPECT_EQ(rows.column_text(0), "app.anon_id");
  EXPECT_EQ(rows.column_text(1), anonymous_id());
  EXPECT_FALSE(rows.step().value());

  auto shown = call("get_settings").value();
  // Defaults such as app.theme still show because get_settings fills them in. Seeded rows such as
  // mqtt_topic and ai_model are not filled in, so they vanish after the reset.
  EXPECT_EQ(shown["app.theme"], "retro");
  EXPECT_FALSE(shown.contains("mqtt_topic"));
  EXPECT_FALSE(shown.contains("ai_model"));
  // The running program keeps its behaviour until the next start.
  EXPECT_TRUE(f.app->settings.sound_enabled);
}

}  // namespace
}  // namespace nubo
