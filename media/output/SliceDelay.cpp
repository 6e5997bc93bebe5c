// The delay held in FLV slice files: the slice writer turns the output's
// queue into slice files under temp/<output id>/, the slice player replays
// each one from the time its stream arrived plus the delay, paced by its
// timestamps from there. The memory delay needs no thread of its own: the
// pump holds packets back by the delay (PublishMode).
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/FileUtil.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ThreadEntry.h"
#include "media/flv/FLVReader.h"
#include "media/flv/SlicePlayback.h"
#include "media/output/PacketUtil.h"
#include "media/output/PublishMode.h"
#include "media/output/SliceDelay.h"
#include "media/output/StreamOutput.h"
#include "platform/File64.h"
#include "platform/Uuid.h"

namespace {

// Whether a timestamp lies at least (or, strict, more than) one slice
// length past the reference. One more than a slice length behind it counts
// too: the source's timestamps started again, so what is queued leaves at
// once. A packet slightly behind (audio a few milliseconds behind the video
// pushed before it) does not: otherwise every such moment at a nearly empty
// queue would start a slice of two packets, and a packet just behind the
// slice's first one would end that slice at once.
bool SliceSpanReached(int64_t ts, int64_t reference, int64_t sliceMs, bool strict) {
  const int64_t span = ts - reference;
  if (span < -sliceMs) return true;
  return strict ? span > sliceMs : span >= sliceMs;
}

// The longest pause between two packets of a running stream that slice
// playback reproduces, within a slice or at a slice boundary.
constexpr int64_t kLongestPacketGapMs = 1000;

// How late a slice's first packets may come, against the rest of the
// slice, before the slice is timed by the rest instead.
constexpr int64_t kLateStartMs = 100;

// "FLV", version 1, audio and video present, header size 9, PreviousTagSize0.
const uint8_t kFlvFileHeader[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};

IoBuffer* CopyMessage(const IoBuffer& m) {
  IoBuffer* c = new IoBuffer(m.GetSize() > 0 ? m.GetSize() : 1);
  c->Write(m.GetData(), m.GetSize());
  c->SetType(m.GetType());
  c->SetTimestamp(m.GetTimestamp());
  return c;
}

}  // namespace

// Where one slice's packets go on its own timeline, and when its stream
// came in (see Slice::origin).
struct SliceDelay::SliceTimeline {
  int64_t sliceMs = 0;
  // The longest gap kept between two packets; a longer one is closed up.
  int64_t carryGapMs = 0;
  // Timestamp of the packet the slice was cut at (its front when cut).
  int64_t frontTs = 0;
  // The stream timestamp at tag time 0, and the newest tag time written.
  int64_t base = 0;
  int64_t tagTs = 0;
  // Where the slice's first media packet puts its arrival, and the earliest
  // where any of its packets does (never more than one slice length before
  // the first); -1 before the first.
  int64_t origin = -1;
  int64_t earliest = -1;
  // The slice ended at an end of stream.
  bool endOfStream = false;
};

SliceDelay::SliceDelay(StreamOutput& output, PublishMode& publishMode, int sliceSeconds_)
    : out(output), publish(publishMode), sliceSeconds(sliceSeconds_) {
  pthread_mutex_init(&sliceListLock, nullptr);
}

SliceDelay::~SliceDelay() {
  // The slices are of no use once the task has stopped; its next start
  // begins afresh anyway.
  if (!sliceFolder.empty()) FileUtil::DeletePath(sliceFolder);
  pthread_mutex_lock(&sliceListLock);
  sliceList.clear();
  pthread_mutex_unlock(&sliceListLock);
  pthread_mutex_destroy(&sliceListLock);
}

void* SliceDelay::SegmentPlayEntry(void* self) { return ThreadEntry<SliceDelay, &SliceDelay::SegmentPlayThread>(self); }
void* SliceDelay::SegmentEntry(void* self) { return ThreadEntry<SliceDelay, &SliceDelay::SegmentThread>(self); }

bool SliceDelay::Start() {
  bool ok = writer.Start(out.id, "slicew", SegmentEntry, this);
  ok = player.Start(out.id, "slicep", SegmentPlayEntry, this) && ok;
  return ok;
}

void SliceDelay::JoinPlayer() { player.Join(); }

void SliceDelay::JoinWriter() { writer.Join(); }

std::list<std::string> SliceDelay::Paths() {
  pthread_mutex_lock(&sliceListLock);
  std::list<std::string> slices;
  for (const Slice& slice : sliceList) slices.push_back(slice.path);
  pthread_mutex_unlock(&sliceListLock);
  return slices;
}

