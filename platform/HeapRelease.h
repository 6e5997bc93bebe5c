#pragma once
// The C library's heap: what it keeps from the system that the program no
// longer uses.
//
// A relay allocates each packet on the thread that reads it and frees it on
// the thread that sends it last; the C library keeps one heap (arena) per
// group of threads, and the holes such a pattern leaves between the packets
// still in flight stay resident. Nothing in the program holds them, yet the
// process grows by a few hundred kilobytes a minute with many running
// forwards. Handing those free pages back now and then keeps it flat.

// Gives the free pages of every heap back to the system.
void ReleaseFreeHeap();
