/*
 * Sends up to count bytes of a file to a socket, starting at offset, through sendfile. An
 * interrupted call is retried, and a full non-blocking socket is reported as would-block with zero
 * bytes sent.
 */
#include <sys/sendfile.h>

#include <cerrno>
#include <cstring>

#include "platform/send_file.h"

namespace nubo::platform {

Result<SendOutcome> send_file(intptr_t socket, intptr_t file, uint64_t offset, size_t count) {
  for (;;) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(file), &at, count);
    if (n >= 0) return SendOutcome{static_cast<size_t>(n), false};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendOutcome{0, true};
    return Error{std::strerror(errno)};
  }
}

}  // namespace nubo::platform
