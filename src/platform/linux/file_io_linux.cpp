/*
 * Opens, reads and writes files by descriptor on Linux. ReadFile and WriteFile each own one
 * descriptor and use pread and pwrite, so they keep no file offset. A move transfers the
 * descriptor and leaves -1 behind, which the destructor and move assignment treat as nothing to
 * close. Errors become Error values carrying the strerror text. Alongside these are a rename that
 * never overwrites and a recursive folder creation with mode 0700.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/file_io.h"

namespace nubo::platform {
namespace fs = std::filesystem;

namespace {

Error system_error(int err) { return Error{std::strerror(err)}; }

}  // namespace

Result<ReadFile> ReadFile::open(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return system_error(err);
  }
  // Directories, pipes and devices are refused, so the size taken from fstat is a regular file's
  // length at opening.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"Not a regular file"};
  }
  return ReadFile(fd, static_cast<uint64_t>(st.st_size));
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

// May return fewer bytes than asked for, and 0 at end of file. Only EINTR is retried, so a caller
// that needs a full buffer must loop.
Result<size_t> ReadFile::read_at(uint64_t offset, char* out, size_t count) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return system_error(errno);
  }
}

Result<WriteFile> WriteFile::open(const fs::path& path, Mode mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (mode == Mode::Truncate) flags |= O_TRUNC;
  // Truncate empties an existing file, Exclusive fails if the file exists, and any other mode
  // opens it as it is. New files get mode 0600.
  if (mode == Mode::Exclusive) flags |= O_EXCL;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    // Only Exclusive turns EEXIST into the shared kExistsError text; other failures carry
    // strerror.
    if (errno == EEXIST && mode == Mode::Exclusive) return Error{std::string(kExistsError)};
    return system_error(errno);
  }
  return WriteFile(fd);
}

WriteFile::WriteFile(WriteFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

WriteFile::~WriteFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status WriteFile::write_at(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // A write that stores nothing would loop forever, so it ends the call as an error.
    if (n == 0) return Error{"Nothing was written"};
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

Status WriteFile::truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return system_error(errno);
  return {};
}

Status WriteFile::sync() {
  // fdatasync flushes the data and the size, though not every metadata field.
  if (::fdatasync(fd_) != 0) return system_error(errno);
  return {};
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the existence check and the move one step, so an existing target is
  // never overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return Error{std::string(kExistsError)};
  // EINVAL or ENOSYS means the flag or call is unsupported; any other error is final.
  if (errno != EINVAL && errno != ENOSYS) return system_error(errno);
  // A file system without RENAME_NOREPLACE: a hard link fails when the target exists.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return Error{std::string(kExistsError)};
    return system_error(errno);
  }
  ::unlink(from.c_str());
  return {};
}

Status create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return Error{"No folder given"};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Parents are made first, from the top down. For "a/b/c", "a" is created, then "a/b", then
  // "a/b/c". The root is its own parent, which stops the recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (Status s = create_private_dirs(dir.parent_path()); !s) return s;
  }
  // EEXIST is tolerated, and the check below confirms a folder is there and not a file. Folders
  // that already exist keep their mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
  if (!fs::is_directory(dir, ec)) return Error{"Not a folder: " + dir.string()};
  return {};
}

}  // namespace nubo::platform
