#pragma once
// Mode 2 of a stream output: the channel's raw packets muxed into ASF, FLV
// or MP4 record files (RecordFile and Recorder do the file work). The
// recorder thread opens the file with the first packet once the codecs'
// headers are known, feeds it and starts the next one when the date
// changes.
#include <pthread.h>

#include <atomic>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

#include "core/RowRecords.h"
#include "media/output/OutputMode.h"
#include "media/output/OutputThread.h"

struct AVCodecContext;
class StreamOutput;
class Recorder;

class RecordMode : public OutputMode {
 public:
  // record: the record-task row (name, fileType, saveFolder, fileMod,
  // direMod).
  RecordMode(StreamOutput& output, const RecordTaskInfo* record);
  // The recorder thread is joined by then.
  ~RecordMode() override;
  RecordMode(const RecordMode&) = delete;
  RecordMode& operator=(const RecordMode&) = delete;

  // Set by the channel just before Start and never changed afterwards.
  // The contexts stay the channel's.
  void SetVideoCodecContext(AVCodecContext* context) { videoCodecContext = context; }
  void SetAudioCodecContext(AVCodecContext* context) { audioCodecContext = context; }
  AVCodecContext* GetVideoCodecContext() const { return videoCodecContext; }
  AVCodecContext* GetAudioCodecContext() const { return audioCodecContext; }
  void SetVideoTimeBase(int num, int den) { videoTimeBase = AVRational{num, den}; }
  void SetAudioTimeBase(int num, int den) { audioTimeBase = AVRational{num, den}; }

  int Kind() const override;
  bool Start() override;
  void JoinThreads() override;
  // The record file is open.
  bool IsConnected() const override { return fileOpen.load(); }
  // The recorder takes the stream before its file is open: the file opens
  // with a packet, and may need what the packets carry to open.
  bool TakesPackets() const override;
  void FillStatus(TaskStatus& status, std::string* recordPath) override;
  // The path of the file being recorded; empty until the first file opens.
  std::string CurrentPath();

 private:
  static void* RecordEntry(void* self);
  void RecordThread();

  StreamOutput& out;
  OutputThread recorderThread;
  RecordTaskInfo task;  // name, fileType, saveFolder, fileMod, direMod

  AVCodecContext* videoCodecContext = nullptr;
  AVCodecContext* audioCodecContext = nullptr;
  AVRational audioTimeBase{0, 1};
  AVRational videoTimeBase{0, 1};
  // The muxer state, owned by the recorder thread.
  Recorder* recorder = nullptr;
  std::atomic<bool> fileOpen{false};
  std::string filePath;  // guarded by pathLock
  pthread_mutex_t pathLock;
};
