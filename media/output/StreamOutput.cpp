#include "media/output/StreamOutput.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/FileUtil.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ThreadEntry.h"
#include "media/output/PacketUtil.h"
#include "media/record/RecordFile.h"
#include "media/output/RtmpSession.h"

namespace {

constexpr int64_t kIdleWaitMs = wake::kIdleRecheckMs;

// Extra room a queue keeps beyond the output's own delay before dropping.
constexpr int64_t kQueueMarginMs = 10000;
// The bound of an output without delay.
constexpr int64_t kQueueMinimumMs = 10000;
// Time-outs of one publishing connection.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kIoTimeoutMs = 5000;
// The publisher looks for a stop this often while it waits for the server.
constexpr int64_t kServeStepMs = 200;

}  // namespace

StreamOutput::StreamOutput(int id_, const std::string& url_, int mode_, const ForwardTaskInfo* forward,
                           const RecordTaskInfo* record)
    : url(url_), mode(mode_), queue(new PacketQueue), id(id_) {
  pthread_mutex_init(&messageLock, nullptr);
  pthread_mutex_init(&queueLock, nullptr);
  pthread_mutex_init(&headerLock, nullptr);
  pthread_mutex_init(&statusLock, nullptr);
  pthread_mutex_init(&rtmpLock, nullptr);
  pthread_mutex_init(&writerLock, nullptr);
  pthread_mutex_init(&sliceListLock, nullptr);
  if (forward) {
    forwardTask.buffer_time = forward->buffer_time;
    forwardTask.buffer_type = forward->buffer_type;
    forwardTask.slice_seconds = forward->slice_seconds;
  }
  if (record) {
    recordTask.name = record->name;
    recordTask.fileType = record->fileType;
    recordTask.saveFolder = record->saveFolder;
    recordTask.fileMod = record->fileMod;
    recordTask.direMod = record->direMod;
  }
}

StreamOutput::~StreamOutput() {
  running = false;
  wake.Notify();
  if (queue) queue->Wake();
  JoinThreads();
  // The slices are of no use once the task has stopped; its next start
  // begins afresh anyway.
  if (!sliceFolder.empty()) FileUtil::DeletePath(sliceFolder);
  CloseRelayListener();
  ClearQueue();
  delete queue;
  queue = nullptr;
  delete rtmp;
  rtmp = nullptr;
  pthread_mutex_lock(&sliceListLock);
  sliceList.clear();
  pthread_mutex_unlock(&sliceListLock);
  delete recorder;
  recorder = nullptr;
  videoCodecContext = nullptr;
  audioCodecContext = nullptr;
  delete videoHeader;
  delete audioHeader;
  pthread_mutex_destroy(&sliceListLock);
  pthread_mutex_destroy(&writerLock);
  pthread_mutex_destroy(&rtmpLock);
  pthread_mutex_destroy(&statusLock);
  pthread_mutex_destroy(&headerLock);
  pthread_mutex_destroy(&queueLock);
  pthread_mutex_destroy(&messageLock);
}

// ---------------------------------------------------------------- threads

void* StreamOutput::SegmentPlayEntry(void* self) { return ThreadEntry<StreamOutput, &StreamOutput::SegmentPlayThread>(self); }
void* StreamOutput::PublishEntry(void* self) { return ThreadEntry<StreamOutput, &StreamOutput::PublishThread>(self); }
void* StreamOutput::SegmentEntry(void* self) { return ThreadEntry<StreamOutput, &StreamOutput::SegmentThread>(self); }
void* StreamOutput::PumpEntry(void* self) { return ThreadEntry<StreamOutput, &StreamOutput::PumpThread>(self); }
void* StreamOutput::RelayEntry(void* self) { return ThreadEntry<StreamOutput, &StreamOutput::RelayThread>(self); }
void* StreamOutput::RecordEntry(void* self) { return ThreadEntry<StreamOutput, &StreamOutput::RecordThread>(self); }

bool StreamOutput::StartThread(int index, void* (*entry)(void*)) {
  if (threadStarted[index]) return true;
  if (pthread_create(&threads[index], nullptr, entry, this) != 0) {
    LogError("output %d: cannot start a thread", id);
    return false;
  }
  threadStarted[index] = true;
  return true;
}

