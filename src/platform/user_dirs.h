#pragma once
#include <filesystem>
#include <optional>

namespace nubo::platform {

// The user's download folder (the XDG download directory on Linux); none when the desktop
// names none.
std::optional<std::filesystem::path> downloads_dir();

}  // namespace nubo::platform
