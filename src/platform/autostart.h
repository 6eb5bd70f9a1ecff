#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

// Start at log-on: the per-user entry the desktop session runs when the user logs on (an XDG
// autostart desktop entry on Linux).
namespace nubo::platform {

class AutostartEntry {
 public:
  // Finds the place where this user's log-on entries live. Fails when it cannot be named.
  static Result<AutostartEntry> open();

  // The command line the session will run for `program` with `argument`, in the form the entry
  // stores. Fails when the path cannot be written there (not UTF-8, control characters).
  static Result<std::string> command_line(const std::filesystem::path& program,
                                          std::string_view argument);

  // Registers `command_line` (from command_line()), replacing an earlier entry.
  Status write(const std::string& command_line) const;
  // Removes the entry; a missing entry is not an error.
  Status remove() const;
  // Whether an entry exists, can be read and is not switched off.
  bool enabled() const;

  const std::filesystem::path& location() const { return file_; }

 private:
  explicit AutostartEntry(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

}  // namespace nubo::platform