void StreamOutput::JoinThreads() {
  // Senders first, so the publisher closes the connection only after the
  // last send. A thread never joins itself (a relay that ends its own task
  // leads here from its own thread).
  static const int order[] = {kSlicePlayerThread, kPumpThread, kSliceWriterThread, kRelayThread, kRecorderThread, kPublisherThread};
  pthread_t self = pthread_self();
  if (!connected.load()) {
    // A connect in progress ends at once instead of at its time-out; a
    // live connection is closed properly by the publisher (a blocked send
    // ends at the send time-out).
    pthread_mutex_lock(&rtmpLock);
    if (rtmp) rtmp->Abort();
    pthread_mutex_unlock(&rtmpLock);
  }
  for (int index : order) {
    if (!threadStarted[index]) continue;
    if (pthread_equal(threads[index], self)) {
      pthread_detach(threads[index]);
    } else {
      pthread_join(threads[index], nullptr);
    }
    threadStarted[index] = false;
  }
}

void StreamOutput::SleepWhileRunning(int ms) {
  const int64_t end = wake::MonotonicMs() + ms;
  for (;;) {
    uint64_t seen = wake.Count();
    int64_t left = end - wake::MonotonicMs();
    if (!running.load() || left <= 0) return;
    wake.WaitFor(left, seen);
  }
}

std::string StreamOutput::ForwardDelayProblem(const ForwardTaskInfo& row) {
  if (row.buffer_enabled == 0) return "";
  // The dialog's ranges: a delay of 1 to 1000000000 s, at most 30 s held
  // in memory, file slices of at least 10 s and shorter than the delay.
  if (row.buffer_time <= 0 || row.buffer_time > 1000000000) return "延时时间不正确";
  if (row.buffer_type == 0) return row.buffer_time > 30 ? "超过30秒不能使用内存缓存" : "";
  if (row.slice_seconds < 10) return "文件切片时间不能少于10秒";
  if (row.slice_seconds >= row.buffer_time) return "文件切片时间必须小于延时时间";
  return "";
}

void StreamOutput::RefuseStart(const std::string& reason) {
  SetMessage(reason);
  refused = true;
}

bool StreamOutput::Start() {
  if (refused.load()) return false;
  running = true;
  switch (mode) {
    case kPublish: {
      RtmpSession::GlobalInit();
      bool ok = StartThread(kPublisherThread, PublishEntry);
      if (DelaysInSliceFiles()) {
        // The slice writer makes its folder and empties it first.
        ok = StartThread(kSliceWriterThread, SegmentEntry) && ok;
        ok = StartThread(kSlicePlayerThread, SegmentPlayEntry) && ok;
      } else {
        ok = StartThread(kPumpThread, PumpEntry) && ok;
      }
      return ok;
    }
    case kRelay:
      return StartThread(kRelayThread, RelayEntry);
    case kRecord:
      return StartThread(kRecorderThread, RecordEntry);
    default:
      return true;
  }
}

// ---------------------------------------------------------------- headers

bool StreamOutput::HasVideoHeader() {
  pthread_mutex_lock(&headerLock);
  bool has = videoHeader != nullptr;
  pthread_mutex_unlock(&headerLock);
  return has;
}

bool StreamOutput::HasAudioHeader() {
  pthread_mutex_lock(&headerLock);
  bool has = audioHeader != nullptr;
  pthread_mutex_unlock(&headerLock);
  return has;
}

void StreamOutput::SetVideoHeader(const IoBuffer* header) { pkt::ReplaceLocked(headerLock, videoHeader, header); }

void StreamOutput::SetAudioHeader(const IoBuffer* header) { pkt::ReplaceLocked(headerLock, audioHeader, header); }

IoBuffer* StreamOutput::CopyVideoHeader() { return pkt::CopyLocked(headerLock, videoHeader); }

IoBuffer* StreamOutput::CopyAudioHeader() { return pkt::CopyLocked(headerLock, audioHeader); }

