#pragma once
#include <filesystem>
#include <string>

#include "common/result.h"

namespace nubo {

// The history database's file name in the data directory.
inline constexpr char kDatabaseFile[] = "clipboard.db";

// Where clipboard.db lives: the default data directory, unless its datapath.txt names another
// usable folder.
struct DataDirChoice {
  std::filesystem::path dir;
  bool redirected = false;
  bool redirect_file_present = false;
  // Why a present datapath.txt was not followed; empty when it was, or when there is none.
  std::string problem;
};

// The per-user application-data folder joined with the application identifier.
Result<std::filesystem::path> default_data_dir();
// Follows datapath.txt in `default_dir` when it names an absolute folder this user can write.
// The file is read with a size limit and never waited on (a FIFO or a device is refused).
DataDirChoice choose_data_dir(const std::filesystem::path& default_dir);
// Resolves and creates the data directory, printing the redirect lines, and closes the
// default folder and the database files to other users. Errors carry the start-up stop texts.
Result<std::filesystem::path> prepare_data_dir();

Result<std::string> get_data_path();
// Accepts only an absolute existing folder this user can write; the redirect is replaced
// atomically.
Status set_data_path(const std::string& new_path);

}  // namespace nubo
