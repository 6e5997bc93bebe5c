#pragma once
// One task's output on a stream channel. Mode 0 publishes FLV audio and video
// messages to an RTMP URL (directly, or behind a delay held in memory or in
// FLV slice files), mode 1 serves them to one TCP client as framed records,
// mode 2 muxes raw packets into record files. The channel configures,
// starts, feeds and ticks it; the output's own threads do the work.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/IoBuffer.h"
#include "core/LogRepeat.h"
#include "core/PacketQueue.h"
#include "core/RowRecords.h"
#include "core/WakeEvent.h"
#include "media/output/OutputMode.h"
#include "media/output/TaskStatus.h"

struct AVCodecContext;
class PublishMode;
class SliceDelay;
class RelayMode;
class RecordMode;

// The output keeps what every mode shares: the packet queue and its bound,
// the sequence headers, the bit-rate meter and the status. What a mode has
// of its own (its connection, file or client, and its threads) lives in
// that mode's object (an OutputMode), which the output makes for its mode
// only.
class StreamOutput {
 public:
  enum Mode { kPublish = 0, kRelay = 1, kRecord = 2 };

  // forward: the task row when the task publishes with a delay, else null;
  // record: the record-task row of a mode-2 output, else null.
  StreamOutput(int id, const std::string& url, int mode, const ForwardTaskInfo* forward,
               const RecordTaskInfo* record);
  ~StreamOutput();
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  // Relay mode: the port its client connects to (other modes have none).
  void SetPort(int port);
  // Relay mode: listens on the port at once, before any packet flows, so a
  // client told about the port can connect straight away; it waits in the
  // backlog until the relay thread takes it. False (with the bind error as
  // the message) when the port cannot be listened on.
  bool OpenRelayListener();
  int GetPort() const;
  bool IsRunning() const { return running.load(); }
  int GetMode() const { return outputMode->Kind(); }
  int GetId() const { return id; }

  // Mode 2 only, set by the channel just before Start and never changed
  // afterwards. The contexts stay the channel's; the other modes keep none
  // (the getters give null).
  void SetVideoCodecContext(AVCodecContext* context);
  void SetAudioCodecContext(AVCodecContext* context);
  AVCodecContext* GetVideoCodecContext() const;
  AVCodecContext* GetAudioCodecContext() const;
  bool UsesCodecContext(const AVCodecContext* context) const;
  void SetVideoTimeBase(int num, int den);
  void SetAudioTimeBase(int num, int den);

  // The AVC and AAC sequence headers this output sends first on every
  // connection. The output keeps its own copies (Set copies; null forgets).
  bool HasVideoHeader();
  bool HasAudioHeader();
  void SetVideoHeader(const IoBuffer* header);
  void SetAudioHeader(const IoBuffer* header);
  // Called by the channel, as it routes, before it pushes an FLV tag, which
  // carries the bytes of its sequence header as extradata. An output
  // without a header keeps it; when an AVC or AAC header differs from the
  // one offered before (the stream changed its codec configuration), it is
  // pushed as a packet of its own, so it goes out in line: after the tags
  // that still need the old one, before the first that needs it.
  void OfferSequenceHeader(const IoBuffer& tag);

  // Delay settings of a forward-task row that the forward dialog never
  // writes (a slice of 0 s writes files without end, a slice not shorter
  // than the delay never plays): the dialog's own text for the first fault,
  // or "" when the row is sound. Rows without a delay are always sound.
  static std::string ForwardDelayProblem(const ForwardTaskInfo& row);
  // Removes the slice folders (temp/<id>) that no running output uses: at
  // start-up, before any task runs, that is all of them. Other entries of
  // temp/ stay.
  static void RemoveIdleSliceFolders();
  // The output is not to run: Start starts nothing and fails, the status
  // reports the task failed with the reason as its message.
  void RefuseStart(const std::string& reason);

  bool Start();
  // Takes a copy of the packet (the caller keeps its own) while the output
  // is connected; drops it silently otherwise.
  void PushPacket(const IoBuffer* packet);
  // Once a second: moves the three-second bit-rate window on.
  void UpdateBitrate();
  // Refreshes the status block and returns a copy of it. With
  // recordPath, a record output leaves the size of its file to the caller
  // (a stat of a hung network folder blocks, and the caller may hold locks
  // that packets need): the path goes there ("" when no file was opened
  // yet, the size then -1), for RecordFileSize once the locks are released.
  TaskStatus CheckStatus(std::string* recordPath = nullptr);
  // The size of a record file, -1 when there is none.
  static int64_t RecordFileSize(const std::string& path);

