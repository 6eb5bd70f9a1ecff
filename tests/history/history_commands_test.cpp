/*
 * Tests the history commands against an AppFixture that holds both the database and the in-memory
 * session history. Session entries carry negative ids, which in these tests are the negatives of
 * their timestamps; database rows carry positive ids, and each command picks its store by the
 * sign. The tests cover listing order and limits, the merge when persistence is off, promotion of
 * a tagged session entry into the database, and clearing. They also cover exact tag matching and
 * counting, tag rename and removal, and calling commands by name through a CommandTable.
 */
#include "history/history_commands.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/call_command.h"

namespace nubo {
namespace {

using testing::AppFixture;

std::vector<int64_t> ids(const std::vector<ClipboardEntry>& entries) {
  std::vector<int64_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// A failed listing records a test failure and yields no ids, so the caller's comparison fails too.
std::vector<int64_t> listing(AppState& app, int32_t limit = 1000) {
  auto r = get_clipboard_history(app, limit);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? ids(r.value()) : std::vector<int64_t>{};
}

// b and d share timestamp 300, and b, added first, comes first, so ties keep insertion order after
// the pinned row. A limit of 0 gives an empty list.
TEST(HistoryListing, PinnedFirstThenNewestStable) {
  AppFixture f;
  const int64_t a = f.add_row("a", 100);
  const int64_t b = f.add_row("b", 300);
  const int64_t c = f.add_row("c", 200, /*pinned=*/true);
  const int64_t d = f.add_row("d", 300);
  EXPECT_EQ(listing(*f.app), (std::vector<int64_t>{c, b, d, a}));
  EXPECT_EQ(listing(*f.app, 2), (std::vector<int64_t>{c, b}));
  EXPECT_TRUE(listing(*f.app, 0).empty());
}

// With persistence off, only pinned or tagged rows are listed. They come first, pinned before
// tagged, and the session entries follow newest first.
TEST(HistoryListing, SessionEntriesMergeWhenPersistenceIsOff) {
  AppFixture f;
  f.app->settings.persistent = false;
  const int64_t pinned = f.add_row("pinned", 50, true);
  const int64_t tagged = f.add_row("tagged", 400, false, {"work"});
  f.add_row("plain row", 500);  // neither pinned nor tagged: not listed in session mode
  f.add_session("one", 100);
  f.add_session("two", 200);
  f.add_session("three", 300);
  EXPECT_EQ(listing(*f.app), (std::vector<int64_t>{pinned, tagged, -300, -200, -100}));
  // The limit applies after the merge; -1 means no limit.
  EXPECT_EQ(listing(*f.app, 3), (std::vector<int64_t>{pinned, tagged, -300}));
  EXPECT_EQ(listing(*f.app, -1).size(), 5u);
}

// A pinned session entry is listed before a newer unpinned one.
TEST(HistoryListing, PinnedSessionEntrySortsFirst) {
  AppFixture f;
  f.app->settings.persistent = false;
  f.add_session("old pinned", 100, true);
  f.add_session("new", 200);
  EXPECT_EQ(listing(*f.app), (std::vector<int64_t>{-100, -200}));
}

// Tagging session entry -100 stores it as a row with a positive id, keeping its content and
// timestamp, and removes it from the session. The listing therefore shows it once, with its tags.
// Tagging -100 again fails because the session no longer holds it.
TEST(Tags, PromotionMovesASessionEntryIntoTheDatabaseOnce) {
  AppFixture f;
  f.app->settings.persistent = false;
  f.add_session("keep me", 100);
  auto promoted = update_tags(*f.app, -100, {"work"});
  ASSERT_TRUE(promoted.ok()) << promoted.error();
  EXPECT_GT(promoted.value(), 0);

  auto list = get_clipboard_history(*f.app, 1000).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, promoted.value());
  EXPECT_EQ(list[0].tags, (std::vector<std::string>{"work"}));
  auto row = f.app->db.lock()->get_entry(promoted.value()).value().value();
  EXPECT_EQ(row.content, "keep me");
  EXPECT_EQ(row.timestamp, 100);

  EXPECT_EQ(update_tags(*f.app, -100, {"x"}).error(), "Item not found in session");
  // A row id that does not exist is returned as it is.
  EXPECT_EQ(update_tags(*f.app, 4242, {"x"}).value(), 4242);
}

// Later pin and tag changes use the id returned by promotion. Once the row has neither tags nor
// pin, it is hidden because persistence is off, and clear deletes it.
TEST(Tags, APromotedEntryIsOneEntryThatLaterChangesReach) {
  AppFixture f;
  f.app->settings.persistent = false;
  f.add_session("promoted", 100);
  f.add_session("other", 200);
  const int64_t id = update_tags(*f.app, -100, {"work"}).value();
  EXPECT_EQ(f.app->session_history.lock()->size(), 1u);  // no second copy stays behind

  ASSERT_TRUE(toggle_clipboard_pin(*f.app, id, true).ok());
  auto list = get_clipboard_history(*f.app, 1000).value();
  ASSERT_EQ(ids(list), (std::vector<int64_t>{id, -200}));
  EXPECT_TRUE(list[0].is_pinned);

  // Untagged and unpinned, the row is a plain row: not listed while persistence is off, and
  // gone after a clear.
  ASSERT_TRUE(update_tags(*f.app, id, {}).ok());
  ASSERT_TRUE(toggle_clipboard_pin(*f.app, id, false).ok());
  EXPECT_EQ(listing(*f.app), std::vector<int64_t>{-200});
  ASSERT_TRUE(clear_clipboard_history(*f.app).ok());
  EXPECT_EQ(f.app->db.lock()->get_entry(id).value(), std::nullopt);
  EXPECT_TRUE(listing(*f.app).empty());

  // Taking the tags off a session entry that was never stored leaves it where it is.
  f.add_session("unstored", 300);
  EXPECT_EQ(update_tags(*f.app, -300, {}).value(), -300);
  EXPECT_EQ(listing(*f.app), std::vector<int64_t>{-300});
}

TEST(Tags, DeletingAPromotedEntryRemovesItFromBothStores) {
  AppFixture f;
  f.app->settings.persistent = false;
  f.add_session("promoted", 100);
  const int64_t id = update_tags(*f.app, -100, {"t"}).value();
  ASSERT_TRUE(delete_clipboard_entry(*f.app, id).ok());
  EXPECT_TRUE(listing(*f.app).empty());
}

// Negative ids reach the session history and positive ids reach the database. A negative id with
// no entry is not an error.
TEST(History, PinAndDeleteChooseTheStoreBySign) {
  AppFixture f;
  f.app->settings.persistent = false;
  f.add_session("s", 100);
  ASSERT_TRUE(toggle_clipboard_pin(*f.app, -100, true).ok());
  EXPECT_TRUE(f.app->session_history.lock()->front().is_pinned);
  ASSERT_TRUE(toggle_clipboard_pin(*f.app, -999, true).ok());  // none: nothing happens

  const int64_t row = f.add_row("r", 50);
  ASSERT_TRUE(toggle_clipboard_pin(*f.app, row, true).ok());
  EXPECT_TRUE(f.app->db.lock()->get_entry(row).value()->is_pinned);

  ASSERT_TRUE(delete_clipboard_entry(*f.app, -100).ok());
  EXPECT_TRUE(f.app->session_history.lock()->empty());
  ASSERT_TRUE(delete_clipboard_entry(*f.app, row).ok());
  EXPECT_EQ(f.app->db.lock()->get_entry(row).value(), std::nullopt);
}

// Clear deletes the plain row and keeps the pinned and tagged ones. In the session, only the
// pinned entry -20 stays.
TEST(History, ClearKeepsPinnedAndTaggedInBothStores) {
  AppFixture f;
  const int64_t plain = f.add_row("plain", 1);
  const int64_t pinned = f.add_row("pinned", 2, true);
  const int64_t tagged = f.add_row("tagged", 3, false, {"a"});
  f.add_session("session plain", 10);
  f.add_session("session pinned", 20, true);
  ASSERT_TRUE(clear_clipboard_history(*f.app).ok());
  EXPECT_EQ(f.app->db.lock()->get_entry(plain).value(), std::nullopt);
  EXPECT_TRUE(f.app->db.lock()->get_entry(pinned).value());
  EXPECT_TRUE(f.app->db.lock()->get_entry(tagged).value());
  auto session = f.app->session_history.lock();
  ASSERT_EQ(session->size(), 1u);
  EXPECT_EQ(session->front().id, -20);
}

// Tags match whole and case-sensitively: "a" finds neither "ab" nor "A", quotes and backslashes
// match as written, and % and _ are not wildcards. The six distinct tags give six counts.
TEST(Tags, ExactMatchingDespiteLikePatterns) {
  AppFixture f;
  const int64_t a = f.add_row("a", 1, false, {"a"});
  const int64_t ab = f.add_row("ab", 2, false, {"ab"});
  const int64_t quoted = f.add_row("q", 3, false, {"say \"hi\"", "back\\slash"});
  const int64_t wild = f.add_row("w", 4, false, {"50%_off"});
  const int64_t upper = f.add_row("u", 5, false, {"A"});
  auto items = [&](const std::string& tag) { return ids(get_tag_items(*f.app, tag).value()); };
  EXPECT_EQ(items("a"), (std::vector<int64_t>{a}));
  EXPECT_EQ(items("ab"), (std::vector<int64_t>{ab}));
  EXPECT_EQ(items("A"), (std::vector<int64_t>{upper}));
  EXPECT_EQ(items("say \"hi\""), (std::vector<int64_t>{quoted}));
  EXPECT_EQ(items("back\\slash"), (std::vector<int64_t>{quoted}));
  EXPECT_EQ(items("50%_off"), (std::vector<int64_t>{wild}));
  EXPECT_TRUE(items("%").empty());

  auto counts = get_all_tags_info(*f.app).value();
  EXPECT_EQ(counts["say \"hi\""], 1);
  EXPECT_EQ(counts.size(), 6u);
}

// A tag is counted once per occurrence, so "dup" twice in one row and once in another gives 3. The
// row whose tags are not JSON is skipped without failing the count.
TEST(Tags, CountsRepeatedTagsAndSkipsBrokenText) {
  AppFixture f;
  f.add_row("x", 1, false, {"dup", "dup"});
  f.add_row("y", 2, false, {"dup"});
  ASSERT_TRUE(f.app->db.lock()->exec("INSERT INTO clipboard_history VALUES "
                                     "(99, 'text', 'z', 's', 3, 'z', 0, 'not json', 0)")
                  .ok());
  auto counts = get_all_tags_info(*f.app).value();
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"dup", 3}}));
}

