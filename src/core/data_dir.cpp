#include "core/data_dir.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "common/utf8.h"
#include "core/build_config.h"
#include "platform/system.h"

namespace nubo {
namespace fs = std::filesystem;

Result<fs::path> default_data_dir() {
  auto root = platform::app_data_root();
  if (!root) return Error{"could not determine the application data folder"};
  return *root / build::kIdentifier;
}

DataDirChoice choose_data_dir(const fs::path& default_dir) {
  DataDirChoice choice{default_dir};
  const fs::path redirect = default_dir / "datapath.txt";
  std::error_code ec;
  if (!fs::exists(redirect, ec)) return choice;
  choice.redirect_file_present = true;
  std::ifstream in(redirect, std::ios::binary);
  if (!in) return choice;  // unreadable: the default, silently
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string path = trim(ss.str());
  if (!path.empty() && fs::exists(path, ec)) {
    choice.dir = path;
    choice.redirected = true;
  }
  return choice;
}

Result<fs::path> prepare_data_dir() {
  auto def = default_data_dir();
  if (!def) return Error{"Failed to get app data dir"};
  const DataDirChoice choice = choose_data_dir(def.value());
  if (choice.redirected) {
    std::printf(">>> [INIT] Using custom data path: %s\n", choice.dir.c_str());
  } else if (choice.redirect_file_present) {
    std::printf(">>> [INIT] Custom path invalid or empty, using default\n");
  }
  std::error_code ec;
  fs::create_directories(choice.dir, ec);
  if (ec || !fs::is_directory(choice.dir, ec)) return Error{"Failed to create app data dir"};
  return choice.dir;
}

Result<std::string> get_data_path() {
  auto def = default_data_dir();
  if (!def) return Error{def.error()};
  return to_valid_utf8(choose_data_dir(def.value()).dir.string());
}

Status set_data_path(const std::string& new_path) {
  std::error_code ec;
  if (!fs::exists(new_path, ec)) return Error{"Directory does not exist"};
  auto def = default_data_dir();
  if (!def) return Error{def.error()};
  fs::create_directories(def.value(), ec);
  if (ec) return Error{ec.message()};
  std::ofstream out(def.value() / "datapath.txt", std::ios::binary | std::ios::trunc);
  if (!out) return Error{"cannot write " + (def.value() / "datapath.txt").string()};
  out << new_path;
  out.close();
  if (!out) return Error{"cannot write " + (def.value() / "datapath.txt").string()};
  return {};
}

}  // namespace nubo
