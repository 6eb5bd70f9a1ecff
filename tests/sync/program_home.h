#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../e2e/process.h"
#include "support/temp_dir.h"

namespace nubo::testing {

// Private home, data, runtime and temporary folders for the real program, with settings in
// place before its first start.
class ProgramHome {
 public:
  explicit ProgramHome(const std::string& display) {
    namespace fs = std::filesystem;
    for (const char* d : {"home", "data", "runtime", "tmp"}) fs::create_directory(dir_ / d);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    env_ = {{"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"TMPDIR", (dir_ / "tmp").string()},
            {"DISPLAY", display},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  const EnvChanges& env() const { return env_; }

  // Writes settings into the database the program will open (start-up keeps stored values).
  bool store_settings(const std::vector<std::pair<std::string, std::string>>& settings) const {
    namespace fs = std::filesystem;
    const fs::path data = dir_ / "data" / "com.nubo.app";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    std::string sql = "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);";
    for (const auto& [key, value] : settings) {
      // Test constants only: no quotes to escape.
      sql += "INSERT OR REPLACE INTO settings VALUES ('" + key + "', '" + value + "');";
    }
    return run_program({"/usr/bin/sqlite3", (data / "clipboard.db").string(), sql}, {},
                       std::chrono::seconds(30))
               .exit_code == 0;
  }

  // Runs `nubo ARGS...` in this home to its end.
  Finished nubo(std::vector<std::string> args) const {
    args.insert(args.begin(), NUBO_BINARY);
    return run_program(args, env_, std::chrono::seconds(30));
  }

 private:
  TempDir dir_;
  EnvChanges env_;
};

}  // namespace nubo::testing