bool SliceDelay::WriteTag(File64& file, const Tag& tag) {
  IoBuffer* body = tag.GetBody();
  int size = body ? body->GetRemaining() : 0;
  if (size > 0xFFFFFF) return false;  // no FLV tag can carry it
  uint32_t ts = tag.GetTimestamp();
  // Bits 24-31 go into the timestamp extension byte (zero for any slice
  // shorter than 4.6 hours), so a longer slice still replays in order
  // instead of wrapping.
  uint8_t header[11] = {static_cast<uint8_t>(tag.GetType()),
                        static_cast<uint8_t>(size >> 16),
                        static_cast<uint8_t>(size >> 8),
                        static_cast<uint8_t>(size),
                        static_cast<uint8_t>(ts >> 16),
                        static_cast<uint8_t>(ts >> 8),
                        static_cast<uint8_t>(ts),
                        static_cast<uint8_t>(ts >> 24),
                        0,
                        0,
                        0};
  uint32_t previous = static_cast<uint32_t>(size) + 11;
  uint8_t trailer[4] = {static_cast<uint8_t>(previous >> 24), static_cast<uint8_t>(previous >> 16),
                        static_cast<uint8_t>(previous >> 8), static_cast<uint8_t>(previous)};
  return file.Write(header, sizeof(header)) && (size == 0 || file.Write(body->GetReadPointer(), size)) &&
         file.Write(trailer, sizeof(trailer));
}

void SliceDelay::RemoveIdleSliceFolders() {
  const std::string temp = MakeTempFolder();
  std::vector<std::string> names;
  FileUtil::ListSubfolders(temp, names);
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    FileUtil::DeletePath(temp + "/" + name);
  }
}

bool SliceDelay::OpenSliceFile(const std::string& folder, File64& file, std::string* path, bool* created) {
  std::string uniqueId = MakeUniqueId();
  *path = folder + "/" + uniqueId + ".flv";
  *created = !uniqueId.empty() && file.Open(*path, false);
  if (!*created && !uniqueId.empty()) {
    // The folder may have been removed underneath us; make it again.
    FileUtil::CreateDirectories(folder);
    *created = file.Open(*path, false);
  }
  bool ok = *created && file.Write(kFlvFileHeader, sizeof(kFlvFileHeader));
  const std::pair<IoBuffer*, uint8_t> headers[] = {{out.CopyVideoHeader(), kFlvVideo}, {out.CopyAudioHeader(), kFlvAudio}};
  for (const auto& [header, type] : headers) {
    if (!header) continue;
    Tag tag;
    tag.SetType(type);
    tag.SetTimestamp(0);
    tag.SetDataSize(static_cast<uint32_t>(header->GetSize()));
    tag.SetBody(header);
    ok = ok && WriteTag(file, tag);
  }
  return ok;
}

void SliceDelay::WriteSlicePackets(File64& file, bool* ok, bool* skipToKey, SliceTimeline& t) {
  while (out.running && out.queue->Size() > 0) {
    bool afterGap = false;
    std::unique_ptr<IoBuffer> packet = out.Take(&afterGap);
    if (!packet) break;
    // A gap holds for the video after it, past an end of stream too.
    if (afterGap) *skipToKey = true;
    if (packet->GetType() == kEndOfStream) {
      // The stream ended: close this slice; a packet of type 3 written
      // as a tag would end its playback there.
      t.endOfStream = true;
      break;
    }
    if (*skipToKey && packet->GetType() == kFlvVideo) {
      if (!pkt::IsVideoKeyFrame(packet.get())) continue;
      *skipToKey = false;
    }
    const int64_t ts = packet->GetTimestamp();
    int64_t rel = ts - t.base;
    // The packet's own place on the slice's timeline: a packet raised to
    // keep the tags in order (audio just behind video) must not make the
    // slice look as if it came in earlier.
    int64_t own = rel;
    if (rel < t.tagTs) {
      rel = t.tagTs;  // timestamps never decrease within a slice
    } else if (rel - t.tagTs > t.carryGapMs) {
      // A jump forward in the source's clock, or a hole (packets dropped
      // while the connection was down): continue the timeline instead of
      // making playback wait for it, as between two slices.
      t.base = ts - t.tagTs;
      rel = t.tagTs;
      own = rel;
    }
    if (rel > 0xFFFFFFFFLL) rel = 0xFFFFFFFFLL;
    t.tagTs = rel;
    const int64_t packetOrigin = packet->GetDts() - own;
    if (t.origin < 0) {
      t.origin = t.earliest = packetOrigin;
    } else {
      t.earliest = std::max(t.origin - t.sliceMs, std::min(t.earliest, packetOrigin));
    }
    if (*ok) {
      Tag tag;
      tag.SetType(static_cast<uint8_t>(packet->GetType()));
      tag.SetTimestamp(static_cast<uint32_t>(t.tagTs));
      tag.SetDataSize(static_cast<uint32_t>(packet->GetSize()));
      tag.SetBody(packet.release());  // the tag frees the packet
      *ok = WriteTag(file, tag);
    }
    if (SliceSpanReached(ts, t.frontTs, t.sliceMs, false)) break;
  }
}

