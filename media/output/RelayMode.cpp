// The relay thread of an Ixo pull's output: one client on the pull's port,
// sent the channel's FLV tag bodies as framed records (RelayLink).
#include "media/output/RelayMode.h"

#include <unistd.h>

#include <cstdio>

#include "core/IoBuffer.h"
#include "core/Log.h"
#include "core/ThreadEntry.h"
#include "media/output/RelayLink.h"
#include "media/output/PacketUtil.h"
#include "media/output/StreamOutput.h"

RelayMode::RelayMode(StreamOutput& output) : out(output) {}

RelayMode::~RelayMode() { CloseListener(); }

void* RelayMode::RelayEntry(void* self) { return ThreadEntry<RelayMode, &RelayMode::RelayThread>(self); }

bool RelayMode::Start() { return relay.Start(out.id, "relay", RelayEntry, this); }

void RelayMode::JoinThreads() { relay.Join(); }

int RelayMode::Kind() const { return StreamOutput::kRelay; }

void RelayMode::FillStatus(TaskStatus& status, std::string* /*recordPath*/) {
  status.rate = out.avgKbps.load();
  if (status.rate == 0) {
    out.SetMessage("send IXO stream error because haven't stream");
    status.state = kTaskFailed;
  } else {
    status.state = kTaskRunning;
  }
}

bool RelayMode::OpenListener() {
  if (listenSocket.load() >= 0) return true;
  bool listenFailed = false;
  int listener = RelayListen(port, &listenFailed);
  if (listener < 0) {
    char text[96];
    snprintf(text, sizeof(text), listenFailed ? "IXO Pull accept error %d" : "IXO Pull bind error %d", out.id);
    out.SetMessage(text);
    LogError("%s", text);
    bindReported = true;
    return false;
  }
  listenSocket = listener;
  return true;
}

void RelayMode::CloseListener() {
  int fd = listenSocket.exchange(-1);
  if (fd >= 0) close(fd);
}

void RelayMode::RelayThread() {
  char text[96];
  auto fail = [&](const char* format) {
    snprintf(text, sizeof(text), format, out.id);
    out.SetMessage(text);
    LogError("%s", text);
  };
  // Normally listening since the output was built; otherwise (or when that
  // failed) the port is tried once more here.
  int listener = listenSocket.exchange(-1);
  bool listenFailed = false;
  if (listener < 0) listener = RelayListen(port, &listenFailed);
  if (listener < 0) {
    if (!bindReported.exchange(true)) fail(listenFailed ? "IXO Pull accept error %d" : "IXO Pull bind error %d");
    return;
  }
  bool acceptFailed = false;
  int client = RelayAccept(listener, [this] { return out.running.load(); }, &acceptFailed);
  close(listener);
  if (client < 0) {
    // Stopped before any client came, or accept itself failed.
    if (acceptFailed) fail("IXO Pull accept error %d");
    return;
  }
  clientSocket = client;
  clientPresent = true;
  RelayFeed feed;
  bool sendFailed = false;
  // A client slower than the stream gets gaps, not the process's memory:
  // the queue is bounded like a publishing output's.
  const int64_t limit = out.QueueLimitMs();
  while (out.running) {
    out.DropBacklog(limit);
    bool afterGap = false;
    std::unique_ptr<IoBuffer> packet = out.Take(&afterGap);
    if (!packet) {
      out.queue->WaitFor(wake::kNoTimeLimit, out.running);
      continue;
    }
    if (afterGap) feed.SkipToKeyFrame();
    // A sequence header that left the queue without this packet being it
    // (dropped) made the stored one due again.
    if (!pkt::IsSequenceHeader(packet.get())) {
      if (!out.audioHeaderSent.load() && feed.AudioHeaderSent()) feed.HeaderDue(kFlvAudio);
      if (!out.videoHeaderSent.load() && feed.VideoHeaderSent()) feed.HeaderDue(kFlvVideo);
    }
    // Copies of the stored headers only while one is still to be sent.
    IoBuffer* audio = packet->GetType() == kFlvAudio && !feed.AudioHeaderSent() ? out.CopyAudioHeader() : nullptr;
    IoBuffer* video = packet->GetType() == kFlvVideo && !feed.VideoHeaderSent() ? out.CopyVideoHeader() : nullptr;
    bool ok = feed.Send(client, *packet, audio, video);
    out.audioHeaderSent = feed.AudioHeaderSent();
    out.videoHeaderSent = feed.VideoHeaderSent();
    delete audio;
    delete video;
    if (!ok) {
      fail("IXO Pull send error %d");
      sendFailed = true;
      break;
    }
  }
  out.running = false;
  clientPresent = false;
  clientSocket = -1;
  close(client);
  // The client is gone: the pull ends. Stopping joins this very thread, so
  // another thread does it (the manager's request thread), never this one.
  if (sendFailed) NotifyRelayEnded(out.id);
}
