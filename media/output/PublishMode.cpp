#include "media/output/PublishMode.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/Log.h"
#include "core/ThreadEntry.h"
#include "media/output/OutputLog.h"
#include "media/output/PacketUtil.h"
#include "media/output/RtmpSession.h"
#include "media/output/SliceDelay.h"
#include "media/output/StreamOutput.h"

namespace {

constexpr int64_t kIdleWaitMs = wake::kNoTimeLimit;

// Time-outs of one publishing connection.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kIoTimeoutMs = 5000;

}  // namespace

PublishMode::PublishMode(StreamOutput& output, const std::string& url_, const ForwardTaskInfo* forward)
    : out(output), url(url_) {
  pthread_mutex_init(&senderLock, nullptr);
  serveWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (forward) {
    forwardTask.buffer_time = forward->buffer_time;
    forwardTask.buffer_type = forward->buffer_type;
    forwardTask.slice_seconds = forward->slice_seconds;
  }
  if (DelaysInSliceFiles()) slices = std::make_unique<SliceDelay>(out, *this, forwardTask.slice_seconds);
  sendsInline = !slices && DelayMs() == 0;
}

PublishMode::~PublishMode() {
  // The slice folder goes with the file delay.
  slices.reset();
  carried.reset();
  if (serveWake >= 0) close(serveWake);
  pthread_mutex_destroy(&senderLock);
}

int PublishMode::Kind() const { return StreamOutput::kPublish; }

void PublishMode::FillStatus(TaskStatus& status, std::string* /*recordPath*/) {
  if (out.refused.load()) {
    // The reason stays the message.
    status.rate = 0;
    status.state = kTaskFailed;
  } else if (!out.running.load()) {
    out.SetMessage("pull stream error");
    status.state = kTaskFailed;
  } else if (IsConnected()) {
    status.rate = out.avgKbps.load();
    if (status.rate == 0) {
      out.SetMessage("pull stream error");
      status.state = kTaskFailed;
    } else {
      status.state = out.state.load();
    }
  } else {
    status.rate = 0;
    out.SetMessage("push stream error");
    status.state = kTaskFailed;
  }
}

void* PublishMode::PublishEntry(void* self) { return ThreadEntry<PublishMode, &PublishMode::PublishThread>(self); }
void* PublishMode::PumpEntry(void* self) { return ThreadEntry<PublishMode, &PublishMode::PumpThread>(self); }

bool PublishMode::Start() {
  RtmpSession::GlobalInit();
  bool ok = publisher.Start(out.id, "pub", PublishEntry, this);
  if (slices) {
    // The slice writer makes its folder and empties it first.
    ok = slices->Start() && ok;
  } else {
    ok = pump.Start(out.id, "pump", PumpEntry, this) && ok;
  }
  return ok;
}

void PublishMode::JoinThreads() {
  if (!conn.IsConnected()) {
    // A connect in progress ends at once instead of at its time-out; a
    // live connection is closed properly by the publisher (a blocked send
    // ends at the send time-out).
    conn.Abort();
  }
  if (slices) slices->JoinPlayer();
  dueWake.Notify();
  pumpWake.Notify();
  pump.Join();
  if (slices) slices->JoinWriter();
  WakePublisher();
  publisher.Join();
}

int64_t PublishMode::HeldMs() const {
  int64_t own = 0;
  if (forwardTask.buffer_time > 0) {
    own = static_cast<int64_t>(forwardTask.buffer_time) * 1000;
    if (forwardTask.buffer_type != 0) own = std::max<int64_t>(own, forwardTask.slice_seconds * 1000LL);
  }
  return own;
}

void PublishMode::NoteFront(int type, int64_t timestamp, int64_t arrival) {
  if (slices || DelayMs() <= 0) return;
  // Without a deadline the pump is between two looks at the front packet:
  // the wake makes sure it sees this one.
  if (MemoryDelayDue(type, timestamp, arrival, DelayMs()) < dueDeadline.load()) dueWake.Notify();
}

