#pragma once
// Mode 0 of a stream output: its FLV audio and video messages published to
// an RTMP URL. The publisher thread keeps the connection (makes it, reads
// and answers what the server sends, notices its end); the pump sends the
// queue, at once or behind a delay held in memory. A delay held in FLV
// slice files has the slice writer and player (SliceDelay) instead of the
// pump.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/IoBuffer.h"
#include "core/LogRepeat.h"
#include "core/RowRecords.h"
#include "core/WakeEvent.h"
#include "media/output/OutputThread.h"

class StreamOutput;
class RtmpSession;
class SliceDelay;

class PublishMode {
 public:
  // forward: the task row when the task publishes with a delay, else null.
  PublishMode(StreamOutput& output, const std::string& url, const ForwardTaskInfo* forward);
  ~PublishMode();
  PublishMode(const PublishMode&) = delete;
  PublishMode& operator=(const PublishMode&) = delete;

  bool Start();
  // Senders first, so the publisher closes the connection only after the
  // last send. The output has stopped running.
  void JoinThreads();

  bool IsConnected() const { return rtmpConnected.load(); }
  // Pushed packets are queued while connected, and while a memory delay
  // keeps the next input's packets for the connection it makes again.
  bool TakesPackets() const { return rtmpConnected.load() || holdForReconnect.load(); }
  // Sends one FLV audio or video tag body on the RTMP connection; the
  // caller keeps the packet. False (and the connection dropped) on failure.
  bool Send(const IoBuffer* packet);
  // The delay of the task row, 0 without one.
  int64_t DelayMs() const;
  // What the output holds back on purpose: the delay, or the slice length
  // when that is longer; 0 without delay.
  int64_t HeldMs() const;
  // A delay held in slice files (slice writer and player instead of the
  // pump).
  bool DelaysInSliceFiles() const;
  // A packet of that type and timestamp was queued at now (monotonic ms).
  void NoteArrival(int type, int64_t timestamp, int64_t now);
  // After a push: the front packet of the queue. A memory delay's pump
  // that waits for it is woken when it has come due sooner.
  void NoteFront(int type, int64_t timestamp, int64_t arrival);
  // The paths of the finished slice files still to play (none without a
  // file delay).
  std::list<std::string> SlicePaths();

 private:
  friend class SliceDelay;

  // Thread entries: the static start routine calls the member function.
  static void* PublishEntry(void* self);
  static void* PumpEntry(void* self);

  // The connection keeper and the sender without file delay.
  void PublishThread();
  void PumpThread();
  // Memory delay: the monotonic time (ms) at which a packet of that type,
  // timestamp and push time (dts) is due.
  int64_t MemoryDelayDue(int type, int64_t timestamp, int64_t arrival, int64_t delay) const;
  bool ConnectPublisher();
  // The publisher's side of a running connection, until it ends: reads
  // and answers what the server sends, and notices when it ends.
  void ServeConnection();
  // Ends the publisher's wait on the connection (the connection ended on
  // the sender's side, or the output stops).
  void WakePublisher();
  void DropConnection();
  // The publisher's side of a lost connection: the pump, where it runs,
  // empties the queue at its next turn (flushQueue).
  void MarkConnectionLost();
  // What both ends of a connection share: the session closed (lost: without
  // closing messages) and the per-connection state forgotten.
  void EndConnection(bool lost);

  StreamOutput& out;
  const std::string url;
  ForwardTaskInfo forwardTask;  // buffer_time, buffer_type, slice_seconds

  OutputThread publisher, pump;
  // Wakes the publisher from its wait on the server's socket (an eventfd).
  int serveWake = -1;
  // The file delay; null when the delay is held in memory or there is none.
  std::unique_ptr<SliceDelay> slices;

  // Repeated connection failures are logged once a minute at most.
  LogRepeatGate connectLog;
  // Set by the publisher when the connection is lost; the pump empties the
  // queue at its next turn.
  std::atomic<bool> flushQueue{false};

  // The RTMP connection: made by the publisher, used by the sender, dropped
  // by whichever notices a failure. A fresh session per connection attempt.
  RtmpSession* rtmp = nullptr;
  pthread_mutex_t rtmpLock;
  std::atomic<bool> rtmpConnected{false};
  // Timestamp of the connection's first packet, sent at 0; -1 before it.
  std::atomic<int64_t> baseTimestamp{-1};
  // Set when packets were dropped (backlog, new connection): video is held
  // back until the next key frame so no receiver starts mid-picture.
  std::atomic<bool> waitKeyFrame{true};

  // Memory delay: push time minus timestamp of the newest media packet, so
  // a packet that came in late (a burst after the input reopened) is timed
  // by the stream's clock; kNoOffset after an end of stream.
  static constexpr int64_t kNoOffset = INT64_MIN;
  std::atomic<int64_t> newestOffset{kNoOffset};
  // Memory delay: the connection ended for an end of stream that left the
  // queue; the next input's packets stay queued until it is made again.
  std::atomic<bool> holdForReconnect{false};
  // Memory delay: when the pump's wait for the front packet ends
  // (monotonic ms), kNoDeadline while it does not wait for one; dueWake
  // ends the wait early.
  static constexpr int64_t kNoDeadline = INT64_MAX;
  std::atomic<int64_t> dueDeadline{kNoDeadline};
  WakeEvent dueWake;
};
