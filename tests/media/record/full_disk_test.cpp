// A record folder whose disk fills up while ASF, FLV and MP4 recordings run
// into it: each recorder backs off, leaves no empty file behind, logs the
// failure once instead of at every attempt, and records again soon after
// space returns. The folder is a small tmpfs mounted for the test (skipped
// where mounting is not permitted); a filler file takes its last byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/IoBuffer.h"
#include "core/Log.h"
#include "media/output/StreamOutput.h"
#include "media/record/RecordFile.h"
#include "tests/media/RecordMedia.h"
#include "tests/tools/TestUtil.h"

using namespace std::chrono_literals;
using vvtest::SourceMedia;
using vvtest::TempDir;

namespace {

SourceMedia& Media() {
  static TempDir dir("vv-fullmedia");
  static SourceMedia media;
  static bool made = vvtest::MakeSourceMedia(dir.path(), 3, media);
  EXPECT_TRUE(made);
  return media;
}

// The log goes to the given file while the holder lives.
struct LogTo {
  std::string old = GetLogFileName();
  explicit LogTo(const std::string& name) { SetLogFileName(name); }
  ~LogTo() { SetLogFileName(old); }
};

// Name and size of each file under dir.
std::map<std::string, int64_t> FileSizes(const std::string& dir) {
  vvtest::CommandResult r =
      vvtest::Run("cd " + vvtest::ShellQuote(dir) + " 2>/dev/null && find . -type f -printf '%s %P\\n'");
  std::map<std::string, int64_t> sizes;
  std::istringstream in(r.output);
  long long size;
  std::string name;
  while (in >> size && std::getline(in >> std::ws, name)) sizes[name] = size;
  return sizes;
}

// A tmpfs of the given size on a fresh folder, unmounted again at the end.
class Tmpfs {
 public:
  explicit Tmpfs(const char* size) : dir("vv-tmpfs") {
    std::string options = std::string("size=") + size + ",mode=0755";
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted = true;
    } else {
      reason = strerror(errno);
    }
  }
  ~Tmpfs() {
    if (mounted) umount2(dir.path().c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted; }
  const std::string& Reason() const { return reason; }
  std::string file(const std::string& name) const { return dir.file(name); }

 private:
  TempDir dir;
  bool mounted = false;
  std::string reason;
};

// A file that takes every free byte of its file system while it is held.
class Filler {
 public:
  explicit Filler(const std::string& path) : path(path) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    TopUp();
  }
  ~Filler() { Release(); }
  // Takes what came free since (a file removed meanwhile).
  void TopUp() {
    static const std::vector<char> block(64 * 1024, 'x');
    while (fd >= 0) {
      ssize_t n = write(fd, block.data(), block.size());
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == ENOSPC) full = true;
      break;
    }
  }
  bool Full() const { return full; }
  void Release() {
    if (fd < 0) return;
    close(fd);
    fd = -1;
    unlink(path.c_str());
  }

 private:
  std::string path;
  int fd = -1;
  bool full = false;
};

// Pushes the source's packets to the outputs in real time, over and over,
// each run continuing the times of the one before, until stopped.
class Feeder {
 public:
  Feeder(const SourceMedia& media, std::vector<StreamOutput*> outputs)
      : thread([this, &media, outputs] {
          const int64_t runMs = static_cast<int64_t>(media.packets.back()->GetTimestamp()) + 40;
          const auto start = std::chrono::steady_clock::now();
          for (int run = 0; running; ++run) {
            for (size_t i = 0; running && i < media.packets.size(); ++i) {
              const IoBuffer* p = media.packets[i].get();
              std::unique_ptr<IoBuffer> copy(CloneIoBuffer(p));
              const int64_t shiftMs = run * runMs;
              AVRational tb = p->GetType() == 1 ? media.videoTimeBase : media.audioTimeBase;
              const int64_t shift = av_rescale_q(shiftMs, AVRational{1, 1000}, tb);
              copy->SetTimestamp(p->GetTimestamp() + shiftMs);
              copy->SetPts(p->GetPts() + shift);
              copy->SetDts(p->GetDts() + shift);
              std::this_thread::sleep_until(start + std::chrono::milliseconds(copy->GetTimestamp()));
              for (StreamOutput* out : outputs) out->PushPacket(copy.get());
            }
          }
        }) {}
  ~Feeder() {
    running = false;
    thread.join();
  }

