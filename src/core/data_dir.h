#pragma once
#include <filesystem>
#include <string>

#include "common/result.h"

namespace nubo {

// Where clipboard.db lives: the default data directory, unless its datapath.txt names another
// existing folder.
struct DataDirChoice {
  std::filesystem::path dir;
  bool redirected = false;
  bool redirect_file_present = false;
};

// The per-user application-data folder joined with the application identifier.
Result<std::filesystem::path> default_data_dir();
// Follows datapath.txt in `default_dir` (a file that cannot be read counts as absent).
DataDirChoice choose_data_dir(const std::filesystem::path& default_dir);
// Resolves and creates the data directory, printing the redirect lines. Errors carry the
// start-up stop texts.
Result<std::filesystem::path> prepare_data_dir();

Result<std::string> get_data_path();
Status set_data_path(const std::string& new_path);

}  // namespace nubo
