#pragma once
// One record file being written through an FFmpeg muxer (ASF, FLV or MP4 by
// the file's extension), and the naming of record files. Used by the
// recorder thread of a record output only.
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <deque>
#include <memory>

#include "core/IoBuffer.h"
#include "media/record/RecordConfigWatch.h"
#include "media/record/RecordClock.h"

// Extension of a record file type: 0 ".asf", 1 ".flv", 2 ".mp4"; "" otherwise.
const char* RecordFileExtension(int fileType);

// Folder of a file opened at t, ending in '/': "<saveFolder>/<y>/<m>/<d>/"
// (month and day without leading zeros) when direMod is 0, else
// "<saveFolder>/". Stored folders may use '\' as separator.
std::string RecordFolder(const std::string& saveFolder, int direMod, const LocalTime& t);

// "<name>_YYYY-MM-DD-hh-mm-ss<ext>", or without "<name>_" when name is empty;
// "" for an unknown file type.
std::string RecordFileName(const std::string& name, int fileType, const LocalTime& t);

// A path that names no existing file: path itself, or with "_1", "_2", ...
// before the extension. Two files opened within one second never overwrite
// each other.
std::string UniqueRecordPath(const std::string& path);

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Creates the file at path with a stream for each parameter set given
  // (null: no such stream); pts/dts of packets come in the given time bases.
  // On failure nothing stays open and error holds the reason.
  bool Open(const std::string& path, const AVCodecParameters* video, AVRational videoTimeBase,
            const AVCodecParameters* audio, AVRational audioTimeBase, std::string* error);
  bool IsOpen() const { return context != nullptr; }
  const std::string& Path() const { return path; }

  // Writes one raw packet: type 1 to the video stream, type 2 to the audio
  // stream (an ADTS header in front of AAC is left out). Video before the
  // first key frame (of the file, or after an input restart) is skipped.
  // Times are rebased so the file starts at 0 and each stream's decode times
  // keep rising.
  // False only when the file can no longer be written (error: the reason);
  // a packet the muxer refuses is skipped.
  bool WritePacket(const IoBuffer& packet, std::string* error);

  // The input ended and will come back with times of its own: later packets
  // continue after the last one written instead of going back in time.
  void MarkDiscontinuity() { discontinuity = true; }

  // Puts what the muxer still holds into the file: for a fragmented MP4 the
  // packets since the last fragment become a fragment of their own. For an
  // input that pauses, so that a crash meanwhile loses nothing received.
  void Flush();

  // Writes the trailer and closes the file. False when the trailer could not
  // be written (error: the reason).
  bool Close(std::string* error = nullptr);
  // How much of the stream the file holds: from its first packet to the end
  // of its last one, in seconds (0 before the first).
  double Seconds() const;
  // How much of the file reached the disk whole: the header and every
  // packet (for an MP4 every fragment) written without an error. A write
  // that fails may leave a part of the next one behind it.
  int64_t WholeBytes() const { return wholeBytes; }
  // Whether a packet, not only the header, has reached the file.
  bool MediaWritten() const { return wholeBytes > headerBytes; }
  // Whether the file is an MP4 written in fragments: one at each video key
  // frame (each second without video), so that a file whose process died
  // still plays up to its last whole fragment. FinishFragmentedMp4 makes an
  // ordinary MP4 of it once it is closed.
  bool Fragmented() const { return fragmented; }

 private:
  struct Track {
    AVStream* stream = nullptr;
    AVRational inputTimeBase{1, 1000};
    int64_t lastDts = AV_NOPTS_VALUE;     // in the stream's time base, as written
    int64_t lastDtsUs = AV_NOPTS_VALUE;   // the same in microseconds
    int64_t lastEndUs = AV_NOPTS_VALUE;   // where the last packet written ends (us)
    int64_t offsetUs = 0;  // shift after a jump in the input's times within a run
    int64_t stepUs = 0;    // the last step between two packets written
  };
  bool AddStream(Track& track, const AVCodecParameters* par, AVRational timeBase, std::string* error);
  // The file decode time (us) of a packet of the track at input time dtsUs:
  // rebased to the current run, with jumps of the input's times closed up.
  int64_t FileDtsUs(Track& track, int64_t dtsUs);
  // Whether a packet of the track at input time dtsUs may be written before
  // any sound of an MP4 is: its sound starts with its first picture.
  bool SoundStarts(const Track& track, int64_t dtsUs);
  // Moves times (in the stream's time base) that do not come after the
  // track's last packet to just after it.
  void KeepAfterLast(const Track& track, int64_t* outDts, int64_t* outPts);
  // Hands the packet's bytes to the muxer at the given times; false when the
  // file can no longer be written.
  bool Mux(Track& track, const IoBuffer& packet, const uint8_t* data, int size, int64_t outDts, int64_t outPts,
           std::string* error);
  void Free();

  AVFormatContext* context = nullptr;
  std::string path;
  Track video;
  Track audio;
  bool headerWritten = false;
  bool fragmented = false;
  bool discontinuity = false;
  bool videoKeySeen = false;  // video starts at a key frame, so every file decodes from its start
  bool haveOrigin = false;
  int64_t headerBytes = 0;    // the file's size once its header was written
  int64_t wholeBytes = 0;
  int64_t firstUs = AV_NOPTS_VALUE;  // file time of the first packet written
  int64_t endUs = AV_NOPTS_VALUE;    // file time at the end of the last one
  int64_t originUs = 0;   // input time (us) that maps to the current run's start
  int64_t runStartUs = 0;  // file time (us) at which the current run starts
  // Input times (us) of an MP4's first picture and of the first sound that
  // waited for it.
  int64_t firstPictureUs = AV_NOPTS_VALUE;
  int64_t firstSoundUs = AV_NOPTS_VALUE;
  // Each kind of time repair is logged once per file.
  bool jumpLogged = false;
  bool repeatLogged = false;
};

