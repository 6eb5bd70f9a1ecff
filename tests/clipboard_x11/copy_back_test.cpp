// Copy-back and paste on the in-memory desktop, through the command table as the page calls it.
#include <gtest/gtest.h>

#include "capture_fixture.h"
#include "clipboard/clipboard_commands.h"
#include "clipboard/data_urls.h"
#include "clipboard/text_fingerprint.h"
#include "core/command_table.h"
#include "support/call_command.h"

namespace nubo::testing {
namespace {

using platform::Key;
using platform::KeyEvent;

// Commands are registered into the fixture's own table. copy() then goes through call_command with
// the camelCase argument names the page sends.
class CopyBackTest : public ::testing::Test, public FakeDesktopFixture {
 protected:
  CopyBackTest() { register_clipboard_commands(table); }

  Result<Json> copy(const std::string& content, const std::string& type, bool paste,
                    int64_t id = 0, bool delete_after_use = false) {
    return call_command(table, *app, "copy_to_clipboard",
                        {{"content", content},
                         {"contentType", type},
                         {"paste", paste},
                         {"id", id},
                         {"deleteAfterUse", delete_after_use}});
  }

  CommandTable table;
  // The fake main window records each call by name, and the tests compare that list.
  std::shared_ptr<platform::fake::FakeMainWindow> window =
      std::make_shared<platform::fake::FakeMainWindow>();
};

// Sound and deleteAfterUse are both enabled here, yet without paste only the clipboard and the
// self-write fingerprint change. No keys, window calls, events, deletion or use count follow.
TEST_F(CopyBackTest, WithoutPasteOnlyTheClipboardIsWritten) {
  app->main_window = window;
  app->settings.sound_enabled = true;
  const int64_t id = add_row("hello", 1000);
  auto r = copy("hello", "text", false, id, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(clipboard->content().text, "hello");
  EXPECT_EQ(app->self_write.fingerprint.load(), text_fingerprint("hello"));
  EXPECT_TRUE(keys->sent().empty());
  EXPECT_TRUE(window->calls().empty());
  EXPECT_TRUE(events.all().empty());
  ASSERT_EQ(rows().size(), 1u);  // not deleted
  EXPECT_EQ(rows()[0].use_count, 0);
}

// Paste hides the window and releases the Win keys, then sends Control down, V down, V up, Control
// up. It also raises use_count by one and emits play-sound with "paste".
TEST_F(CopyBackTest, PasteHidesTheWindowInjectsCtrlVAndCountsTheUse) {
  app->main_window = window;
  app->settings.sound_enabled = true;
  const int64_t id = add_row("snippet", 1000);
  ASSERT_TRUE(copy("snippet", "code", true, id).ok());
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"hide", "release_win_keys"}));
  EXPECT_EQ(keys->sent(), (std::vector<KeyEvent>{{Key::Control, true},
                                                 {Key::V, true},
                                                 {Key::V, false},
                                                 {Key::Control, false}}));
  EXPECT_EQ(rows()[0].use_count, 1);
  EXPECT_EQ(events.names(), std::vector<std::string>{"play-sound"});
  EXPECT_EQ(events.payloads("play-sound")[0], "paste");
}

