// search_clipboard_history: the page's matching rules over the whole history.
#include "history/history_search.h"

#include <gtest/gtest.h>

#include "history/history_commands.h"
#include "support/app_fixture.h"
#include "support/call_command.h"

namespace nubo {
namespace {

using testing::AppFixture;

// Gathers the contents in result order, so one comparison checks both which entries matched and
// how they are ordered.
std::vector<std::string> contents(const SearchResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.content);
  return out;
}

// A failed search is reported as a test failure and gives an empty result, so the checks after it
// fail instead of reading a missing value. The default limit of 1000 is above every match count in
// these tests, so entries holds all matches.
SearchResult search(AppFixture& f, const std::string& query, int32_t limit = 1000) {
  auto r = search_clipboard_history(*f.app, query, limit);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(r).value() : SearchResult{};
}

TEST(Search, FindsOldEntriesBeyondWhatThePageHolds) {
  AppFixture f;
  {
    auto db = f.app->db.lock();
    // One transaction for all 5001 inserts, so they are committed together rather than one by one.
    ASSERT_TRUE(db->exec("BEGIN").ok());
    ASSERT_TRUE(db->insert_entry(AppFixture::text_entry("the invoice from March", 1, false)).ok());
    for (int i = 0; i < 5000; ++i) {
      ASSERT_TRUE(
          db->insert_entry(AppFixture::text_entry("note " + std::to_string(i), 10 + i, false))
              .ok());
    }
    ASSERT_TRUE(db->exec("COMMIT").ok());
  }
  // The invoice row has the oldest timestamp, far below the 5000 newer notes, and the query
  // differs from it in case.
  auto found = search(f, "INVOICE");
  EXPECT_EQ(found.total, 1);
  EXPECT_EQ(contents(found), std::vector<std::string>{"the invoice from March"});

  // Many matches: the newest first, as many as asked, and how many there are in all.
  auto notes = search(f, "note 4", 3);
  // 1 + 10 + 100 + 1000 = 1111 matches, while only the three newest are returned.
  EXPECT_EQ(notes.total, 1111);  // "note 4", "note 40".."note 49", "note 400".."note 4999"
  EXPECT_EQ(contents(notes), (std::vector<std::string>{"note 4999", "note 4998", "note 4997"}));
  // An empty text matches everything: the count the large-history strip shows.
  auto all = search(f, "", 0);
  EXPECT_EQ(all.total, 5001);
  EXPECT_TRUE(all.entries.empty());
}

TEST(Search, MatchesAsThePageFilters) {
  AppFixture f;
  const int64_t pinned = f.add_row("Pinned Meeting notes", 1, /*pinned=*/true);
  f.add_row("会议记录：项目进度", 2);
  f.add_row("data:image/png;base64,iVBORw0KGgoMEETING", 3);  // a picture's letters
  f.add_row("plain words", 4, false, {"Meeting-Room", "work"});
  // The match sits after 6000 characters, so the whole content is searched, not only its start.
  f.add_row(std::string(6000, 'x') + " needle at the end", 5);
  {
    ClipboardEntry e = AppFixture::text_entry("from the browser", 6, false);
    e.source_app = "Firefox";
    ASSERT_TRUE(f.app->db.lock()->insert_entry(e).ok());
  }
  f.add_session("session meeting", 7);

  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // Expected lists are in result order: for "meeting", the pinned row first, then the session
  // entry (timestamp 7), then the tagged row (timestamp 4); the picture row's letters never match.
  const Case cases[] = {
      {"meeting", {"Pinned Meeting notes", "session meeting", "plain words"}},
      {"项目", {"会议记录：项目进度"}},
      {"firefox", {"from the browser"}},  // the source application
      {"room", {"plain words"}},          // inside a tag
      {"tag:WORK", {"plain words"}},      // a whole tag, any case
      {"tag:wor", {}},
      {"tag:meeting", {}},
      {"needle at the end", {std::string(6000, 'x') + " needle at the end"}},
      {"ivborw0kg", {}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    auto r = search(f, c.query);
    EXPECT_EQ(contents(r), c.found) << c.query;
    // The total equals the number found here only because the limit exceeds every match count.
    EXPECT_EQ(r.total, static_cast<int64_t>(c.found.size())) << c.query;
  }
  // The pinned row leads although its timestamp, 1, is the oldest.
  EXPECT_EQ(search(f, "meeting").entries.front().id, pinned);

  // Through the command table, as the page calls it.
  CommandTable table;
  register_history_commands(table);
  auto reply = testing::call_command(table, *f.app, "search_clipboard_history",
                                     {{"query", "FIREFOX"}, {"limit", 10}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The reply carries the total and the entries with their source_app field.
  EXPECT_EQ(reply.value()["total"], 1);
  EXPECT_EQ(reply.value()["entries"][0]["source_app"], "Firefox");
  EXPECT_FALSE(testing::call_command(table, *f.app, "search_clipboard_history",
                                     {{"query", "x"}})
                   .ok());  // the limit is required
}

TEST(Search, FollowsChangesToTheHistory) {
  AppFixture f;
  const int64_t a = f.add_row("alpha one", 1);
  const int64_t b = f.add_row("alpha two", 2);
  const int64_t c = f.add_row("gamma", 3);
  EXPECT_EQ(contents(search(f, "alpha")), (std::vector<std::string>{"alpha two", "alpha one"}));

  ASSERT_TRUE(toggle_clipboard_pin(*f.app, a, true).ok());
  // Pinning moves the older "alpha one" ahead of "alpha two".
  EXPECT_EQ(contents(search(f, "alpha")), (std::vector<std::string>{"alpha one", "alpha two"}));
  ASSERT_TRUE(f.app->db.lock()->update_content(c, "alpha three", "alpha three").ok());
  ASSERT_TRUE(update_tags(*f.app, b, {"beta"}).ok());
  // The content edit turned "gamma" into a third match.
  EXPECT_EQ(search(f, "alpha").total, 3);
  EXPECT_EQ(search(f, "tag:beta").total, 1);
  ASSERT_TRUE(rename_tag_globally(*f.app, "beta", "delta").ok());
  EXPECT_EQ(search(f, "tag:beta").total, 0);
  EXPECT_EQ(search(f, "tag:delta").total, 1);
  ASSERT_TRUE(delete_clipboard_entry(*f.app, a).ok());
  ASSERT_TRUE(clear_clipboard_history(*f.app).ok());  // keeps b, tagged
  // Only the tagged row b is left: a was deleted and c cleared.
  EXPECT_EQ(contents(search(f, "alpha")), std::vector<std::string>{"alpha two"});
  // A row written by a raw statement is noticed too.
  ASSERT_TRUE(f.app->db.lock()
                  ->exec("UPDATE clipboard_history SET content = 'omega' WHERE id = " +
                         std::to_string(b))
                  .ok());
  // The raw UPDATE bypasses the app's functions, yet the old text no longer matches and the new
  // one does.
  EXPECT_EQ(search(f, "alpha").total, 0);
  EXPECT_EQ(search(f, "omega").total, 1);
}

TEST(Search, WithPersistenceOffSearchesWhatTheListShows) {
  AppFixture f;
  f.app->settings.persistent = false;
  f.add_row("hidden row", 1);
  f.add_row("pinned row", 2, /*pinned=*/true);
  f.add_row("tagged row", 3, false, {"t"});
  f.add_session("session row", 4);
  // The untagged, unpinned row stays hidden; the session entry (timestamp 4) sorts between the
  // pinned row and the tagged row (timestamp 3).
  EXPECT_EQ(contents(search(f, "row")),
            (std::vector<std::string>{"pinned row", "session row", "tagged row"}));
  // A promoted session entry is found once.
  const int64_t id = update_tags(*f.app, -4, {"kept"}).value();
  auto r = search(f, "session");
  ASSERT_EQ(r.entries.size(), 1u);
  // Tagging the session entry -4 gives it a new id; the search returns it under that id only, with
  // no second copy counted.
  EXPECT_EQ(r.entries[0].id, id);
  EXPECT_EQ(r.total, 1);
}

}  // namespace
}  // namespace nubo
