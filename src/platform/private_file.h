#pragma once
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace nubo::platform {

// Creates `path`, which must not exist yet, readable and writable by this user only, holding
// `bytes`. Fails when something (a file or a link) is already there.
Status create_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace nubo::platform
