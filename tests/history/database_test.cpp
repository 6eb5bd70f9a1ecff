/*
 * Tests Database on a real SQLite file: the schema it creates, the settings it seeds and the
 * columns it adds to an older table. It also covers how malformed row values are read, the shared
 * row and setting operations, and the JSON form of an entry. column_names() and schema_objects()
 * read the schema back from SQLite's own catalog, so the tests compare what was really created.
 */
#include "history/database.h"

#include <gtest/gtest.h>

#include "core/settings_commands.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace nubo {
namespace {

using testing::AppFixture;
using testing::TempDir;

std::vector<std::string> column_names(Database& db, const char* table) {
  auto st = db.prepare(std::string("PRAGMA table_info(") + table + ")");
  std::vector<std::string> out;
  while (st.step().value()) out.push_back(st.column_text(1));
  return out;
}

std::vector<std::string> schema_objects(Database& db) {
  // Results are sorted by name, so the expected lists below are in name order.
  auto st = db.prepare("SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
  std::vector<std::string> out;
  while (st.step().value()) out.push_back(st.column_text(0));
  return out;
}

// Any extra table or index in the file would make the third check fail.
TEST(Database, FreshSchemaIsExactlyTwoTables) {
  AppFixture f;
  auto db = f.app->db.lock();
  EXPECT_EQ(column_names(*db, "clipboard_history"),
            (std::vector<std::string>{"id", "content_type", "content", "source_app", "timestamp",
                                      "preview", "is_pinned", "tags", "use_count"}));
  EXPECT_EQ(column_names(*db, "settings"), (std::vector<std::string>{"key", "value"}));
  // The settings primary key brings SQLite's own autoindex, nothing else exists.
  EXPECT_EQ(schema_objects(*db),
            (std::vector<std::string>{"table clipboard_history", "table settings",
                                      "index sqlite_autoindex_settings_1"}));
}

// Two keys are set before seeding. Ordering by rowid shows they stay first and are not repeated,
// and the seeded keys follow in seeded order. Seeding a second time adds nothing, and values set
// before seeding are not replaced.
TEST(Database, SeedsInOrderWithoutOverwriting) {
  TempDir dir;
  auto db = Database::open(dir / "clipboard.db").value();
  ASSERT_TRUE(db.create_schema().ok());
  ASSERT_TRUE(db.set_setting("mqtt_port", "").ok());
  ASSERT_TRUE(db.set_setting("ai_target_lang", "en").ok());
  db.seed_settings(seeded_settings());
  db.seed_settings(seeded_settings());

  auto st = db.prepare("SELECT key, value FROM settings ORDER BY rowid");
  std::vector<std::string> keys;
  while (st.step().value()) keys.push_back(st.column_text(0));
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "mqtt_port", "ai_target_lang", "mqtt_enabled", "mqtt_server",
                      "mqtt_username", "mqtt_password", "mqtt_topic", "ai_api_key",
                      "ai_base_url", "ai_model", "ai_enabled", "ai_enable_thinking",
                      "ai_thinking_budget"}));
  EXPECT_EQ(db.get_setting("mqtt_port").value(), "");
  EXPECT_EQ(db.get_setting("ai_target_lang").value(), "en");
}

// The old table lacks is_pinned, tags and use_count. create_schema must leave it in place, and
// migrate_columns must add the three columns, with the old row read as unpinned, untagged and
// unused.
TEST(Database, OldDatabaseGainsThreeColumns) {
  TempDir dir;
  {
    auto old = Database::open(dir / "clipboard.db").value();
    ASSERT_TRUE(old.exec("CREATE TABLE clipboard_history (id INTEGER PRIMARY KEY, content_type "
                         "TEXT NOT NULL, content TEXT NOT NULL, source_app TEXT NOT NULL, "
                         "timestamp INTEGER NOT NULL, preview TEXT NOT NULL)")
                    .ok());
    ASSERT_TRUE(old.exec("INSERT INTO clipboard_history VALUES (7, 'text', 'hello', 'Editor', "
                         "1700000000000, 'hello')")
                    .ok());
  }
  auto db = Database::open(dir / "clipboard.db").value();
  ASSERT_TRUE(db.create_schema().ok());
  ASSERT_TRUE(db.migrate_columns().ok());
  EXPECT_EQ(column_names(db, "clipboard_history").size(), 9u);
  auto entry = db.get_entry(7).value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->content, "hello");
  EXPECT_FALSE(entry->is_pinned);
  EXPECT_TRUE(entry->tags.empty());
  EXPECT_EQ(entry->use_count, 0);
  // Migrating again changes nothing.
  ASSERT_TRUE(db.migrate_columns().ok());
  EXPECT_EQ(column_names(db, "clipboard_history").size(), 9u);
}

