#pragma once
// One opened input (network URL, media file or capture-device pair) read
// with FFmpeg and copied to every channel that reads from it. Threads: read
// (one per successful open, two for a capture pair), which also hands each
// packet to the channels; reconnect (every 2000 ms while the input is
// closed); channel set-up (when a channel is added or the input opens).
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "core/IoBuffer.h"
#include "core/LogRepeat.h"
#include "core/PacketQueue.h"
#include "core/RowRecords.h"
#include "core/WakeEvent.h"
#include "media/channel/StreamChannel.h"

struct AVBSFContext;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVPacket;
struct AVStream;
class AudioDecoder;
class AudioEncoder;
class CVideoDecoder;
class CVideoEncoder;
class FfmpegLogCapture;

class CLiveSource final : public StreamChannelOwner {
 public:
  // URL kinds.
  enum { kOther = 0, kUdp = 1, kRtsp = 2, kRtmp = 3, kHttp = 4, kDevice = 5 };

  explicit CLiveSource(int liveId);
  ~CLiveSource();
  CLiveSource(const CLiveSource&) = delete;
  CLiveSource& operator=(const CLiveSource&) = delete;

  void SetUrl(const std::string& url);
  void SetDevice(const DeviceSourceInfo& info);
  // The FFmpeg inputs a capture pair opens ("v4l2" and "alsa" or "pulse").
  // Any other input format takes the device names as its URLs, so a pair of
  // lavfi graphs can stand in for real devices.
  void SetCaptureFormats(const std::string& videoFormat, const std::string& audioFormat);

  bool Start();
  void Stop();

  // Channels, one per live id, owned here.
  void AddChannel(StreamChannel* channel, int liveId);
  StreamChannel* GetChannel(int liveId);
  bool HasChannel(int liveId);
  int GetChannelCount();
  // Removes the task's output from the live id's channel; a channel left
  // without outputs is stopped and deleted.
  void RemoveChannelOutput(int liveId, int taskId, int kind);

  // Opens the input (called by the reconnect thread).
  bool Open();

  // What channels read of the input.
  bool IsStarted() const override { return started.load(); }
  bool HasVideo() const override;
  bool HasAudio() const override;
  AVCodecContext* GetChannelVideoCodecContext() const override;
  AVCodecContext* GetChannelAudioCodecContext() const override;
  AVRational GetVideoTimeBase() const override;
  AVRational GetAudioTimeBase() const override;
  void OutputsStartedChanged() override;

  const std::string& GetUrl() const { return url; }
  int GetUrlKind() const { return urlKind; }
  int GetLiveId() const { return liveId; }
  int GetFrameRate() const { return frameRate.load(); }
  std::string GetLastError() const;
  // Why the input cannot be opened, for the operator, while the reason
  // holds (a camera URL that cannot be resolved); "" otherwise. The source
  // keeps trying all the same.
  std::string GetOpenProblem() const;
  bool IsVideoConverted() const { return videoConverted.load(); }
  bool IsAudioConverted() const { return audioConverted.load(); }
  // Sees every packet handed to the channels, before they do, one at a time
  // (diagnostics and tests). Set before Start.
  void SetPacketTap(std::function<void(const IoBuffer&)> tap) { packetTap = std::move(tap); }
  // Open attempts so far (diagnostics).
  int GetOpenAttempts() const { return openAttempts.load(); }
  // Contexts of earlier opens still kept for outputs that hold them.
  size_t RetiredContextCount() const;

  // Longest single pacing sleep; a packet further ahead than this re-anchors
  // the pacing instead (a jump in the input's timestamps).
  static constexpr int64_t kMaxPacingAheadMs = 3000;
  static constexpr int kReconnectIntervalMs = 2000;
  // A failure that repeats on every attempt is logged once, then at most
  // this often.
  static constexpr int64_t kRepeatedFailureLogMs = 60000;
  static constexpr int kReadTimeoutMs = 4000;