void StreamOutput::OfferSequenceHeader(const IoBuffer& tag) {
  const IoBuffer::ExtraData& bytes = tag.GetExtraDataShared();
  if (!bytes || bytes->empty() || (tag.GetType() != 8 && tag.GetType() != 9)) return;
  const bool video = tag.GetType() == 9;
  IoBuffer::ExtraData& offered = video ? offeredVideoHeader : offeredAudioHeader;
  const bool stored = video ? HasVideoHeader() : HasAudioHeader();
  if (stored && offered == bytes) return;
  IoBuffer header(static_cast<int>(bytes->size()));
  header.Write(bytes->data(), static_cast<int>(bytes->size()));
  header.SetType(tag.GetType());
  header.SetCodecId(tag.GetCodecId());
  if (!stored) {
    // The first header of a run.
    video ? SetVideoHeader(&header) : SetAudioHeader(&header);
    offered = bytes;
    return;
  }
  bool same;
  if (offered) {
    same = *offered == *bytes;
  } else {
    std::unique_ptr<IoBuffer> current(video ? CopyVideoHeader() : CopyAudioHeader());
    same = current && current->GetSize() == header.GetSize() &&
           memcmp(current->GetData(), header.GetData(), header.GetSize()) == 0;
  }
  offered = bytes;
  // An MP3 header is the run's first frame: it stays what the run began with.
  if (same || !pkt::IsSequenceHeader(&header)) return;
  header.SetTimestamp(tag.GetTimestamp());
  PushPacket(&header);
}

void StreamOutput::KeepLeavingHeader(const IoBuffer* p) {
  if (!pkt::IsSequenceHeader(p)) return;
  // Due again: a sender that sends this very packet marks it sent, one that
  // dropped it sends the stored copy before its next packet.
  if (p->GetType() == 9) {
    SetVideoHeader(p);
    videoHeaderSent = false;
  } else {
    SetAudioHeader(p);
    audioHeaderSent = false;
  }
}

// ---------------------------------------------------------------- intake

void StreamOutput::PushPacket(const IoBuffer* packet) {
  if (!packet) return;
  if (!connected.load() && !holdForReconnect.load()) {
    // Nothing is queued while there is no connection: a new header applies
    // from the next connection on.
    if (pkt::IsSequenceHeader(packet)) KeepLeavingHeader(packet);
    // A recorder without its file tries to open it now: the stream moves,
    // and the headers it waits for may have come with this packet.
    if (mode == kRecord && running.load()) queue->Wake();
    return;
  }
  bitsThisSecond.fetch_add(8 * packet->GetSize());
  if (packet->GetType() == 3) {
    SetVideoHeader(nullptr);
    SetAudioHeader(nullptr);
  }
  if (!running.load()) return;
  IoBuffer* copy = CloneIoBuffer(packet);
  // The slice writer notes when each slice's stream came in; the queued
  // copy's dts, which no FLV tag uses, carries its push time.
  int64_t arrival = 0;
  if (StampsArrival()) {
    const int64_t now = wake::MonotonicMs();
    arrival = now;
    copy->SetDts(now);
    const int type = packet->GetType();
    if (type == 3) {
      newestOffset = kNoOffset;
    } else if (type == 8 || type == 9) {
      newestOffset = now - packet->GetTimestamp();
    }
  }
  lastTimestamp = packet->GetTimestamp();
  queue->Push(copy);
  // The bound holds here too: a sender stuck in a send or a write takes
  // nothing, and would otherwise let the queue grow without limit. A
  // delayed output holds its delay on purpose, and a jump in the source's
  // clock makes its queue look longer than it is: there the bound applies
  // once the oldest packet has waited longer than the bound.
  const int64_t limit = QueueLimitMs();
  int frontType = 0;
  int64_t frontTs = 0, frontArrival = 0;
  if (!StampsArrival() ||
      (PeekFront(&frontType, &frontTs, &frontArrival) && arrival - frontArrival > limit))
    DropBacklog(limit);
}

bool StreamOutput::PeekFront(int* type, int64_t* timestamp, int64_t* arrival) {
  pthread_mutex_lock(&queueLock);
  IoBuffer* front = queue->Front();
  if (front) {
    *type = front->GetType();
    *timestamp = front->GetTimestamp();
    *arrival = front->GetDts();
  }
  pthread_mutex_unlock(&queueLock);
  return front != nullptr;
}

IoBuffer* StreamOutput::TakeFront() {
  pthread_mutex_lock(&queueLock);
  IoBuffer* p = queue->Pop();
  pthread_mutex_unlock(&queueLock);
  KeepLeavingHeader(p);
  return p;
}

