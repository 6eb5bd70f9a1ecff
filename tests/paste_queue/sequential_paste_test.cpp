#include "paste_queue/sequential_paste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "paste_queue/paste_presses.h"

#include "core/app_state.h"
#include "core/command_table.h"
#include "support/app_fixture.h"
#include "support/call_command.h"

namespace nubo {
namespace {

// The clipboard and keyboard as the paste sees them.
class RecordingOutput : public PasteOutput {
 public:
  void write_text(const std::string& text) override { writes.push_back(text); }
  void send_keys(std::span<const KeyStroke> keys) override {
    key_sequences.emplace_back(keys.begin(), keys.end());
  }
  void pause(std::chrono::milliseconds d) override { pauses.push_back(d); }

  std::vector<std::string> writes;
  std::vector<std::vector<KeyStroke>> key_sequences;
  std::vector<std::chrono::milliseconds> pauses;
};

class SequentialPaste : public ::testing::Test {
 protected:
  SequentialPaste() {
    f.app->settings.sequential_mode = true;
    f.app->events.subscribe([this](std::shared_ptr<const std::string> frame) {
      events.push_back(Json::parse(*frame));
    });
  }

  // What recording does for a new database entry: insert, then let the queue note it.
  int64_t copy(const std::string& text, const std::string& type = "text") {
    ClipboardEntry e;
    e.content_type = type;
    e.content = text;
    e.timestamp = ++clock;
    const int64_t id = f.app->db.lock()->insert_entry(e).value();
    notes.push_back(paste_queue_note_entry(*f.app, text, id));
    return id;
  }

  // The same in session mode.
  int64_t copy_to_session(const std::string& text) {
    const int64_t id = -(++clock);
    f.add_session(text, clock);
    notes.push_back(paste_queue_note_entry(*f.app, text, id));
    return id;
  }

  PasteOutcome press() { return paste_next(*f.app, out); }

  std::vector<int64_t> queue() { return f.app->paste_queue.ids(); }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const Json& e : events) names.push_back(e["event"]);
    return names;
  }

  testing::AppFixture f;
  RecordingOutput out;
  std::vector<Json> events;
  std::vector<QueueNote> notes;
  int64_t clock = 1'700'000'000'000;
};

TEST_F(SequentialPaste, PastesInCopyOrderThenReportsTheEnd) {
  copy("A");
  copy("B");
  copy("C");
  EXPECT_EQ(press(), PasteOutcome::Pasted);
  EXPECT_EQ(press(), PasteOutcome::Pasted);
  EXPECT_EQ(press(), PasteOutcome::Pasted);
  EXPECT_EQ(out.writes, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(events.empty());

  EXPECT_EQ(press(), PasteOutcome::QueueFinished);
  EXPECT_EQ(out.writes.size(), 3u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"event", "queue-finished"}, {"payload", nullptr}}));

  // Each paste: the clipboard is written, then a pause, then Alt up and Ctrl+V.
  const std::vector<KeyStroke> expected(std::begin(kSequentialPasteKeys),
                                        std::end(kSequentialPasteKeys));
  ASSERT_EQ(out.key_sequences.size(), 3u);
  for (const auto& keys : out.key_sequences) EXPECT_EQ(keys, expected);
  EXPECT_EQ(expected.front(), (KeyStroke{PasteKey::Alt, false}));
  EXPECT_EQ(out.pauses, std::vector<std::chrono::milliseconds>(3, kPasteSettleDelay));
}

TEST_F(SequentialPaste, EchoOfThePasteIsIgnoredAndANewCopyStartsOver) {
  copy("A");
  copy("B");
  copy("C");
  press();  // pastes A
  // The monitor records our own write of "A": neither a reset nor a new id.
  copy("A");
  EXPECT_EQ(notes.back(), QueueNote::Echo);
  EXPECT_EQ(queue().size(), 2u);
  // The user copying "A" again in this sequence also counts as the echo.
  copy("A");
  EXPECT_EQ(notes.back(), QueueNote::Echo);

  const int64_t d = copy("D");
  EXPECT_EQ(notes.back(), QueueNote::Noted);
  EXPECT_EQ(queue(), std::vector<int64_t>{d});
  press();
  EXPECT_EQ(out.writes, (std::vector<std::string>{"A", "D"}));
}