 private:
  std::atomic<bool> running{true};
  std::thread thread;
};

std::unique_ptr<IoBuffer> EndOfStream() {
  auto eos = std::make_unique<IoBuffer>();
  eos->SetType(3);
  return eos;
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The lines of text that contain what.
std::string LinesWith(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  std::string line, found;
  while (std::getline(in, line))
    if (line.find(what) != std::string::npos) found += line + "\n";
  return found;
}

}  // namespace

TEST(RecordFullDisk, BacksOffQuietlyLeavesNoEmptyFileAndRecordsAgain) {
  Tmpfs disk("16m");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Reason();
  SourceMedia& media = Media();
  ASSERT_FALSE(media.packets.empty());
  vvtest::SourceContexts ctx(media);
  TempDir logDir("vvlog");
  const std::string logFile = logDir.file("v.log");
  LogTo logGuard(logFile);

  struct Format {
    int fileType;
    std::string folder;
    std::unique_ptr<StreamOutput> out;
  };
  std::vector<Format> formats;
  for (int fileType : {0, 1, 2}) {
    Format f;
    f.fileType = fileType;
    f.folder = disk.file(std::string(RecordFileExtension(fileType) + 1));
    RecordTaskInfo row;
    row.name = "full";
    row.fileType = fileType;
    row.saveFolder = f.folder;
    row.fileMod = 1;
    row.direMod = 1;
    f.out = std::make_unique<StreamOutput>(40 + fileType, "", StreamOutput::kRecord, nullptr, &row);
    f.out->SetVideoCodecContext(ctx.video);
    f.out->SetAudioCodecContext(ctx.audio);
    f.out->SetVideoTimeBase(media.videoTimeBase.num, media.videoTimeBase.den);
    f.out->SetAudioTimeBase(media.audioTimeBase.num, media.audioTimeBase.den);
    ASSERT_TRUE(f.out->Start());
    formats.push_back(std::move(f));
  }
  std::vector<StreamOutput*> outputs;
  for (Format& f : formats) outputs.push_back(f.out.get());
  auto feeder = std::make_unique<Feeder>(media, outputs);

  // Each format has written some of its first file (ASF and MP4 keep the
  // first packets in the muxer a while).
  auto writing = [&](const Format& f) {
    for (const auto& [name, size] : FileSizes(f.folder))
      if (size > 100000) return true;
    return false;
  };
  for (const Format& f : formats)
    ASSERT_TRUE(vvtest::WaitFor([&] { return f.out->IsConnected() && writing(f); }, 30s)) << f.folder;

  // The disk fills up and stays full for 20 s; each recorder meets it (its
  // reason shows in its status) well within that.
  const int64_t fullMs = 20000;
  const size_t logAtFull = vvtest::ReadFileText(logFile).size();
  auto filler = std::make_unique<Filler>(disk.file("filler"));
  ASSERT_TRUE(filler->Full());
  const int64_t fullAt = vvtest::NowMs();
  for (const Format& f : formats)
    EXPECT_TRUE(vvtest::WaitFor([&] { return !f.out->CheckStatus().message.empty(); }, 15s, 50ms)) << f.folder;
  while (vvtest::NowMs() - fullAt < fullMs) {
    filler->TopUp();
    std::this_thread::sleep_for(100ms);
  }
  const std::string whileFull = vvtest::ReadFileText(logFile).substr(logAtFull);
  std::vector<std::map<std::string, int64_t>> atRelease;
  for (const Format& f : formats) atRelease.push_back(FileSizes(f.folder));
  filler->Release();
  const int64_t releasedAt = vvtest::NowMs();

  // Recording again: a file that grows past what it held at the release.
  std::vector<int64_t> recoveredMs(formats.size(), -1);
  vvtest::WaitFor(
      [&] {
        for (size_t i = 0; i < formats.size(); ++i) {
          if (recoveredMs[i] >= 0) continue;
          for (const auto& [name, size] : FileSizes(formats[i].folder)) {
            auto before = atRelease[i].find(name);
            if (size > (before == atRelease[i].end() ? 0 : before->second)) {
              recoveredMs[i] = vvtest::NowMs() - releasedAt;
              break;
            }
          }
        }
        return std::count(recoveredMs.begin(), recoveredMs.end(), -1) == 0;
      },
      60s, 50ms);
  // A few seconds of recording after it, then the stop finishes the files.
  std::this_thread::sleep_for(2s);
  feeder.reset();
  for (Format& f : formats) f.out.reset();
  WaitFragmentedMp4Finished();
  const std::string log = vvtest::ReadFileText(logFile);

  for (size_t i = 0; i < formats.size(); ++i) {
    const Format& f = formats[i];
    SCOPED_TRACE(f.folder);
    const std::string folderLines = LinesWith(whileFull, f.folder + "/");
    int emptyAtRelease = 0;
    for (const auto& [name, size] : atRelease[i]) emptyAtRelease += size == 0;
    const std::map<std::string, int64_t> after = FileSizes(f.folder);
    int emptyAfter = 0;
    for (const auto& [name, size] : after) emptyAfter += size == 0;
    std::printf("[ figures  ] %s: %lld ms full: %d log lines (%d \"cannot\"), %zu files at the release (%d empty), "
                "recording again %lld ms after it; %zu files at the end (%d empty)\n",
                RecordFileExtension(f.fileType), static_cast<long long>(fullMs), CountOf(folderLines, "\n"),
                CountOf(folderLines, "record: cannot"), atRelease[i].size(), emptyAtRelease,
                static_cast<long long>(recoveredMs[i]), after.size(), emptyAfter);
    // The failure is told once (a line each minute at most after it), and
    // the file it cut says where it ended.
    EXPECT_LE(CountOf(folderLines, "\n"), 3) << folderLines;
    EXPECT_LE(CountOf(folderLines, "record: cannot"), 1) << folderLines;
    // The file cut by the full disk and the one written after it, no empty
    // one between them (at the release an attempt may just be under way).
    EXPECT_LE(atRelease[i].size(), 2u);
    EXPECT_EQ(emptyAfter, 0);
    EXPECT_LE(after.size(), 3u);
    ASSERT_GE(recoveredMs[i], 0) << "never recorded again";
    EXPECT_LE(recoveredMs[i], 10000);
    // The line that says it writes again names the new file.
    EXPECT_NE(LinesWith(log.substr(logAtFull), f.folder + "/").find(" again"), std::string::npos)
        << LinesWith(log, f.folder + "/");
    // Every file left plays: the cut one up to the cut.
    for (const auto& [name, size] : after) {
      if (size == 0) continue;  // counted above
      vvtest::ProbeResult r = vvtest::ProbeMedia(f.folder + "/" + name);
      EXPECT_TRUE(r.ok) << name;
      EXPECT_EQ(r.videoCodec, "h264") << name;
    }
  }
}

