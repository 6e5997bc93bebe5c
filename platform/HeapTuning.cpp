#include "platform/HeapTuning.h"

#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kCacheCount[] = "glibc.malloc.tcache_count";

// Started again through /proc/self/exe, the process is named "exe" by the
// kernel: it takes back the name it was started by.
void KeepProgramName(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (*name) prctl(PR_SET_NAME, name, 0, 0, 0);
}

}  // namespace

void StartWithoutHeapThreadCaches(char** argv) {
  if (!argv || !argv[0]) return;
  const char* tunables = getenv(kTunables);
  if (tunables && strstr(tunables, kCacheCount)) {
    KeepProgramName(argv[0]);
    return;
  }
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
