// The real program on a private X server, killed with SIGKILL in the middle of recording: what
// was copied and curated is there after the restart.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "../e2e/process.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous bounds that only end a test that went wrong.
constexpr milliseconds kLimit(60000);

class KillDuringRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"home", "data", "runtime", "tmp", "config", "cache"}) {
      fs::create_directory(dir_ / d);
    }
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "2", "-nolisten", "tcp",
                                 "-screen", "0", "1024x768x24"},
        EnvChanges{});
    ASSERT_TRUE(xvfb_->started());
    // The server writes its display number on a line of its own once it takes clients.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (display_.empty() && std::chrono::steady_clock::now() < deadline) {
      xvfb_->wait_for_stderr("\x01never\x01", milliseconds(50));
      const std::string& err = xvfb_->err();
      for (size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string line = err.substr(start, end - start);
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
          display_ = ":" + line;
        }
      }
    }
    ASSERT_FALSE(display_.empty()) << xvfb_->err();
    env_ = {{"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
            {"TMPDIR", (dir_ / "tmp").string()},
            {"DISPLAY", display_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  }

  void TearDown() override {
    listen_.reset();
    nubo_.reset();
    copies_.clear();
    if (xvfb_) xvfb_->signal(SIGTERM);
  }

  Finished nubo(std::vector<std::string> args, const EnvChanges& env) {
    args.insert(args.begin(), NUBO_BINARY);
    return run_program(args, env, kLimit);
  }
  Finished call(const std::string& command, const std::string& args = "{}") {
    return nubo({"call", command, args}, env_);
  }

  // Starts the program on the X server, and a listener for its events.
  void start() {
    nubo_ = std::make_unique<ChildProcess>(std::vector<std::string>{NUBO_BINARY}, env_);
    ASSERT_TRUE(nubo_->started());
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (nubo({"--ui-url"}, env_).exit_code != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nubo did not come up";
      ASSERT_FALSE(nubo_->wait(milliseconds(50))) << "nubo ended: " << nubo_->err();
    }
    listen_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{NUBO_BINARY, "listen"}, env_);
    ASSERT_TRUE(listen_->started());
    // A large text given up on and copied again could be recorded twice, and the second
    // recording would replace the row the test curates: the monitor is seen watching first.
    copy_until_recorded(text_file("watching.txt", "the monitor watches"), "the monitor watches");
  }

  // Copies a file's text as another program does; the copier serves it until the next copy.
  void copy(const fs::path& file) {
    copies_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i",
                                 file.string()},
        env_));
  }
  fs::path text_file(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Reads events until one after `from` holds `needle`; the offset after it, or none.
  std::optional<size_t> wait_event(const std::string& needle, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      const size_t at = listen_->out().find(needle, from);
      if (at != std::string::npos) return at + needle.size();
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      listen_->wait_for_stderr("\x01never\x01", milliseconds(1));
    }
  }

  // Copies a text until the program records it: right after start the clipboard monitor may
  // not have taken its first look yet, and what is there then is never recorded. A copy given
  // up on may still be recorded late, so only small probes are copied this way.
  void copy_until_recorded(const fs::path& file, const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      const size_t from = listen_->out().size();
      copy(file);
      const auto until = std::chrono::steady_clock::now() + seconds(5);
      while (std::chrono::steady_clock::now() < until) {
        if (listen_->out().find(marker, from) != std::string::npos) return;
        listen_->wait_for_stderr("\x01never\x01", milliseconds(5));
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never recorded: " << marker;
      // Another owner in between, so that the next copy is a change again.
      copy(text_file("probe.txt", "probe"));
    }
  }

  // Copies a text once the monitor is known to watch, and waits until it is recorded.
  void copy_and_wait(const fs::path& file, const std::string& marker) {
    const size_t from = listen_->out().size();
    copy(file);
    ASSERT_TRUE(wait_event(marker, from)) << "never recorded: " << marker;
  }

  // The listing after a restart without the display, the way the file was left.
  Json listing_after_restart() {
    nubo_.reset();  // SIGKILL, if it still runs
    listen_.reset();
    EnvChanges headless = env_;
    headless["DISPLAY"] = std::nullopt;
    ChildProcess again({NUBO_BINARY, "--headless"}, headless);
    // Asked until it answers: right after its start the address of the killed run may still be
    // on file for a moment, and that port is not taken again yet.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    Finished list;
    for (;;) {
      list = nubo({"call", "get_clipboard_history", R"({"limit":100})"}, headless);
      if (list.exit_code == 0 || std::chrono::steady_clock::now() >= deadline) break;
      if (again.wait(milliseconds(50))) break;
    }
    again.signal(SIGTERM);
    again.wait(kLimit);
    if (list.exit_code != 0) {
      ADD_FAILURE() << "the restarted program: " << again.err() << "\nthe call: " << list.err;
      return Json();
    }
    return Json::parse(list.out);
  }

  // The id of the listed entry holding `content`, or 0.
  int64_t listed_id(const std::string& content) {
    Finished list = call("get_clipboard_history", R"({"limit":10})");
    if (list.exit_code != 0) return 0;
    for (const auto& e : Json::parse(list.out)) {
      if (e["content"] == content) return e["id"].get<int64_t>();
    }
    return 0;
  }

  void pin_and_tag(int64_t id) {
    ASSERT_EQ(call("toggle_clipboard_pin", R"({"id":)" + std::to_string(id) +
                                               R"(,"isPinned":true})")
                  .exit_code,
              0);
    ASSERT_EQ(call("update_tags", R"({"id":)" + std::to_string(id) + R"(,"tags":["work"]})")
                  .exit_code,
              0);
  }

  static void expect_one_curated(const Json& list, const std::string& content) {
    ASSERT_TRUE(list.is_array()) << "no listing after the restart";
    int found = 0;
    for (const auto& e : list) {
      if (e["content"] != content) continue;
      ++found;
      EXPECT_TRUE(e["is_pinned"].get<bool>());
      EXPECT_EQ(e["tags"], Json::array({"work"}));
    }
    EXPECT_EQ(found, 1) << "entries holding the text after the restart";
  }

  TempDir dir_;
  std::string display_;
  EnvChanges env_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> nubo_;
  std::unique_ptr<ChildProcess> listen_;
  std::vector<std::unique_ptr<ChildProcess>> copies_;
};

