// Recording a copy over an existing history: replacement of duplicates, what it keeps, what a
// failure leaves behind, and what it costs.
#include "clipboard/record_entry.h"

#include <gtest/gtest.h>

#include <mutex>

#include "full_scan_counter.h"
#include "support/app_fixture.h"

namespace nubo {
namespace {

using testing::AppFixture;

// Names and payloads of the events emitted, in order.
struct Events {
  explicit Events(EventHub& hub) : hub(hub) {
    id = hub.subscribe([this](std::shared_ptr<const std::string> frame) {
      Json j = Json::parse(*frame);
      std::lock_guard lock(mutex);
      seen.emplace_back(j["event"].get<std::string>(), j["payload"]);
    });
  }
  ~Events() { hub.unsubscribe(id); }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& e : seen) out.push_back(e.first);
    return out;
  }
  Json payload(size_t i) {
    std::lock_guard lock(mutex);
    return seen.at(i).second;
  }

  EventHub& hub;
  int id = 0;
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;
};

struct Recording : AppFixture {
  Events events{app->events};

  std::vector<ClipboardEntry> rows() {
    return app->db.lock()
        ->query_entries("SELECT " + std::string(kEntryColumns) + " FROM clipboard_history ORDER BY id",
                        [](Statement&) {})
        .value();
  }
};

TEST(Recording, CopyingACuratedEntryAgainKeepsItsPinTagsAndUseCount) {
  struct Case {
    const char* stored;
    const char* copied;
    std::vector<std::string> tags_after;
  };
  const Case cases[] = {
      {"abc", "abc", {"work"}},
      {"abc", "  abc\n", {"work"}},  // the trimmed copy replaces it too
      // A copy found sensitive adds the tag to those it keeps.
      {"mail me at someone@example.com", "mail me at someone@example.com", {"work", "sensitive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copied);
    Recording f;
    f.add_row("older", 10);
    const int64_t old_id = f.add_row(c.stored, 20, /*pinned=*/true, {"work"});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.app->db.lock()->increment_use_count(old_id).ok());
    f.add_row("newer", 30);

    record_entry(*f.app, "text", c.copied);

    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 3u);
    const ClipboardEntry& e = rows.back();
    EXPECT_GT(e.id, old_id);  // a new row: moved to the top
    EXPECT_EQ(e.content, c.copied);
    EXPECT_TRUE(e.is_pinned);
    EXPECT_EQ(e.tags, c.tags_after);
    EXPECT_EQ(e.use_count, 3);
    EXPECT_GT(e.timestamp, 30);
    ASSERT_EQ(f.events.names(),
              (std::vector<std::string>{"clipboard-removed", "clipboard-updated"}));
    EXPECT_EQ(f.events.payload(0), old_id);
    EXPECT_EQ(f.events.payload(1), to_json(e));
  }
}

TEST(Recording, AFailedReplacementLeavesTheOldEntryAsItWas) {
  Recording f;
  const int64_t old_id = f.add_row("precious", 20, /*pinned=*/true, {"work"});
  // The insert that follows the deletion fails, as a full disk would make it.
  ASSERT_TRUE(f.app->db.lock()
                  ->exec("CREATE TEMP TRIGGER full_disk BEFORE INSERT ON clipboard_history "
                         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                  .ok());
  ::testing::internal::CaptureStdout();
  record_entry(*f.app, "text", "precious");
  const std::string out = ::testing::internal::GetCapturedStdout();

  const auto rows = f.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, old_id);
  EXPECT_TRUE(rows[0].is_pinned);
  EXPECT_EQ(rows[0].tags, std::vector<std::string>{"work"});
  EXPECT_TRUE(f.events.names().empty());  // nothing announced that did not happen
  EXPECT_NE(out.find("[WARN] A copy could not be recorded: database or disk is full"),
            std::string::npos)
      << out;
  // The entry is still found as a duplicate afterwards.
  EXPECT_EQ(f.app->db.lock()->find_id_by_content("precious").value(), old_id);
}

TEST(Recording, WithPersistenceOffStoredEntriesAreNeitherLostNorDoubled) {
  Recording f;
  f.app->settings.persistent = false;
  const int64_t pinned = f.add_row("pinned text", 10, /*pinned=*/true);
  const int64_t plain = f.add_row("plain text", 20);
  f.add_session("session text", 30, /*pinned=*/true);

  // A pinned row copied again stays a row (it would otherwise end with the program).
  record_entry(*f.app, "text", "pinned text");
  // A row the list does not show is left alone; the copy becomes a session entry.
  record_entry(*f.app, "text", "plain text");
  // A pinned session entry copied again keeps its pin.
  record_entry(*f.app, "text", "session text");

  const auto rows = f.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, plain);
  EXPECT_GT(rows[1].id, plain);
  EXPECT_EQ(rows[1].content, "pinned text");
  EXPECT_TRUE(rows[1].is_pinned);
  auto session = f.app->session_history.lock();
  ASSERT_EQ(session->size(), 2u);
  EXPECT_EQ((*session)[0].content, "plain text");
  EXPECT_FALSE((*session)[0].is_pinned);
  EXPECT_EQ((*session)[1].content, "session text");
  EXPECT_TRUE((*session)[1].is_pinned);
  EXPECT_NE((*session)[1].id, -30);
  EXPECT_EQ(f.events.names(),
            (std::vector<std::string>{"clipboard-removed", "clipboard-updated",
                                      "clipboard-updated", "clipboard-removed",
                                      "clipboard-updated"}));
  EXPECT_EQ(f.events.payload(0), pinned);
  EXPECT_EQ(f.events.payload(3), -30);
}

TEST(Recording, ACopyDoesNotReadTheWholeHistory) {
  Recording f;
  {
    auto db = f.app->db.lock();
    ASSERT_TRUE(db->exec("BEGIN").ok());
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(
          db->insert_entry(AppFixture::text_entry("copy " + std::to_string(i), i, false)).ok());
    }
    ASSERT_TRUE(db->exec("COMMIT").ok());
  }
  record_entry(*f.app, "text", "first");  // the index is read once, on first use

  int64_t steps = 0;
  for (const char* text : {"a new text", "copy 1500", "  copy 20  "}) {
    sqlite3* handle = f.app->db.lock()->handle();
    testing::FullScanCounter counter(handle);
    record_entry(*f.app, "text", text);
    steps += counter.steps();
  }
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(f.rows().size(), 3002u);  // two of the three replaced a row
}

}  // namespace
}  // namespace nubo
