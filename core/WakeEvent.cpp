/*
 * Provides monotonic millisecond clocks and a counter-based event. Notify increments count and
 * broadcasts under the mutex, and WaitFor sleeps while count still equals the caller's seen value.
 * Because the counter only grows, a Notify between Count() and WaitFor makes the wait return at
 * once.
 */
#include "core/WakeEvent.h"

#include <time.h>

namespace wake {

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: 12 s and 345678901 ns give 12345 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t CoarseMonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct timespec DeadlineAfter(int64_t ms) {
  // A negative wait becomes a deadline of now.
  if (ms < 0) ms = 0;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // One carry suffices, since both nanosecond parts are below a second: now .6 s plus 700 ms gives
  // 1.3 s, so one second is added and .3 s kept.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

void InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Timed waits then measure their deadline on the clock that DeadlineAfter uses.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}

}  // namespace wake

WakeEvent::WakeEvent() {
  pthread_mutex_init(&mutex, nullptr);
  wake::InitMonotonicCond(&cond);
}

WakeEvent::~WakeEvent() {
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

uint64_t WakeEvent::Count() {
  pthread_mutex_lock(&mutex);
  uint64_t c = count;
  pthread_mutex_unlock(&mutex);
  return c;
}

void WakeEvent::Notify() {
  pthread_mutex_lock(&mutex);
  ++count;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

bool WakeEvent::WaitFor(int64_t ms, uint64_t seen) {
  timespec deadline = wake::DeadlineAfter(ms);
  pthread_mutex_lock(&mutex);
  while (count == seen) {
    if (ms < 0) {
      pthread_cond_wait(&cond, &mutex);
    } else if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0) {
      break;  // ETIMEDOUT
    }
  }
  // Re-read under the lock, so a Notify that races the timeout still counts as a wake.
  bool woken = count != seen;
  pthread_mutex_unlock(&mutex);
  return woken;
}
