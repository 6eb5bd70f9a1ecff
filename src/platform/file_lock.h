#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

// Advisory file locks and private files, for the single-instance guard.
namespace nubo::platform {

// An exclusive lock on a file, held until this object is destroyed or the process ends.
class FileLock {
 public:
  // Takes the lock without waiting; none when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Whether some process holds the lock on `path`, tested without taking it (so a check can never
// keep a starting instance from getting the lock).
bool is_file_locked(const std::filesystem::path& path);

// Replaces `path` atomically with `content`, readable and writable by this user only. With
// `durable` it waits until the content is on the disk before the file takes its place.
Status write_private_file(const std::filesystem::path& path, std::string_view content,
                          bool durable = true);

}  // namespace nubo::platform
