// The desktop's file chooser and the window's file drops, on a private X desktop: the chooser
// is answered with xdotool as a user would, the drop comes from a real GTK drag source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/temp_dir.h"
#include "x_session.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class FileDialogX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XSession>(dir_.path());
    ASSERT_EQ(x_->error(), "");
    env_ = x_->private_env(dir_.path());
    fs::create_directory(dir_ / "files");
    nubo_ = std::make_unique<Proc>(std::vector<std::string>{NUBO_BINARY}, env_, dir_ / "nubo.log");
    ASSERT_TRUE(nubo_->started());
    // The window exists from the start, hidden until asked for (silent start).
    ASSERT_TRUE(wait_until([&] { return !window_named("^云夹$", false).empty() || !nubo_->alive(); }));
    ASSERT_TRUE(nubo_->alive()) << nubo_->log();
  }

  void TearDown() override {
    for (auto& p : helpers_) p.reset();
    nubo_.reset();
    x_.reset();
  }

  std::string window_named(const std::string& pattern, bool only_visible = true) {
    std::vector<std::string> search{"xdotool", "search", "--name", pattern};
    if (only_visible) search.insert(search.begin() + 2, "--onlyvisible");
    std::istringstream ids(run(search, env_).out);
    for (std::string line; std::getline(ids, line);) {
      if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) return line;
    }
    return {};
  }

  // Starts `nubo call` in the background; its answer lands in a file.
  Proc& call_in_background(const std::string& command, const std::string& args, const fs::path& out) {
    helpers_.push_back(std::make_unique<Proc>(
        std::vector<std::string>{NUBO_BINARY, "call", command, args}, env_, out));
    return *helpers_.back();
  }

  // Waits for the chooser titled `title` and gives it the focus.
  std::string chooser(const std::string& title) {
    std::string id;
    wait_until([&] { return !(id = window_named("^" + title + "$")).empty(); });
    if (!id.empty()) {
      wait_until([&] {
        run({"xdotool", "windowactivate", id}, env_);
        return trimmed(run({"xdotool", "getactivewindow"}, env_).out) == id;
      }, seconds(10));
    }
    return id;
  }

  // Presses Return in the chooser titled `title` until it answers `call`. Right after typing,
  // the location field's completion may still take the key for itself, as it would from a
  // very fast hand; a person then presses Return again.
  bool accept(const std::string& title, Proc& call) {
    return wait_until(
        [&] {
          if (!window_named("^" + title + "$").empty()) key("Return");
          return call.wait(seconds(2)).has_value();
        },
        seconds(60));
  }

  void type(const std::string& text) { run({"xdotool", "type", "--delay", "20", text}, env_); }
  void key(const std::string& combo) { run({"xdotool", "key", combo}, env_); }

  TempDir dir_;
  std::unique_ptr<XSession> x_;
  Env env_;
  std::unique_ptr<Proc> nubo_;
  std::vector<std::unique_ptr<Proc>> helpers_;
};

TEST_F(FileDialogX11, ChoosesAFileASavePathAndCancels) {
  const fs::path picked = dir_ / "files" / "report 1.txt";
  std::ofstream(picked) << "x";

  // Opening a file: the path typed into the location field.
  Proc& open = call_in_background("pick_files", R"({"title":"Pick one","extensions":["txt"],"filterName":"Text"})",
                                  dir_ / "open.out");
  ASSERT_FALSE(chooser("Pick one").empty()) << nubo_->log();
  key("ctrl+l");
  type(picked.string());
  ASSERT_TRUE(accept("Pick one", open)) << nubo_->log();
  ASSERT_EQ(open.wait(seconds(30)), 0) << open.log();
  EXPECT_EQ(trimmed(open.log()), "[\"" + picked.string() + "\"]");

  // Saving: the proposed name is there; a full path replaces it.
  const fs::path target = dir_ / "files" / "copy.png";
  Proc& save = call_in_background("pick_save_path", R"({"title":"Save it","defaultName":"image.png"})",
                                  dir_ / "save.out");
  ASSERT_FALSE(chooser("Save it").empty());
  key("ctrl+a");
  type(target.string());
  ASSERT_TRUE(accept("Save it", save)) << nubo_->log();
  ASSERT_EQ(save.wait(seconds(30)), 0) << save.log();
  EXPECT_EQ(trimmed(save.log()), "\"" + target.string() + "\"");

  // Escape: nothing chosen.
  Proc& cancel = call_in_background("pick_folder", R"({"title":"A folder"})", dir_ / "cancel.out");
  ASSERT_FALSE(chooser("A folder").empty());
  key("Escape");
  ASSERT_EQ(cancel.wait(seconds(30)), 0) << cancel.log();
  EXPECT_EQ(trimmed(cancel.log()), "null");
}

TEST_F(FileDialogX11, FilesDroppedOnTheWindowBecomeEvents) {
  const fs::path a = dir_ / "files" / "a b.txt";
  const fs::path b = dir_ / "files" / "汉字.png";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  Proc listen({NUBO_BINARY, "listen"}, env_, dir_ / "events.log");
  // Pinned, so it stays up while the pointer works in the other window.
  ASSERT_EQ(run({NUBO_BINARY, "call", "set_window_pinned", R"({"pinned":true})"}, env_).exit_code, 0);
  ASSERT_EQ(run({NUBO_BINARY, "call", "toggle_window_cmd", "{}"}, env_).exit_code, 0);
  // The command asks for the show; the window manager maps it a moment later.
  std::string window;
  ASSERT_TRUE(wait_until([&] { return !(window = window_named("^云夹$")).empty(); }));
  run({"xdotool", "windowmove", window, "100", "100"}, env_);

  helpers_.push_back(std::make_unique<Proc>(
      std::vector<std::string>{SYSTEM_PYTHON, DRAG_SOURCE, a.string(), b.string()}, env_, dir_ / "source.log"));
  std::string source;
  ASSERT_TRUE(wait_until([&] { return !(source = window_named("^nubo-drag-source$")).empty(); }));
  run({"xdotool", "windowmove", source, "800", "100"}, env_);

  // Press on the source's button, move over the window in steps (GTK starts a drag after a
  // few pixels, and the target sees motion only while the pointer moves), release there.
  auto drag_once = [&] {
    run({"xdotool", "mousemove", "--sync", "880", "160", "mousedown", "1"}, env_);
    for (int x = 870; x >= 250; x -= 40) {
      run({"xdotool", "mousemove", "--sync", std::to_string(x), "250"}, env_);
    }
    run({"xdotool", "mouseup", "1"}, env_);
    return wait_until([&] { return listen.log().find("\"file-drop\"") != std::string::npos; }, seconds(5));
  };
  ASSERT_TRUE(wait_until(drag_once, seconds(60))) << listen.log() << nubo_->log();
  const std::string events = listen.log();
  EXPECT_NE(events.find("\"file-drag-enter\""), std::string::npos) << events;
  const std::string dropped = "{\"event\":\"file-drop\",\"payload\":[\"" + a.string() + "\",\"" + b.string() + "\"]}";
  EXPECT_NE(events.find(dropped), std::string::npos) << events;
}

}  // namespace
}  // namespace nubo::testing
