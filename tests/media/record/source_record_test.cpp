// Record tasks fed by a live source from real peers: ffmpeg publishers
// (UDP MPEG-TS, HLS served by Python's http.server, RTMP through nginx-rtmp)
// and ffmpeg/ffprobe reading the files back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/channel/StreamChannel.h"
#include "media/input/LiveSource.h"
#include "media/output/StreamOutput.h"
#include "media/record/RecordFile.h"
#include "tests/media/RecordMedia.h"
#include "tests/tools/FrameNumbers.h"
#include "tests/tools/NginxRtmp.h"
#include "tests/tools/TestUtil.h"

using std::chrono::milliseconds;
using vvtest::NowMs;
using vvtest::ShellQuote;
using vvtest::ChildProcess;
using vvtest::TempDir;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif

// ffmpeg's arguments for a live 320x240 25 fps H.264 picture with 44.1 kHz
// AAC sound, a key frame every gop pictures, written by the given output
// options.
std::vector<std::string> LiveSender(const std::vector<std::string>& output, int gop = 25) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                   "-preset", "ultrafast", "-g", std::to_string(gop), "-c:a", "aac", "-b:a", "64k"};
  argv.insert(argv.end(), output.begin(), output.end());
  return argv;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  vvtest::CommandResult r = vvtest::Run("cd " + ShellQuote(dir) + " 2>/dev/null && find . -type f | sort");
  std::vector<std::string> files;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 2) files.push_back(dir + "/" + line.substr(2));
  return files;
}

int64_t FileBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Every folder holds n files, the last of at least the given size.
bool EachHolds(const std::vector<std::string>& folders, size_t n, int64_t bytes) {
  for (const std::string& f : folders) {
    std::vector<std::string> files = FilesIn(f);
    if (files.size() != n || FileBytes(files.back()) < bytes) return false;
  }
  return true;
}

// A live source with a channel for record tasks of the three file types,
// each into a folder of its own; its tap keeps the newest video time and
// that of the newest key frame.
struct RecordedSource {
  RecordedSource(int id, const std::string& url, const std::string& root, int fileMod)
      : source(id), channel(new StreamChannel(id, nullptr)), root(root), fileMod(fileMod) {
    source.SetUrl(url);
    source.SetPacketTap([this](const IoBuffer& p) {
      if (p.GetType() == 1) newest = p.GetTimestamp();
      if (p.GetType() == 1 && (p.GetFlags() & AV_PKT_FLAG_KEY)) newestKey = p.GetTimestamp();
      if (p.GetType() == 3) ends++;
    });
    source.AddChannel(channel, id);
  }
  void AddRecordings() {
    const int id = source.GetLiveId();
    for (int fileType = 0; fileType < 3; ++fileType) {
      RecordTaskInfo row;
      row.name = "src";
      row.fileType = fileType;
      row.saveFolder = root + "/rec" + std::to_string(fileType);
      row.fileMod = fileMod;
      row.direMod = 1;
      channel->AddOutput(id + 1 + fileType, StreamChannel::kRecordOutput,
                         new StreamOutput(id + 1 + fileType, "", StreamOutput::kRecord, nullptr, &row));
      folders.push_back(row.saveFolder);
    }
  }
  // Waits until the stream has gone on by ms of its own time.
  bool WaitMediaMs(int64_t ms) {
    int64_t from = newest.load();
    return vvtest::WaitFor([&] { return newest.load() >= from + ms; }, milliseconds((ms + 15000) * kSlowdown),
                           milliseconds(50));
  }
  // Removes the record tasks (each finishes its file) and stops the source.
  void End() {
    for (int fileType = 0; fileType < 3; ++fileType) channel->RemoveOutput(source.GetLiveId() + 1 + fileType, 2);
    source.Stop();
    WaitFragmentedMp4Finished();
  }

  std::atomic<int64_t> newest{-1};
  std::atomic<int64_t> newestKey{-1};
  std::atomic<int> ends{0};
  CLiveSource source;
  StreamChannel* channel;
  const std::string root;
  const int fileMod;
  std::vector<std::string> folders;
};

// Per packet of one medium ("v" or "a") in file order: presentation and
// decode times (s), the decode time where the container keeps no other.
struct PacketTime {
  double pts, dts;
};
std::vector<PacketTime> PacketTimes(const std::string& path, const char* medium) {
  std::string rows = vvtest::Run(std::string("ffprobe -v quiet -select_streams ") + medium +
                                 " -show_entries packet=pts_time,dts_time -of csv=p=0 " + ShellQuote(path) +
                                 " 2>/dev/null")
                         .output;
  std::vector<PacketTime> times;
  std::istringstream in(rows);
  std::string line;
  while (std::getline(in, line)) {
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string pts = line.substr(0, comma), dts = line.substr(comma + 1);
    if (pts == "N/A") pts = dts;
    if (dts == "N/A") dts = pts;
    if (pts == "N/A" || pts.empty()) continue;
    times.push_back({atof(pts.c_str()), atof(dts.c_str())});
  }
  return times;
}

