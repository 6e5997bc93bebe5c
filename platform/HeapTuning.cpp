#include "platform/HeapTuning.h"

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
