// The X server going away under the running program: the clipboard, foreground and key
// services stop without ending the process, and the program itself stops in order with its
// history intact.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "platform/clipboard.h"
#include "platform/foreground_app.h"
#include "platform/input.h"
#include "support/temp_dir.h"
#include "xvfb_session.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DisplayLoss, ServicesFailQuietlyAndTheHandlerRunsOnce) {
  auto x = std::make_unique<XvfbSession>();
  ASSERT_TRUE(x->ready());
  std::atomic<int> calls{0};
  platform::on_display_lost([&] { ++calls; });

  auto clipboard = platform::open_system_clipboard();
  auto foreground = platform::open_system_foreground_app();
  auto keys = platform::open_system_key_injector();
  ASSERT_TRUE(clipboard.ok() && foreground.ok() && keys.ok());
  ASSERT_TRUE(clipboard.value()->write_text("before").ok());
  ASSERT_EQ(clipboard.value()->read_text().value(), "before");

  ::testing::internal::CaptureStdout();
  x.reset();  // the server ends
  ASSERT_TRUE(wait_until([&] {
    // Any use notices; the owner's thread notices by itself.
    (void)clipboard.value()->read_snapshot();
    return calls.load() > 0;
  }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[WARN] Lost the connection to the display"), std::string::npos) << out;

  // Still here, and every service answers without waiting out its timeouts.
  EXPECT_FALSE(clipboard.value()->read_snapshot().has_value());
  EXPECT_FALSE(clipboard.value()->read_text().ok());
  EXPECT_FALSE(clipboard.value()->write_text("after").ok());
  EXPECT_EQ(foreground.value()->name(), platform::kUnknownApp);
  EXPECT_FALSE(keys.value()->send(platform::ctrl_v_sequence()).ok());
  clipboard.value().reset();
  foreground.value().reset();
  keys.value().reset();
  EXPECT_EQ(calls.load(), 1);
}

// A clipboard closed just as its server ends: the connection breaks inside the close, and the
// process goes on (it used to be ended there by Xlib's own handler).
TEST(DisplayLoss, AClipboardClosedWhileItsServerEndsLeavesTheProcessRunning) {
  // As in the program: a write to a server that just went away fails instead of killing.
  std::signal(SIGPIPE, SIG_IGN);
  for (int round = 0; round < 20; ++round) {
    auto x = std::make_unique<XvfbSession>();
    ASSERT_TRUE(x->ready());
    auto clipboard = platform::open_system_clipboard();
    ASSERT_TRUE(clipboard.ok());
    ASSERT_TRUE(clipboard.value()->write_text("owned").ok());
    ::testing::internal::CaptureStdout();
    std::thread server_ends([&] { x.reset(); });
    clipboard.value().reset();
    server_ends.join();
    (void)::testing::internal::GetCapturedStdout();
  }
}

// The real program, headless but with the clipboard on a display of its own.
TEST(DisplayLoss, ProgramRecordsWhatItReadThenStopsInOrder) {
  TempDir dir;
  for (const char* d : {"home", "data", "runtime", "tmp"}) fs::create_directory(dir / d);
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  EnvChanges env = {{"HOME", (dir / "home").string()},
                    {"XDG_DATA_HOME", (dir / "data").string()},
                    {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                    {"TMPDIR", (dir / "tmp").string()},
                    {"WAYLAND_DISPLAY", std::nullopt}};
  auto call = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {NUBO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env, 30s);
  };
  auto history = [&] {
    return call({"call", "get_clipboard_history", R"({"limit":10})"}).out;
  };

  auto x = std::make_unique<XvfbSession>();
  ASSERT_TRUE(x->ready());
  env["DISPLAY"] = x->display();
  auto nubo = std::make_unique<ChildProcess>(std::vector<std::string>{NUBO_BINARY, "--headless"},
                                             env);
  ASSERT_TRUE(wait_until([&] { return call({"--ui-url"}).exit_code == 0; }, 60s)) << nubo->err();

  // Copies until one is recorded: the monitor's baseline comes first.
  std::vector<std::unique_ptr<ChildProcess>> owners;
  const fs::path input = dir / "copy.txt";
  ASSERT_TRUE(wait_until([&] {
    std::ofstream(input) << "kept through the loss " << owners.size();
    owners.push_back(x->start({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i",
                               input.string()}));
    return wait_until(
        [&] { return history().find("kept through the loss") != std::string::npos; }, 3s);
  }, 60s));

  owners.clear();
  x.reset();  // the server ends under the program
  const std::optional<int> code = nubo->wait(60s);
  ASSERT_TRUE(code.has_value()) << "still running after the display went away";
  EXPECT_EQ(*code, 0) << nubo->out() << nubo->err();
  EXPECT_NE(nubo->out().find("[WARN] Lost the connection to the display"), std::string::npos)
      << nubo->out();
  EXPECT_NE(nubo->out().find("Clipboard capture stopped"), std::string::npos) << nubo->out();
  nubo.reset();

  // The history is intact for the next run.
  env["DISPLAY"] = std::nullopt;
  auto again = std::make_unique<ChildProcess>(std::vector<std::string>{NUBO_BINARY, "--headless"},
                                              env);
  ASSERT_TRUE(wait_until([&] { return call({"--ui-url"}).exit_code == 0; }, 60s));
  EXPECT_NE(history().find("kept through the loss"), std::string::npos);
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait(30s), 0);
}

}  // namespace
}  // namespace nubo::testing
