/*
 * Implements a mutex-guarded deque of IoBuffer pointers: producers add with Push, a consumer takes
 * with Pop and sleeps in WaitFor or WaitForPush in between. The atomics count and pushes mirror
 * the list so Size and PushCount can be read without the lock, while wakes and waiters are touched
 * only under the mutex. Push broadcasts only when a Wait has registered itself in waiters. Wake
 * bumps wakes so every wait in progress ends. Clear and the destructor delete every queued buffer.
 */
#include "core/PacketQueue.h"

#include "core/WakeEvent.h"

PacketQueue::PacketQueue() {
  pthread_mutex_init(&mutex, nullptr);
  // The condition runs on CLOCK_MONOTONIC to match the deadlines from wake::DeadlineAfter, so a
  // change of the wall clock does not stretch or cut a timed wait.
  wake::InitMonotonicCond(&cond);
}

PacketQueue::~PacketQueue() {
  Clear();
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

void PacketQueue::Push(IoBuffer* packet) {
  // A null packet is dropped, so a nullptr from Pop or Front always means the queue was empty.
  if (packet == nullptr) return;
  pthread_mutex_lock(&mutex);
  list.push_back(packet);
  count.store(static_cast<int>(list.size()), std::memory_order_relaxed);
  // Counts every push ever made, not the current size: with seen 5, one push makes 6 and
  // WaitForPush ends even if a Pop already took the packet.
  pushes.fetch_add(1, std::memory_order_release);
  // Wait increments waiters under this same mutex before it tests ready(), so a push after that
  // test finds the waiter and broadcasts.
  const bool anyWaiter = waiters > 0;
  pthread_mutex_unlock(&mutex);
  // Woken after the lock is released, so the consumer does not wake only
  // to wait again for the mutex the producer still holds. The packet was
  // queued under the lock, so a consumer that is about to wait sees it.
  if (anyWaiter) pthread_cond_broadcast(&cond);
}

IoBuffer* PacketQueue::Pop() {
  pthread_mutex_lock(&mutex);
  IoBuffer* p = nullptr;
  if (!list.empty()) {
    p = list.front();
    list.pop_front();
    count.store(static_cast<int>(list.size()), std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&mutex);
  return p;
}

IoBuffer* PacketQueue::Front() {
  pthread_mutex_lock(&mutex);
  IoBuffer* p = list.empty() ? nullptr : list.front();
  pthread_mutex_unlock(&mutex);
  return p;
}

void PacketQueue::Clear() {
  pthread_mutex_lock(&mutex);
  while (!list.empty()) {
    IoBuffer* p = list.front();
    list.pop_front();
    // The queue owns its buffers, so dropping them frees them.
    delete p;
  }
  count.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex);
}

template <class Ready>
bool PacketQueue::Wait(int64_t ms, const std::atomic<bool>& running, Ready ready) {
  timespec deadline = wake::DeadlineAfter(ms);
  pthread_mutex_lock(&mutex);
  // Only a Wake after this snapshot ends the wait; an earlier one was meant for earlier waits.
  const uint64_t wakesAtStart = wakes;
  ++waiters;
  // The loop re-tests after every return from the wait, because a broadcast wakes all waiters and
  // condition waits may return spuriously.
  while (!ready() && running.load() && wakes == wakesAtStart) {
    if (ms < 0) {
      pthread_cond_wait(&cond, &mutex);
    } else if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0) {
      break;  // timed out
    }
  }
  --waiters;
  // Re-read under the lock, so a timeout that races a push still reports the packet.
  bool r = ready();
  pthread_mutex_unlock(&mutex);
  return r;
}

bool PacketQueue::WaitFor(int64_t ms, const std::atomic<bool>& running) {
  return Wait(ms, running, [this] { return !list.empty(); });
}

bool PacketQueue::WaitForPush(int64_t ms, uint64_t seen, const std::atomic<bool>& running) {
  return Wait(ms, running, [this, seen] { return pushes.load(std::memory_order_relaxed) != seen; });
}

void PacketQueue::Wake() {
  pthread_mutex_lock(&mutex);
  ++wakes;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}