// A busy monitor records the paste of "A" only after the next press wrote "B": still the echo,
// and the rest of the queue is pasted in order.
TEST_F(SequentialPaste, AnEchoRecordedAfterTheNextPressIsStillTheEcho) {
  copy("A");
  copy("B");
  const int64_t c = copy("C");
  press();
  press();
  copy("A");
  EXPECT_EQ(notes.back(), QueueNote::Echo);
  copy("B");
  EXPECT_EQ(notes.back(), QueueNote::Echo);
  EXPECT_EQ(queue(), std::vector<int64_t>{c});
  press();
  EXPECT_EQ(out.writes, (std::vector<std::string>{"A", "B", "C"}));
  // A new copy still starts over, and forgets what was pasted before.
  const int64_t d = copy("D");
  EXPECT_EQ(queue(), std::vector<int64_t>{d});
  const int64_t a = copy("A");
  EXPECT_EQ(notes.back(), QueueNote::Noted);
  EXPECT_EQ(queue(), (std::vector<int64_t>{d, a}));
}

TEST_F(SequentialPaste, MissingEntriesUseUpTheirTurn) {
  // "A", "B", "A" with duplicates merged: recording removed the first "A" row.
  const int64_t first_a = copy("A");
  copy("B");
  ASSERT_TRUE(f.app->db.lock()->delete_entry(first_a).ok());
  copy("A");
  EXPECT_EQ(press(), PasteOutcome::EntryMissing);
  EXPECT_TRUE(out.writes.empty());
  EXPECT_TRUE(out.key_sequences.empty());
  EXPECT_EQ(press(), PasteOutcome::Pasted);
  EXPECT_EQ(press(), PasteOutcome::Pasted);
  EXPECT_EQ(out.writes, (std::vector<std::string>{"B", "A"}));
}

TEST_F(SequentialPaste, NonTextEntriesPasteWhateverTheClipboardHolds) {
  copy("data:image/png;base64,iVBORw0KGgo=", "image");
  copy("/home/u/a.txt\n/home/u/b.txt", "file");
  copy("fn main() {}", "code");
  copy("https://example.org", "url");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(press(), PasteOutcome::Pasted);
  EXPECT_EQ(out.writes, (std::vector<std::string>{"fn main() {}", "https://example.org"}));
  EXPECT_EQ(out.key_sequences.size(), 4u);
  // The echo marker is the entry's content all the same.
  copy("https://example.org", "url");
  EXPECT_EQ(notes.back(), QueueNote::Echo);
}

TEST_F(SequentialPaste, SessionEntries) {
  copy_to_session("one");
  copy_to_session("two");
  f.app->settings.delete_after_paste = true;
  press();
  press();
  EXPECT_EQ(out.writes, (std::vector<std::string>{"one", "two"}));
  // Session entries are never deleted by the paste.
  EXPECT_EQ(f.app->session_history.lock()->size(), 2u);
  EXPECT_TRUE(events.empty());
}

TEST_F(SequentialPaste, DeleteAfterPasteRemovesTheRow) {
  f.app->settings.delete_after_paste = true;
  const int64_t id = copy("gone");
  press();
  EXPECT_FALSE(f.app->db.lock()->get_entry(id).value().has_value());
  EXPECT_EQ(events, (std::vector<Json>{{{"event", "clipboard-removed"}, {"payload", id}}}));
}

TEST_F(SequentialPaste, ModeOffStopsCollectingButDrainsTheQueue) {
  copy("A");
  copy("B");
  f.app->settings.sequential_mode = false;
  copy("C");
  EXPECT_EQ(notes.back(), QueueNote::NotCollecting);
  EXPECT_EQ(queue().size(), 2u);

  EXPECT_TRUE(sequential_paste_active(*f.app));
  press();
  press();
  EXPECT_EQ(out.writes, (std::vector<std::string>{"A", "B"}));
  // Empty and off: the hotkey does nothing, so no "queue-finished" either.
  EXPECT_FALSE(sequential_paste_active(*f.app));
  f.app->settings.sequential_mode = true;
  EXPECT_TRUE(sequential_paste_active(*f.app));
}

// Output that takes its time like the real one, shared with the thread that pastes.
class TimedOutput : public PasteOutput {
 public:
  void write_text(const std::string& text) override {
    const int now = ++active;
    int seen = most_at_once.load();
    while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
    }
    std::lock_guard lock(mutex);
    writes.push_back(text);
  }
  void send_keys(std::span<const KeyStroke>) override {
    --active;
    ++pastes;
  }
  void pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

  std::mutex mutex;
  std::vector<std::string> writes;
  std::atomic<int> active{0};
  std::atomic<int> most_at_once{0};
  std::atomic<int> pastes{0};
};

