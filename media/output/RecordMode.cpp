// The recorder thread of a record output: the channel's raw packets into
// ASF, FLV or MP4 files (RecordFile and Recorder do the file work).
#include "media/output/RecordMode.h"

#include <unistd.h>

#include "core/IoBuffer.h"
#include "core/Log.h"
#include "core/ThreadEntry.h"
#include "media/record/RecordFile.h"
#include "media/output/PacketUtil.h"
#include "media/output/StreamOutput.h"

namespace {
// An input that pauses this long has what was received put into the file.
constexpr int64_t kIdleFlushMs = 1000;
}  // namespace

RecordMode::RecordMode(StreamOutput& output, const RecordTaskInfo* record) : out(output) {
  pthread_mutex_init(&pathLock, nullptr);
  if (record) {
    task.name = record->name;
    task.fileType = record->fileType;
    task.saveFolder = record->saveFolder;
    task.fileMod = record->fileMod;
    task.direMod = record->direMod;
  }
}

RecordMode::~RecordMode() {
  delete recorder;
  recorder = nullptr;
  videoCodecContext = nullptr;
  audioCodecContext = nullptr;
  pthread_mutex_destroy(&pathLock);
}

void* RecordMode::RecordEntry(void* self) { return ThreadEntry<RecordMode, &RecordMode::RecordThread>(self); }

bool RecordMode::Start() { return recorderThread.Start(out.id, "rec", RecordEntry, this); }

void RecordMode::JoinThreads() { recorderThread.Join(); }

int RecordMode::Kind() const { return StreamOutput::kRecord; }

bool RecordMode::TakesPackets() const { return out.running.load(); }

void RecordMode::FillStatus(TaskStatus& status, std::string* recordPath) {
  if (out.running.load()) {
    status.rate = IsConnected() ? out.avgKbps.load() : 0;
  } else {
    out.SetMessage("pull stream error");
  }
  status.state = status.rate != 0 ? out.state.load() : kTaskIdle;
  std::string path = CurrentPath();
  if (recordPath && !path.empty()) {
    *recordPath = path;
  } else {
    status.fileSize = StreamOutput::RecordFileSize(path);
  }
}

std::string RecordMode::CurrentPath() {
  pthread_mutex_lock(&pathLock);
  std::string path = filePath;
  pthread_mutex_unlock(&pathLock);
  return path;
}

void RecordMode::RecordThread() {
  RecordSettings settings;
  settings.name = task.name;
  settings.fileType = task.fileType;
  settings.saveFolder = task.saveFolder;
  settings.fileMod = task.fileMod;
  settings.direMod = task.direMod;
  recorder = new Recorder(settings, videoCodecContext, videoTimeBase, audioCodecContext, audioTimeBase);
  std::string reported;
  std::string path;
  const bool hasVideo = videoCodecContext != nullptr;
  const int64_t limitMs = out.QueueLimitMs();
  bool skipToKey = false;
  int64_t lastPacketMs = 0;
  bool flushed = true;
  while (out.running) {
    // A file that cannot be made or written: the reason goes to the status
    // (the recorder retries after a growing pause).
    if (recorder->Error() != reported) {
      reported = recorder->Error();
      out.SetMessage(reported);
    }
    // A disk slower than the stream: the queue keeps its bound (the pushes
    // keep it too while a write blocks), and after a drop the file goes on
    // at the next video key frame.
    if (recorder->IsOpen()) out.DropBacklog(limitMs);
    bool afterGap = false;
    std::unique_ptr<IoBuffer> packet = out.Take(&afterGap);
    if (afterGap && hasVideo) skipToKey = true;
    if (packet && skipToKey) {
      // After a drop the file goes on at a picture that decodes.
      if (packet->GetType() != kEndOfStream && !pkt::IsVideoKeyFrame(packet.get())) continue;
      skipToKey = false;
    }
    if (!packet) {
      if (!flushed && recorder->IsOpen() && wake::MonotonicMs() - lastPacketMs >= kIdleFlushMs) {
        recorder->Flush();
        flushed = true;
      }
      // A file opens with the first packet of a run (the recorder waits for
      // the codecs' headers, from the channel or from the packets, and for
      // its back-off after a failure), so only a packet gives it work: a
      // stream that does not flow makes no file and no wake.
      int64_t wait = wake::kNoTimeLimit;
      if (recorder->IsOpen() && !flushed) wait = kIdleFlushMs / 4;
      out.queue->WaitFor(wait, out.running);
      continue;
    }
    lastPacketMs = wake::MonotonicMs();
    flushed = false;
    if (recorder->Handle(*packet)) out.state = kTaskRunning;
    if (recorder->IsOpen() && recorder->Path() != path) {
      // A file opened on this packet (the first, or the next after an end
      // of stream, a date change or a new configuration).
      path = recorder->Path();
      pthread_mutex_lock(&pathLock);
      filePath = path;
      pthread_mutex_unlock(&pathLock);
    }
    fileOpen = recorder->IsOpen();
  }
  fileOpen = false;
  recorder->Close();
  if (recorder->Error() != reported) out.SetMessage(recorder->Error());
  delete recorder;
  recorder = nullptr;
}