// A disk that fills up in the middle of a file: in each container the file
// keeps what reached it whole and plays up to the cut without a decode
// error (a fragment of an MP4 cut in the middle would make all of it
// unreadable), and the log says where it ended.
TEST(RecordFullDisk, CutFileKeepsWhatReachedItWhole) {
  SourceMedia& media = Media();
  vvtest::SourceContexts ctx(media);
  TempDir logDir("vvlog");
  const std::string logFile = logDir.file("v.log");
  LogTo logGuard(logFile);
  for (int fileType : {0, 1, 2}) {
    SCOPED_TRACE(RecordFileExtension(fileType));
    // Room for the header and about a second and a half of the stream.
    Tmpfs disk("96k");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Reason();
    Recorder rec(RecordSettings{"cut", fileType, disk.file("rec"), 0, 1}, ctx.video, media.videoTimeBase, ctx.audio,
                 media.audioTimeBase);
    ASSERT_TRUE(rec.Prepare()) << rec.Error();
    const std::string path = rec.Path();
    // The input over and over (each run continuing the file) until the
    // disk is full.
    for (int run = 0; run < 10 && rec.IsOpen(); ++run) {
      for (size_t i = 0; i < media.packets.size() && rec.IsOpen(); ++i) rec.Handle(*media.packets[i]);
      rec.Handle(*EndOfStream());
    }
    ASSERT_FALSE(rec.IsOpen());
    EXPECT_NE(rec.Error().find("No space left on device"), std::string::npos) << rec.Error();
    rec.Close();
    EXPECT_EQ(FileSizes(disk.file("rec")).size(), 1u);
    vvtest::ProbeResult r = vvtest::ProbeMedia(path);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.videoCodec, "h264");
    EXPECT_EQ(r.decodeErrors, "");
    // More than half a second of pictures (the header of a cut ASF or FLV
    // file does not give its length).
    EXPECT_GT(std::atoi(vvtest::Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 " + vvtest::ShellQuote(path)).output.c_str()),
              12);
    const std::string log = vvtest::ReadFileText(logFile);
    EXPECT_NE(log.find("record: finished " + path + " ("), std::string::npos) << log;
  }
}

