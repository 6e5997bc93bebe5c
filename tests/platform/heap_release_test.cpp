#include "platform/HeapRelease.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/TestTiming.h"

namespace {

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

// Packets of a relay are allocated on one thread and freed on another, and
// a few stay in flight: the heap is left full of free holes between them.
// Those holes are handed back without touching what is still in use.
TEST(HeapRelease, FreeHolesBetweenLiveBlocksLeaveTheProcess) {
  if (vvtest::kCheckedBuild) GTEST_SKIP() << "the sanitizers' allocators keep their own heaps";
  constexpr size_t kBlock = 16 * 1024;  // below the C library's mmap threshold
  constexpr int kBlocks = 4096;         // 64 MiB
  std::vector<char*> blocks(kBlocks);
  // A thread of its own, as a source's reader: its blocks go into the heap
  // that thread was given.
  std::thread([&] {
    for (char*& b : blocks) {
      b = static_cast<char*>(malloc(kBlock));
      memset(b, 0x5A, kBlock);
    }
  }).join();
  // One block in every 16 stays: the heap cannot shrink from its top.
  for (int i = 0; i < kBlocks; ++i) {
    if (i % 16 != 15) {
      free(blocks[i]);
      blocks[i] = nullptr;
    }
  }
  const long before = ResidentKiB();
  ReleaseFreeHeap();
  const long after = ResidentKiB();
  EXPECT_GT(before - after, 32 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
  // What is still allocated keeps its contents.
  for (char* b : blocks) {
    if (!b) continue;
    EXPECT_EQ(b[0], 0x5A);
    EXPECT_EQ(b[kBlock - 1], 0x5A);
    free(b);
  }
}
