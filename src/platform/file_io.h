#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

// Files read and written by position, created private to this user. Used where a stream is not
// enough: uploads appended at known offsets and made durable, downloads sent straight from the
// file.
namespace nubo::platform {

// A file open for reading, closed when the object goes away.
class ReadFile {
 public:
  static Result<ReadFile> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  // The size when the file was opened (regular files only).
  uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset`; 0 at the end of the file.
  Result<size_t> read_at(uint64_t offset, char* out, size_t count) const;
  // The system's handle, for send_file.
  intptr_t native() const { return fd_; }

 private:
  ReadFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A file open for writing, readable and writable by this user only.
class WriteFile {
 public:
  enum class Mode {
    Truncate,   // create or empty
    Keep,       // create or keep what is there
    Exclusive,  // create; an error when it exists
  };
  static Result<WriteFile> open(const std::filesystem::path& path, Mode mode);
  WriteFile(WriteFile&& other) noexcept;
  WriteFile& operator=(WriteFile&& other) noexcept;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;
  ~WriteFile();

  // Writes all of `bytes` at `offset`.
  Status write_at(uint64_t offset, std::string_view bytes);
  // Cuts the file to `size` bytes.
  Status truncate(uint64_t size);
  // Returns once the data is on the disk.
  Status sync();

 private:
  explicit WriteFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether `error` of WriteFile::open with Mode::Exclusive or of rename_no_replace says that the
// target exists.
inline constexpr std::string_view kExistsError = "File exists";
inline bool is_exists_error(std::string_view error) { return error == kExistsError; }

// Renames `from` to `to` unless `to` exists (then kExistsError).
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `dir` and its missing parents; folders made here are private to this user.
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace nubo::platform
