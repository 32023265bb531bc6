#include "platform/media/HeapTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace media {

void trimHeap() {
#if defined(__GLIBC__)
  // Every arena, not only the top of the main heap: free pages inside them go back too.
  malloc_trim(0);
#endif
}

}  // namespace media