// What the file tells of its start and its times.
struct Timing {
  size_t pictures = 0;
  double firstPicture = 0;   // presentation time of the first picture (s)
  double firstGap = 0;       // from the first picture to the next (s)
  double firstSound = 0;     // presentation time of the first audio packet (s)
  int dtsBack = 0;           // packets whose decode time is not after the one before
};
Timing ReadTiming(const std::string& path) {
  Timing t;
  std::vector<PacketTime> video = PacketTimes(path, "v"), audio = PacketTimes(path, "a");
  t.pictures = video.size();
  if (video.size() >= 2) {
    std::vector<double> shown;
    for (const PacketTime& p : video) shown.push_back(p.pts);
    std::sort(shown.begin(), shown.end());
    t.firstPicture = shown[0];
    t.firstGap = shown[1] - shown[0];
  }
  if (!audio.empty()) t.firstSound = audio[0].pts;
  for (const auto* medium : {&video, &audio})
    for (size_t i = 1; i < medium->size(); ++i)
      if ((*medium)[i].dts <= (*medium)[i - 1].dts) ++t.dtsBack;
  return t;
}

// Seconds since the epoch of the time in a record file's name
// ("src_YYYY-MM-DD-hh-mm-ss.ext", local time); -1 when it has none.
int64_t NamedTime(const std::string& path) {
  size_t at = path.rfind("src_");
  std::tm tm{};
  if (at == std::string::npos ||
      sscanf(path.c_str() + at, "src_%d-%d-%d-%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
             &tm.tm_min, &tm.tm_sec) != 6)
    return -1;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

void ExpectWholeFile(const std::string& file, double atLeastSeconds) {
  SCOPED_TRACE(file);
  vvtest::ProbeResult probe = vvtest::ProbeMedia(file);
  printf("%s: %s + %s, %.2f s, %lld bytes, %zu bytes of decode errors\n", file.c_str(), probe.videoCodec.c_str(),
         probe.audioCodec.c_str(), probe.duration, static_cast<long long>(FileBytes(file)),
         probe.decodeErrors.size());
  EXPECT_EQ(probe.videoCodec, "h264");
  EXPECT_EQ(probe.audioCodec, "aac");
  EXPECT_GT(probe.duration, atLeastSeconds);
  EXPECT_EQ(probe.decodeErrors, "");
}

}  // namespace

