/*
 * Keeps one RTMP session behind a mutex so the publisher thread and the senders never write to it
 * at once, while the connection's state lives in atomics read without the lock. Renew puts in a
 * fresh session, Opened marks the connection up and resets where its stream starts, and End closes
 * it. The publisher waits on IncomingSocket and hands reads to ServiceIncoming; senders use
 * SendMedia and finish part-written messages with FinishPending.
 */
#include "media/output/PublishConnection.h"

#include <algorithm>
#include <utility>

PublishConnection::PublishConnection() { pthread_mutex_init(&lock, nullptr); }

PublishConnection::~PublishConnection() {
  delete rtmp;
  pthread_mutex_destroy(&lock);
}

RtmpSession* PublishConnection::Renew() {
  RtmpSession* session = new RtmpSession;
  pthread_mutex_lock(&lock);
  // The pointer changes under the lock, so a sender holding it sees either the old session or the
  // new one, and the old one is freed after the lock is let go.
  std::swap(rtmp, session);
  pthread_mutex_unlock(&lock);
  delete session;  // the previous connection's session, closed by now
  plainSocket = false;
  return rtmp;
}

void PublishConnection::Opened() {
  pthread_mutex_lock(&lock);
  // A session reports a socket of its own only when we write it ourselves; this flag is set before
  // connected, so SendsWithoutWaiting never pairs a new connection with a stale flag.
  plainSocket = rtmp && rtmp->IncomingSocket() >= 0;
  pthread_mutex_unlock(&lock);
  // Reset before connected turns true, so the first packet sent on this connection sets the base
  // and video waits for a key frame.
  baseTimestamp = -1;
  waitKeyFrame = true;
  connected = true;
}

void PublishConnection::End(bool lost) {
  pthread_mutex_lock(&lock);
  if (rtmp) {
    if (lost) {
      rtmp->CloseLost();
    } else {
      rtmp->Close();
    }
  }
  pthread_mutex_unlock(&lock);
  connected = false;
  plainSocket = false;
  baseTimestamp = -1;
}

void PublishConnection::Abort() {
  pthread_mutex_lock(&lock);
  if (rtmp) rtmp->Abort();
  pthread_mutex_unlock(&lock);
}

int PublishConnection::IncomingSocket(bool* wantsToWrite) {
  pthread_mutex_lock(&lock);
  const int fd = rtmp ? rtmp->IncomingSocket() : -1;
  *wantsToWrite = rtmp && rtmp->WantsToWrite();
  pthread_mutex_unlock(&lock);
  return fd;
}

bool PublishConnection::PeerClosed() {
  pthread_mutex_lock(&lock);
  const bool gone = rtmp && rtmp->PeerClosed();
  pthread_mutex_unlock(&lock);
  return gone;
}

RtmpSession::Incoming PublishConnection::ServiceIncoming(int fd, std::string* why) {
  RtmpSession::Incoming result = RtmpSession::Incoming::kOpen;
  pthread_mutex_lock(&lock);
  // A sender may have dropped the connection meanwhile.
  if (connected.load() && rtmp && rtmp->IncomingSocket() == fd) result = rtmp->ServiceIncoming(why);
  pthread_mutex_unlock(&lock);
  return result;
}

PublishConnection::Sent PublishConnection::SendMedia(const IoBuffer* packet, bool mayBlock) {
  if (!connected.load()) return Sent::kNotConnected;
  const int type = packet->GetType();
  if (type != kFlvAudio && type != kFlvVideo) return mayBlock ? Sent::kFailed : Sent::kNotSent;
  if (mayBlock) {
    pthread_mutex_lock(&lock);
  } else if (pthread_mutex_trylock(&lock) != 0) {
    return Sent::kNotSent;
  }
  // The base is set under the lock, so only one sender sets it. With a base of 5000, a packet at
  // 5040 goes at 40, and one at 4980 goes at 0.
  if (baseTimestamp.load() == -1) baseTimestamp = packet->GetTimestamp();
  // A packet from before the connection's first one (the other medium ran
  // a little ahead) goes at 0, never at a wrapped time.
  const uint32_t ts = static_cast<uint32_t>(std::max<int64_t>(0, packet->GetTimestamp() - baseTimestamp.load()));
  const int chunkStream = type == kFlvAudio ? 3 : 4;
  const uint32_t size = static_cast<uint32_t>(packet->GetSize());
  Sent result = Sent::kFailed;
  if (!rtmp) {
    result = mayBlock ? Sent::kFailed : Sent::kNotSent;
  } else if (mayBlock) {
    result = rtmp->SendMessage(type, chunkStream, ts, packet->GetData(), size) ? Sent::kWhole : Sent::kFailed;
  } else {
    switch (rtmp->TrySendMessage(type, chunkStream, ts, packet->GetData(), size)) {
      case RtmpSession::Write::kWhole: result = Sent::kWhole; break;
      case RtmpSession::Write::kStarted: result = Sent::kStarted; break;
      default: result = Sent::kNotSent; break;
    }
  }
  pthread_mutex_unlock(&lock);
  return result;
}

bool PublishConnection::FinishPending() {
  pthread_mutex_lock(&lock);
  // Without a session nothing waits to be written, so this counts as success.
  const bool ok = !rtmp || rtmp->FlushPending();
  pthread_mutex_unlock(&lock);
  return ok;
}

bool PublishConnection::HasPending() {
  pthread_mutex_lock(&lock);
  const bool pending = rtmp && rtmp->HasPending();
  pthread_mutex_unlock(&lock);
  return pending;
}
