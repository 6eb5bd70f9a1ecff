#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/json.h"
#include "process.h"
#include "support/temp_dir.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Generous bounds that only end a test that went wrong.
constexpr milliseconds kLimit(30000);

// A private desktop session for the real binary: its own home, data, runtime and temporary
// folders, and no display.
class NuboSession : public ::testing::Test {
 protected:
  NuboSession() {
    for (const char* d : {"home", "data", "runtime", "tmp"}) fs::create_directory(dir_ / d);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    env_ = {{"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"TMPDIR", (dir_ / "tmp").string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  ~NuboSession() override { stop(); }

  Finished nubo(std::vector<std::string> args) {
    args.insert(args.begin(), NUBO_BINARY);
    return run_program(args, env_, kLimit);
  }

  // Starts `nubo --headless` and waits until it answers `nubo --ui-url`.
  void start() {
    instance_ = std::make_unique<ChildProcess>(std::vector<std::string>{NUBO_BINARY, "--headless"}, env_);
    ASSERT_TRUE(instance_->started());
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      Finished f = nubo({"--ui-url"});
      if (f.exit_code == 0) {
        url_ = f.out;
        return;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nubo did not come up: " << f.err;
      ASSERT_FALSE(instance_->wait(milliseconds(50))) << "nubo ended early: " << instance_->err();
    }
  }

  // SIGTERM, then the exit code (none when it did not end).
  std::optional<int> stop() {
    if (!instance_) return std::nullopt;
    instance_->signal(SIGTERM);
    auto code = instance_->wait(kLimit);
    instance_.reset();
    return code;
  }

  TempDir dir_;
  EnvChanges env_;
  std::unique_ptr<ChildProcess> instance_;
  std::string url_;
};

TEST_F(NuboSession, WithoutAnInstanceTheCommandLineSaysSo) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--ui-url"}, {"call", "get_settings"}, {"listen"}}) {
    Finished f = nubo(args);
    EXPECT_EQ(f.exit_code, 1) << args[0];
    EXPECT_NE(f.err.find("Nubo is not running."), std::string::npos) << args[0] << ": " << f.err;
    EXPECT_TRUE(f.out.empty()) << args[0];
  }
}

TEST_F(NuboSession, CommandsRunInTheInstanceWithResultsAndErrors) {
  start();
  EXPECT_EQ(url_.rfind("http://127.0.0.1:", 0), 0u) << url_;
  EXPECT_NE(url_.find("/#token="), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;       // exact stdout when exit 0
    std::string err_part;  // part of stderr when exit 1
  };
  const Case cases[] = {
      {{"call", "save_setting", R"({"key":"app.theme","value":"mica"})"}, 0, "null\n", ""},
      {{"call", "set_persistence", R"({"enabled":false})"}, 0, "null\n", ""},
      {{"call", "get_clipboard_history", R"({"limit":10})"}, 0, "[]\n", ""},
      {{"call", "get_all_tags_info"}, 0, "{}\n", ""},
      {{"call", "toggle_clipboard_pin", R"({"id":1,"is_pinned":true})"}, 1, "", "isPinned"},
      {{"call", "get_clipboard_history", R"({"limit":3000000000})"}, 1, "", "limit"},
      {{"call", "get_clipboard_history", R"({"limit":"1000"})"}, 1, "", "limit"},
      {{"call", "get_clipboard_history", R"({"limit":1000.5})"}, 1, "", "limit"},
      {{"call", "no_such_command"}, 1, "", "Unknown command: no_such_command"},
      {{"call", "get_settings", "[1,2]"}, 1, "", "\"args\" must be a JSON object"},
      {{"call", "get_settings", "{not json"}, 2, "", "not valid JSON"},
      {{"call"}, 2, "", "Usage"},
  };
  for (const auto& c : cases) {
    Finished f = nubo(c.args);
    const std::string what = c.args.size() > 1 ? c.args[1] : c.args[0];
    EXPECT_EQ(f.exit_code, c.exit_code) << what << ": " << f.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(f.out, c.out) << what;
    } else {
      EXPECT_TRUE(f.out.empty()) << what;
      EXPECT_NE(f.err.find(c.err_part), std::string::npos) << what << ": " << f.err;
    }
  }