TEST_F(SequentialPaste, RapidPressesRunOneAtATimeInPressOrder) {
  for (const char* text : {"A", "B", "C", "D", "E"}) copy(text);
  auto output = std::make_unique<TimedOutput>();
  TimedOutput& timed = *output;
  {
    PastePresses presses(*f.app, std::move(output));
    for (int i = 0; i < 5; ++i) presses.press();  // faster than one paste takes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (timed.pastes.load() < 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(timed.mutex);
    EXPECT_EQ(timed.writes, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(timed.most_at_once.load(), 1);
  }
  EXPECT_TRUE(queue().empty());
}

TEST_F(SequentialPaste, HeldKeyRepeatsBeyondTheBoundAreDropped) {
  for (int i = 0; i < PastePresses::kMaxWaiting + 10; ++i) copy("entry " + std::to_string(i));
  auto output = std::make_unique<TimedOutput>();
  TimedOutput& timed = *output;
  {
    PastePresses presses(*f.app, std::move(output));
    for (int i = 0; i < PastePresses::kMaxWaiting + 10; ++i) presses.press();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // At most the bound waits, plus the one already under way.
    while (timed.pastes.load() < PastePresses::kMaxWaiting &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(timed.pastes.load(), PastePresses::kMaxWaiting);
  }
  // The output is gone with the presses; the queue tells how many were pasted.
  const size_t pasted = PastePresses::kMaxWaiting + 10 - queue().size();
  EXPECT_GE(pasted, size_t{PastePresses::kMaxWaiting});
  EXPECT_LE(pasted, size_t{PastePresses::kMaxWaiting} + 1);
}

class PasteQueueCommands : public SequentialPaste {
 protected:
  PasteQueueCommands() { register_paste_queue_commands(table); }
  Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return testing::call_command(table, *f.app, name, args);
  }
  CommandTable table;
};

TEST_F(PasteQueueCommands, GetAndSet) {
  const int64_t a = copy("A");
  const int64_t s = copy_to_session("S");
  EXPECT_EQ(call("get_paste_queue").value(), (Json{a, s}));

  // Any ids, in the given order, not checked against the history.
  ASSERT_TRUE(call("set_paste_queue", {{"itemIds", {9, -4, 9}}}).value().is_null());
  EXPECT_EQ(call("get_paste_queue").value(), (Json{9, -4, 9}));

  for (const Json& bad : {Json("1,2"), Json{1.5}, Json{"1"}, Json(nullptr)}) {
    EXPECT_FALSE(call("set_paste_queue", {{"itemIds", bad}}).ok()) << bad.dump();
  }
  EXPECT_FALSE(call("set_paste_queue").ok());
  EXPECT_EQ(call("get_paste_queue").value(), (Json{9, -4, 9}));
}

TEST_F(PasteQueueCommands, SettingIdsStartsCollectingAfresh) {
  copy("A");
  press();  // pasting, marker "A"
  const int64_t b = copy("B");
  ASSERT_TRUE(call("set_paste_queue", {{"itemIds", {b}}}).ok());
  // The marker is gone: a copy of "A" is a new entry, not the echo.
  const int64_t a2 = copy("A");
  EXPECT_EQ(notes.back(), QueueNote::Noted);
  EXPECT_EQ(queue(), (std::vector<int64_t>{b, a2}));
}

TEST_F(PasteQueueCommands, EmptyListKeepsThePastingState) {
  copy("A");
  copy("B");
  press();  // pasting, marker "A"
  ASSERT_TRUE(call("set_paste_queue", {{"itemIds", Json::array()}}).ok());
  EXPECT_TRUE(queue().empty());
  copy("A");
  EXPECT_EQ(notes.back(), QueueNote::Echo);  // the marker survived
  // The next real copy resets the (empty) queue and appends itself.
  const int64_t x = copy("X");
  EXPECT_EQ(queue(), std::vector<int64_t>{x});
}

TEST_F(SequentialPaste, LookupNeverHoldsTheQueueWhileWaitingForTheDatabase) {
  copy("A");
  std::future<PasteOutcome> pasted;
  {
    // Recording holds the database while it notes a capture; a paste that took the queue
    // lock and then waited for the database would deadlock with it.
    auto db = f.app->db.lock();
    pasted = std::async(std::launch::async, [this] { return press(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!f.app->paste_queue.pasting() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(f.app->paste_queue.pasting());
    auto noted =
        std::async(std::launch::async, [this] { return paste_queue_note_entry(*f.app, "B", 99); });
    ASSERT_EQ(noted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(noted.get(), QueueNote::Noted);
  }
  EXPECT_EQ(pasted.get(), PasteOutcome::Pasted);
  EXPECT_EQ(out.writes, std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace nubo