// Sources whose AAC comes in ADTS frames (the form MPEG-TS carries, over UDP
// or in HLS segments) describe their audio only in the frames themselves;
// LATM is another such form. Each record task (ASF, FLV, MP4) opens its file
// all the same, and the file decodes whole as H.264 and AAC.
TEST(SourceRecording, AdtsAudioRecordsInEveryContainer) {
  TempDir dir("vvsr");
  const int udpPort = vvtest::FreePort();
  const int httpPort = vvtest::FreePort();
  const std::string hls = dir.file("hls");
  ASSERT_EQ(mkdir(hls.c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::vector<std::string>> children;  // the sender, and the server where there is one
  } cases[] = {
      {"UDP MPEG-TS",
       "udp://127.0.0.1:" + std::to_string(udpPort),
       {LiveSender({"-f", "mpegts", "udp://127.0.0.1:" + std::to_string(udpPort) + "?pkt_size=1316"})}},
      {"UDP MPEG-TS, AAC in LATM",
       "udp://127.0.0.1:" + std::to_string(udpPort),
       {LiveSender({"-mpegts_flags", "latm", "-f", "mpegts", "udp://127.0.0.1:" + std::to_string(udpPort) + "?pkt_size=1316"})}},
      {"HLS",
       "http://127.0.0.1:" + std::to_string(httpPort) + "/live.m3u8",
       {LiveSender({"-f", "hls", "-hls_time", "1", "-hls_list_size", "6", "-hls_flags", "delete_segments",
                    hls + "/live.m3u8"}),
        {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", hls, std::to_string(httpPort)}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const auto& argv : c.children) children.push_back(std::make_unique<ChildProcess>(argv, false));
    if (c.url.rfind("http", 0) == 0) {
      ASSERT_TRUE(vvtest::WaitFor([&] { return FileBytes(hls + "/live.m3u8") > 0 && vvtest::IsListening(httpPort); },
                                  milliseconds(20000 * kSlowdown), milliseconds(100)));
    }
    const std::string root = dir.file("case" + std::to_string(n));
    RecordedSource live(200 + 10 * n++, c.url, root, 0);
    live.AddRecordings();
    ASSERT_TRUE(live.source.Start());
    bool opened = vvtest::WaitFor([&] { return EachHolds(live.folders, 1, 1); }, milliseconds(20000 * kSlowdown),
                                  milliseconds(100));
    EXPECT_TRUE(opened) << "a record task opened no file";
    if (opened) {
      EXPECT_TRUE(live.WaitMediaMs(4000));
    }
    live.End();
    children.clear();
    for (const std::string& folder : live.folders) {
      std::vector<std::string> files = FilesIn(folder);
      EXPECT_EQ(files.size(), 1u) << folder;
      for (const std::string& file : files) ExpectWholeFile(file, 3.0);
    }
  }
}

// An RTMP source recorded with "新文件" (a new file for each run of the
// input), through an outage and an input that never comes back. The source
// joins a stream under way, so its sound comes before its first key frame
// (one every two seconds). Each file opens with the first packet of its run
// (named with its time, never while the input is gone), shows its first
// picture where it came and for no longer than a picture lasts, keeps every
// decode time rising, and decodes whole. Nothing is left behind once the
// input is gone for good.
TEST(SourceRecording, RtmpFilesStartWithTheirRun) {
  if (!vvtest::NginxRtmp::Available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
  TempDir dir("vvst");
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string url = nginx.Url("cam");
  const std::string progress = dir.file("progress");
  auto publish = [&] {
    remove(progress.c_str());
    return std::make_unique<ChildProcess>(
        LiveSender({"-progress", progress, "-stats_period", "0.1", "-f", "flv", url}, 50), false);
  };
  // ffmpeg reports progress only once the server has the stream.
  auto published = [&] { return vvtest::ReadFileText(progress).find("progress=") != std::string::npos; };
  auto publisher = publish();
  ASSERT_TRUE(vvtest::WaitFor(published, milliseconds(15000 * kSlowdown), milliseconds(20)));
  RecordedSource live(300, url, dir.path(), 1);
  ASSERT_TRUE(live.source.Start());
  // The record tasks start more than half a second after a key frame.
  ASSERT_TRUE(vvtest::WaitFor(
      [&] {
        int64_t key = live.newestKey.load();
        return key >= 0 && live.newest.load() >= key + 600;
      },
      milliseconds(20000 * kSlowdown), milliseconds(10)));
  live.AddRecordings();
  ASSERT_TRUE(vvtest::WaitFor([&] { return EachHolds(live.folders, 1, 20000); }, milliseconds(20000 * kSlowdown),
                              milliseconds(100)));
  ASSERT_TRUE(live.WaitMediaMs(3000));

  // The input goes away: the run ends, and while the source tries again
  // and again no file opens.
  auto outage = [&](int ends) {
    publisher.reset();
    ASSERT_TRUE(vvtest::WaitFor([&] { return live.ends.load() >= ends; }, milliseconds(20000 * kSlowdown),
                                milliseconds(50)));
    const int attempts = live.source.GetOpenAttempts();
    ASSERT_TRUE(vvtest::WaitFor([&] { return live.source.GetOpenAttempts() >= attempts + 2; },
                                milliseconds(20000 * kSlowdown), milliseconds(50)));
  };
  outage(1);
  if (HasFatalFailure()) return;
  for (const std::string& folder : live.folders) EXPECT_EQ(FilesIn(folder).size(), 1u) << folder;

  // The input comes back: the next file is named no earlier than that.
  const int64_t back = static_cast<int64_t>(time(nullptr));
  publisher = publish();
  ASSERT_TRUE(vvtest::WaitFor([&] { return EachHolds(live.folders, 2, 20000); }, milliseconds(30000 * kSlowdown),
                              milliseconds(100)));
  ASSERT_TRUE(live.WaitMediaMs(3000));
  outage(2);
  if (HasFatalFailure()) return;
  live.End();

  for (const std::string& folder : live.folders) {
    std::vector<std::string> files = FilesIn(folder);
    ASSERT_EQ(files.size(), 2u) << folder << ": one file per run, none while the input is gone";
    EXPECT_GE(NamedTime(files[1]), back) << files[1] << " is named before its run began";
    for (const std::string& file : files) {
      ExpectWholeFile(file, 2.0);
      Timing t = ReadTiming(file);
      printf("%s: %zu pictures, the first at %.3f s for %.3f s, sound from %.3f s, %d decode times not rising\n",
             file.c_str(), t.pictures, t.firstPicture, t.firstGap, t.firstSound, t.dtsBack);
      EXPECT_LT(t.firstGap, 0.1) << file << ": the first picture is held";
      // The file's sound begins at most a key frame interval before its
      // first picture.
      EXPECT_NEAR(t.firstPicture, t.firstSound, 2.1) << file;
      EXPECT_EQ(t.dtsBack, 0) << file;
    }
  }
}