void PublishMode::NoteArrival(int type, int64_t timestamp, int64_t now) {
  if (type == kEndOfStream) {
    newestOffset = kNoOffset;
  } else if (type == kFlvAudio || type == kFlvVideo) {
    newestOffset = now - timestamp;
  }
}

std::list<std::string> PublishMode::SlicePaths() { return slices ? slices->Paths() : std::list<std::string>(); }

bool PublishMode::DelaysInSliceFiles() const {
  return forwardTask.buffer_time > 0 && forwardTask.buffer_type != 0;
}

int64_t PublishMode::DelayMs() const {
  return forwardTask.buffer_time > 0 ? static_cast<int64_t>(forwardTask.buffer_time) * 1000 : 0;
}

bool PublishMode::ConnectPublisher() {
  // Only the publisher replaces or frees the session, so it may use it
  // without the lock while not connected (no sender touches it then).
  RtmpSession* current = conn.Renew();
  // A failure that repeats unchanged every attempt is logged once a minute,
  // with its count; the URL is cut like any text not our own.
  if (!current->SetupURL(url)) {
    LogRepeated(connectLog, LOG_WARN,
                OutputLogPrefix(out.id) + "cannot set up RTMP URL " + LogSafeText(url));
    return false;
  }
  current->EnableWrite();
  if (!out.running.load()) return false;
  if (!current->Connect(kConnectTimeoutMs, kIoTimeoutMs) || !out.running.load() || !current->ConnectStream()) {
    LogRepeated(connectLog, LOG_WARN,
                OutputLogPrefix(out.id) + "cannot publish to " + LogSafeText(url) + ", retrying every " +
                    std::to_string(StreamOutput::kReconnectMs) + " ms");
    current->Close();
    return false;
  }
  LogOutput(LOG_INFO, out.id, "publishing to %s", LogSafeText(url).c_str());
  // Connected: the next failure is news again.
  connectLog.Reset();
  RtmpSession::ResetLogRepeats();
  return true;
}

void PublishMode::PublishThread() {
  while (out.running.load()) {
    if (!conn.IsConnected()) {
      conn.baseTimestamp = -1;
      if (ConnectPublisher()) {
        conn.Opened();
        holdForReconnect = false;
        continue;  // straight on to reading what the server sends
      }
      out.SleepWhileRunning(StreamOutput::kReconnectMs);
    } else {
      ServeConnection();
    }
  }
  conn.End(false);
}

void PublishMode::WakePublisher() {
  if (serveWake < 0) return;
  const uint64_t one = 1;
  ssize_t n = write(serveWake, &one, sizeof one);
  (void)n;  // a full counter is still a wake
}

void PublishMode::ServeConnection() {
  // A connection the library reads itself (HTTP tunnel, encryption) is
  // looked at this often: only a closed socket is noticed, without reading.
  constexpr int kClosedCheckMs = StreamOutput::kReconnectMs;
  while (out.running.load()) {
    if (!conn.IsConnected()) {
      // The sender let the connection go: the next attempt comes after the
      // reconnect pause, or at once when the next input waits for it.
      if (!holdForReconnect.load()) out.SleepWhileRunning(StreamOutput::kReconnectMs);
      return;
    }
    bool wantsToWrite = false;
    const int fd = conn.IncomingSocket(&wantsToWrite);
    if (fd < 0) {
      if (conn.PeerClosed()) {
        LogOutput(LOG_WARN, out.id, "the server closed the connection to %s", LogSafeText(url).c_str());
        MarkConnectionLost();
        out.SleepWhileRunning(StreamOutput::kReconnectMs);
        return;
      }
    }
    // Sleeps until the server sends something, the connection ends on the
    // sender's side or the output stops. The sender is never held up: the
    // socket is read and the answers are written without waiting, under
    // the session's lock that keeps one writer at a time.
    pollfd p[2] = {{serveWake, POLLIN, 0}, {fd, static_cast<short>(POLLIN | POLLRDHUP | (wantsToWrite ? POLLOUT : 0)), 0}};
    int r = poll(p, fd < 0 ? 1 : 2, fd < 0 ? kClosedCheckMs : -1);
    if (r <= 0) continue;
    if (p[0].revents) {
      uint64_t count = 0;
      ssize_t n = read(serveWake, &count, sizeof count);
      (void)n;
    }
    if (fd < 0 || !p[1].revents) continue;
    std::string why;
    const RtmpSession::Incoming result = conn.ServiceIncoming(fd, &why);
    if (result != RtmpSession::Incoming::kOpen) {
      LogOutput(LOG_WARN, out.id, "%s: %s, reconnecting", LogSafeText(url).c_str(), why.c_str());
      MarkConnectionLost();
      out.SleepWhileRunning(StreamOutput::kReconnectMs);
      return;
    }
  }
}