  // The settings written above are what the instance now reports.
  Finished settings = nubo({"call", "get_settings"});
  ASSERT_EQ(settings.exit_code, 0) << settings.err;
  const Json s = Json::parse(settings.out);
  EXPECT_EQ(s.value("app.theme", ""), "mica");
  EXPECT_EQ(s.value("app.persistent", ""), "false");
  EXPECT_EQ(s.value("mqtt_port", ""), "443");

  EXPECT_EQ(stop(), 0);
  Finished after = nubo({"--ui-url"});
  EXPECT_EQ(after.exit_code, 1) << "a stale address was handed out: " << after.out;
}

TEST_F(NuboSession, StartUpCreatesTheDataFolderAndDatabase) {
  start();
  const fs::path db_path = dir_ / "data" / "com.nubo.app" / "clipboard.db";
  ASSERT_TRUE(fs::exists(db_path));

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  sqlite3_busy_timeout(db.get(), 5000);
  auto column = [&](const std::string& sql, int col) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
    }
    sqlite3_finalize(st);
    return out;
  };

  // Two tables and nothing else declared (the primary key's own index is implicit).
  EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name", 0),
            (std::vector<std::string>{"clipboard_history", "settings"}));
  EXPECT_EQ(column("PRAGMA table_info(clipboard_history)", 1),
            (std::vector<std::string>{"id", "content_type", "content", "source_app", "timestamp",
                                      "preview", "is_pinned", "tags", "use_count"}));
  EXPECT_EQ(column("PRAGMA table_info(settings)", 1), (std::vector<std::string>{"key", "value"}));
  auto keys = column("SELECT key FROM settings ORDER BY rowid", 0);
  ASSERT_GE(keys.size(), 13u);
  keys.resize(13);
  EXPECT_EQ(keys, (std::vector<std::string>{"mqtt_port", "mqtt_enabled", "mqtt_server",
                                            "mqtt_username", "mqtt_password", "mqtt_topic",
                                            "ai_api_key", "ai_base_url", "ai_model", "ai_enabled",
                                            "ai_target_lang", "ai_enable_thinking",
                                            "ai_thinking_budget"}));

  // The page address is a secret: only this user may read it.
  struct stat st{};
  ASSERT_EQ(stat((dir_ / "runtime" / "nubo" / "ui-url").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NuboSession, ASecondLaunchHandsOverAndLeaves) {
  start();
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--headless"}}) {
    Finished second = nubo(args);
    EXPECT_EQ(second.exit_code, 0) << second.err;
  }
  // The first instance is untouched.
  Finished url = nubo({"--ui-url"});
  EXPECT_EQ(url.exit_code, 0);
  EXPECT_EQ(url.out, url_);
  EXPECT_EQ(stop(), 0);
}

TEST_F(NuboSession, ListenPrintsOnlyEventsAndEndsWithTheInstance) {
  start();
  ChildProcess listen({NUBO_BINARY, "listen"}, env_);
  ASSERT_TRUE(listen.wait_for_stderr("Listening", kLimit)) << listen.err();
  // Commands that emit nothing leave the listener silent.
  EXPECT_EQ(nubo({"call", "get_settings"}).exit_code, 0);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(listen.wait(kLimit), 0) << listen.err();
  EXPECT_EQ(listen.out(), "");
}

// Scripts call the command line often, and a start without a window must be quick: neither
// may pay for loading the desktop toolkit. The dynamic loader's own record of real runs (the
// headless instance and each command) shows what they mapped.
TEST_F(NuboSession, TheCommandLineLoadsNoDesktopLibrary) {
  const fs::path trace_dir = dir_ / "ld";
  fs::create_directory(trace_dir);
  env_["LD_DEBUG"] = "libs";
  env_["LD_DEBUG_OUTPUT"] = (trace_dir / "trace").string();
  auto read_traces = [&] {
    std::vector<std::string> traces;
    for (const auto& file : fs::directory_iterator(trace_dir)) {
      std::ifstream in(file.path());
      traces.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      fs::remove(file.path());
    }
    return traces;
  };
  // The record is there (the C library is always loaded) and names no toolkit library.
  auto expect_no_toolkit = [](const std::string& what, const std::vector<std::string>& traces) {
    std::string all;
    for (const auto& t : traces) all += t;
    EXPECT_NE(all.find("libc.so"), std::string::npos) << what << ": no loader record";
    for (const char* lib :
         {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libnubo-shell"}) {
      EXPECT_EQ(all.find(lib), std::string::npos) << what << " loaded " << lib;
    }
  };

  start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The instance itself, once it answers: the core behind `nubo --headless` (the one program
  // here that maps the database library).
  std::vector<std::string> started = read_traces();
  const bool core_traced = std::any_of(started.begin(), started.end(), [](const std::string& t) {
    return t.find("libsqlite3") != std::string::npos;
  });
  EXPECT_TRUE(core_traced) << "no loader record of the instance";
  expect_no_toolkit("the headless instance", started);

  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"call", "get_clipboard_history", R"({"limit":1})"}, "[]\n"},
      {{"--ui-url"}, url_},
  };
  for (const auto& [args, expected] : runs) {
    Finished f = nubo(args);
    EXPECT_EQ(f.exit_code, 0) << args[0] << ": " << f.err;
    EXPECT_EQ(f.out, expected) << args[0];
    expect_no_toolkit(args[0], read_traces());
  }
}