// Rewrites the closed fragmented MP4 at path as an ordinary one (one index
// for the whole file, as players and editors expect): the packets are copied
// into "<path>.tmp" beside it, which replaces the file only once it is
// complete and on disk. On failure the fragmented file stays as it is (it
// plays) and error holds the reason.
bool FinishFragmentedMp4(const std::string& path, std::string* error);

// Fragmented MP4 files are finished by one worker thread of the process, so
// that neither the recorder (which goes on with the next file at once) nor a
// stop waits for the copy of a long file. Once the process has begun to
// exit, the files still queued are finished before it ends, and a file
// closed after that is finished at once by the thread that closed it.
// seconds: the length the recorder wrote, for the line that says the file
// is finished.
void FinishFragmentedMp4Later(const std::string& path, double seconds);
// Waits until every file handed to FinishFragmentedMp4Later is finished.
void WaitFragmentedMp4Finished();

// A pause before each packet goes to the muxer, standing in for a disk
// slower than the stream in tests; 0 (none) unless a test sets it.
void SetRecordWritePauseForTest(int microseconds);
// How often a recorder that keeps failing logs it: once a minute unless a
// test shortens it.
void SetRecordFailureReportIntervalForTest(int milliseconds);

// The naming and file settings of a record task.
struct RecordSettings {
  std::string name;
  int fileType = 0;  // 0 ASF, 1 FLV, 2 MP4
  std::string saveFolder;
  int fileMod = 0;   // 0 continue the file across an input restart, 1 new file
  int direMod = 0;   // 0 year/month/day folders, 1 the save folder itself
};

// The recorder's file handling: when to open the next file, where, and when
// to close it. The codec contexts belong to the channel; each opening takes
// its own copy of their parameters (CopySharedCodecParameters), so extradata
// that arrives late is picked up, and never read while it is being written.
class Recorder {
 public:
  Recorder(const RecordSettings& settings, const AVCodecContext* video, AVRational videoTimeBase,
           const AVCodecContext* audio, AVRational audioTimeBase);

  // Opens the next file when none is open, unless a stream still lacks its
  // extradata or the back-off after a failure is still running. True when a
  // file is open.
  bool Prepare();
  // One raw packet of the queue: media is written; an end of stream closes
  // the file or continues it by the file mode. While no file is open, media
  // waits here (kWaitMs of it at most) until the file can be made: the next
  // file opens with the first packet of a run, named with the time that
  // packet came, and its headers may come from the packets themselves (an
  // AAC stream in ADTS carries its configuration only there). With date
  // folders, once the date has changed the file is closed at the next video
  // key frame (at the next packet when there is no video), and that packet
  // opens the next file in the new day's folder, so neither file loses
  // pictures or starts with undecodable ones. True when media was written.
  // A change of the codec configuration the packets carry ends the file the
  // same way (RecordConfigWatch), and the next file takes the new one.
  bool Handle(const IoBuffer& packet);
  void Close();
  // See RecordFile::Flush.
  void Flush() { file.Flush(); }

  bool IsOpen() const { return file.IsOpen(); }
  // The path of the open file, else of the last one ("" before the first).
  const std::string& Path() const { return path; }
  // The last failure's reason ("" when none so far); it stays set.
  const std::string& Error() const { return error; }
  // Milliseconds to wait after the next failure; doubles up to a ceiling,
  // and starts again from the shortest once a packet reaches a file.
  int BackoffMs() const { return backoffMs; }

 private:
  // A file that cannot be made or written: the next attempt waits for the
  // back-off. The first failure in a row is logged, later ones at most once
  // a minute with their count.
  void Fail(const std::string& reason);
  // A packet while no file is open; opens the file once it can be made and
  // writes what waited for it.
  bool Begin(const IoBuffer& packet);
  void DropWaiting();
  bool Write(const IoBuffer& packet);
  // Finishes the file and opens the next with the configuration the stream
  // carries now, then writes what was held back for it.
  bool NextConfiguration();
  void CloseFile();
  // The file at path, closed after a write or its trailer failed: when no
  // packet of it reached the disk it is removed, else it keeps what reached
  // it whole and the log says where it ended and how long it is.
  struct Written {
    double seconds;
    bool media;
    bool fragmented;
    int64_t wholeBytes;  // RecordFile::WholeBytes
  };
  void KeepOrRemoveFailedFile(const Written& written);

  RecordSettings settings;
  const AVCodecContext* video;
  const AVCodecContext* audio;
  AVRational videoTimeBase;
  AVRational audioTimeBase;
  RecordFile file;
  RecordConfigWatch config;
  std::string path;
  std::string error;
  LocalTime opened;
  int backoffMs;
  std::chrono::steady_clock::time_point retryAt;
  // Media that came while no file was open, oldest first, with the time
  // each came; kWaitMs of it at most.
  static constexpr int64_t kWaitMs = 3000;
  struct Waiting {
    std::unique_ptr<IoBuffer> packet;
    LocalTime came;
  };
  std::deque<Waiting> waiting;
  // Failures since a packet last reached a file, and those not yet logged.
  int failures = 0;
  int unreported = 0;
  std::chrono::steady_clock::time_point failingSince;
  std::chrono::steady_clock::time_point reportedAt;
};
