#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Runs the probe under env's settings and returns its line.
std::string RunProbe(const std::string& env) {
  const std::string command = "env -u GLIBC_TUNABLES -u VV_HEAPPROBE_PID " + env + " " + VV_BINARY_DIR +
                              "/tests/vv_heapprobe first 'second arg'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

}  // namespace

// The program starts itself again with the heap's per-thread caches off,
// keeping its process, its name (not the "exe" of the image it restarts),
// its arguments and any other tunable; a cache count the operator set
// stands.
TEST(HeapTuning, ProgramRunsWithoutPerThreadHeapCachesUnlessTheOperatorChose) {
  struct Case {
    const char* env;
    const char* line;
  } cases[] = {
      {"", "off glibc.malloc.tcache_count=0 1 vv_heapprobe first second arg\n"},
      {"GLIBC_TUNABLES=glibc.malloc.arena_max=2",
       "off glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0 1 vv_heapprobe first second arg\n"},
      {"GLIBC_TUNABLES=glibc.malloc.tcache_count=7",
       "on glibc.malloc.tcache_count=7 1 vv_heapprobe first second arg\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunProbe(c.env), c.line) << "environment: " << c.env;
}
