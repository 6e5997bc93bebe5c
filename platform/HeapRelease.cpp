#include "platform/HeapRelease.h"

#include <malloc.h>
#include <time.h>

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

}  // namespace

double ReleaseFreeHeap() {
  const double start = NowMs();
  // Every arena, not only the top of each: free chunks in the middle are
  // returned page by page (madvise), the heap stays as it is for the
  // program.
  malloc_trim(0);
  return NowMs() - start;
}
