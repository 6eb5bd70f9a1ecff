#pragma once
#include <filesystem>

#include "common/result.h"

namespace nubo {

// The folder, closed to other users, that holds the temporary copies of entries opened in other
// programs. Created when missing.
Result<std::filesystem::path> opened_copies_dir();

// Deletes the "Nubo_Clip_" files left in `folder` by earlier runs; every failure is skipped.
void sweep_temporary_files(const std::filesystem::path& folder);

// The start-up sweep: the private folder above, and the system temporary folder where older
// versions left their copies.
void sweep_temporary_files();

}  // namespace nubo
