#include "platform/media/HeapTrim.h"

#include <cstddef>  // before the test: it brings glibc's <features.h>, which defines __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace media {

void limitHeldMemory() {
#if defined(__GLIBC__)
  // Setting either threshold also stops glibc from raising them by itself.
  mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
  mallopt(M_TRIM_THRESHOLD, kMappedBlockBytes);
  mallopt(M_ARENA_MAX, kArenas);
#endif
}

void trimHeap() {
#if defined(__GLIBC__)
  // Every arena, not only the top of the main heap: free pages inside them go back too.
  malloc_trim(0);
#endif
}

}  // namespace media
