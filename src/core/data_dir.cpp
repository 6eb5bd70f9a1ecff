#include "core/data_dir.h"

#include <cstdio>
#include <optional>

#include "common/text.h"
#include "common/utf8.h"
#include "core/build_config.h"
#include "platform/file_lock.h"
#include "platform/private_files.h"
#include "platform/system.h"

namespace nubo {
namespace fs = std::filesystem;

namespace {

constexpr char kRedirectFile[] = "datapath.txt";
// A folder path, not a document: anything longer is not a redirect we wrote.
constexpr size_t kRedirectLimit = 4096;
// The database and the files SQLite keeps beside it while it writes.
constexpr const char* kDatabaseCompanions[] = {"-journal", "-wal", "-shm"};

// Why `path` cannot hold the data, or none when it can. The first text is also the
// documented answer for a folder that does not exist.
std::optional<std::string> unusable_data_folder(const std::string& path) {
  const fs::path p = path_from_utf8(path);
  std::error_code ec;
  if (!p.is_absolute()) return "The data folder must be an absolute path";
  if (!fs::exists(p, ec)) return "Directory does not exist";
  if (!fs::is_directory(p, ec)) return "Not a folder: " + path;
  if (!platform::can_write_dir(p)) return "Cannot write in " + path;
  return std::nullopt;
}

}  // namespace

Result<fs::path> default_data_dir() {
  auto root = platform::app_data_root();
  if (!root) return Error{"could not determine the application data folder"};
  return *root / build::kIdentifier;
}

DataDirChoice choose_data_dir(const fs::path& default_dir) {
  DataDirChoice choice;
  choice.dir = default_dir;
  const fs::path redirect = default_dir / kRedirectFile;
  std::error_code ec;
  if (fs::symlink_status(redirect, ec).type() == fs::file_type::not_found) return choice;
  choice.redirect_file_present = true;
  auto text = platform::read_small_file(redirect, kRedirectLimit);
  if (!text) {
    choice.problem = text.error();
    return choice;
  }
  if (text.value().find('\0') != std::string::npos) {
    choice.problem = "it holds a NUL byte";
    return choice;
  }
  if (!is_valid_utf8(text.value())) {
    choice.problem = "it is not UTF-8 text";
    return choice;
  }
  const std::string path = trim(text.value());
  if (path.empty()) {
    choice.problem = "it is empty";
    return choice;
  }
  if (auto why = unusable_data_folder(path)) {
    choice.problem = *why + " (" + path + ")";
    return choice;
  }
  choice.dir = path_from_utf8(path);
  choice.redirected = true;
  return choice;
}

Result<fs::path> prepare_data_dir() {
  auto def = default_data_dir();
  if (!def) return Error{"Failed to get app data dir"};
  const DataDirChoice choice = choose_data_dir(def.value());
  if (choice.redirected) {
    std::printf(">>> [INIT] Using custom data path: %s\n", choice.dir.c_str());
  } else if (choice.redirect_file_present) {
    std::printf("[WARN] datapath.txt is not usable: %s\n", choice.problem.c_str());
    std::printf(">>> [INIT] Custom path invalid or empty, using default\n");
  }
  std::fflush(stdout);
  // The default folder is ours and private. A folder the user chose keeps its own mode (it may
  // hold other things); the database files in it are private either way.
  if (!choice.redirected) {
    if (Status s = platform::make_private_dir(choice.dir); !s) {
      std::fprintf(stderr, "[WARN] %s\n", s.error().c_str());
    }
  }
  std::error_code ec;
  if (!fs::is_directory(choice.dir, ec)) return Error{"Failed to create app data dir"};
  const fs::path db = choice.dir / kDatabaseFile;
  // Created private before SQLite opens it; SQLite gives its journal the database's mode.
  if (Status s = platform::make_private_file(db, /*create=*/true); !s) {
    std::fprintf(stderr, "[WARN] %s\n", s.error().c_str());
  }
  for (const char* suffix : kDatabaseCompanions) {
    fs::path companion = db;
    companion += suffix;
    if (Status s = platform::make_private_file(companion, /*create=*/false); !s) {
      std::fprintf(stderr, "[WARN] %s\n", s.error().c_str());
    }
  }
  return choice.dir;
}

Result<std::string> get_data_path() {
  auto def = default_data_dir();
  if (!def) return Error{def.error()};
  return to_valid_utf8(choose_data_dir(def.value()).dir.string());
}

Status set_data_path(const std::string& new_path) {
  if (trim(new_path) != new_path) return Error{"The path must not start or end with white space"};
  if (auto why = unusable_data_folder(new_path)) return Error{*why};
  auto def = default_data_dir();
  if (!def) return Error{def.error()};
  if (Status s = platform::make_private_dir(def.value()); !s) return Error{s.error()};
  return platform::write_private_file(def.value() / kRedirectFile, new_path);
}

}  // namespace nubo
