/*
 * Checks load_settings_snapshot, which reads stored setting texts into a SettingsState, and
 * show_window_at_start, which decides from the stored silent-start text and the autostart flag
 * whether the window opens. Each test builds its own AppFixture and writes raw texts with
 * set_setting before loading, so only the rows a test writes differ from first-start state.
 */
#include <gtest/gtest.h>

#include "core/settings_state.h"
#include "support/app_fixture.h"

namespace nubo {
namespace {

using testing::AppFixture;

TEST(SettingsSnapshot, FirstStartDefaults) {
  AppFixture f;
  SettingsState s;
  load_settings_snapshot(*f.app->db.lock(), s);
  EXPECT_TRUE(s.persistent);
  EXPECT_TRUE(s.capture_files);
  EXPECT_TRUE(s.deduplicate);
  EXPECT_TRUE(s.silent_start);
  EXPECT_TRUE(s.privacy_protection);
  EXPECT_TRUE(s.follow_mouse);
  EXPECT_FALSE(s.file_transfer_auto_close);
  EXPECT_FALSE(s.file_transfer_auto_copy);
  EXPECT_FALSE(s.delete_after_paste);
  EXPECT_FALSE(s.sequential_mode);
  EXPECT_FALSE(s.sound_enabled);
  EXPECT_FALSE(s.hide_tray_icon);
  EXPECT_FALSE(s.edge_docking);
  EXPECT_EQ(*s.theme.lock(), "retro");
  EXPECT_EQ(*s.sequential_hotkey.lock(), "Alt+V");
}

// The two rules differ on texts other than "true" and "false".
TEST(SettingsSnapshot, IsTrueAndNotFalseRules) {
  struct Case {
    const char* stored;  // nullptr: missing
    bool persistent;     // "is true", missing -> true
    bool deduplicate;    // "not false", missing -> true
    bool sound;          // "is true", missing -> false
  };
  // Example: "yes" is not exactly "true", so persistent and sound_enabled read false. It is not
  // "false" either, so deduplicate stays true. The comparison is exact and case-sensitive, so
  // "TRUE", "False", "" and " true" all behave like "yes".
  const Case cases[] = {
      {nullptr, true, true, false}, {"true", true, true, true},     {"false", false, false, false},
      {"yes", false, true, false},  {"TRUE", false, true, false},   {"", false, true, false},
      {"False", false, true, false}, {" true", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    AppFixture f;
    {
      auto db = f.app->db.lock();
      if (c.stored) {
        for (const char* key : {"app.persistent", "app.deduplicate", "app.sound_enabled"}) {
          ASSERT_TRUE(db->set_setting(key, c.stored).ok());
        }
      }
    }
    SettingsState s;
    load_settings_snapshot(*f.app->db.lock(), s);
    EXPECT_EQ(s.persistent, c.persistent);
    EXPECT_EQ(s.deduplicate, c.deduplicate);
    EXPECT_EQ(s.sound_enabled, c.sound);
  }
}

TEST(SettingsSnapshot, StoredTextsAreTakenAsTheyAre) {
  AppFixture f;
  {
    auto db = f.app->db.lock();
    ASSERT_TRUE(db->set_setting("app.theme", "mica").ok());
    // An empty hotkey text is kept as empty, not replaced by the Alt+V default.
    ASSERT_TRUE(db->set_setting("app.sequential_hotkey", "").ok());
    ASSERT_TRUE(db->set_setting("app.follow_mouse", "no").ok());
  }
  SettingsState s;
  load_settings_snapshot(*f.app->db.lock(), s);
  EXPECT_EQ(*s.theme.lock(), "mica");
  EXPECT_EQ(*s.sequential_hotkey.lock(), "");
  EXPECT_TRUE(s.follow_mouse);  // only "false" turns it off
}

TEST(SettingsSnapshot, WindowShownAtStartOnlyWhenSilentStartIsStoredOff) {
  struct Case {
    std::optional<std::string> silent;
    bool autostart;
    bool shown;
  };
  // Only a stored "false" or "no" with autostart off shows the window. Any present text other than
  // "true" counts as off, a missing row counts as on, and autostart hides the window whatever is
  // stored.
  const Case cases[] = {
      {std::nullopt, false, false}, {"true", false, false}, {"false", false, true},
      {"false", true, false},       {"no", false, true},    {std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show_window_at_start(c.silent, c.autostart), c.shown)
        << c.silent.value_or("(missing)") << " autostart=" << c.autostart;
  }
}

}  // namespace
}  // namespace nubo
