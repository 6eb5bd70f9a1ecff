// The de-duplication lookup and the index behind it stay right whoever writes the history:
// the named operations, raw statements, and other programs with the file open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "full_scan_counter.h"
#include "history/database.h"
#include "support/app_fixture.h"

namespace nubo {
namespace {

using testing::AppFixture;

// If the lookup itself errors, a test failure is recorded and none is returned, so the caller's
// comparison fails as well.
std::optional<int64_t> lookup(AppFixture& f, const std::string& content) {
  auto r = f.app->db.lock()->find_id_by_content(content);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : std::nullopt;
}

// Each case runs in a fresh fixture holding "old", "keep" and the pinned "pinned". "old" is looked
// up once before the change, so the change meets an index that is already filled. The test then
// checks whether "old" is still found and whether the case's content is found.
TEST(DuplicateLookup, FollowsEveryWayOfChangingTheHistory) {
  struct Case {
    const char* what;
    std::function<void(AppFixture&, int64_t)> change;  // gets the id of the row "old"
    bool old_found;
    const char* now_present;                            // a content that must be found after
  };
  auto ok = [](Status s) { ASSERT_TRUE(s.ok()) << s.error(); };
  const Case cases[] = {
      {"update_content (AI answer, edited file)",
       [&](AppFixture& f, int64_t id) { ok(f.app->db.lock()->update_content(id, "new", "new")); },
       false, "new"},
      {"delete_entry",
       [&](AppFixture& f, int64_t id) { ok(f.app->db.lock()->delete_entry(id)); }, false, "keep"},
      {"received item",
       [&](AppFixture& f, int64_t) {
         ASSERT_TRUE(f.app->db.lock()->insert_received_item("text", "from phone", "p").ok());
       },
       true, "from phone"},
      {"clear", [&](AppFixture& f, int64_t) { ok(f.app->db.lock()->delete_unkept_entries()); },
       false, "pinned"},
      {"raw UPDATE",
       [&](AppFixture& f, int64_t id) {
         ok(f.app->db.lock()->exec("UPDATE clipboard_history SET content = 'raw' WHERE id = " +
                                   std::to_string(id)));
       },
       false, "raw"},
      {"raw DELETE without WHERE",
       [&](AppFixture& f, int64_t) {
         ok(f.app->db.lock()->exec("DELETE FROM clipboard_history"));
         // The DELETE also removes the pinned row, so a new row is added to give the lookup
         // something to find.
         f.add_row("after", 9);
       },
       false, "after"},
      {"raw INSERT with its own id",
       [&](AppFixture& f, int64_t) {
         // The values follow the nine columns in table order: id, content_type, content,
         // source_app, timestamp, preview, is_pinned, tags, use_count.
         ok(f.app->db.lock()->exec("INSERT INTO clipboard_history VALUES "
                                   "(77, 'text', 'raw row', 'x', 5, 'p', 0, '[]', 0)"));
       },
       true, "raw row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    const int64_t old_id = f.add_row("old", 1);
    f.add_row("keep", 2);
    f.add_row("pinned", 3, /*pinned=*/true);
    ASSERT_EQ(lookup(f, "old"), old_id);  // the index is built from here on
    c.change(f, old_id);
    EXPECT_EQ(lookup(f, "old"), c.old_found ? std::optional<int64_t>(old_id) : std::nullopt);
    EXPECT_TRUE(lookup(f, c.now_present).has_value());
  }
}

// A second connection rewrites every row and adds one without going through the fixture's
// connection. The lookups must notice the outside change: the old content is gone, the same id now
// holds the new content, the added row is found, and a warning line is printed.
TEST(DuplicateLookup, SeesWhatAnotherProgramWroteToTheFile) {
  AppFixture f;
  const int64_t id = f.add_row("mine", 1);
  ASSERT_EQ(lookup(f, "mine"), id);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((f.dir / "clipboard.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "UPDATE clipboard_history SET content = 'theirs';"
                         "INSERT INTO clipboard_history (content_type, content, source_app, "
                         "timestamp, preview) VALUES ('text', 'added', 'x', 2, 'p')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lookup(f, "mine"), std::nullopt);
  EXPECT_EQ(lookup(f, "theirs"), id);
  EXPECT_TRUE(lookup(f, "added").has_value());
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[WARN]"), std::string::npos);
}

// The first lookup runs on an empty table. The row inserted inside the rolled-back transaction
// must not stay findable, while a row added afterwards must be found.
TEST(DuplicateLookup, ForgetsWhatATransactionThatWasUndoneWrote) {
  AppFixture f;
  ASSERT_EQ(lookup(f, "kept"), std::nullopt);
  {
    auto db = f.app->db.lock();
    ASSERT_TRUE(db->exec("BEGIN").ok());
    ASSERT_TRUE(db->insert_entry(AppFixture::text_entry("ghost", 1, false)).ok());
    ASSERT_TRUE(db->exec("ROLLBACK").ok());
  }
  const int64_t kept = f.add_row("kept", 2);
  EXPECT_EQ(lookup(f, "ghost"), std::nullopt);
  EXPECT_EQ(lookup(f, "kept"), kept);
}

// Matching is exact and case-sensitive, so "Same", a prefix and the empty string find nothing. Of
// two equal rows the lower id wins until it is deleted; after that the next row, first + 1, is
// returned.
TEST(DuplicateLookup, EqualContentsGiveTheLowestIdAndDifferentOnesNever) {
  AppFixture f;
  const int64_t first = f.add_row("same", 1);
  f.add_row("same", 2);
  f.add_row("Same", 3);
  EXPECT_EQ(lookup(f, "same"), first);
  EXPECT_EQ(lookup(f, "sam"), std::nullopt);
  EXPECT_EQ(lookup(f, ""), std::nullopt);
  ASSERT_TRUE(f.app->db.lock()->delete_entry(first).ok());
  EXPECT_EQ(lookup(f, "same"), first + 1);
}

// The 3000 inserts run in one transaction. Ids start at 1 in the fresh table, so "row 2999" is the
// 3000th row. The counter is attached only after the first lookup, so loading the index is not
// counted. Zero full-scan steps means neither the found nor the missing lookup walks the table.
TEST(DuplicateLookup, DoesNotWalkTheTable) {
  AppFixture f;
  {
    auto db = f.app->db.lock();
    ASSERT_TRUE(db->exec("BEGIN").ok());
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(db->insert_entry(AppFixture::text_entry("row " + std::to_string(i), i, false))
                      .ok());
    }
    ASSERT_TRUE(db->exec("COMMIT").ok());
  }
  ASSERT_TRUE(lookup(f, "row 10").has_value());  // the first use reads the history once
  auto db = f.app->db.lock();
  testing::FullScanCounter counter(db->handle());
  EXPECT_EQ(db->find_id_by_content("row 2999").value(), 3000);
  EXPECT_EQ(db->find_id_by_content("not there").value(), std::nullopt);
  EXPECT_EQ(counter.steps(), 0);
}

// The expected results for the bad rows are: row 10's real timestamp cut to 2000, row 11's BLOB
// content read as text, and row 13's invalid preview byte replaced by U+FFFD. Row 12 has a text
// timestamp and is skipped, so four of the five rows are listed. get_entry(12) succeeds but finds
// nothing.
TEST(UnreadableRows, AreReadAsWellAsTheyCanBeOrLeftOutWithAWarning) {
  AppFixture f;
  const int64_t good = f.add_row("good", 1000);
  ASSERT_TRUE(f.app->db.lock()
                  ->exec("INSERT INTO clipboard_history VALUES "
                         "(10, 'text', 'real time', 'x', 2000.4, 'p', 0, '[]', 0),"
                         "(11, 'text', X'626c6f62', 'x', 3000, 'p', 0, '[]', 0),"
                         "(12, 'text', 'bad time', 'x', 'yesterday', 'p', 0, '[]', 0),"
                         "(13, 'text', 'bad preview', 'x', 4000, X'6869ff', 0, '[]', 0)")
                  .ok());
  ::testing::internal::CaptureStdout();
  auto list = f.app->db.lock()->query_entries(
      "SELECT " + std::string(kEntryColumns) + " FROM clipboard_history ORDER BY id",
      [](Statement&) {});
  auto again = f.app->db.lock()->get_entry(12);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list.value().size(), 4u);
  EXPECT_EQ(list.value()[0].id, good);
  EXPECT_EQ(list.value()[1].timestamp, 2000);
  EXPECT_EQ(list.value()[2].content, "blob");
  EXPECT_EQ(list.value()[3].preview, "hi\xEF\xBF\xBD");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), std::nullopt);
  // One line per bad row, however often it is read.
  for (const char* row : {"row 10:", "row 11:", "row 12:", "row 13:"}) {
    // Row 12 is read twice, by the listing and by get_entry, yet each bad row must produce only
    // one warning.
    const size_t at = out.find(row);
    EXPECT_NE(at, std::string::npos) << row << " in " << out;
    EXPECT_EQ(out.find(row, at + 1), std::string::npos) << out;
  }
  EXPECT_NE(out.find("[WARN] History row 12: timestamp is Text, row skipped"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace nubo