// A pinned window is not hidden. restore_previous_focus is called only after
// set_previous_window(true), but keys are sent both times: 2 pastes × 4 events = 8.
TEST_F(CopyBackTest, PinnedWindowHandsTheFocusBackOnlyWhenAWindowWasRecorded) {
  app->main_window = window;
  app->window_pinned = true;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(copy("x", "text", true).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[DEBUG] copy_to_clipboard: Window is PINNED. Restoring focus to previous app...\n");
  EXPECT_TRUE(window->calls().empty());
  window->set_previous_window(true);
  ASSERT_TRUE(copy("y", "text", true).ok());
  EXPECT_EQ(window->calls(), std::vector<std::string>{"restore_previous_focus"});
  EXPECT_EQ(keys->sent().size(), 8u);
}

// A positive id deletes the stored row, and -77 removes session entry 77. Id 0 deletes nothing,
// yet a clipboard-removed event is still emitted for all three ids.
TEST_F(CopyBackTest, DeleteAfterUseRemovesFromTheRightStore) {
  const int64_t row = add_row("row", 1000);
  add_session("session", 77);
  ASSERT_TRUE(copy("row", "text", true, row, true).ok());
  ASSERT_TRUE(copy("session", "text", true, -77, true).ok());
  ASSERT_TRUE(copy("none", "text", true, 0, true).ok());  // row 0: nothing to delete
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(app->session_history.lock()->empty());
  std::vector<Json> removed = events.payloads("clipboard-removed");
  EXPECT_EQ(removed, (std::vector<Json>{row, -77, 0}));
}

// The content's form decides the clipboard format, not the contentType. Even a single path given
// as "image" goes out as a file list.
TEST_F(CopyBackTest, WritePathsByContentForm) {
  // Paths become a file list, whatever the type says.
  ASSERT_TRUE(copy("/home/u/a.txt\n/home/u/b.txt", "file", false).ok());
  EXPECT_EQ(clipboard->content().files,
            (std::vector<std::string>{"/home/u/a.txt", "/home/u/b.txt"}));
  ASSERT_TRUE(copy("/home/u/shot.png", "image", false).ok());
  EXPECT_EQ(clipboard->content().files, std::vector<std::string>{"/home/u/shot.png"});

  // A picture held as a data URL becomes a bitmap, fingerprinted by its pixels.
  const RgbaImage img = test_image(3, 3);
  ASSERT_TRUE(copy(pixels_to_data_url(img).value(), "image", false).ok());
  ASSERT_TRUE(clipboard->content().image.has_value());
  EXPECT_EQ(clipboard->content().image->rgba, img.rgba);
  // The fingerprint for a picture is computed from its decoded pixels, so the monitor can
  // recognise the bitmap when it reads it back.
  EXPECT_EQ(app->self_write.fingerprint.load(), image_fingerprint(img.rgba));

  // Anything else of these types goes as text.
  for (const char* text : {"https://example.com/cat.png", "data:text/plain;base64,aGk="}) {
    ASSERT_TRUE(copy(text, "image", false).ok());
    EXPECT_EQ(clipboard->content().text, text);
  }
}

// Bad base64 fails before any image decoding, and valid base64 of non-image bytes fails at
// decoding, each with its own error prefix. In both cases the earlier text stays and no keys are
// sent.
TEST_F(CopyBackTest, BrokenPicturesAreReportedAndNothingIsWritten) {
  clipboard->set_text("before");
  auto bad_base64 = copy("data:image/png;base64,@@@@", "image", true);
  ASSERT_FALSE(bad_base64.ok());
  EXPECT_TRUE(bad_base64.error().starts_with("Base64 解码失败: ")) << bad_base64.error();
  auto not_an_image = copy("data:image/png;base64,aGVsbG8=", "image", true);
  ASSERT_FALSE(not_an_image.ok());
  EXPECT_TRUE(not_an_image.error().starts_with("加载图像失败: ")) << not_an_image.error();
  EXPECT_EQ(clipboard->content().text, "before");
  EXPECT_TRUE(keys->sent().empty());
}

// After 2 failed writes, the third attempt succeeds. write_attempts() keeps counting across calls:
// 3 here, then 3 more failures make 6.
TEST_F(CopyBackTest, TextWritesAreTriedThreeTimes) {
  clipboard->fail_writes(2, "busy");
  ASSERT_TRUE(copy("third time", "url", false).ok());
  EXPECT_EQ(clipboard->write_attempts(), 3);
  EXPECT_EQ(clipboard->content().text, "third time");

  clipboard->fail_writes(3, "busy");
  auto r = copy("never", "text", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Clipboard error: busy");
  EXPECT_EQ(clipboard->write_attempts(), 6);
  EXPECT_TRUE(keys->sent().empty());
  // The fingerprint stays: it expires by itself.
  EXPECT_EQ(app->self_write.fingerprint.load(), text_fingerprint("never"));

  // A failed file-list write reports a different prefix from text writes.
  clipboard->fail_writes(1, "no owner");
  auto files = copy("/a/b", "file", false);
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error(), "Failed to copy file: no owner");
}

// With no clipboard object, copying reports a clipboard error instead of writing.
TEST_F(CopyBackTest, WithoutADisplayEveryWriteFails) {
  app->clipboard.reset();
  auto r = copy("text", "text", true);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Clipboard error: ")) << r.error();
}

// The target is longer than the source and ends up exactly equal to the 9-byte source, embedded
// NUL included, so the old tail is not kept.
TEST_F(CopyBackTest, SaveFileCopyReplacesTheTarget) {
  write_file(dir / "src.bin", std::string("new\0bytes", 9));
  write_file(dir / "dst.bin", "old content that is longer");
  auto r = call_command(table, *app, "save_file_copy",
                        {{"sourcePath", (dir / "src.bin").string()},
                         {"targetPath", (dir / "dst.bin").string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  std::ifstream in(dir / "dst.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("new\0bytes", 9));

  auto missing = call_command(table, *app, "save_file_copy",
                              {{"sourcePath", (dir / "nope").string()},
                               {"targetPath", (dir / "x").string()}});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("保存文件失败: ")) << missing.error();
}

}  // namespace
}  // namespace nubo::testing
