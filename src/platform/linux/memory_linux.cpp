#include <malloc.h>

#include "platform/memory.h"

namespace nubo::platform {

void return_free_memory() {
  // glibc keeps freed blocks for reuse, in every thread's arena; this releases the whole free
  // pages of all of them.
  malloc_trim(0);
}

}  // namespace nubo::platform