void PublishMode::EndConnection(bool lost) {
  conn.End(lost);
  out.videoHeaderSent = false;
  out.audioHeaderSent = false;
  WakePublisher();  // it goes on to the next connection
}

void PublishMode::MarkConnectionLost() {
  holdForReconnect = false;
  EndConnection(true);
  // Only the pump empties the queue; the slice writer has no pump beside it.
  if (!DelaysInSliceFiles()) flushQueue = true;
  // The pump flushes now, not at the next packet.
  if (sendsInline) HandToPump();
  out.queue->Wake();
  dueWake.Notify();
}

void PublishMode::HandToPump() {
  pthread_mutex_lock(&out.queueLock);
  pumpSends = true;
  pthread_mutex_unlock(&out.queueLock);
  pumpWake.Notify();
}

void PublishMode::DropConnection() {
  holdForReconnect = false;
  EndConnection(false);
  out.ClearQueue();
}

bool PublishMode::Send(const IoBuffer* packet) { return SendPacket(packet, true) == PublishConnection::Sent::kWhole; }

PublishConnection::Sent PublishMode::SendPacket(const IoBuffer* packet, bool mayBlock) {
  using Sent = PublishConnection::Sent;
  const Sent sent = conn.SendMedia(packet, mayBlock);
  switch (sent) {
    case Sent::kWhole:
    case Sent::kStarted:
      if (!mayBlock) inlineSends.fetch_add(1, std::memory_order_relaxed);
      out.state = kTaskRunning;
      break;
    case Sent::kFailed: {
      const int type = packet->GetType();
      if (type == kFlvAudio || type == kFlvVideo) LogOutput(LOG_WARN, out.id, "RTMP send failed, reconnecting");
      DropConnection();
      break;
    }
    case Sent::kNotSent:
    case Sent::kNotConnected:
      break;
  }
  return sent;
}