// The old row is replaced the moment the program announces it: killed right then, the new row
// must already be stored (before, the old row was gone and the new one not yet written).
TEST_F(KillDuringRecording, AReplacedEntryIsNeverLost) {
  start();
  std::string big = "BIG-ENTRY-MARKER ";
  big.resize(20 << 20, 'x');
  const fs::path big_file = text_file("big.txt", big);
  copy_and_wait(big_file, "BIG-ENTRY-MARKER");
  const int64_t id = listed_id(big);
  ASSERT_GT(id, 0);
  pin_and_tag(id);

  copy_and_wait(text_file("small.txt", "something else"), "something else");
  const size_t mark = listen_->out().size();
  copy(big_file);
  ASSERT_TRUE(wait_event(R"("event":"clipboard-removed")", mark)) << listen_->out().substr(mark, 200);
  nubo_->signal(SIGKILL);

  expect_one_curated(listing_after_restart(), big);
}

TEST_F(KillDuringRecording, ACuratedTextCopiedAgainKeepsPinAndTagsAcrossARestart) {
  start();
  copy_and_wait(text_file("keep.txt", "keep me please"), "keep me please");
  const int64_t id = listed_id("keep me please");
  ASSERT_GT(id, 0);
  pin_and_tag(id);
  copy_and_wait(text_file("other.txt", "another text"), "another text");

  const size_t mark = listen_->out().size();
  copy(dir_ / "keep.txt");
  const auto at = wait_event(R"("event":"clipboard-updated")", mark);
  ASSERT_TRUE(at) << listen_->out().substr(mark);
  ASSERT_TRUE(wait_event("keep me please", *at));
  nubo_->signal(SIGKILL);

  expect_one_curated(listing_after_restart(), "keep me please");
}

}  // namespace
}  // namespace nubo::testing