void StreamOutput::ClearQueue() {
  if (!queue) return;
  pthread_mutex_lock(&queueLock);
  while (IoBuffer* p = queue->Pop()) {
    KeepLeavingHeader(p);
    delete p;
  }
  pthread_mutex_unlock(&queueLock);
}

int64_t StreamOutput::QueueLimitMs() const {
  int64_t own = 0;
  if (forwardTask.buffer_time > 0) {
    own = static_cast<int64_t>(forwardTask.buffer_time) * 1000;
    if (forwardTask.buffer_type != 0) own = std::max<int64_t>(own, forwardTask.slice_seconds * 1000LL);
  }
  return std::max(kQueueMinimumMs, own + kQueueMarginMs);
}

int StreamOutput::DropBacklog(int64_t limitMs) {
  int64_t bytes = 0;
  int64_t firstDropped = 0, lastDropped = 0;
  bool droppedAny = false;
  pthread_mutex_lock(&queueLock);
  // Once over the bound, dropping goes on to the next video key frame (at
  // most down to half the bound), so that a sender that stays slow gets
  // whole groups of pictures with gaps between them, not a drop at every
  // packet.
  const int dropped = pkt::DropOverLimit(
      *queue, [this] { return lastTimestamp.load(); }, limitMs, pkt::DropUntil::kKeyFrameOrHalfLimit,
      [&](IoBuffer* gone) {
        KeepLeavingHeader(gone);
        if (!droppedAny) firstDropped = gone->GetTimestamp();
        droppedAny = true;
        lastDropped = gone->GetTimestamp();
        bytes += gone->GetSize();
        delete gone;
      });
  // A sender that stays slow drops again and again: one line a minute with
  // the sums since the last one, written once the lock is released.
  bool report = false;
  uint64_t held = 0;
  int64_t packets = 0, totalBytes = 0, totalMs = 0;
  if (dropped > 0) {
    resumeAtKey = true;
    droppedPackets += dropped;
    droppedBytes += bytes;
    droppedMs += std::max<int64_t>(0, lastDropped - firstDropped);
    report = dropLog.Pass("backlog", &held);
    if (report) {
      packets = droppedPackets;
      totalBytes = droppedBytes;
      totalMs = droppedMs;
      droppedPackets = droppedBytes = droppedMs = 0;
    }
  }
  pthread_mutex_unlock(&queueLock);
  if (report) {
    LogWarn("output %d: %s, dropped %lld queued packets (%lld bytes, %lld ms of stream) in %llu "
            "drops since the last report, each to the next key frame",
            id, mode == kRecord ? "record file writing fell behind" : "sender fell behind",
            static_cast<long long>(packets), static_cast<long long>(totalBytes), static_cast<long long>(totalMs),
            static_cast<unsigned long long>(held + 1));
  }
  return dropped;
}

// ---------------------------------------------------------------- meter and status

void StreamOutput::UpdateBitrate() {
  bitWindow[0] = bitWindow[1];
  bitWindow[1] = bitWindow[2];
  bitWindow[2] = bitsThisSecond.exchange(0);
  int64_t sum = static_cast<int64_t>(bitWindow[0]) + bitWindow[1] + bitWindow[2];
  avgKbps = static_cast<int>(sum / 3072);
}

std::string StreamOutput::GetMessage() {
  pthread_mutex_lock(&messageLock);
  std::string m = message;
  pthread_mutex_unlock(&messageLock);
  return m;
}

void StreamOutput::SetMessage(const std::string& text) {
  pthread_mutex_lock(&messageLock);
  message = text;
  pthread_mutex_unlock(&messageLock);
}

int64_t StreamOutput::RecordFileSize(const std::string& path) {
  const int64_t size = path.empty() ? -1 : FileUtil::GetFileSize(path);
  return size < 0 ? -1 : size;
}

