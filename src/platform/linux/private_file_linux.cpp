/*
 * Writes bytes into a new file that only its owner can read and write, and refuses any path where
 * something already exists. If a write or the close fails, the half-written file is unlinked
 * before the error is returned.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/private_file.h"

namespace nubo::platform {

Status create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL with O_NOFOLLOW: a file or a link already at the path is never written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{"cannot create " + path.string() + ": " + std::strerror(errno)};
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal before any byte moved is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return Error{"cannot write " + path.string() + ": " + err};
    }
    done += static_cast<size_t>(n);
  }
  // Close can report a delayed write error, so a failed close fails the call too.
  if (::close(fd) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(path.c_str());
    return Error{"cannot write " + path.string() + ": " + err};
  }
  return {};
}

}  // namespace nubo::platform
