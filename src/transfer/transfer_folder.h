#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nubo::transfer {

// The transfer folder: the stored setting when it holds more than blanks (used as stored),
// else the downloads folder, else the temporary folder.
std::filesystem::path choose_transfer_folder(const std::optional<std::string>& setting,
                                             const std::optional<std::filesystem::path>& downloads,
                                             const std::filesystem::path& temp);

// A name from a device made safe to use as one file name in the folder: only the part after
// the last "/" or "\", control characters and invalid UTF-8 replaced, at most 200 bytes (the
// extension kept), "unknown" when nothing is left.
std::string safe_file_name(std::string_view name);

// "<UTC stamp %Y%m%d%H%M%S>_<name>".
std::string stamped_name(std::string_view safe_name);

// `name` with " (n)" before its extension, for n >= 1; `name` itself for n == 0.
std::string numbered_name(std::string_view name, int n);

// Moves `from` into `folder` under `name`, or under a numbered variant when that exists, so no
// received file replaces another. The final path.
Result<std::filesystem::path> move_into_place(const std::filesystem::path& from,
                                              const std::filesystem::path& folder,
                                              std::string_view name);

// Removes ".tmp_" files older than `age` from `folder`. The number removed.
int remove_stale_partial_files(const std::filesystem::path& folder, std::chrono::hours age);

inline constexpr std::string_view kPartialPrefix = ".tmp_";

}  // namespace nubo::transfer
