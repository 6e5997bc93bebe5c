#pragma once
// Mode 0 of a stream output: its FLV audio and video messages published to
// an RTMP URL. The publisher thread keeps the connection (makes it, reads
// and answers what the server sends, notices its end); the pump sends the
// queue, at once or behind a delay held in memory. A delay held in FLV
// slice files has the slice writer and player (SliceDelay) instead of the
// pump.
//
// Without delay, on a plain RTMP connection, the thread that pushes the
// packets (the channel's fan-out) sends them itself while the forward keeps
// up, without waiting: a send that would wait, or a connection lock that
// another thread holds, hands sending to the pump, which sends with waiting
// (and its time-out) and hands it back once nothing is due.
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
#include "media/output/OutputMode.h"
#include "media/output/OutputThread.h"
#include "media/output/PublishConnection.h"

class StreamOutput;
class SliceDelay;

class PublishMode : public OutputMode {
 public:
  // forward: the task row when the task publishes with a delay, else null.
  PublishMode(StreamOutput& output, const std::string& url, const ForwardTaskInfo* forward);
  ~PublishMode() override;
  PublishMode(const PublishMode&) = delete;
  PublishMode& operator=(const PublishMode&) = delete;

  int Kind() const override;
  bool Start() override;
  // Senders first, so the publisher closes the connection only after the
  // last send. The output has stopped running.
  void JoinThreads() override;

  bool IsConnected() const override { return conn.IsConnected(); }
  // Pushed packets are queued while connected, and while a memory delay
  // keeps the next input's packets for the connection it makes again.
  bool TakesPackets() const override { return conn.IsConnected() || holdForReconnect.load(); }
  void FillStatus(TaskStatus& status, std::string* recordPath) override;
  // Sends one FLV audio or video tag body on the RTMP connection, waiting
  // for room; the caller keeps the packet. False (and the connection
  // dropped) on failure.
  bool Send(const IoBuffer* packet);
  // After a packet was queued, on the pushing thread: while the fan-out
  // sends for this output, it sends what has come due, without waiting.
  void AfterPush() override;
  // Messages sent by the pushing thread (tests and diagnostics).
  int64_t InlineSends() const override { return inlineSends.load(); }
  // The delay of the task row, 0 without one.
  int64_t DelayMs() const;
  // What the output holds back on purpose: the delay, or the slice length
  // when that is longer; 0 without delay.
  int64_t HeldMs() const override;
  bool StampsArrival() const override { return DelayMs() > 0; }
  // A delay held in slice files (slice writer and player instead of the
  // pump).
  bool DelaysInSliceFiles() const;
  // A packet of that type and timestamp was queued at now (monotonic ms).
  void NoteArrival(int type, int64_t timestamp, int64_t now) override;
  // After a push: the front packet of the queue. A memory delay's pump
  // that waits for it is woken when it has come due sooner.
  void NoteFront(int type, int64_t timestamp, int64_t arrival) override;
  // The paths of the finished slice files still to play (none without a
  // file delay).
  std::list<std::string> SlicePaths() override;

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
  // What became of a packet taken from the queue: sent (or dropped, or the
  // connection failed); sent with part of it left to the connection; or not
  // sent because the send would have waited, to be sent by the pump.
  enum class Step { kDone, kRest, kCarry };
  // Sends a packet taken from the queue, with the stored sequence headers
  // that are due on the connection before it. afterGap: packets were
  // dropped before it, so video waits for a key frame.
  Step SendTaken(std::unique_ptr<IoBuffer>& packet, bool afterGap, bool mayBlock);
  PublishConnection::Sent SendPacket(const IoBuffer* packet, bool mayBlock);
  // The fan-out's sends (under senderLock, while the pump does not send).
  void SendInline();
  // One turn of the pump, under senderLock.
  enum class Turn { kAgain, kEmpty, kHeld, kNotDue };
  Turn PumpTurn(uint64_t delay, int64_t limit, int64_t* wait);
  // The pump lets the fan-out send again when nothing is due and the
  // connection takes sends without waiting; true when it did.
  bool HandBack();
  // Sending goes to the pump (from the fan-out, or for a lost connection).
  void HandToPump();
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

  // The RTMP connection: made by the publisher, used by the senders, dropped
  // by whichever notices a failure.
  PublishConnection conn;

  // Without delay: who sends the queue. The fan-out while pumpSends is
  // clear, the pump while it is set; it changes under the output's
  // queueLock, so a push either finds it clear or is seen by the pump's
  // look at the queue. Whoever sends holds senderLock, which the fan-out
  // only tries. carried: a packet taken that the fan-out could not send
  // without waiting, sent first by the pump (under senderLock).
  bool sendsInline = false;
  std::atomic<bool> pumpSends{true};
  pthread_mutex_t senderLock;
  std::unique_ptr<IoBuffer> carried;
  WakeEvent pumpWake;
  std::atomic<int64_t> inlineSends{0};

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
