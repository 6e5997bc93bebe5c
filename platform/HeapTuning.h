#pragma once
// How the C library's heap is set up for this program, before it starts.
//
// glibc keeps, for every thread, a small cache of the blocks that thread
// freed (up to seven of each size below about a kilobyte), for its next
// allocation of the same size. A relay allocates its packets and their
// carriers on the reading thread and frees them on whichever sending thread
// lets go last, a thread that never allocates them again. With a few
// hundred such threads, their caches fill slowly, size by size, and keep
// what they hold for the thread's life: the heap grows a little every
// minute for hours. Without the caches the blocks go back to the heap at
// once, where the reading thread takes them again.
//
// The caches can only be chosen before the C library starts, through the
// GLIBC_TUNABLES environment variable, so the program starts itself again
// with it.

// Starts this program again (the same process, its arguments unchanged)
// with glibc's per-thread caches switched off, unless GLIBC_TUNABLES
// already sets glibc.malloc.tcache_count (the operator's choice stands).
// Returns when nothing was to be done or the new start failed (the program
// then runs as it is), the process named as argv[0] names the program (not
// "exe", the name the restart would leave). Call it first in main, before
// any thread or file.
void StartWithoutHeapThreadCaches(char** argv);