// Row 1 has tags that are not JSON. Row 2 has a pin value of 2, a tag array holding a number and a
// text use count. Row 3 has a use count above 2147483647. Each falls back as the expectations
// show, and the stored text of a bad tags value is left unchanged.
TEST(Database, RowReadingFallbacks) {
  AppFixture f;
  auto db = f.app->db.lock();
  ASSERT_TRUE(db->exec("INSERT INTO clipboard_history VALUES "
                       "(1, 'text', 'a', 's', 1, 'a', 1, 'work', 3),"
                       "(2, 'text', 'b', 's', 2, 'b', 2, '[\"x\",1]', 'many'),"
                       "(3, 'text', 'c', 's', 3, 'c', 0, '[\"x\",\"y\"]', 9999999999)")
                  .ok());
  auto a = db->get_entry(1).value().value();
  EXPECT_TRUE(a.is_pinned);
  EXPECT_TRUE(a.tags.empty());  // not JSON: no tags, text left in place
  EXPECT_EQ(a.use_count, 3);
  auto b = db->get_entry(2).value().value();
  EXPECT_FALSE(b.is_pinned);  // only the integer 1 means pinned
  EXPECT_TRUE(b.tags.empty());
  EXPECT_EQ(b.use_count, 0);
  auto c = db->get_entry(3).value().value();
  EXPECT_EQ(c.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(c.use_count, 0);  // beyond 32 bits
  auto stored = db->prepare("SELECT tags FROM clipboard_history WHERE id = 1");
  ASSERT_TRUE(stored.step().value());
  EXPECT_EQ(stored.column_text(0), "work");
}

// The fields follow table column order. The tag holds a quote, so its round trip through the
// stored tags checks escaping. Two inserts of the same entry get consecutive ids, and the lookup
// returns the lower one.
TEST(Database, SharedOperations) {
  AppFixture f;
  auto db = f.app->db.lock();
  ClipboardEntry e{0, "text", "same", "Editor", 10, "same", false, {"t\"q"}, 0};
  const int64_t first = db->insert_entry(e).value();
  const int64_t second = db->insert_entry(e).value();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(db->find_id_by_content("same").value(), first);
  EXPECT_EQ(db->find_id_by_content("other").value(), std::nullopt);

  ASSERT_TRUE(db->increment_use_count(first).ok());
  // update_content leaves use_count and tags alone, so the earlier increment is still seen.
  ASSERT_TRUE(db->update_content(first, "new", "n").ok());
  auto got = db->get_entry(first).value().value();
  EXPECT_EQ(got.content, "new");
  EXPECT_EQ(got.preview, "n");
  EXPECT_EQ(got.use_count, 1);
  EXPECT_EQ(got.tags, (std::vector<std::string>{"t\"q"}));
  EXPECT_EQ(db->get_entry(999).value(), std::nullopt);

  // Ids are reused after the newest rows go (no AUTOINCREMENT).
  ASSERT_TRUE(db->delete_entry(second).ok());
  ASSERT_TRUE(db->delete_entry(second).ok());  // missing id: not an error
  EXPECT_EQ(db->insert_entry(e).value(), second);

  // A received item gets source_app "Manual" and a current timestamp in milliseconds, as the lower
  // bound checks.
  const int64_t received = db->insert_received_item("file", "/tmp/x.png", "x.png").value();
  auto r = db->get_entry(received).value().value();
  EXPECT_EQ(r.source_app, "Manual");
  EXPECT_GT(r.timestamp, 1700000000000);

  EXPECT_EQ(db->get_setting("nope").value(), std::nullopt);
  ASSERT_TRUE(db->set_setting("k", "1").ok());
  ASSERT_TRUE(db->set_setting("k", "2").ok());
  EXPECT_EQ(db->get_setting("k").value(), "2");
}

// Keys appear in field order, markup in the content is not escaped, and a negative id is kept as
// given.
TEST(Database, EntryJsonKeepsFieldOrder) {
  ClipboardEntry e{-5, "text", "<b>x</b>", "Editor", 42, "p", true, {"a"}, 2};
  EXPECT_EQ(to_json(e).dump(),
            R"({"id":-5,"content_type":"text","content":"<b>x</b>","source_app":"Editor",)"
            R"("timestamp":42,"preview":"p","is_pinned":true,"tags":["a"],"use_count":2})");
}

}  // namespace
}  // namespace nubo
