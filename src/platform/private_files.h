#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.h"

// Folders and files that hold the user's data: closed to other users, and read without ever
// waiting on what is not a plain file.
namespace nubo::platform {

// Creates `dir` with its missing parents, private to this user, and closes an existing one to
// other users.
Status make_private_dir(const std::filesystem::path& dir);

// Closes `file` to other users when it exists. With `create`, a missing file is created empty
// and private, so that whatever fills it later never has it open to others first.
Status make_private_file(const std::filesystem::path& file, bool create);

// The content of a small regular file. Refused without waiting: a FIFO, a device (also behind a
// link), or more than `max_bytes`.
Result<std::string> read_small_file(const std::filesystem::path& file, size_t max_bytes);

// Whether this user may create files in the folder `dir`.
bool can_write_dir(const std::filesystem::path& dir);

}  // namespace nubo::platform