TaskStatus* StreamOutput::CheckStatus(std::string* recordPath) {
  if (recordPath) recordPath->clear();
  pthread_mutex_lock(&statusLock);
  // The mode texts become the output's message: it is never cleared, so the
  // last error stays visible after the condition has passed.
  switch (mode) {
    case kPublish:
      if (refused.load()) {
        // The reason stays the message.
        status.rate = 0;
        status.state = kTaskFailed;
      } else if (!running.load()) {
        SetMessage("pull stream error");
        status.state = kTaskFailed;
      } else if (connected.load()) {
        status.rate = avgKbps.load();
        if (status.rate == 0) {
          SetMessage("pull stream error");
          status.state = kTaskFailed;
        } else {
          status.state = state.load();
        }
      } else {
        status.rate = 0;
        SetMessage("push stream error");
        status.state = kTaskFailed;
      }
      break;
    case kRelay:
      status.rate = avgKbps.load();
      if (status.rate == 0) {
        SetMessage("send IXO stream error because haven't stream");
        status.state = kTaskFailed;
      } else {
        status.state = kTaskRunning;
      }
      break;
    case kRecord: {
      if (running.load()) {
        status.rate = connected.load() ? avgKbps.load() : 0;
      } else {
        SetMessage("pull stream error");
      }
      status.state = status.rate != 0 ? state.load() : kTaskIdle;
      pthread_mutex_lock(&messageLock);
      std::string path = url;
      pthread_mutex_unlock(&messageLock);
      if (recordPath && !path.empty()) {
        *recordPath = path;
      } else {
        status.fileSize = RecordFileSize(path);
      }
      break;
    }
    default:
      status.rate = 0;
      status.state = kTaskIdle;
      break;
  }
  status.message = GetMessage();

  status.delay = 0;
  pthread_mutex_lock(&queueLock);
  if (IoBuffer* front = queue->Front()) {
    status.delay = static_cast<int>(lastTimestamp.load() - front->GetTimestamp());
  }
  pthread_mutex_unlock(&queueLock);

  pthread_mutex_lock(&sliceListLock);
  std::list<std::string> slices;
  for (const Slice& slice : sliceList) slices.push_back(slice.path);
  pthread_mutex_unlock(&sliceListLock);
  status.sliceList = std::move(slices);
  pthread_mutex_unlock(&statusLock);
  return &status;
}

// ---------------------------------------------------------------- publishing

bool StreamOutput::DelaysInSliceFiles() const {
  return forwardTask.buffer_time > 0 && forwardTask.buffer_type != 0;
}

int64_t StreamOutput::DelayMs() const {
  return forwardTask.buffer_time > 0 ? static_cast<int64_t>(forwardTask.buffer_time) * 1000 : 0;
}

bool StreamOutput::ConnectPublisher() {
  RtmpSession* session = new RtmpSession;
  pthread_mutex_lock(&rtmpLock);
  std::swap(rtmp, session);
  pthread_mutex_unlock(&rtmpLock);
  delete session;  // the previous connection's session, closed by now

  pthread_mutex_lock(&rtmpLock);
  RtmpSession* current = rtmp;
  pthread_mutex_unlock(&rtmpLock);
  // Only the publisher replaces or frees the session, so it may use it
  // without the lock while not connected (no sender touches it then).
  // A failure that repeats unchanged every attempt is logged once a minute,
  // with its count; the URL is cut like any text not our own.
  if (!current->SetupURL(url)) {
    LogRepeated(connectLog, LOG_WARN,
                "output " + std::to_string(id) + ": cannot set up RTMP URL " + LogSafeText(url));
    return false;
  }
  current->EnableWrite();
  if (!running.load()) return false;
  if (!current->Connect(kConnectTimeoutMs, kIoTimeoutMs) || !running.load() || !current->ConnectStream()) {
    LogRepeated(connectLog, LOG_WARN,
                "output " + std::to_string(id) + ": cannot publish to " + LogSafeText(url) + ", retrying every " +
                    std::to_string(kReconnectMs) + " ms");
    current->Close();
    return false;
  }
  LogInfo("output %d: publishing to %s", id, LogSafeText(url).c_str());
  // Connected: the next failure is news again.
  connectLog.Reset();
  RtmpSession::ResetLogRepeats();
  return true;
}

void StreamOutput::PublishThread() {
  while (running.load()) {
    if (!connected.load()) {
      baseTimestamp = -1;
      if (ConnectPublisher()) {
        waitKeyFrame = true;
        connected = true;
        holdForReconnect = false;
        continue;  // straight on to reading what the server sends
      }
      SleepWhileRunning(kReconnectMs);
    } else {
      ServeConnection(kReconnectMs);
    }
  }
  pthread_mutex_lock(&rtmpLock);
  if (rtmp) rtmp->Close();
  pthread_mutex_unlock(&rtmpLock);
  connected = false;
}