// Renaming b to a in {c, b, a} yields {a, c}: the changed list is sorted and the duplicate is
// merged. The other row has no "b", so "bb" is untouched and that row's list stays unsorted.
TEST(Tags, RenameSortsAndMergesDuplicates) {
  AppFixture f;
  const int64_t row = f.add_row("x", 1, false, {"c", "b", "a"});
  const int64_t other = f.add_row("y", 2, false, {"z", "bb"});
  ASSERT_TRUE(rename_tag_globally(*f.app, "b", "a").ok());
  EXPECT_EQ(f.app->db.lock()->get_entry(row).value()->tags, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(f.app->db.lock()->get_entry(other).value()->tags,
            (std::vector<std::string>{"z", "bb"}));
}

// Every occurrence of the tag is removed and the rest keeps its order. A row left with no tags
// stores the text "[]".
TEST(Tags, DeleteFromAllKeepsOrderAndStoresEmptyLists) {
  AppFixture f;
  const int64_t row = f.add_row("x", 1, false, {"c", "gone", "a", "gone"});
  const int64_t only = f.add_row("y", 2, false, {"gone"});
  ASSERT_TRUE(delete_tag_from_all(*f.app, "gone").ok());
  EXPECT_EQ(f.app->db.lock()->get_entry(row).value()->tags, (std::vector<std::string>{"c", "a"}));
  auto st = f.app->db.lock()->prepare("SELECT tags FROM clipboard_history WHERE id = ?");
  st.bind(1, only);
  ASSERT_TRUE(st.step().value());
  EXPECT_EQ(st.column_text(0), "[]");
}

// Commands are called by name with JSON arguments. Content comes back with its markup intact, the
// tag counts come back as a JSON object, update_tags returns the id and toggle_clipboard_pin
// returns null. The pin argument is named isPinned.
TEST(HistoryCommands, BridgeFormsOfResults) {
  AppFixture f;
  CommandTable table;
  register_history_commands(table);
  const int64_t id = f.add_row("<script>x</script>", 1, false, {"t"});
  auto list = testing::call_command(table, *f.app, "get_clipboard_history", {{"limit", 10}});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0]["content"], "<script>x</script>");
  auto tags = testing::call_command(table, *f.app, "get_all_tags_info");
  EXPECT_EQ(tags.value().dump(), R"({"t":1})");
  auto updated = testing::call_command(table, *f.app, "update_tags",
                                       {{"id", id}, {"tags", Json::array({"u"})}});
  EXPECT_EQ(updated.value(), id);
  auto pin = testing::call_command(table, *f.app, "toggle_clipboard_pin",
                                   {{"id", id}, {"isPinned", true}});
  EXPECT_TRUE(pin.value().is_null());
}

}  // namespace
}  // namespace nubo
