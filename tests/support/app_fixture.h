#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "core/app_state.h"
#include "core/settings_commands.h"
#include "support/temp_dir.h"

namespace nubo::testing {

// A migrated, seeded clipboard.db in a temporary folder with the shared state around it.
struct AppFixture {
  TempDir dir;
  std::unique_ptr<AppState> app;

  AppFixture() {
    auto db = Database::open(dir / "clipboard.db");
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE(db.value().create_schema().ok());
    EXPECT_TRUE(db.value().migrate_columns().ok());
    db.value().seed_settings(seeded_settings());
    app = std::make_unique<AppState>(std::move(db).value(), dir.path());
  }

  // A text entry copied from "test", its preview the whole text.
  static ClipboardEntry text_entry(const std::string& content, int64_t timestamp, bool pinned) {
    ClipboardEntry e;
    e.content_type = "text";
    e.content = content;
    e.source_app = "test";
    e.timestamp = timestamp;
    e.preview = content;
    e.is_pinned = pinned;
    return e;
  }

  // Inserts a row and returns its id.
  int64_t add_row(const std::string& content, int64_t timestamp, bool pinned = false,
                  std::vector<std::string> tags = {}) {
    ClipboardEntry e = text_entry(content, timestamp, pinned);
    e.tags = std::move(tags);
    auto id = app->db.lock()->insert_entry(e);
    EXPECT_TRUE(id.ok());
    return id.ok() ? id.value() : 0;
  }

  // Appends a session entry (id = -timestamp) as recording does with persistence off.
  void add_session(const std::string& content, int64_t timestamp, bool pinned = false) {
    ClipboardEntry e = text_entry(content, timestamp, pinned);
    e.id = -timestamp;
    app->session_history.lock()->push_back(e);
  }

  std::optional<std::string> setting(const std::string& key) {
    auto r = app->db.lock()->get_setting(key);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::nullopt;
  }
};

}  // namespace nubo::testing