void StreamOutput::ServeConnection(int ms) {
  const int64_t end = wake::MonotonicMs() + ms;
  while (running.load()) {
    const int64_t left = end - wake::MonotonicMs();
    if (left <= 0) return;
    if (!connected.load()) {
      // The sender let the connection go: the next attempt comes at the
      // next check, as before (or at once when woken for it).
      SleepWhileRunning(static_cast<int>(left));
      return;
    }
    pthread_mutex_lock(&rtmpLock);
    const int fd = rtmp ? rtmp->IncomingSocket() : -1;
    const bool wantsToWrite = rtmp && rtmp->WantsToWrite();
    pthread_mutex_unlock(&rtmpLock);
    if (fd < 0) {
      // A connection the library reads itself (HTTP tunnel, encryption):
      // only a closed socket is noticed, without reading.
      pthread_mutex_lock(&rtmpLock);
      bool gone = rtmp && rtmp->PeerClosed();
      pthread_mutex_unlock(&rtmpLock);
      if (gone) {
        LogWarn("output %d: the server closed the connection to %s", id, LogSafeText(url).c_str());
        MarkConnectionLost();
        SleepWhileRunning(kReconnectMs);
        return;
      }
      SleepWhileRunning(static_cast<int>(left));
      return;
    }
    // Waits in short steps so a stop is seen soon; what the server sends
    // wakes it at once. The sender is never held up: the socket is read and
    // the answers are written without waiting, under the session's lock
    // that keeps one writer at a time.
    pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP | (wantsToWrite ? POLLOUT : 0)), 0};
    int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kServeStepMs)));
    if (r <= 0) continue;
    std::string why;
    RtmpSession::Incoming result = RtmpSession::Incoming::kOpen;
    pthread_mutex_lock(&rtmpLock);
    // The sender may have dropped the connection meanwhile.
    if (connected.load() && rtmp && rtmp->IncomingSocket() == fd) result = rtmp->ServiceIncoming(&why);
    pthread_mutex_unlock(&rtmpLock);
    if (result != RtmpSession::Incoming::kOpen) {
      LogWarn("output %d: %s: %s, reconnecting", id, LogSafeText(url).c_str(), why.c_str());
      MarkConnectionLost();
      SleepWhileRunning(kReconnectMs);
      return;
    }
  }
}

void StreamOutput::EndConnection(bool lost) {
  pthread_mutex_lock(&rtmpLock);
  if (rtmp) {
    if (lost) {
      rtmp->CloseLost();
    } else {
      rtmp->Close();
    }
  }
  pthread_mutex_unlock(&rtmpLock);
  connected = false;
  baseTimestamp = -1;
  videoHeaderSent = false;
  audioHeaderSent = false;
}

void StreamOutput::MarkConnectionLost() {
  holdForReconnect = false;
  EndConnection(true);
  // Only the pump empties the queue; the slice writer has no pump beside it.
  if (!DelaysInSliceFiles()) flushQueue = true;
  queue->Wake();  // the pump flushes now, not at the next packet
}

void StreamOutput::DropConnection() {
  holdForReconnect = false;
  EndConnection(false);
  ClearQueue();
}

bool StreamOutput::PublishPacket(const IoBuffer* packet) {
  if (!connected.load()) return false;
  if (baseTimestamp.load() == -1) baseTimestamp = packet->GetTimestamp();
  bool ok = false;
  int type = packet->GetType();
  if (type == 8 || type == 9) {
    // A packet from before the connection's first one (the other medium
    // ran a little ahead) goes at 0, never at a wrapped time.
    uint32_t ts = static_cast<uint32_t>(std::max<int64_t>(0, packet->GetTimestamp() - baseTimestamp.load()));
    pthread_mutex_lock(&rtmpLock);
    if (rtmp) {
      ok = rtmp->SendMessage(type, type == 8 ? 3 : 4, ts, packet->GetData(),
                             static_cast<uint32_t>(packet->GetSize()));
    }
    pthread_mutex_unlock(&rtmpLock);
  }
  if (!ok) {
    if (type == 8 || type == 9) LogWarn("output %d: RTMP send failed, reconnecting", id);
    DropConnection();
    return false;
  }
  state = kTaskRunning;
  return true;
}

