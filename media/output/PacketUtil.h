#pragma once
// What the stream side asks of a packet, and how it keeps one under a lock
// or drops what has waited too long in a queue. Packet types: 1 and 2 raw
// video and audio (the input's packets), 8 and 9 FLV audio and video tag
// bodies (what stream outputs send), 3 an end of stream.
#include <pthread.h>

#include <cstdint>
#include <utility>

#include "core/IoBuffer.h"
#include "core/PacketQueue.h"

namespace pkt {

// An AVC or AAC sequence header: an FLV tag body with packet type 0.
inline bool IsSequenceHeader(const IoBuffer* p) {
  if (!p) return false;
  const uint8_t* body = p->GetData();
  if (!body || p->GetSize() < 2 || body[1] != 0) return false;
  if (p->GetType() == kFlvVideo) return (body[0] & 0x0F) == 7;
  if (p->GetType() == kFlvAudio) return (body[0] >> 4) == 10;
  return false;
}

// A video key frame as a receiver sees it: an FLV video tag body of frame
// type 1, or a raw video packet with the key flag.
inline bool IsVideoKeyFrame(const IoBuffer* p) {
  if (p->GetType() == kFlvVideo) return p->GetSize() > 0 && (p->GetData()[0] >> 4) == 1;
  if (p->GetType() == kRawVideo) return (p->GetFlags() & 1) != 0;
  return false;
}

// A video packet, raw or FLV tag body, whose key flag the demuxer or the
// packager set. A channel's queues go by the flag; a tag built from bytes
// alone (a sequence header made from extradata) has none.
inline bool HasVideoKeyFlag(const IoBuffer* p) {
  return (p->GetType() == kRawVideo || p->GetType() == kFlvVideo) && (p->GetFlags() & 1) != 0;
}

// A copy of the packet kept in slot (null when none), taken under lock.
inline IoBuffer* CopyLocked(pthread_mutex_t& lock, IoBuffer* const& slot) {
  pthread_mutex_lock(&lock);
  IoBuffer* copy = CloneIoBuffer(slot);
  pthread_mutex_unlock(&lock);
  return copy;
}

// Keeps a copy of packet in slot (null empties it): swapped in under lock,
// the old one freed outside it.
inline void ReplaceLocked(pthread_mutex_t& lock, IoBuffer*& slot, const IoBuffer* packet) {
  IoBuffer* copy = CloneIoBuffer(packet);
  pthread_mutex_lock(&lock);
  std::swap(slot, copy);
  pthread_mutex_unlock(&lock);
  delete copy;
}

// How far a queue whose front lies more than the limit behind its newest
// packet is dropped. The drop always ends at an end of stream, which is
// never dropped.
enum class DropUntil {
  // The next video packet with the key flag (compressed media in a
  // channel; the packet is kept even when it is itself over the limit).
  kKeyFlag,
  // Half the limit (decoded pictures and samples, which have no key frames
  // to wait for).
  kHalfLimit,
  // Back within the limit, at the next video key frame or, when none comes
  // soon (a stream without video, key frames far apart), at half the limit
  // (an output's queue).
  kKeyFrameOrHalfLimit,
};

// Whether a drop ends at front: span is how far it lies behind the newest
// packet, dropped how many packets went before it in this drop.
inline bool DropEndsAt(const IoBuffer* front, int64_t span, int64_t limitMs, int dropped, DropUntil rule) {
  if (front->GetType() == kEndOfStream) return true;
  if (dropped == 0 && span <= limitMs) return true;
  switch (rule) {
    case DropUntil::kKeyFlag: return HasVideoKeyFlag(front);
    case DropUntil::kHalfLimit: return span <= limitMs / 2;
    case DropUntil::kKeyFrameOrHalfLimit:
      return span <= limitMs && (IsVideoKeyFrame(front) || span <= limitMs / 2);
  }
  return true;
}

// Drops from the front of the queue until DropEndsAt says stop. newest()
// gives the newest timestamp, asked at each packet; each dropped packet is
// handed to gone, which frees it. Only the queue's consumer calls this.
// Returns the number dropped.
template <class Newest, class Gone>
int DropOverLimit(PacketQueue& queue, Newest newest, int64_t limitMs, DropUntil rule, Gone gone) {
  int dropped = 0;
  while (IoBuffer* front = queue.Front()) {
    if (DropEndsAt(front, newest() - front->GetTimestamp(), limitMs, dropped, rule)) break;
    gone(queue.Pop());
    ++dropped;
  }
  return dropped;
}

}  // namespace pkt