void SliceDelay::SegmentThread() {
  const int64_t sliceMs = static_cast<int64_t>(sliceSeconds) * 1000;
  const std::string folder = MakeTempFolder() + "/" + std::to_string(out.id);
  // What an earlier run left in the folder goes, here rather than in Start,
  // which the channel calls with its output map locked: a folder on a slow
  // or full disk then holds up no other output's packets.
  if (!FileUtil::IsDirectory(folder)) FileUtil::CreateDirectories(folder);
  FileUtil::DeleteFolderContents(folder);
  sliceFolder = folder;  // removed with the output, once its threads are joined
  // Timeline position of the last tag of the previous slice, in the stream's
  // own timestamps; -1 when the next slice starts a timeline of its own.
  // Measuring each slice from there (not from its own first packet) keeps
  // the gap between two slices, so playback does not run ahead of the
  // stream by one packet interval per slice. A longer gap is a hole (packets
  // dropped while the connection was down) and is closed up instead.
  int64_t carryBase = -1;
  const int64_t carryGapMs = std::min<int64_t>(sliceMs, kLongestPacketGapMs);
  // A slice is cut once enough media has come; the writer waits for pushes
  // in between, and goes round again at once after it wrote or dropped
  // something, since what is queued may already make the next slice.
  uint64_t pushesSeen = out.queue->PushCount();
  bool waitForPush = true;
  // After a drop (the queue's bound) video goes on at a key frame.
  bool skipToKey = false;
  while (out.running) {
    if (waitForPush) out.queue->WaitForPush(wake::kNoTimeLimit, pushesSeen, out.running);
    waitForPush = true;
    pushesSeen = out.queue->PushCount();
    // The sender may empty the queue at any time (a lost connection), so
    // the front packet is only looked at under the queue's lock.
    pthread_mutex_lock(&out.queueLock);
    IoBuffer* front = out.queue->Front();
    const bool haveFront = front != nullptr;
    const bool endOfStreamFirst = haveFront && front->GetType() == kEndOfStream;
    const int64_t frontTs = haveFront ? front->GetTimestamp() : 0;
    // An end of stream between slices: the next stream starts afresh.
    if (endOfStreamFirst) delete out.queue->Pop();
    pthread_mutex_unlock(&out.queueLock);
    if (endOfStreamFirst) {
      carryBase = -1;
      waitForPush = false;
      continue;
    }
    if (!haveFront || !SliceSpanReached(out.lastTimestamp.load(), frontTs, sliceMs, true)) {
      if (publish.conn.baseTimestamp.load() == -1) out.state = kTaskWaiting;
      continue;
    }

    std::string path;
    File64 file;
    bool created = false;
    bool ok = OpenSliceFile(folder, file, &path, &created);
    SliceTimeline timeline;
    timeline.sliceMs = sliceMs;
    timeline.carryGapMs = carryGapMs;
    timeline.frontTs = frontTs;
    timeline.base = frontTs;
    if (carryBase >= 0 && frontTs >= carryBase && frontTs - carryBase <= carryGapMs) timeline.base = carryBase;
    WriteSlicePackets(file, &ok, &skipToKey, timeline);
    if (created) ok = file.Close() && ok;
    int64_t origin = timeline.origin;
    // The first packets came in late, in a burst (an input that was just
    // opened hands on what it read ahead): the slice begins where the rest
    // of its stream says. Less is jitter, and the slice keeps the time of
    // its first packet.
    if (origin - timeline.earliest > kLateStartMs) origin = timeline.earliest;
    carryBase = timeline.endOfStream ? -1 : timeline.base + timeline.tagTs;
    waitForPush = false;

    if (ok) {
      // A slice without media (the sender emptied the queue) plays at once.
      if (origin < 0) origin = wake::MonotonicMs() - publish.DelayMs();
      pthread_mutex_lock(&sliceListLock);
      sliceList.push_back(Slice{path, origin});
      pthread_mutex_unlock(&sliceListLock);
      out.wake.Notify();  // the slice player may start on it
    } else {
      LogError("StreamOutput %d: delay slice %s could not be %s; its packets are dropped", out.id, path.c_str(),
               created ? "written" : "created");
      if (created) unlink(path.c_str());
    }
  }
}

