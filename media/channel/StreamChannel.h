#pragma once
// The engine of one live item on one opened input: routes the input's
// packets, optionally decodes and re-encodes them with the item's sub-stream
// settings, packages FLV tag bodies for the stream outputs and hands raw
// packets to the record outputs. Routing, packaging and the hand-over to the
// outputs run on the thread that brings the packet (the input's read thread,
// or the encode thread of a transcoding channel), one packet at a time under
// the channel's route lock: each output queues what it gets for its own
// threads, so nothing on the way blocks. Threads of its own: one that starts
// the outputs, and, when the settings transcode, one that decodes and one
// that encodes (the encoder's CPU), with queues before them; a thread with
// nothing to do waits until its queue gets a packet, an output or codec
// arrives, the input opens or the channel stops.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "core/IoBuffer.h"
#include "core/PacketQueue.h"
#include "core/WakeEvent.h"
#include "core/RowRecords.h"
#include "media/codec/FrameRateGate.h"

struct AVCodecContext;
struct AVFrame;
class AudioDecoder;
class AudioEncoder;
class CVideoDecoder;
class CVideoEncoder;
class FlvPackager;
class StreamOutput;
struct TaskStatus;

// What a channel reads from the input that owns it. The live source
// implements it; the channel only polls it from its stream-information
// thread and never keeps the contexts beyond handing them to its outputs.
class StreamChannelOwner {
 public:
  virtual bool IsStarted() const = 0;  // the input is open and being read
  virtual bool HasVideo() const = 0;
  virtual bool HasAudio() const = 0;
  // The codec contexts channels see (the input's own, or the source's
  // converter's when it had to convert) and the input streams' time bases.
  virtual AVCodecContext* GetChannelVideoCodecContext() const = 0;
  virtual AVCodecContext* GetChannelAudioCodecContext() const = 0;
  virtual AVRational GetVideoTimeBase() const = 0;
  virtual AVRational GetAudioTimeBase() const = 0;
  // Called on the channel's thread each time it has started the outputs
  // it holds; an owner waiting for them looks again.
  virtual void OutputsStartedChanged() {}

 protected:
  ~StreamChannelOwner() = default;
};

class StreamChannel {
 public:
  // Output types of AddOutput.
  enum { kStreamOutput = 1, kRecordOutput = 2 };

  StreamChannel(int liveId, const SubStreamInfo* settings);
  ~StreamChannel();
  // Whether one of the outputs (a leaving one too) holds the context.
  bool UsesCodecContext(const AVCodecContext* context);
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  void SetOwner(StreamChannelOwner* o) { owner = o; }
  StreamChannelOwner* GetOwner() const { return owner; }
  int GetLiveId() const { return liveId; }
  // The channel's own copy of its transcode settings, or null.
  const SubStreamInfo* GetSettings() const { return settings; }

  bool Start();
  void Stop();
  bool IsRunning() const { return running.load(); }
  // Whether every output the channel has was started (each is started once,
  // on the channel's own thread, once its input is open).
  bool OutputsStarted();
  void SetUseVideo(bool v) { useVideo = v; }
  void SetUseAudio(bool v) { useAudio = v; }
  void SetHasStreamOutputs(bool v) { hasStreamOutputs = v; }
  void SetHasRecordOutputs(bool v) {
    hasRecordOutputs = v;
    wake.Notify();
  }
  // The owner's input has opened: outputs waiting for it may start now.
  void NotifyInputStarted() { wake.Notify(); }

  // The codec wrappers, for the source's set-up thread to configure before
  // the matching Open call.
  CVideoDecoder* GetVideoDecoder() { return videoDecoder; }
  CVideoEncoder* GetVideoEncoder() { return videoEncoder; }
  AudioDecoder* GetAudioDecoder() { return audioDecoder; }
  AudioEncoder* GetAudioEncoder() { return audioEncoder; }
  bool OpenVideoDecoder();
  bool OpenVideoEncoder();
  bool OpenAudioDecoder();
  bool OpenAudioEncoder();
  void CloseVideoDecoder();
  void CloseVideoEncoder();
  void CloseAudioDecoder();
  void CloseAudioEncoder();

  // Configures and opens the codecs the settings ask for, from what the
  // owner reports of its input, and marks which media the channel uses. A
  // decoder is opened only behind an encoder that opened (and the encoder
  // is closed again when its decoder fails), so compressed packets never
  // reach an encoder: a medium whose codecs did not open passes through
  // when nothing is transcoded, and is dropped beside a transcoded one.
  void SetUpCodecs();

  // Takes a packet of the input (the channel owns it from here on) and
  // routes it on the caller's thread: to the decoder's queue when the
  // channel transcodes, else packaged to the stream outputs and as it is to
  // the record outputs. Never blocks on an output.
  void PushInput(IoBuffer* packet);

  // Outputs, one per task id, owned here. A null output is ignored; an
  // existing entry for the task id stays (the caller removes it first).
  void AddOutput(int taskId, int type, StreamOutput* output);
  void RemoveOutput(int taskId, int kind);
  // Takes the task's output out of the map and hands it to the caller, who
  // deletes it (joining its threads) without holding any lock that packets
  // need, with DeleteOutput while the channel lives; null when there is none.
  // Until then its codec contexts still count as used.
  StreamOutput* TakeOutput(int taskId, int kind);
  void DeleteOutput(StreamOutput* taken);
  bool HasOutput(int taskId, int kind);
  // Copies the output's refreshed status under the output-map lock, so the
  // output cannot go away while it is read; false when there is none. The
  // size of a record file is read after the lock is released (a stat of a
  // hung network folder blocks): here, or, when recordPath is given, by the
  // caller, who gets the path and reads it once its own locks are released
  // (StreamOutput::RecordFileSize).
  bool GetOutputStatus(int taskId, int kind, TaskStatus& out, std::string* recordPath = nullptr);
  bool HasOutputs();
  // Task ids of the relay outputs; the caller frees the array (delete[]).
  int* GetOutputIds(int& count);
  // The per-second bit-rate tick of every output.
  void UpdateOutputBitrates();