PublishMode::Step PublishMode::SendTaken(std::unique_ptr<IoBuffer>& packet, bool afterGap, bool mayBlock) {
  using Sent = PublishConnection::Sent;
  // A sent message, whole or begun, is the connection's: what follows it
  // is sent after it or not at all.
  auto gone = [](Sent s) { return s == Sent::kWhole || s == Sent::kStarted; };
  if (afterGap) conn.waitKeyFrame = true;
  const int type = packet->GetType();
  if (pkt::IsSequenceHeader(packet.get())) {
    // The stream's configuration changes here (Take stored it).
    const Sent s = SendPacket(packet.get(), mayBlock);
    if (s == Sent::kNotSent) return Step::kCarry;
    if (gone(s)) (type == kFlvVideo ? out.videoHeaderSent : out.audioHeaderSent) = true;
    return s == Sent::kStarted ? Step::kRest : Step::kDone;
  }
  if (conn.waitKeyFrame.load() && type == kFlvVideo) {
    if (!pkt::IsVideoKeyFrame(packet.get())) return Step::kDone;
    conn.waitKeyFrame = false;
  }
  if (type == kFlvAudio || type == kFlvVideo) {
    // A stored header goes out at the time of the packet it precedes: the
    // time it was stored at (0, or when the stream changed) may lie before
    // this connection's first packet, and would go back or wrap.
    for (int headerType : {kFlvVideo, kFlvAudio}) {
      std::atomic<bool>& sentFlag = headerType == kFlvVideo ? out.videoHeaderSent : out.audioHeaderSent;
      if (sentFlag.load()) continue;
      std::unique_ptr<IoBuffer> h(headerType == kFlvVideo ? out.CopyVideoHeader() : out.CopyAudioHeader());
      if (!h) continue;
      h->SetTimestamp(packet->GetTimestamp());
      const Sent s = SendPacket(h.get(), mayBlock);
      if (s == Sent::kNotSent) return Step::kCarry;
      if (gone(s)) sentFlag = true;
    }
  }
  const Sent s = SendPacket(packet.get(), mayBlock);
  if (s == Sent::kNotSent) return Step::kCarry;
  return s == Sent::kStarted ? Step::kRest : Step::kDone;
}

void PublishMode::AfterPush() {
  if (!sendsInline || pumpSends.load()) return;
  // Never waits: a sender that holds the lock is the pump, which looks at
  // the queue again once it lets go.
  if (pthread_mutex_trylock(&senderLock) != 0) return;
  if (!pumpSends.load()) SendInline();
  pthread_mutex_unlock(&senderLock);
}

void PublishMode::SendInline() {
  bool toPump = false;
  for (;;) {
    if (flushQueue.load() || !conn.SendsWithoutWaiting()) {
      toPump = true;
      break;
    }
    bool afterGap = false;
    std::unique_ptr<IoBuffer> packet = out.TakeIfLater(&afterGap);
    if (!packet) {
      if (conn.baseTimestamp.load() == -1) out.state = kTaskWaiting;
      break;
    }
    const Step step = SendTaken(packet, afterGap, false);
    if (step == Step::kCarry) carried = std::move(packet);
    if (step != Step::kDone) {
      toPump = true;
      break;
    }
  }
  if (toPump) HandToPump();
}

bool PublishMode::HandBack() {
  if (!sendsInline || !conn.SendsWithoutWaiting()) return false;
  pthread_mutex_lock(&out.queueLock);
  IoBuffer* front = out.queue->Front();
  const bool due = front && out.lastTimestamp.load() != front->GetTimestamp();
  if (!due && !flushQueue.load()) pumpSends = false;
  pthread_mutex_unlock(&out.queueLock);
  return !pumpSends.load();
}

int64_t PublishMode::MemoryDelayDue(int type, int64_t timestamp, int64_t arrival, int64_t delay) const {
  // The front packet came in at its push time (dts). When the newest packet
  // of the same run shows that the front came late (a burst after the input
  // reopened), the stream's clock times it instead, so the burst does not
  // reach the viewers as one. A pause in the input is kept as a pause: no
  // packet is ever due later than its own arrival plus the delay.
  const int64_t offset = newestOffset.load();
  if (type != kEndOfStream && offset != kNoOffset && out.lastTimestamp.load() >= timestamp)
    arrival = std::min(arrival, timestamp + offset);
  return arrival + delay;
}

