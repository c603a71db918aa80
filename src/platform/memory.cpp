#include "platform/memory.hpp"

#include <malloc.h>

namespace quarnet::platform {

void tune_allocator() {
  // Blocks up to 32 MB (the allocator's own ceiling) come from the heap, and up to 1 GB of free heap
  // is kept before any is trimmed.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

}  // namespace quarnet::platform
