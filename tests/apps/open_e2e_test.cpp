// The real binary opens entries from `nubo call`, in a scratch desktop whose applications record
// how they were started.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>

#include <csignal>
#include <fstream>

#include "common/json.h"
#include "scratch_desktop.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// One limit for every wait in these tests: single program runs, instance start-up, recorded
// application starts and stopping the instance.
constexpr milliseconds kLimit(30000);

// Each test gets a fresh ScratchDesktop, a HOME and TMPDIR inside it, and at most one background
// instance in instance_. The destructor calls stop(), so an instance left by a failed assertion is
// still ended.
class NuboOpens : public ::testing::Test {
 protected:
  NuboOpens() {
    for (const char* d : {"home", "tmp"}) fs::create_directory(desktop_.root() / d);
    env_ = desktop_.env();
    env_["HOME"] = (desktop_.root() / "home").string();
    env_["TMPDIR"] = (desktop_.root() / "tmp").string();
    // A nullopt value, as for XDG_CURRENT_DESKTOP in ScratchDesktop::env, takes the variable away
    // for the child, so no real display reaches the binary.
    env_["DISPLAY"] = std::nullopt;
    env_["WAYLAND_DISPLAY"] = std::nullopt;
  }
  ~NuboOpens() override { stop(); }

  // Runs the binary once with the fixture environment and blocks up to kLimit; the binary's path
  // is put in front as argv[0].
  Finished nubo(std::vector<std::string> args) {
    args.insert(args.begin(), NUBO_BINARY);
    return run_program(args, env_, kLimit);
  }
  // The arguments travel as one serialized JSON string, for example `nubo call
  // get_system_default_app {"contentType":"image"}`.
  Finished call(const std::string& name, const Json& args) { return nubo({"call", name, args.dump()}); }

  // Polls `--ui-url` from a second process until it exits 0, which is taken as the instance being
  // up. It fails at the deadline or when the instance has already exited.
  void start() {
    instance_ = std::make_unique<ChildProcess>(std::vector<std::string>{NUBO_BINARY, "--headless"}, env_);
    ASSERT_TRUE(instance_->started());
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (nubo({"--ui-url"}).exit_code != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nubo did not come up";
      // wait counts as true once the process has exited within the 50 ms; otherwise it is the
      // pause between probes.
      ASSERT_FALSE(instance_->wait(milliseconds(50))) << "nubo ended early: " << instance_->err();
    }
  }
  // Ends the instance; what it printed.
  std::string stop() {
    // With no instance there is nothing to stop, which lets the destructor run after a test has
    // already called stop().
    if (!instance_) return "";
    // The instance is signalled and waited for before out() is read, so the messages checked in
    // the second test are complete.
    instance_->signal(SIGTERM);
    instance_->wait(kLimit);
    std::string out = instance_->out();
    // Clearing instance_ lets a later start() or the destructor see that nothing runs.
    instance_.reset();
    return out;
  }

  // Declared before instance_, so the scratch desktop and its bus outlive the instance.
  ScratchDesktop desktop_;
  EnvChanges env_;
  std::unique_ptr<ChildProcess> instance_;
};

