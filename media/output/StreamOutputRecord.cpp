// The recorder thread of a record output: the channel's raw packets into
// ASF, FLV or MP4 files (RecordFile and Recorder do the file work).
#include <unistd.h>

#include "core/IoBuffer.h"
#include "core/Log.h"
#include "media/record/RecordFile.h"
#include "media/output/PacketUtil.h"
#include "media/output/StreamOutput.h"

namespace {
// An input that pauses this long has what was received put into the file.
constexpr int64_t kIdleFlushMs = 1000;
}  // namespace

bool StreamOutput::OpenRecordFile() {
  if (!recorder || !recorder->Prepare()) return false;
  pthread_mutex_lock(&messageLock);
  url = recorder->Path();
  pthread_mutex_unlock(&messageLock);
  LocalTime now = RecordClock::Now();
  recordYear = now.year;
  recordMonth = now.month;
  recordDay = now.day;
  return true;
}

void StreamOutput::RecordThread() {
  RecordSettings settings;
  settings.name = recordTask.name;
  settings.fileType = recordTask.fileType;
  settings.saveFolder = recordTask.saveFolder;
  settings.fileMod = recordTask.fileMod;
  settings.direMod = recordTask.direMod;
  recorder = new Recorder(settings, videoCodecContext, videoTimeBase, audioCodecContext, audioTimeBase);
  std::string reported;
  std::string path;
  const bool hasVideo = videoCodecContext != nullptr;
  const int64_t limitMs = QueueLimitMs();
  bool skipToKey = false;
  int64_t lastPacketMs = 0;
  bool flushed = true;
  while (running) {
    if (!recorder->IsOpen()) {
      connected = OpenRecordFile();
      if (connected) path = recorder->Path();
    }
    // A file that cannot be made or written: the reason goes to the status
    // (the recorder retries after a growing pause).
    if (recorder->Error() != reported) {
      reported = recorder->Error();
      SetMessage(reported);
    }
    // A disk slower than the stream: the queue keeps its bound (the pushes
    // keep it too while a write blocks), and after a drop the file goes on
    // at the next video key frame.
    if (recorder->IsOpen()) DropBacklog(limitMs);
    IoBuffer* packet = TakeFront();
    if (packet && resumeAtKey.exchange(false) && hasVideo) skipToKey = true;
    if (packet && skipToKey) {
      // After a drop the file goes on at a picture that decodes.
      if (packet->GetType() == 3 || pkt::IsVideoKeyFrame(packet)) {
        skipToKey = false;
      } else {
        delete packet;
        continue;
      }
    }
    if (!packet) {
      if (!flushed && recorder->IsOpen() && wake::MonotonicMs() - lastPacketMs >= kIdleFlushMs) {
        recorder->Flush();
        flushed = true;
      }
      // Packets come only while the file is open; until then its opening
      // (which waits for the codecs' headers) is tried again at each packet
      // the channel offers (PushPacket wakes this wait), so a stream that
      // does not flow costs nothing.
      queue->WaitFor(recorder->IsOpen() ? (flushed ? wake::kIdleRecheckMs : kIdleFlushMs / 4) : wake::kIdleRecheckMs,
                     running);
      continue;
    }
    lastPacketMs = wake::MonotonicMs();
    flushed = false;
    if (recorder->IsOpen()) {
      if (recorder->Handle(*packet)) state = kTaskRunning;
      if (!recorder->IsOpen()) {
        connected = false;
      } else if (recorder->Path() != path) {
        // The date changed and the next file opened on this packet.
        path = recorder->Path();
        pthread_mutex_lock(&messageLock);
        url = path;
        pthread_mutex_unlock(&messageLock);
      }
    }
    delete packet;
  }
  connected = false;
  recorder->Close();
  if (recorder->Error() != reported) SetMessage(recorder->Error());
  delete recorder;
  recorder = nullptr;
}