int64_t StreamOutput::MemoryDelayDue(int type, int64_t timestamp, int64_t arrival, int64_t delay) const {
  // The front packet came in at its push time (dts). When the newest packet
  // of the same run shows that the front came late (a burst after the input
  // reopened), the stream's clock times it instead, so the burst does not
  // reach the viewers as one. A pause in the input is kept as a pause: no
  // packet is ever due later than its own arrival plus the delay.
  const int64_t offset = newestOffset.load();
  if (type != 3 && offset != kNoOffset && lastTimestamp.load() >= timestamp)
    arrival = std::min(arrival, timestamp + offset);
  return arrival + delay;
}

void StreamOutput::PumpThread() {
  const uint64_t delay = static_cast<uint64_t>(DelayMs());
  const int64_t limit = QueueLimitMs();
  while (running.load()) {
    if (flushQueue.exchange(false)) ClearQueue();
    const uint64_t pushesSeen = queue->PushCount();
    int frontType = 0;
    int64_t frontTs = 0, frontArrival = 0;
    if (!PeekFront(&frontType, &frontTs, &frontArrival)) {
      queue->WaitFor(kIdleWaitMs, running);
      continue;
    }
    if (delay > 0) {
      // A memory delay holds each packet for the delay after it came in, so
      // the viewers get the delay through pauses and ends of the input too:
      // what came before an outage plays out at its pace, the outage
      // follows as a pause, and the next input after it.
      const int64_t wait =
          MemoryDelayDue(frontType, frontTs, frontArrival, static_cast<int64_t>(delay)) - wake::MonotonicMs();
      if (wait > 0) {
        if (baseTimestamp.load() == -1) state = kTaskWaiting;
        queue->WaitForPush(std::min<int64_t>(wait, kIdleWaitMs), pushesSeen, running);
        continue;
      }
      if (frontType == 3) {
        // The input ended here: the next one goes out on a fresh connection
        // (timestamps from 0, its own sequence headers), and what it has
        // queued behind this point stays for it.
        delete TakeFront();
        holdForReconnect = true;
        EndConnection(false);
        wake.Notify();  // the publisher connects again now
        continue;
      }
    }
    // Unsigned on purpose: after the source restarts its timestamps the span
    // is negative, and older packets must leave at once.
    uint64_t ahead = static_cast<uint64_t>(lastTimestamp.load() - frontTs);
    if (delay > 0 || ahead > delay) {
      if (DropBacklog(limit) > 0) continue;
      IoBuffer* packet = TakeFront();
      if (!packet) continue;
      if (resumeAtKey.exchange(false)) waitKeyFrame = true;
      if (pkt::IsSequenceHeader(packet)) {
        // The stream's configuration changes here (TakeFront stored it).
        if (PublishPacket(packet)) (packet->GetType() == 9 ? videoHeaderSent : audioHeaderSent) = true;
        delete packet;
        continue;
      }
      if (waitKeyFrame.load() && packet->GetType() == 9) {
        if (!pkt::IsVideoKeyFrame(packet)) {
          delete packet;
          continue;
        }
        waitKeyFrame = false;
      }
      if (packet->GetType() == 8 || packet->GetType() == 9) {
        // A stored header goes out at the time of the packet it precedes:
        // the time it was stored at (0, or when the stream changed) may lie
        // before this connection's first packet, and would go back or wrap.
        if (!videoHeaderSent.load()) {
          if (IoBuffer* h = CopyVideoHeader()) {
            h->SetTimestamp(packet->GetTimestamp());
            if (PublishPacket(h)) videoHeaderSent = true;
            delete h;
          }
        }
        if (!audioHeaderSent.load()) {
          if (IoBuffer* h = CopyAudioHeader()) {
            h->SetTimestamp(packet->GetTimestamp());
            if (PublishPacket(h)) audioHeaderSent = true;
            delete h;
          }
        }
      }
      PublishPacket(packet);
      delete packet;
      continue;
    }
    if (baseTimestamp.load() == -1) state = kTaskWaiting;
    // The front packet leaves once a later one has come.
    queue->WaitForPush(kIdleWaitMs, pushesSeen, running);
  }
}
