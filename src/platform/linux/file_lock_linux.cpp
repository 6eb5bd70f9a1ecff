/*
 * Guards a file against a second holder and replaces file contents in one step. FileLock holds an
 * exclusive open-file-description lock on the whole file for its lifetime, and closing the
 * descriptor in its destructor releases it. is_file_locked tests for such a lock through a
 * separate descriptor. write_private_file writes a temporary file beside the target and renames it
 * over the target. Lock files are opened without following symlinks.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_lock.h"

namespace nubo::platform {
namespace fs = std::filesystem;

namespace {

// Reads errno when called, so a caller that makes other calls first must restore errno, as
// try_acquire does.
std::string failure(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Open-file-description locks: owned by the descriptor like flock(), and testable with
// F_OFD_GETLK without taking them.
struct flock whole_file(short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of 0 from offset 0 covers the whole file, including bytes appended later.
  fl.l_len = 0;
  return fl;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::try_acquire(const fs::path& path) {
  // Creates the lock file if it is missing; O_NOFOLLOW refuses a symlink in its place.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{failure("cannot open", path)};
  struct flock fl = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    const int err = errno;
    ::close(fd);
    // EAGAIN or EACCES means another holder has the lock, which gives an empty optional rather
    // than an error.
    if (err == EAGAIN || err == EACCES) return std::optional<FileLock>{};
    errno = err;
    return Error{failure("cannot lock", path)};
  }
  return std::optional<FileLock>{FileLock(fd)};
}

// The descriptor moves, and the lock with it; the moved-from object closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool is_file_locked(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A missing or unopenable file counts as unlocked.
  if (fd < 0) return false;
  // A read lock on a read-only descriptor is what F_OFD_GETLK can test for a conflict.
  struct flock fl = whole_file(F_RDLCK);
  // F_OFD_GETLK fills l_type with a conflicting lock's type, and F_UNLCK means none. A failing
  // fcntl also counts as unlocked.
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

Status write_private_file(const fs::path& path, std::string_view content, bool durable) {
  fs::path tmp = path;
  tmp += ".XXXXXX";
  std::string name = tmp.string();
  // mkstemp creates the file with mode 0600, so the content is never readable by others.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Error{failure("cannot create", tmp)};
  // write may store less than asked for, so the loop resumes at done.
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string err = failure("cannot write", name);
      ::close(fd);
      ::unlink(name.c_str());
      return Error{err};
    }
    done += static_cast<size_t>(n);
  }
  // With durable, the data is flushed before the rename makes it visible under path.
  const bool synced = !durable || ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    const std::string err = failure("cannot write", name);
    ::unlink(name.c_str());
    return Error{err};
  }
  // rename replaces path in one step, so readers see either the old content or the new, never a
  // partial file.
  if (::rename(name.c_str(), path.c_str()) != 0) {
    const std::string err = failure("cannot replace", path);
    ::unlink(name.c_str());
    return Error{err};
  }
  return {};
}

}  // namespace nubo::platform