TEST_F(NuboSession, HelpAndVersionPrintAndStartNothing) {
  Finished help = nubo({"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("Usage: nubo"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--headless"), std::string::npos) << help.out;
  Finished version = nubo({"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "nubo 0.2.7\n");
  // Next to a start option they still only answer.
  EXPECT_EQ(nubo({"--headless", "--help"}).exit_code, 0);

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--headless", "-x"}, {"start"}}) {
    Finished f = nubo(args);
    EXPECT_EQ(f.exit_code, 2) << args.back();
    EXPECT_NE(f.err.find("unknown option: " + args.back()), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("Usage: nubo"), std::string::npos) << f.err;
  }
  // None of them started anything: no data folder, no instance.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "com.nubo.app"));
  EXPECT_EQ(nubo({"--ui-url"}).exit_code, 1);
}

TEST_F(NuboSession, DeeplyNestedArgumentsAreRefusedByTheCommandLine) {
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  Finished f = nubo({"call", "get_settings", R"({"a":)" + deep + R"(,"b":0})"});
  EXPECT_EQ(f.exit_code, 2) << f.err;
  EXPECT_NE(f.err.find("nested deeper than"), std::string::npos) << f.err;
}

TEST_F(NuboSession, DataIsPrivateAndLogLinesComeOutAsWritten) {
  start();
  const fs::path data = dir_ / "data" / "com.nubo.app";
  struct stat st{};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((data / "clipboard.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No usage host is configured in test builds: nothing is sent, and the line says so.
  ASSERT_TRUE(instance_->wait_for_stdout("[ANALYTICS] Usage ping is off", kLimit))
      << instance_->out();
  EXPECT_EQ(instance_->out().find("ping sent"), std::string::npos) << instance_->out();

  // A line written while the program runs reaches a pipe at once, not at exit.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((data / "clipboard.db").c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  sqlite3_busy_timeout(db.get(), 5000);
  ASSERT_EQ(sqlite3_exec(db.get(),
                         "INSERT INTO clipboard_history (content_type, content, source_app, "
                         "timestamp, preview, is_pinned, tags, use_count) VALUES "
                         "('text', 'pinned', 'test', 1, 'pinned', 1, '[]', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(nubo({"call", "set_persistence", R"({"enabled":false})"}).exit_code, 0);
  ASSERT_EQ(nubo({"call", "get_clipboard_history", R"({"limit":5})"}).exit_code, 0);
  EXPECT_TRUE(instance_->wait_for_stdout("[DEBUG] Item ID: ", kLimit)) << instance_->out();
}

TEST_F(NuboSession, AnUnusableRedirectFallsBackWithAWarning) {
  const fs::path data = dir_ / "data" / "com.nubo.app";
  fs::create_directories(data);
  // Once, a FIFO here held start-up forever, with the instance lock taken.
  ASSERT_EQ(mkfifo((data / "datapath.txt").c_str(), 0600), 0);
  start();
  EXPECT_TRUE(instance_->wait_for_stdout("Custom path invalid or empty, using default", kLimit));
  EXPECT_NE(instance_->out().find("[WARN] datapath.txt is not usable"), std::string::npos)
      << instance_->out();
  EXPECT_TRUE(fs::exists(data / "clipboard.db"));

  // The command refuses what start-up could not use.
  for (const std::string& bad : {std::string("."), (data / "clipboard.db").string()}) {
    Finished f = nubo({"call", "set_data_path", Json({{"newPath", bad}}).dump()});
    EXPECT_EQ(f.exit_code, 1) << bad;
  }
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace nubo::testing
