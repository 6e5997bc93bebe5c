#include "media/output/StreamOutput.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/FileUtil.h"
#include "core/Log.h"
#include "media/output/OutputLog.h"
#include "media/output/PacketUtil.h"
#include "media/output/RecordMode.h"
#include "media/output/RelayMode.h"
#include "media/output/SliceDelay.h"

namespace {

// Extra room a queue keeps beyond the output's own delay before dropping.
constexpr int64_t kQueueMarginMs = 10000;
// The bound of an output without delay.
constexpr int64_t kQueueMinimumMs = 10000;

}  // namespace

StreamOutput::StreamOutput(int id_, const std::string& url, int mode_, const ForwardTaskInfo* forward,
                           const RecordTaskInfo* record)
    : queue(new PacketQueue), id(id_) {
  pthread_mutex_init(&messageLock, nullptr);
  pthread_mutex_init(&queueLock, nullptr);
  pthread_mutex_init(&headerLock, nullptr);
  pthread_mutex_init(&statusLock, nullptr);
  outputMode = OutputMode::Make(*this, mode_, url, forward, record);
}

StreamOutput::~StreamOutput() {
  running = false;
  wake.Notify();
  if (queue) queue->Wake();
  // Only the mode's threads run.
  outputMode->JoinThreads();
  // Its threads joined, the mode lets go of what it holds: the slice
  // folder, the RTMP session, the relay's listening socket, the recorder.
  outputMode.reset();
  ClearQueue();
  delete queue;
  queue = nullptr;
  delete videoHeader;
  delete audioHeader;
  pthread_mutex_destroy(&statusLock);
  pthread_mutex_destroy(&headerLock);
  pthread_mutex_destroy(&queueLock);
  pthread_mutex_destroy(&messageLock);
}

// ---------------------------------------------------------------- modes

RelayMode* StreamOutput::Relay() const { return dynamic_cast<RelayMode*>(outputMode.get()); }

RecordMode* StreamOutput::Record() const { return dynamic_cast<RecordMode*>(outputMode.get()); }

void StreamOutput::SetPort(int port) {
  if (RelayMode* relay = Relay()) relay->SetPort(port);
}

int StreamOutput::GetPort() const {
  RelayMode* relay = Relay();
  return relay ? relay->GetPort() : 0;
}

bool StreamOutput::OpenRelayListener() {
  RelayMode* relay = Relay();
  return relay && relay->OpenListener();
}

void StreamOutput::SetVideoCodecContext(AVCodecContext* context) {
  if (RecordMode* record = Record()) record->SetVideoCodecContext(context);
}

void StreamOutput::SetAudioCodecContext(AVCodecContext* context) {
  if (RecordMode* record = Record()) record->SetAudioCodecContext(context);
}

AVCodecContext* StreamOutput::GetVideoCodecContext() const {
  RecordMode* record = Record();
  return record ? record->GetVideoCodecContext() : nullptr;
}

AVCodecContext* StreamOutput::GetAudioCodecContext() const {
  RecordMode* record = Record();
  return record ? record->GetAudioCodecContext() : nullptr;
}

bool StreamOutput::UsesCodecContext(const AVCodecContext* context) const {
  return context && (GetVideoCodecContext() == context || GetAudioCodecContext() == context);
}

void StreamOutput::SetVideoTimeBase(int num, int den) {
  if (RecordMode* record = Record()) record->SetVideoTimeBase(num, den);
}

void StreamOutput::SetAudioTimeBase(int num, int den) {
  if (RecordMode* record = Record()) record->SetAudioTimeBase(num, den);
}

bool StreamOutput::IsConnected() const { return outputMode->IsConnected(); }

int64_t StreamOutput::InlineSends() const { return outputMode->InlineSends(); }

