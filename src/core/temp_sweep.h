#pragma once
#include <filesystem>

namespace nubo {
// Deletes the "Nubo_Clip_" files left in `folder` by earlier runs; every failure is skipped.
void sweep_temporary_files(const std::filesystem::path& folder);
}  // namespace nubo
