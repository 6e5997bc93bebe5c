#include "platform/HeapTuning.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kCacheCount[] = "glibc.malloc.tcache_count";

}  // namespace

void StartWithoutHeapThreadCaches(char** argv) {
  if (!argv || !argv[0]) return;
  const char* tunables = getenv(kTunables);
  if (tunables && strstr(tunables, kCacheCount)) return;
  std::string value = tunables && *tunables ? std::string(tunables) + ":" : std::string();
  value += std::string(kCacheCount) + "=0";
  if (setenv(kTunables, value.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // The program image could not be started again (gone since, or /proc
  // missing): carry on as started, and leave the environment as it came.
  if (tunables) {
    setenv(kTunables, tunables, 1);
  } else {
    unsetenv(kTunables);
  }
}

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
