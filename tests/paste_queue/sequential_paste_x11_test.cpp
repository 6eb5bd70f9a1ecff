// Sequential paste into a real GTK text view on a private Xvfb, the way the hotkey drives it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "clipboard_x11/xvfb_session.h"
#include "core/app_state.h"
#include "paste_queue/paste_presses.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "support/app_fixture.h"

namespace nubo::testing {
namespace {

using namespace std::chrono_literals;

// Reads the file as raw bytes; while the paste target has not created it yet, the result is an
// empty string, so the polling below simply sees a size of zero.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SequentialPasteX11, PressesFiveMillisecondsApartPasteEveryEntryInOrder) {
  XvfbSession x;
  ASSERT_TRUE(x.ready());
  AppFixture f;
  auto clipboard = platform::open_system_clipboard();
  auto keys = platform::open_system_key_injector();
  ASSERT_TRUE(clipboard.ok() && keys.ok());
  f.app->clipboard = clipboard.value();
  f.app->key_injector = keys.value();
  f.app->settings.sequential_mode = true;
  const std::string copies = "ABCDE";
  for (size_t i = 0; i < copies.size(); ++i) {
    // Timestamps rise by one per letter, so "A" is the oldest row and "E" the newest, the order
    // the presses are expected to paste.
    const int64_t id = f.add_row(copies.substr(i, 1), 1'700'000'000'000 + i);
    ASSERT_EQ(paste_queue_note_entry(*f.app, copies.substr(i, 1), id), QueueNote::Noted);
  }

  const auto file = f.dir / "pasted.txt";
  auto target = x.start({"/usr/bin/python3", NUBO_GTK_CLIPBOARD_SCRIPT, "paste-target",
                         file.string()});
  // Presses sent before the script reports "ready" on stderr would have no text view to land in.
  ASSERT_TRUE(target->wait_for_stderr("ready", 30s)) << target->err();

  {
    // Inside the block so that the presser's lifetime ends before the queue is inspected.
    PastePresses presses(*f.app);
    for (size_t i = 0; i < copies.size(); ++i) {
      presses.press();
      std::this_thread::sleep_for(5ms);  // the pace of the presses, not a wait
    }
    // Waits only until five bytes arrived; the exact comparison after the block is what catches
    // wrong order or duplicates.
    ASSERT_TRUE(wait_until([&] { return read_all(file).size() >= copies.size(); }, 30s))
        << read_all(file);
  }
  EXPECT_EQ(read_all(file), copies);
  // Every noted id has been taken off the queue.
  EXPECT_TRUE(f.app->paste_queue.ids().empty());
}

}  // namespace
}  // namespace nubo::testing