  // Test and diagnostics access.
  TaskState GetState() const { return state.load(); }
  // Publish: the RTMP connection is made; relay: the client is there;
  // record: the record file is open.
  bool IsConnected() const;
  int GetAvgKbps() const { return avgKbps.load(); }
  int QueueSize() const { return queue->Size(); }
  // How long the oldest queued packet has waited since its push, for an
  // output that notes push times (a delayed one; its queue's bound is on
  // this wait); -1 for any other, or when the queue is empty.
  int64_t OldestWaitMs();
  // Publish without delay: the messages the pushing thread sent itself.
  int64_t InlineSends() const;
  std::string GetMessage();
  void SetMessage(const std::string& text);
  // How long the publisher waits between connection checks and attempts.
  static constexpr int kReconnectMs = 2000;

 private:
  friend class PublishMode;
  friend class SliceDelay;
  friend class RelayMode;
  friend class RecordMode;

  // What the sender needs of the front packet, read under queueLock (a push
  // may drop it the moment after). False when the queue is empty.
  bool PeekFront(int* type, int64_t* timestamp, int64_t* arrival);
  // Every packet leaves the queue through these two, the taker's to keep.
  // A sequence header that leaves it, sent or dropped, becomes the stored
  // one and is due on the connection, so what follows it never goes out
  // behind an older one, and the next connection or slice starts with it.
  // afterGap: packets were dropped (the queue's bound) since the last
  // packet taken, so the taker's video resumes at a key frame. Null (and
  // afterGap false) when nothing is taken.
  std::unique_ptr<IoBuffer> Take(bool* afterGap);
  // The front packet once a later one has come (a packet leaves once a
  // later one has arrived), else null.
  std::unique_ptr<IoBuffer> TakeIfLater(bool* afterGap);
  void ClearQueue();
  void KeepLeavingHeader(const IoBuffer* packet);
  // The queue bound: once the queue spans more than limitMs the oldest
  // packets are dropped, on to the next video key frame (at most down to
  // half the bound), and the next packet taken comes after a gap (its
  // taker's video waits for a key frame); the drops are logged, once a
  // minute at most. Applied by the sender before it takes a packet and by
  // PushPacket after each push, so the bound holds however long the sender
  // is stuck (a send or a write that blocks). Returns the number dropped.
  int DropBacklog(int64_t limitMs);
  // The bound for this output's queue: never below its delay or slice
  // length plus a margin.
  int64_t QueueLimitMs() const;

  IoBuffer* CopyVideoHeader();
  IoBuffer* CopyAudioHeader();
  // Sleeps ms, waking early when the output stops.
  void SleepWhileRunning(int ms);

  std::atomic<bool> running{false};
  std::atomic<bool> refused{false};
  // Ends the timed sleeps at a stop, and the slice player's wait for a slice.
  WakeEvent wake;
  std::atomic<TaskState> state{kTaskIdle};
  std::string message;           // guarded by messageLock
  pthread_mutex_t messageLock;

  // Bit-rate meter: bits of the last three whole seconds, oldest first.
  int bitWindow[3] = {0, 0, 0};
  std::atomic<int> avgKbps{0};
  std::atomic<int> bitsThisSecond{0};

  // Packets for the mode's sender. Queued packets are taken or freed only
  // under queueLock (Take, TakeIfLater, ClearQueue, DropBacklog, which
  // PushPacket calls too), and the front packet is only looked at under it.
  PacketQueue* queue;
  pthread_mutex_t queueLock;

  // Own copies of the channel's sequence headers, guarded by headerLock.
  IoBuffer* videoHeader = nullptr;
  IoBuffer* audioHeader = nullptr;
  pthread_mutex_t headerLock;
  // The headers last offered by the channel (under its route lock).
  IoBuffer::ExtraData offeredVideoHeader, offeredAudioHeader;
  // Whether the stored header went out on the current connection (to the
  // publish server or the relay client). A header that leaves the queue
  // makes it due again (KeepLeavingHeader).
  std::atomic<bool> videoHeaderSent{false};
  std::atomic<bool> audioHeaderSent{false};

  // Kept between checks: a mode leaves what it does not refresh (a stopped
  // output's last rate, a record file's size given to the caller).
  TaskStatus status;
  pthread_mutex_t statusLock;
  int id;

  // Take and TakeIfLater: the front packet, any or only once a later one
  // has come.
  std::unique_ptr<IoBuffer> TakeFront(bool onlyIfLater, bool* afterGap);
  // Set by DropBacklog, reported and cleared by the next take (all under
  // queueLock): the next packet taken follows a gap.
  bool gapBeforeNext = false;
  // What was dropped since the last report (under queueLock).
  int64_t droppedPackets = 0, droppedBytes = 0, droppedMs = 0;
  LogRepeatGate dropLog;
  // Timestamp of the newest packet pushed; -1 before the first. Kept whole
  // so a delay still holds after 2^31 ms of one run.
  std::atomic<int64_t> lastTimestamp{-1};

  // The output's mode, made with the output and never null. Relay and
  // record settings reach their mode through these (null for other modes).
  std::unique_ptr<OutputMode> outputMode;
  RelayMode* Relay() const;
  RecordMode* Record() const;
};
