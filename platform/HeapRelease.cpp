#include "platform/HeapRelease.h"

#include <malloc.h>

void ReleaseFreeHeap() {
  // Every arena, not only the top of each: free chunks in the middle are
  // returned page by page (madvise), the heap stays as it is for the
  // program.
  malloc_trim(0);
}
