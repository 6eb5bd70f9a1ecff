/*
 * Tests the desktop integration layer on a Linux-style session. toggle_autostart and
 * is_autostart_enabled manage a desktop entry in the XDG autostart folder, and AutostartEntry
 * works out its location and Exec line. The commands from register_desktop_commands are driven
 * through a CommandTable against an AppFixture. Environment variables are swapped with ScopedEnv
 * and files go to a TempDir, so each test sees its own configuration folder.
 */
#include "desktop/system_integration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/command_table.h"
#include "desktop/desktop_commands.h"
#include "platform/autostart.h"
#include "platform/system.h"
#include "support/app_fixture.h"
#include "support/call_command.h"
#include "support/temp_dir.h"

namespace nubo::desktop {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string read(const fs::path& p) { return testing::read_file(p); }

class Autostart : public ::testing::Test {
 protected:
  TempDir config;
  // Members initialise in declaration order, so config exists before xdg points XDG_CONFIG_HOME at
  // it and before entry is built from it.
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  fs::path entry = config / "autostart" / "nubo.desktop";
};

TEST_F(Autostart, EntryComesAndGoes) {
  // Turning off what was never on is fine.
  ASSERT_TRUE(toggle_autostart(false).ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(is_autostart_enabled().value());

  ASSERT_TRUE(toggle_autostart(true).ok());
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_TRUE(is_autostart_enabled().value());
  const std::string first = read(entry);
  EXPECT_NE(first.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(first.find("Type=Application\n"), std::string::npos);
  // Matching with the surrounding newlines makes the quoted executable path plus --autostart a
  // whole Exec line, not a fragment.
  const std::string exec = "\nExec=\"" + platform::executable_path().string() + "\" --autostart\n";
  EXPECT_NE(first.find(exec), std::string::npos) << first;

  // On again: the same entry, rewritten.
  ASSERT_TRUE(toggle_autostart(true).ok());
  // A second enable must produce byte-identical content.
  EXPECT_EQ(read(entry), first);

  ASSERT_TRUE(toggle_autostart(false).ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(is_autostart_enabled().value());
}

TEST_F(Autostart, EntriesTheSessionSkipsReadAsOff) {
  fs::create_directories(entry.parent_path());
  const char* bodies[] = {
      "[Desktop Entry]\nExec=nubo\nHidden=true\n",
      "[Desktop Entry]\nExec=nubo\nX-GNOME-Autostart-enabled=false\n",
  };
  for (const char* body : bodies) {
    std::ofstream(entry) << body;
    EXPECT_FALSE(is_autostart_enabled().value()) << body;
  }
  // The keys only count in the main group; the command itself is not compared.
  std::ofstream(entry)
      << "[Desktop Entry]\nExec=/old/place/nubo\n[Desktop Action x]\nHidden=true\n";
  EXPECT_TRUE(is_autostart_enabled().value());
}

TEST_F(Autostart, WriteFailureLeavesNothing) {
  // The autostart folder's place is taken by a file.
  std::ofstream(config / "autostart") << "not a folder";
  Status s = toggle_autostart(true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("设置自启动失败: ", 0), 0u) << s.error();
  EXPECT_FALSE(is_autostart_enabled().value());
}

TEST(AutostartPlace, RelativeConfigHomeFallsBackToHome) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, so the entry
  // goes under HOME/.config.
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
  auto e = platform::AutostartEntry::open();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.value().location(), home / ".config" / "autostart" / "nubo.desktop");
}

TEST(AutostartCommandLine, QuotedForTheDesktopEntry) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Exec quoting escapes " ` $ \ inside the quotes; the value's own escaping then doubles
  // every backslash; % is doubled so that it is not a field code.
  const Case cases[] = {
      {"/usr/bin/nubo", R"("/usr/bin/nubo" --autostart)"},
      {"/opt/My Apps/nubo", R"("/opt/My Apps/nubo" --autostart)"},
      {"/opt/a\"b/nubo", R"("/opt/a\\"b/nubo" --autostart)"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`" --autostart)"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash" --autostart)"},
      {"/opt/100%/nubo", R"("/opt/100%%/nubo" --autostart)"},
      {"/opt/云夹/nubo", R"("/opt/云夹/nubo" --autostart)"},
  };
  for (const Case& c : cases) {
    auto line = platform::AutostartEntry::command_line(c.path, "--autostart");
    ASSERT_TRUE(line.ok()) << c.path;
    EXPECT_EQ(line.value(), c.expected);
  }
  // Invalid UTF-8, a newline or a tab makes command_line return an error instead of a quoted text.
  for (const char* bad : {"/opt/\xff/nubo", "/opt/line\nbreak", "/opt/tab\there"}) {
    EXPECT_FALSE(platform::AutostartEntry::command_line(bad, "--autostart").ok()) << bad;
  }
}

class DesktopCommands : public ::testing::Test {
 protected:
  DesktopCommands() { register_desktop_commands(table); }
  Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return testing::call_command(table, *f.app, name, args);
  }
  CommandTable table;
  testing::AppFixture f;
};

TEST_F(DesktopCommands, SystemClipboardHistoryIsUnavailable) {
  // These commands only report and print: the getter stays false after both setters, and a string
  // where a bool is expected fails.
  EXPECT_EQ(call("get_windows_clipboard_history").value(), false);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(call("set_windows_clipboard_history", {{"enabled", true}}).value().is_null());
  EXPECT_TRUE(call("set_win_clipboard_disabled", {{"disabled", true}}).value().is_null());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Windows Clipboard History settings toggled (Soft switch only).\n"
            "Windows Clipboard History settings toggled (Soft switch only).\n");
  EXPECT_EQ(call("get_windows_clipboard_history").value(), false);
  EXPECT_FALSE(call("set_win_clipboard_disabled", {{"disabled", "yes"}}).ok());
}

TEST_F(DesktopCommands, AutostartThroughTheBridge) {
  TempDir config;
  // A separate config folder for this test makes the autostart state start off.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  EXPECT_EQ(call("is_autostart_enabled").value(), false);
  EXPECT_TRUE(call("toggle_autostart", {{"enabled", true}}).value().is_null());
  EXPECT_EQ(call("is_autostart_enabled").value(), true);
  EXPECT_TRUE(call("toggle_autostart", {{"enabled", false}}).value().is_null());
  EXPECT_EQ(call("is_autostart_enabled").value(), false);
}

TEST_F(DesktopCommands, WindowSwitchesStoreTheirSetting) {
  struct Case {
    const char* command;
    const char* key;
    std::atomic<bool> SettingsState::*field;
  };
  const Case cases[] = {
      {"set_follow_mouse", "app.follow_mouse", &SettingsState::follow_mouse},
      {"set_edge_docking", "app.edge_docking", &SettingsState::edge_docking},
  };
  for (const Case& c : cases) {
    for (bool v : {true, false}) {
      ASSERT_TRUE(call(c.command, {{"enabled", v}}).value().is_null());
      EXPECT_EQ(f.app->settings.*c.field, v) << c.command;
      EXPECT_EQ(f.setting(c.key), v ? "true" : "false") << c.command;
    }
  }
  // A storage failure is reported, and the switch has changed all the same.
  ASSERT_TRUE(f.app->db.lock()->exec("DROP TABLE settings").ok());
  for (const Case& c : cases) {
    auto r = call(c.command, {{"enabled", true}});
    EXPECT_FALSE(r.ok()) << c.command;
    EXPECT_TRUE(f.app->settings.*c.field) << c.command;
  }
}

}  // namespace
}  // namespace nubo::desktop
