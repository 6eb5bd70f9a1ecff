/*
 * Checks how read_incoming classifies, trims and logs a received payload, and how ClipboardWriter
 * retries failed clipboard writes and keeps received texts in order. The first test runs a table
 * of payloads through read_incoming. The writer tests give it a fake or a flaky clipboard with a 1
 * ms retry delay, destroy the writer at once, and then poll the captured output or the clipboard,
 * because the writer's thread finishes the work after the writer is gone.
 */
#include "sync/incoming_message.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "sync/clipboard_writer.h"
#include "platform/fake/fake_desktop.h"
#include "support/temp_dir.h"
#include "sync_fixture.h"

namespace nubo {
namespace {

using Kind = IncomingMessage::Kind;

// Each row gives a payload, the privacy switch, and the expected kind, stored text and log text.
// Surrounding whitespace is trimmed from the text, while the log keeps the payload as received.
// Bytes that are not valid UTF-8 give NotText. A payload of exactly kMaxMessageBytes is still
// Text, and one byte more is TooLarge. The secret row is 10 bytes of "password: " plus 14 more,
// which gives the 24 in its log line.
TEST(IncomingMessage, WhatAPayloadBecomes) {
  const struct {
    std::string payload;
    bool hide_sensitive;
    Kind kind;
    std::string text;
    std::string logged;
  } cases[] = {
      {"  hello\n", true, Kind::Text, "hello", "  hello\n"},
      {"\xE3\x80\x80line one\nline two\t", true, Kind::Text, "line one\nline two",
       "\xE3\x80\x80line one\nline two\t"},
      {"  \n\t", true, Kind::Empty, "", "  \n\t"},
      {"", true, Kind::Empty, "", ""},
      {"\xff\xfe text", true, Kind::NotText, "", ""},
      {"caf\xc3", true, Kind::NotText, "", ""},
      // A secret is logged by its length while the privacy switch is on.
      {"password: hunter2hunter2", true, Kind::Text, "password: hunter2hunter2",
       "<24 bytes, not shown: looks sensitive>"},
      {"password: hunter2hunter2", false, Kind::Text, "password: hunter2hunter2",
       "password: hunter2hunter2"},
      {std::string(kMaxMessageBytes, 'a'), true, Kind::Text, std::string(kMaxMessageBytes, 'a'),
       std::string(kMaxMessageBytes, 'a')},
      {std::string(kMaxMessageBytes + 1, 'a'), true, Kind::TooLarge, "", ""},
  };
  for (const auto& c : cases) {
    const IncomingMessage m = read_incoming(c.payload, c.hide_sensitive);
    // Only the first 30 bytes label a failing row, so the rows of kMaxMessageBytes do not flood
    // the failure message.
    const std::string what = c.payload.substr(0, 30);
    EXPECT_EQ(m.kind, c.kind) << what;
    EXPECT_EQ(m.text, c.text) << what;
    // The log text is checked only for Text and Empty payloads; for the other kinds it is left
    // unchecked.
    if (c.kind == Kind::Text || c.kind == Kind::Empty) {
      EXPECT_EQ(m.logged, c.logged) << what;
    }
  }
}

// failures is the number of writes the fake clipboard refuses before it accepts one. Zero failures
// take one attempt, and two failures take three attempts and still succeed. Three failures also
// stop at three attempts, so the writer gives up after its third try and "before" stays on the
// clipboard.
TEST(ClipboardWriter, RetriesABusyClipboardThenGivesUp) {
  const struct {
    int failures;
    int attempts;
    bool written;
  } cases[] = {{0, 1, true}, {2, 3, true}, {3, 3, false}};
  for (const auto& c : cases) {
    auto clipboard = std::make_shared<platform::fake::FakeClipboard>();
    clipboard->set_text("before");
    clipboard->fail_writes(c.failures, "clipboard is owned by another window");
    testing::OutputCapture log;
    {
      // The inner scope destroys the writer right after the write, which shows that the retries do
      // not depend on the writer object staying alive.
      ClipboardWriter writer(clipboard, std::chrono::milliseconds(1));
      writer.write("received");
    }
    // The writer's thread outlives the writer and ends with one of these lines.
    ASSERT_TRUE(testing::eventually([&] {
      return log.out().find("[MQTT DEBUG] Successfully wrote to system clipboard!") !=
                 std::string::npos ||
             log.err().find("[MQTT ERROR] Failed to write") != std::string::npos;
    }));
    // The error output is read once, so every check below sees the same snapshot.
    const std::string err = log.err();
    EXPECT_EQ(clipboard->write_attempts(), c.attempts) << c.failures;
    EXPECT_EQ(clipboard->content().text, c.written ? "received" : "before") << c.failures;
    EXPECT_EQ(err.find("[MQTT ERROR] Failed to write to clipboard after retries") !=
                  std::string::npos,
              !c.written)
        << err;
    if (c.failures > 0) {
      EXPECT_NE(err.find("[MQTT WARNING] Clipboard busy, retrying... (clipboard is owned by "
                         "another window)"),
                std::string::npos)
          << err;
    }
  }
}

// Records every text written; every other write fails, as a clipboard held by another
// program would.
class FlakyClipboard final : public platform::Clipboard {
 public:
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  uint32_t sequence() override { return 0; }
  void on_change(std::function<void()>) override {}
  std::optional<std::vector<std::string>> read_file_list() override { return std::nullopt; }
  std::optional<RgbaImage> read_image() override { return std::nullopt; }
  Result<std::string> read_text() override { return Error{"no text"}; }
  bool read_concealed() override { return false; }
  std::optional<platform::ClipboardSnapshot> read_snapshot() override { return std::nullopt; }
  Status write_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    // Odd-numbered calls fail and even-numbered ones succeed, so each text fails once and is
    // written on its second attempt.
    if (++calls_ % 2 == 1) return Error{"busy"};
    written_.emplace_back(text);
    return {};
  }
  Status write_image(const RgbaImage&) override { return Error{"no"}; }
  Status write_file_list(const std::vector<std::string>&) override { return Error{"no"}; }

 private:
  std::mutex mutex_;
  int calls_ = 0;
  std::vector<std::string> written_;
};

// Twenty texts each need one retry. The written list must equal the sent list exactly, so a text
// that is dropped, duplicated or reordered fails the test.
TEST(ClipboardWriter, TextsAreWrittenInTheOrderReceived) {
  auto clipboard = std::make_shared<FlakyClipboard>();
  std::vector<std::string> sent;
  testing::OutputCapture log;
  {
    ClipboardWriter writer(clipboard, std::chrono::milliseconds(1));
    for (int i = 0; i < 20; ++i) {
      sent.push_back("text " + std::to_string(i));
      writer.write(sent.back());
    }
  }
  // The wait uses at least as many texts as were sent, and the exact comparison after it also
  // catches extra writes.
  ASSERT_TRUE(testing::eventually([&] { return clipboard->written().size() >= sent.size(); }));
  // The last text received is the one left on the clipboard.
  EXPECT_EQ(clipboard->written(), sent);
}

}  // namespace
}  // namespace nubo