 private:
  // One FFmpeg demuxer of the source (a capture pair has two).
  struct Input {
    CLiveSource* owner = nullptr;
    AVFormatContext* fmt = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    // Read time-out bookkeeping; the interrupt callback may run on FFmpeg's
    // own threads (the UDP receiver).
    std::atomic<int64_t> readStart{0};
    std::atomic<int64_t> budget{4000};
    std::atomic<bool> armed{false};
    // First packet's time of this input (shared by its audio and video) and
    // where that lies on the source's common clock.
    bool haveOrigin = false;
    int64_t originMs = 0;
    int64_t originShift = 0;
    // Per-medium shift after a jump in the input's timestamps.
    int64_t videoOffset = 0, audioOffset = 0;
    // Per medium: the last step between two packets in order (ms).
    int64_t videoStepMs = 0, audioStepMs = 0;
    // Real-time pacing anchor.
    bool paced = false;
    bool haveAnchor = false;
    int64_t anchorMs = 0;
    int64_t anchorTick = 0;
    int64_t lastVideoMs = -1, lastAudioMs = -1;
  };

  static void* ReadEntry(void* self);
  static void* AuxReadEntry(void* self);
  static void* ReconnectEntry(void* self);
  static void* SetupEntry(void* self);
  static int InterruptCallback(void* input);
  void ReadThread();
  void ReconnectThread();
  void OutputSetupThread();

  bool OpenInput(Input& in, const std::string& target, const char* format, AVDictionary** options);
  bool OpenUrlInputs();
  bool OpenDeviceInputs();
  bool TakeStreams(Input& in, bool wantVideo, bool wantAudio);
  // The input's video or audio stream as the channels will see it: its
  // time base and codec, converted when channels cannot take it as it is,
  // published in the context channels read.
  void TakeVideoStream(AVStream* stream);
  void TakeAudioStream(AVStream* stream);
  void CloseInputs();
  bool OpenVideoCodecs(AVCodecContext* input);
  bool OpenAudioCodecs(AVCodecContext* input);
  void CloseCodecs();
  void ReadLoop(Input& in);
  void HandleVideo(Input& in, AVPacket* pkt);
  void HandleAudio(Input& in, AVPacket* pkt);
  // Take the new codec configuration an input announces on a packet (a new
  // AVC or AAC sequence header in the middle of an FLV stream).
  void NoteNewVideoConfig(const AVPacket* pkt);
  void NoteNewAudioConfig(const AVPacket* pkt);
  // Publishes the configuration a key frame after a change carries.
  void PublishVideoConfig(const AVPacket* pkt);
  // Hands the packet (taken) to every running channel, on the read thread.
  void QueuePacket(IoBuffer* packet);
  bool Stamp(Input& in, bool video, int64_t pts, int64_t dts, int64_t duration, int64_t& ts, int64_t& ptsOut,
             int64_t& dtsOut, int& cts);
  void Pace(Input& in, int64_t ts);
  // Sleeps ms; false when cut short by Stop (or, while reading, by the end
  // of the input).
  bool SleepWhileRunning(int64_t ms, bool whileReading);
  // Waits a moment, after an open, until each channel is started and has
  // started its outputs, so that the first packets read reach them.
  void WaitForChannels();
  void SetLastError(const std::string& text);
  // An open that failed (what: the operator's words): logged at the first
  // failure of a run, then at most once a minute with the count.
  void NoteOpenFailure(const std::string& what);
  static std::string FailureReason(const FfmpegLogCapture& said, int code);
  void JoinReadThread();
  // Keeps a context handed to channels alive until no channel's output
  // holds it (FreeUnusedContexts, at each open), unless an equal one is
  // already published.
  AVCodecContext* Publish(AVCodecContext*& slot, AVCodecContext* fresh);
  void FreeUnusedContexts();

  int liveId;
  std::string url;
  int urlKind = kOther;
  DeviceSourceInfo device;
  std::string videoCaptureFormat = "v4l2";
  std::string audioCaptureFormat = "alsa";

