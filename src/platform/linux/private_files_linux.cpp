/*
 * Creates folders and files that only the current user can reach, and reads small files under a
 * byte cap. File work goes through one open descriptor: fstat checks it, fchmod changes it, and
 * the Fd guard closes it on every return. Folders are made one path prefix at a time, then checked
 * and narrowed by name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_files.h"

namespace nubo::platform {
namespace fs = std::filesystem;

namespace {

std::string failure(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it when it leaves scope. Copying is deleted, so the descriptor is
// closed exactly once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Status make_private_dir(const fs::path& dir) {
  // Missing parents too are created for this user only; those that exist stay as they are.
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error{failure("cannot create", partial)};
    }
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return Error{failure("cannot read", dir)};
  if (!S_ISDIR(st.st_mode)) return Error{dir.string() + " is not a folder"};
  // Only group and other bits are cleared: 0755 becomes 0700, while a mode such as 0700 or 0600
  // skips chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
    return Error{failure("cannot make private", dir)};
  }
  return {};
}

Status make_private_file(const fs::path& file, bool create) {
  // Non-blocking, so that a FIFO planted under the name cannot hold start-up.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (!create) return {};
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    // Another process created the file between the two opens, so it is reopened read-only and
    // checked like a file found by the first open.
    if (fd < 0 && errno == EEXIST) {
      fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (fd < 0) return Error{failure("cannot open", file)};
  const Fd guard(fd);
  struct stat st{};
  // fstat on the open descriptor checks the same file that fchmod changes, whatever the name
  // points to afterwards.
  if (::fstat(fd, &st) != 0) return Error{failure("cannot read", file)};
  if (!S_ISREG(st.st_mode)) return Error{file.string() + " is not a regular file"};
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    return Error{failure("cannot make private", file)};
  }
  return {};
}

Result<std::string> read_small_file(const fs::path& file, size_t max_bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error{failure("cannot open", file)};
  const Fd guard(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Error{failure("cannot read", file)};
  if (!S_ISREG(st.st_mode)) return Error{file.string() + " is not a regular file"};
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    return Error{file.string() + " is larger than " + std::to_string(max_bytes) + " bytes"};
  }
  // One byte more than allowed, to notice a file that grew since it was measured.
  std::string out(max_bytes + 1, '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{failure("cannot read", file)};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // With max_bytes 100, reading 101 bytes means the file grew after fstat, so it is refused.
  if (got > max_bytes) {
    return Error{file.string() + " is larger than " + std::to_string(max_bytes) + " bytes"};
  }
  out.resize(got);
  return out;
}

// True only for an existing directory that the effective user may both write in and enter.
// AT_EACCESS makes the check use the effective IDs rather than the real ones.
bool can_write_dir(const fs::path& dir) {
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace nubo::platform
