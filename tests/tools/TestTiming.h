#pragma once
// Which checked build the tests run in, and the one allowance they make for
// it in limits on how fast the engine reacts.
//
// The address and thread checkers make every instrumented step several times
// slower (the thread checker more so), so a limit such as "a stop is done
// within 1.5 s" is written once as Slow(1500) and holds in every build.
// Figures the tests measure against real time (a delay, a gap in a stream)
// are compared with a reader of the same input instead: its own lag shows
// what the machine costs at that moment.
#include <chrono>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VVTEST_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VVTEST_ADDRESS_CHECKER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define VVTEST_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VVTEST_THREAD_CHECKER 1
#endif
#endif

#if defined(VVTEST_ADDRESS_CHECKER) || defined(VVTEST_THREAD_CHECKER)
#define VVTEST_CHECKED_BUILD 1
#endif

namespace vvtest {

#if defined(VVTEST_ADDRESS_CHECKER)
constexpr bool kAddressChecker = true;
#else
constexpr bool kAddressChecker = false;
#endif
#if defined(VVTEST_THREAD_CHECKER)
constexpr bool kThreadChecker = true;
#else
constexpr bool kThreadChecker = false;
#endif
// Either checker: the allocator keeps its own heaps and every step is slower.
constexpr bool kCheckedBuild = kAddressChecker || kThreadChecker;

// How many times slower than the plain build this build reacts.
constexpr int kSlowFactor = kThreadChecker ? 5 : kAddressChecker ? 3 : 1;

// A limit of ms milliseconds on the plain build, as this build allows it.
constexpr std::chrono::milliseconds Slow(int64_t ms) { return std::chrono::milliseconds(ms * kSlowFactor); }

// The same, kept below below: a limit that tells a stop that cuts a wait
// short from one that sleeps it out must stay under that wait in every
// build (below is that wait less a margin; a plain build keeps ms).
constexpr std::chrono::milliseconds Slow(int64_t ms, std::chrono::milliseconds below) {
  return std::chrono::milliseconds(ms) > below ? std::chrono::milliseconds(ms)
                                               : Slow(ms) < below ? Slow(ms) : below;
}

}  // namespace vvtest
