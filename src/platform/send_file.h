#pragma once
#include <cstddef>
#include <cstdint>

#include "common/result.h"

namespace nubo::platform {

struct SendOutcome {
  size_t sent = 0;
  bool would_block = false;  // the socket's buffer is full: wait until it can be written
};

// Sends up to `count` bytes of the file `file` from `offset` straight to the connected,
// non-blocking socket `socket`, without copying them through this process.
Result<SendOutcome> send_file(intptr_t socket, intptr_t file, uint64_t offset, size_t count);

}  // namespace nubo::platform