TEST_F(NuboOpens, LinksFilesAndTheApplicationListFromTheCommandLine) {
  start();
  const std::string canary = (desktop_.root() / "pwned").string();
  // Each shell construct in the URL would create the canary file if the string went through a
  // shell. The browser must receive the URL as exactly one argument, and the canary must never
  // exist.
  const std::string url = "https://example.com/?q=1&touch " + canary + "|touch " + canary + ";$(touch " + canary +
                          ")`touch " + canary + "`'\"";
  Finished opened = call("open_content", {{"id", 0}, {"content", url}, {"contentType", "url"}});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  // A call with no result prints JSON null and a newline.
  EXPECT_EQ(opened.out, "null\n");
  auto args = desktop_.next_call("browser", kLimit);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists(canary));

  const fs::path file = desktop_.root() / "home" / "notes.txt";
  std::ofstream(file) << "notes";
  {
    StandInFileManager manager(desktop_);
    ASSERT_TRUE(manager.ready());
    ASSERT_EQ(call("open_content", {{"id", 0}, {"content", file.string()}, {"contentType", "file"}}).exit_code, 0);
    auto shown = desktop_.next_call("file-manager", kLimit);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, std::vector<std::string>{"file://" + file.string()});
  }

  // The data folder opens in the folder application.
  ASSERT_EQ(call("open_data_folder", Json::object()).exit_code, 0);
  auto folder = desktop_.next_call("files", kLimit);
  ASSERT_TRUE(folder);
  // The data folder is XDG_DATA_HOME/com.nubo.app inside the scratch desktop.
  EXPECT_EQ(*folder, std::vector<std::string>{(desktop_.root() / "data-home" / "com.nubo.app").string()});

  Finished apps = call("scan_installed_apps", Json::object());
  ASSERT_EQ(apps.exit_code, 0) << apps.err;
  EXPECT_NE(apps.out.find(R"({"name":"Stand-in Editor","path":"stand-in-editor.desktop"})"), std::string::npos)
      << apps.out;
  Finished name = call("get_system_default_app", {{"contentType", "image"}});
  EXPECT_EQ(name.out, "\"Stand-in Viewer\"\n");
  // "!!" is outside the base64 alphabet, so opening must fail with exit code 1 and a message on
  // stderr.
  Finished bad = call("open_content", {{"id", 0}, {"content", "data:image/png;base64,!!"}, {"contentType", "image"}});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_FALSE(bad.err.empty());
}

TEST_F(NuboOpens, AnEditSavedInTheEditorComesBackIntoTheHistory) {
  // A first run makes the database; the entry is put in while nothing runs.
  start();
  stop();
  // In the freshly made table the inserted row is expected to get id 1. The open call and the
  // event payload checked at the end rely on that id.
  const fs::path db_path = desktop_.root() / "data-home" / "com.nubo.app" / "clipboard.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  // use_count starts at 0, so the 1 checked later comes from this single open.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO clipboard_history (content_type, content, source_app, timestamp, "
                         "preview, is_pinned, tags, use_count) VALUES "
                         "('text', 'first draft', 'test', 1700000000000, 'first draft', 0, '[]', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  start();
  // listen is started after the instance and waits for "Listening", so the clipboard-changed event
  // cannot arrive before it listens.
  ChildProcess listen({NUBO_BINARY, "listen"}, env_);
  ASSERT_TRUE(listen.wait_for_stderr("Listening", kLimit)) << listen.err();
  Finished opened = call("open_content", {{"id", 1}, {"content", "first draft"}, {"contentType", "text"}});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  // Text opens as a temporary copy in the text/plain default editor, whose only argument is the
  // copy's path.
  auto args = desktop_.next_call("editor", kLimit);
  ASSERT_TRUE(args && args->size() == 1);
  const fs::path copy = args->front();
  EXPECT_EQ(read_file(copy), "first draft");

  // The stand-in editor saves its work.
  std::ofstream(copy, std::ios::trunc) << "second draft\nwith more";
  // The content is written back asynchronously. The history is therefore polled every 50 ms until
  // the newest entry shows the new text, or kLimit passes.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  Json entry;
  for (;;) {
    Finished history = call("get_clipboard_history", {{"limit", 10}});
    ASSERT_EQ(history.exit_code, 0) << history.err;
    entry = Json::parse(history.out).at(0);
    if (entry["content"] == "second draft\nwith more") break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << history.out;
    // poll with no descriptors is a plain 50 ms sleep.
    poll(nullptr, 0, 50);
  }
  // The preview turns the newline into a space: "second draft\nwith more" becomes "second draft
  // with more".
  EXPECT_EQ(entry["preview"], "second draft with more");
  EXPECT_EQ(entry["use_count"], 1);

  const std::string printed = stop();
  EXPECT_NE(printed.find("File changed detected: " + copy.string()), std::string::npos) << printed;
  EXPECT_NE(printed.find("Database updated for id: 1"), std::string::npos) << printed;
  // listen must exit 0 once the instance stops, and it must have printed the change event for
  // entry 1.
  ASSERT_EQ(listen.wait(kLimit), 0);
  EXPECT_NE(listen.out().find(R"({"event":"clipboard-changed","payload":1})"), std::string::npos)
      << listen.out();
}

}  // namespace
}  // namespace nubo::testing
