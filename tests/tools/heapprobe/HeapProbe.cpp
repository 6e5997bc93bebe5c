// vv_heapprobe: starts as the program does, then prints on one line whether
// the heap's per-thread caches are off, what GLIBC_TUNABLES holds, its
// process id as a parent saw it, its process name and its arguments.
//   vv_heapprobe ARGS...  ->  "off|on <tunables or -> <same pid: 1|0> <name> ARGS..."
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/HeapTuning.h"

namespace {

// Whether freed small blocks go straight back to the heap (no per-thread
// cache keeps them): probes the heap with one small block.
bool HeapThreadCachesOff() {
  // A freed block of 64 bytes lands in the thread's cache when it has one
  // (the heap counts it as still in use), otherwise in the heap's own list
  // of small free blocks (fsmblks).
  void* warm = malloc(64);  // the thread's heap and cache exist from here
  asm volatile("" : : "r"(warm) : "memory");  // kept: the pair is not to be optimised away
  free(warm);
  void* block = malloc(64);
  asm volatile("" : : "r"(block) : "memory");
  const size_t before = mallinfo2().fsmblks;
  free(block);
  return mallinfo2().fsmblks > before;
}

}  // namespace

int main(int argc, char** argv) {
  // The pid before a restart, to show the restart keeps the process.
  if (!getenv("VV_HEAPPROBE_PID")) {
    char pid[32];
    snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    setenv("VV_HEAPPROBE_PID", pid, 1);
  }
  StartWithoutHeapThreadCaches(argv);
  const char* tunables = getenv("GLIBC_TUNABLES");
  const bool samePid = atoi(getenv("VV_HEAPPROBE_PID")) == static_cast<int>(getpid());
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  printf("%s %s %d %s", HeapThreadCachesOff() ? "off" : "on", tunables && *tunables ? tunables : "-", samePid ? 1 : 0,
         name);
  for (int i = 1; i < argc; ++i) printf(" %s", argv[i]);
  printf("\n");
  return 0;
}