void StreamOutput::RemoveIdleSliceFolders() { SliceDelay::RemoveIdleSliceFolders(); }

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
  return outputMode->Start();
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
  if (!bytes || bytes->empty() || (tag.GetType() != kFlvAudio && tag.GetType() != kFlvVideo)) return;
  const bool video = tag.GetType() == kFlvVideo;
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
  if (p->GetType() == kFlvVideo) {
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
  if (!outputMode->TakesPackets()) {
    // Nothing is queued while there is no connection: a new header applies
    // from the next connection on.
    if (pkt::IsSequenceHeader(packet)) KeepLeavingHeader(packet);
    return;
  }
  bitsThisSecond.fetch_add(8 * packet->GetSize());
  if (packet->GetType() == kEndOfStream) {
    SetVideoHeader(nullptr);
    SetAudioHeader(nullptr);
  }
  if (!running.load()) return;
  IoBuffer* copy = CloneIoBuffer(packet);
  // The slice writer notes when each slice's stream came in; the queued
  // copy's dts, which no FLV tag uses, carries its push time.
  int64_t arrival = 0;
  const bool stamps = outputMode->StampsArrival();
  if (stamps) {
    const int64_t now = wake::MonotonicMs();
    arrival = now;
    copy->SetDts(now);
    outputMode->NoteArrival(packet->GetType(), packet->GetTimestamp(), now);
  }
  lastTimestamp = packet->GetTimestamp();
  // Under queueLock: a publish sender that looks at the queue to decide who
  // sends next sees this packet, or the push sees its decision.
  pthread_mutex_lock(&queueLock);
  queue->Push(copy);
  pthread_mutex_unlock(&queueLock);
  // The bound holds here too: a sender stuck in a send or a write takes
  // nothing, and would otherwise let the queue grow without limit. A
  // delayed output holds its delay on purpose, and a jump in the source's
  // clock makes its queue look longer than it is: there the bound applies
  // once the oldest packet has waited longer than the bound.
  const int64_t limit = QueueLimitMs();
  int frontType = 0;
  int64_t frontTs = 0, frontArrival = 0;
  if (!stamps) {
    DropBacklog(limit);
    outputMode->AfterPush();
  } else if (PeekFront(&frontType, &frontTs, &frontArrival)) {
    outputMode->NoteFront(frontType, frontTs, frontArrival);
    if (arrival - frontArrival > limit) DropBacklog(limit);
  }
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

int64_t StreamOutput::OldestWaitMs() {
  int type = 0;
  int64_t timestamp = 0, arrival = 0;
  if (!outputMode->StampsArrival() || !PeekFront(&type, &timestamp, &arrival)) return -1;
  return wake::MonotonicMs() - arrival;
}

std::unique_ptr<IoBuffer> StreamOutput::Take(bool* afterGap) { return TakeFront(false, afterGap); }

std::unique_ptr<IoBuffer> StreamOutput::TakeIfLater(bool* afterGap) { return TakeFront(true, afterGap); }

std::unique_ptr<IoBuffer> StreamOutput::TakeFront(bool onlyIfLater, bool* afterGap) {
  pthread_mutex_lock(&queueLock);
  IoBuffer* front = queue->Front();
  const bool take = front && (!onlyIfLater || lastTimestamp.load() != front->GetTimestamp());
  std::unique_ptr<IoBuffer> p(take ? queue->Pop() : nullptr);
  *afterGap = p && gapBeforeNext;
  if (p) gapBeforeNext = false;
  pthread_mutex_unlock(&queueLock);
  KeepLeavingHeader(p.get());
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
  const int64_t own = outputMode->HeldMs();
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
    gapBeforeNext = true;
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
    LogOutput(LOG_WARN, id, "%s, dropped %lld queued packets (%lld bytes, %lld ms of stream) in %llu "
            "drops since the last report, each to the next key frame",
            GetMode() == kRecord ? "record file writing fell behind" : "sender fell behind",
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

TaskStatus StreamOutput::CheckStatus(std::string* recordPath) {
  if (recordPath) recordPath->clear();
  pthread_mutex_lock(&statusLock);
  // The mode texts become the output's message: it is never cleared, so the
  // last error stays visible after the condition has passed.
  outputMode->FillStatus(status, recordPath);
  status.message = GetMessage();

  status.delay = 0;
  pthread_mutex_lock(&queueLock);
  if (IoBuffer* front = queue->Front()) {
    status.delay = static_cast<int>(lastTimestamp.load() - front->GetTimestamp());
  }
  pthread_mutex_unlock(&queueLock);

  status.sliceList = outputMode->SlicePaths();
  TaskStatus copy = status;
  pthread_mutex_unlock(&statusLock);
  return copy;
}