// A recorder whose folder cannot be made fails at every attempt: the reason
// is logged at the first, then at most once per report interval with the
// number of failures since the line before, and once the folder can be made
// the first packet in the file says so with the whole count.
TEST(RecordFailureLog, FirstFailureThenACountEachIntervalThenWritingAgain) {
  SourceMedia& media = Media();
  vvtest::SourceContexts ctx(media);
  TempDir dir;
  TempDir logDir("vvlog");
  const std::string logFile = logDir.file("v.log");
  struct Guard {
    std::string old = GetLogFileName();
    explicit Guard(const std::string& name) {
      SetLogFileName(name);
      SetRecordFailureReportIntervalForTest(1000);
    }
    ~Guard() {
      SetRecordFailureReportIntervalForTest(60000);
      SetLogFileName(old);
    }
  } guard(logFile);
  const std::string blocker = dir.file("blocker");
  vvtest::Run("touch " + vvtest::ShellQuote(blocker));
  Recorder rec(RecordSettings{"x", 1, blocker + "/rec", 0, 1}, ctx.video, media.videoTimeBase, ctx.audio,
               media.audioTimeBase);
  // Attempts for six report intervals (the back-off grows to 5 s meanwhile).
  const int64_t began = vvtest::NowMs();
  while (vvtest::NowMs() - began < 6000) {
    EXPECT_FALSE(rec.Prepare());
    std::this_thread::sleep_for(1ms);
  }
  const int64_t failingMs = vvtest::NowMs() - began;
  vvtest::Run("rm " + vvtest::ShellQuote(blocker));
  ASSERT_TRUE(vvtest::WaitFor([&] { return rec.Prepare(); }, 30s));
  for (auto& p : media.packets) rec.Handle(*p);
  rec.Close();

  const std::string log = vvtest::ReadFileText(logFile);
  const std::string failed = LinesWith(log, "record: cannot create folder " + blocker + "/rec");
  const int lines = CountOf(failed, "\n");
  // The first line, then the counted ones.
  int counted = 0;
  const std::string more = " more failures since the last report)";
  for (size_t at = failed.find(more); at != std::string::npos; at = failed.find(more, at + 1)) {
    size_t open = failed.rfind('(', at);
    counted += std::atoi(failed.c_str() + open + 1);
  }
  EXPECT_EQ(CountOf(failed, more), lines - 1) << failed;
  EXPECT_GE(lines, 2) << failed;
  EXPECT_LE(lines, 1 + failingMs / 1000 + 1) << failed;
  // The line that says it writes again counts every failure.
  const std::string again = LinesWith(log, "record: writing " + rec.Path() + " again, after ");
  ASSERT_NE(again, "") << log;
  const int total = std::atoi(again.c_str() + again.find(", after ") + 8);
  EXPECT_GE(counted + 1, total - 1) << failed << again;  // the last attempts may not be reported yet
  EXPECT_LE(counted + 1, total) << failed << again;
  EXPECT_GE(total, 5);
  // No line named the file before it was written.
  EXPECT_EQ(CountOf(log, "record: writing " + rec.Path()), 1) << log;
  EXPECT_NE(log.find("record: finished " + rec.Path() + " ("), std::string::npos) << log;
}