void SliceDelay::SegmentPlayThread() {
  const int64_t delay = publish.DelayMs();
  for (;;) {
    // The count before the flag: a stop that comes between the two still
    // ends the wait below.
    uint64_t seen = out.wake.Count();
    if (!out.running) break;
    if (publish.conn.baseTimestamp.load() == -1) out.state = kTaskWaiting;
    Slice slice;
    pthread_mutex_lock(&sliceListLock);
    bool have = !sliceList.empty();
    if (have) slice = sliceList.front();
    pthread_mutex_unlock(&sliceListLock);
    if (!have) {
      out.wake.WaitFor(wake::kNoTimeLimit, seen);
      continue;
    }
    // Each slice waits for its own time: a pause in the input (an outage)
    // leaves the player idle instead of eating into the delay.
    const int64_t wait = slice.origin + delay - wake::MonotonicMs();
    if (wait > 0) {
      out.wake.WaitFor(wait, seen);
      continue;
    }
    PlaySegment(slice);
    pthread_mutex_lock(&sliceListLock);
    if (!sliceList.empty() && sliceList.front().path == slice.path) sliceList.pop_front();
    pthread_mutex_unlock(&sliceListLock);
    unlink(slice.path.c_str());
  }
}

void SliceDelay::PlaySegment(const Slice& slice) {
  const std::string& path = slice.path;
  if (!FileUtil::IsFile(path)) return;
  PlayItem* item = new PlayItem;
  item->SetKind(1);
  item->SetName(path);
  item->SetSynthesizeMetaData(false);
  MessageInput* input = new MessageInput(item);

  // The slice's own sequence headers, sent again first when the connection
  // was made anew in the middle of the slice.
  std::unique_ptr<IoBuffer> sliceVideoHeader, sliceAudioHeader;
  // Every message is due at a fixed time from the slice's arrival, so the
  // time spent opening and reading the file never adds to the delay; a
  // message already due (the slice before ran late) goes at once.
  const int64_t start = slice.origin + publish.DelayMs();
  int64_t lastTs = -1;
  while (out.running) {
    std::unique_ptr<IoBuffer> message(input->GetNextMessage());
    if (!message) break;
    const int64_t ts = message->GetTimestamp();
    lastTs = ts;
    const int64_t due = start + ts;
    const int64_t now = wake::MonotonicMs();
    if (now < due) out.SleepWhileRunning(static_cast<int>(due - now));
    if (playOffset != -1) message->SetTimestamp(ts + playOffset);

    const bool sequenceHeader = pkt::IsSequenceHeader(message.get());
    const bool videoHeader = sequenceHeader && message->GetType() == kFlvVideo;
    const bool audioHeader = sequenceHeader && message->GetType() == kFlvAudio;
    if (videoHeader) sliceVideoHeader.reset(CopyMessage(*message));
    if (audioHeader) sliceAudioHeader.reset(CopyMessage(*message));
    if (!publish.conn.IsConnected()) continue;  // dropped, but paced as if sent
    if (message->GetType() == kFlvVideo && !videoHeader && publish.conn.waitKeyFrame.load()) {
      // A new connection starts at a key frame, as the pump's do.
      if (!pkt::IsVideoKeyFrame(message.get())) continue;
      publish.conn.waitKeyFrame = false;
    }
    if (!videoHeader && !audioHeader) {
      if (!out.videoHeaderSent && sliceVideoHeader) {
        sliceVideoHeader->SetTimestamp(message->GetTimestamp());
        if (publish.Send(sliceVideoHeader.get())) out.videoHeaderSent = true;
      }
      if (!out.audioHeaderSent && sliceAudioHeader) {
        sliceAudioHeader->SetTimestamp(message->GetTimestamp());
        if (publish.Send(sliceAudioHeader.get())) out.audioHeaderSent = true;
      }
    }
    if (publish.Send(message.get())) {
      if (videoHeader) out.videoHeaderSent = true;
      if (audioHeader) out.audioHeaderSent = true;
    }
  }
  delete input;
  delete item;
  if (lastTs >= 0) playOffset = playOffset == -1 ? lastTs : playOffset + lastTs;
}