void PublishMode::PumpThread() {
  const uint64_t delay = static_cast<uint64_t>(DelayMs());
  const int64_t limit = out.QueueLimitMs();
  while (out.running.load()) {
    if (!pumpSends.load()) {
      // The fan-out sends while the forward keeps up; it hands sending over
      // when a send would wait, and so does a lost connection.
      const uint64_t seen = pumpWake.Count();
      if (!pumpSends.load() && out.running.load()) pumpWake.WaitFor(kIdleWaitMs, seen);
      continue;
    }
    const uint64_t pushesSeen = out.queue->PushCount();
    const uint64_t dueSeen = dueWake.Count();
    // A stop between the loop's test and the count above still ends the
    // timed wait for the front packet's due time.
    if (!out.running.load()) break;
    int64_t wait = 0;
    pthread_mutex_lock(&senderLock);
    const Turn turn = PumpTurn(delay, limit, &wait);
    pthread_mutex_unlock(&senderLock);
    switch (turn) {
      case Turn::kAgain:
        break;
      case Turn::kEmpty:
        if (!HandBack()) out.queue->WaitFor(kIdleWaitMs, out.running);
        break;
      case Turn::kHeld:
        // The front packet leaves once a later one has come.
        if (!HandBack()) out.queue->WaitForPush(kIdleWaitMs, pushesSeen, out.running);
        break;
      case Turn::kNotDue:
        // Pushes behind the front packet do not wake the pump, only one
        // that brings the front packet's due time before this deadline.
        dueDeadline = wake::MonotonicMs() + wait;
        dueWake.WaitFor(wait, dueSeen);
        dueDeadline = kNoDeadline;
        break;
    }
  }
}

PublishMode::Turn PublishMode::PumpTurn(uint64_t delay, int64_t limit, int64_t* wait) {
  if (flushQueue.exchange(false)) {
    out.ClearQueue();
    carried.reset();
  }
  if (conn.IsConnected() && conn.HasPending()) {
    // The rest of a message the fan-out began goes out before anything else.
    if (!conn.FinishPending()) {
      LogOutput(LOG_WARN, out.id, "RTMP send failed, reconnecting");
      DropConnection();
    }
    return Turn::kAgain;
  }
  if (carried) {
    // Taken by the fan-out, whose send would have waited (a gap before it
    // was seen then).
    std::unique_ptr<IoBuffer> packet = std::move(carried);
    SendTaken(packet, false, true);
    return Turn::kAgain;
  }
  int frontType = 0;
  int64_t frontTs = 0, frontArrival = 0;
  if (!out.PeekFront(&frontType, &frontTs, &frontArrival)) return Turn::kEmpty;
  if (delay > 0) {
    // A memory delay holds each packet for the delay after it came in, so
    // the viewers get the delay through pauses and ends of the input too:
    // what came before an outage plays out at its pace, the outage
    // follows as a pause, and the next input after it.
    *wait = MemoryDelayDue(frontType, frontTs, frontArrival, static_cast<int64_t>(delay)) - wake::MonotonicMs();
    if (*wait > 0) {
      if (conn.baseTimestamp.load() == -1) out.state = kTaskWaiting;
      return Turn::kNotDue;
    }
    if (frontType == kEndOfStream) {
      // The input ended here: the next one goes out on a fresh connection
      // (timestamps from 0, its own sequence headers), and what it has
      // queued behind this point stays for it.
      // A gap before it holds for what follows: the next connection's
      // video waits for a key frame.
      bool afterGap = false;
      out.Take(&afterGap);
      if (afterGap) conn.waitKeyFrame = true;
      holdForReconnect = true;
      EndConnection(false);
      out.wake.Notify();  // the publisher connects again now
      return Turn::kAgain;
    }
  }
  // Unsigned on purpose: after the source restarts its timestamps the span
  // is negative, and older packets must leave at once.
  uint64_t ahead = static_cast<uint64_t>(out.lastTimestamp.load() - frontTs);
  if (delay > 0 || ahead > delay) {
    if (out.DropBacklog(limit) > 0) return Turn::kAgain;
    bool afterGap = false;
    std::unique_ptr<IoBuffer> packet = out.Take(&afterGap);
    if (packet) SendTaken(packet, afterGap, true);
    return Turn::kAgain;
  }
  if (conn.baseTimestamp.load() == -1) out.state = kTaskWaiting;
  return Turn::kHeld;
}