  // Serialises RemoveChannelOutput: one removal's teardown, done without mutex,
  // ends before the next begins (a record output uses its channel's
  // encoder contexts until it is deleted). Taken before mutex.
  pthread_mutex_t removeMutex;
  // Guards channels; held while a packet is handed to them, so the two
  // inputs of a capture pair take turns.
  pthread_mutex_t mutex;
  std::map<int, StreamChannel*> channels;
  std::set<const StreamChannel*> configured;  // set up and started once
  // Guards what channels read of the input (contexts, time bases, flags),
  // the last error and the open problem. Innermost: nothing else is locked
  // under it.
  mutable pthread_mutex_t infoMutex;
  AVCodecContext* channelVideoContext = nullptr;
  AVCodecContext* channelAudioContext = nullptr;
  std::vector<AVCodecContext*> retiredContexts;
  AVRational videoTimeBase{1, 1000};
  AVRational audioTimeBase{1, 1000};
  bool hasVideo = false;
  bool hasAudio = false;
  std::string lastError;
  std::string openProblem;
  // Reconnect thread: a run of camera failures is logged at its first
  // attempt and then once a minute at most (the gate is reset when the
  // camera resolves), with the attempts so far.
  LogRepeatGate cameraFailureLog{kRepeatedFailureLogMs};
  int cameraFailures = 0;
  // The same for every other failure to open, with when the run began.
  LogRepeatGate openFailureLog{kRepeatedFailureLogMs};
  int openFailures = 0;
  int64_t openFailingSince = 0;

  // Read-thread state (valid between an Open and the end of its read).
  Input inputs[2];
  int inputCount = 0;
  AVCodecContext* inputVideoContext = nullptr;
  AVCodecContext* inputAudioContext = nullptr;
  int videoCodecId = 0;
  int audioCodecId = 0;
  AVRational inVideoTimeBase{1, 1000};
  AVRational inAudioTimeBase{1, 1000};
  int audioSampleRate = 0;
  int audioChannels = 0;
  IoBuffer::ExtraData audioExtra;
  AVBSFContext* bsf = nullptr;
  CVideoDecoder* videoDecoder = nullptr;
  CVideoEncoder* videoEncoder = nullptr;
  AudioDecoder* audioDecoder = nullptr;
  AudioEncoder* audioEncoder = nullptr;
  bool videoCodecsOpen = false;
  bool audioCodecsOpen = false;
  // A new video configuration waits for its first key frame (which gives
  // its picture size) to be published.
  bool videoConfigPending = false;
  // The converting encoder's parameter sets are in the channels' context.
  bool videoConfigShared = false;
  std::atomic<bool> videoConverted{false};
  std::atomic<bool> audioConverted{false};
  // Converted audio: encoder sample count to milliseconds.
  bool audioAnchored = false;
  int64_t audioAnchorMs = 0;
  int64_t audioAnchorSamples = 0;
  int64_t audioSamplesFed = 0;
  // Shared origin of the inputs of one open, under timeMutex.
  pthread_mutex_t timeMutex;
  bool haveSharedOrigin = false;
  int64_t sharedOriginTick = 0;

  std::atomic<int> frameRate{0};
  std::atomic<bool> running{false};
  // Set by Stop: blocked FFmpeg calls give up (an Open made before Start
  // runs without the threads and is not cut short).
  std::atomic<bool> stopping{false};
  std::atomic<bool> started{false};
  std::atomic<bool> needOpen{true};
  std::atomic<bool> readFailed{false};
  // Wakes the set-up thread (a channel added, the input opened) and cuts
  // short the pacing and reconnect sleeps (a stop, the end of the input).
  WakeEvent wake;
  std::atomic<int> openAttempts{0};
  std::function<void(const IoBuffer&)> packetTap;

  enum { kRead, kReconnect, kSetup, kAuxRead, kThreadCount };
  pthread_t threads[kThreadCount];
  bool threadStarted[kThreadCount] = {};
  // Serialises Start/Stop against each other.
  pthread_mutex_t lifeMutex;
};