  // Copies of the current sequence headers (caller frees), null when none.
  IoBuffer* CopyAvcSequenceHeader();
  IoBuffer* CopyAudioSequenceHeader();

  // Takes the next packet of a queue whose newest packet is stamped newest.
  // When more than limitMs of media wait, the old part is dropped: up to
  // the next video key frame for compressed media, down to half the limit
  // for decoded pictures and samples. An end of stream is never dropped.
  // Returns the packet to handle (null when none) and counts the drops.
  static IoBuffer* TakeBounded(PacketQueue* q, int64_t newest, int64_t limitMs, bool decoded,
                               int* dropped);
  // Frees a packet together with the decoded picture or samples it carries.
  static void FreePacket(IoBuffer* p);

  // A queue behind a slow stage keeps at most this much media; older
  // packets are dropped up to the next key frame.
  static constexpr int64_t kQueueLimitMs = 10000;
  // Decoded pictures are large: the encode queue holds less.
  static constexpr int64_t kPictureQueueLimitMs = 2000;

 private:
  static void* InfoEntry(void* self);
  static void* DecodeEntry(void* self);
  static void* EncodeEntry(void* self);
  void InfoThread();
  void DecodeThread();
  void EncodeThread();

  // Whether the settings ask for a medium to be transcoded (the decode and
  // encode threads run only then).
  bool Transcodes() const;
  // Under routeLock: the input's packet (the caller keeps it) to the decoder
  // or to the outputs.
  void Route(IoBuffer* packet);
  // Under routeLock: a stream packet packaged and handed to the stream
  // outputs; a raw packet handed to the record outputs. The caller keeps it.
  void SendToStreams(const IoBuffer& packet);
  void SendToRecords(const IoBuffer& packet);
  // From the encode thread: takes the packet, sends it on under routeLock.
  void Deliver(IoBuffer* packet, bool toStreams);

  void DecodeVideo(IoBuffer* packet);
  void DecodeAudio(IoBuffer* packet);
  void QueuePicture(AVFrame* picture, const IoBuffer& from);
  void QueueSamples(const IoBuffer& from);
  void FlushDecoders(const IoBuffer& eos);
  void EncodeVideo(IoBuffer* picture);
  void EncodeAudio(IoBuffer* samples);
  void SendVideoPacket(IoBuffer* encoded, const IoBuffer* picture);
  void SendAudioPackets(const IoBuffer& samples);
  void SetHeaders(const IoBuffer* avc, const IoBuffer* audio);
  bool AnyDecoderOpen() const { return videoDecoderOpen || audioDecoderOpen; }
  bool AnyEncoderOpen() const { return videoEncoderOpen || audioEncoderOpen; }

  AudioDecoder* audioDecoder;
  AudioEncoder* audioEncoder;
  CVideoDecoder* videoDecoder;
  CVideoEncoder* videoEncoder;
  PacketQueue* decodeQueue;
  PacketQueue* encodeQueue;
  std::atomic<bool> videoDecoderOpen{false};
  std::atomic<bool> videoEncoderOpen{false};
  std::atomic<bool> audioDecoderOpen{false};
  std::atomic<bool> audioEncoderOpen{false};
  std::atomic<bool> hasStreamOutputs{false};
  std::atomic<bool> hasRecordOutputs{false};
  SubStreamInfo* settings = nullptr;
  StreamChannelOwner* owner = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> useVideo{false};
  std::atomic<bool> useAudio{false};
  enum { kInfo, kDecode, kEncode, kThreadCount };
  pthread_t threads[kThreadCount];
  bool threadStarted[kThreadCount] = {};
  // The sequence headers, guarded by headerMutex: built by packaging,
  // copied out by whoever asks.
  IoBuffer* avcHeader = nullptr;
  IoBuffer* audioHeader = nullptr;
  pthread_mutex_t headerMutex;
  // One packet at a time through routing and packaging: the two inputs of
  // a capture pair, or the input and a stop, may come at once. Taken before
  // mutex.
  pthread_mutex_t routeLock;
  std::unique_ptr<FlvPackager> packager;  // under routeLock
  unsigned packagerHeaders = 0;           // the packager's header version last published
  std::vector<IoBuffer*> packaged;        // scratch, under routeLock
  // Wakes the threads that wait for an output, an opened codec, the input
  // or the stop (not for packets: those wait on their queues).
  WakeEvent wake;
  pthread_mutex_t mutex;  // guards outputs
  std::map<int, StreamOutput*> outputs;
  std::set<const StreamOutput*> startedOutputs;  // under mutex
  // Codec contexts of outputs taken out of the map and not yet deleted.
  std::multiset<const AVCodecContext*> leavingContexts;  // under mutex
  int liveId;
  bool stopped = false;
  // Decode-thread state for draining the decoders at end of stream.
  int64_t lastVideoTs = 0, lastVideoDts = 0, lastAudioTs = 0;
  // Pictures beyond the settings' frame rate are not encoded (encode thread).
  FrameRateGate videoGate;
  // Encoder sample count to milliseconds (encode thread).
  bool audioAnchored = false;
  int64_t audioAnchorMs = 0, audioAnchorPts = 0, audioSamplesFed = 0;
  IoBuffer::ExtraData audioConfig;
  // Newest timestamps pushed on each queue, to tell how much media waits.
  std::atomic<int64_t> newestDecode{0}, newestEncode{0};
};
