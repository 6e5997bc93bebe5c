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
#include <mutex>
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
#include "tests/tools/RtspServer.h"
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

// A packet as the source handed it on: its kind, its time (ms), whether it
// is a key frame, the run of the input it belongs to (1, 2, ...), and which
// record tasks were there to take it (bit n: file type n).
struct Arrival {
  int type;
  int64_t ms;
  bool key;
  int run;
  unsigned recorded;
};

// A live source with a channel for record tasks of the three file types,
// each into a folder of its own; its tap keeps the newest video time and
// that of the newest key frame, and every packet's arrival.
struct RecordedSource {
  RecordedSource(int id, const std::string& url, const std::string& root, int fileMod)
      : source(id), channel(new StreamChannel(id, nullptr)), root(root), fileMod(fileMod) {
    source.SetUrl(url);
    source.SetPacketTap([this](const IoBuffer& p) {
      if (p.GetType() == 1) newest = p.GetTimestamp();
      if (p.GetType() == 1 && (p.GetFlags() & AV_PKT_FLAG_KEY)) newestKey = p.GetTimestamp();
      if (p.GetType() == 3) ends++;
      std::lock_guard<std::mutex> lock(arrivalMutex);
      if (p.GetType() != kRawVideo && p.GetType() != kRawAudio) return;
      // A record task takes what its channel passes on once both run (the
      // first packets of the first open may come before they do).
      unsigned recorded = 0;
      for (size_t n = 0; n < outputs.size(); ++n)
        if (channel->IsRunning() && outputs[n]->IsRunning()) recorded |= 1u << n;
      arrivals.push_back(
          {p.GetType(), p.GetTimestamp(), (p.GetFlags() & AV_PKT_FLAG_KEY) != 0, ends.load() + 1, recorded});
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
      auto* output = new StreamOutput(id + 1 + fileType, "", StreamOutput::kRecord, nullptr, &row);
      {
        std::lock_guard<std::mutex> lock(arrivalMutex);
        outputs.push_back(output);
      }
      channel->AddOutput(id + 1 + fileType, StreamChannel::kRecordOutput, output);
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
    {
      std::lock_guard<std::mutex> lock(arrivalMutex);
      outputs.clear();
    }
    for (int fileType = 0; fileType < 3; ++fileType) channel->RemoveOutput(source.GetLiveId() + 1 + fileType, 2);
    source.Stop();
    WaitFragmentedMp4Finished();
  }

  std::atomic<int64_t> newest{-1};
  std::atomic<int64_t> newestKey{-1};
  std::atomic<int> ends{0};
  std::mutex arrivalMutex;
  std::vector<Arrival> arrivals;
  std::vector<StreamOutput*> outputs;  // the channel's record tasks, while it has them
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

namespace {

// Where a run's first picture belongs in a file: after the run's first
// sound that the file holds, by as much as the source handed it on later.
// An MP4's sound starts with its first picture; the other formats keep the
// sound that came before it.
struct RunStart {
  int64_t keyMs = -1;    // the run's first key frame
  int64_t soundMs = -1;  // the first sound of the run in the file
  size_t pictures = 0;   // pictures of the run in the file, from its key frame
  size_t sounds = 0;     // sounds of the run in the file, from soundMs
};
RunStart StartOfRun(const std::vector<Arrival>& all, int fileType, int run, bool soundWithPicture) {
  RunStart r;
  std::vector<Arrival> arrivals;
  for (const Arrival& a : all)
    if (a.recorded & (1u << fileType)) arrivals.push_back(a);
  for (const Arrival& a : arrivals)
    if (a.run == run && a.type == kRawVideo && a.key) {
      r.keyMs = a.ms;
      break;
    }
  if (r.keyMs < 0) return r;
  bool pictureSeen = false;
  for (const Arrival& a : arrivals) {
    if (a.run != run) continue;
    if (a.type == kRawVideo && a.ms >= r.keyMs && (pictureSeen || a.key)) {
      pictureSeen = true;
      ++r.pictures;
    }
    if (a.type == kRawAudio && (!soundWithPicture || a.ms >= r.keyMs)) {
      if (r.soundMs < 0) r.soundMs = a.ms;
      ++r.sounds;
    }
  }
  return r;
}

}  // namespace

// An RTSP camera (GStreamer's RTSP server, RTP interleaved over TCP)
// recorded in each format, through an outage longer than the source's
// read time-out: the camera's server is killed and comes back after seven
// seconds. With "追加" one file holds both runs, with "新文件" each run has
// its own, named when the run's first packet came. The record tasks take
// the camera's first packet (a second of it comes at once, read while the
// input was probed). In every file the first picture of each run sits, to
// within 0.1 s, where it came in relation to the run's sound, and a run
// that continues a file starts once the last picture before it has had its
// time; no decode time goes back, an MP4 lasts as long as its pictures, and
// every file decodes whole.
TEST(SourceRecording, RtspRecordingsKeepTheirPicturesAcrossAnOutage) {
  if (!vvtest::RtspServer::Available()) GTEST_SKIP() << "GStreamer's RTSP server for Python is not installed";
  TempDir dir("vvrtsp");
  const std::string media = dir.file("camera.mp4");
  ASSERT_EQ(vvtest::Run("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                        "sine=frequency=440:sample_rate=44100 -t 120 -c:v libx264 -preset ultrafast -g 25 "
                        "-pix_fmt yuv420p -c:a aac -b:a 64k " + ShellQuote(media),
                        true)
                .status,
            0);
  const std::chrono::milliseconds kOutage(7000);
  for (int fileMod : {0, 1}) {
    SCOPED_TRACE(fileMod == 0 ? "one file across the outage" : "a new file for each run");
    vvtest::RtspServer camera(media, "cam");
    ASSERT_TRUE(camera.Start(milliseconds(20000 * kSlowdown))) << camera.Errors();
    RecordedSource live(400 + 10 * fileMod, camera.Url(), dir.file("mod" + std::to_string(fileMod)), fileMod);
    live.AddRecordings();
    ASSERT_TRUE(live.source.Start());
    ASSERT_TRUE(vvtest::WaitFor([&] { return EachHolds(live.folders, 1, 20000); }, milliseconds(30000 * kSlowdown),
                                milliseconds(100)));
    ASSERT_TRUE(live.WaitMediaMs(3000));

    camera.Kill();
    const int64_t gone = NowMs();
    ASSERT_TRUE(vvtest::WaitFor([&] { return live.ends.load() >= 1; }, milliseconds(20000 * kSlowdown),
                                milliseconds(50)));
    // The source keeps trying while the camera is away; no file opens.
    ASSERT_TRUE(vvtest::WaitFor([&] { return NowMs() - gone >= kOutage.count(); }, kOutage + milliseconds(1000)));
    EXPECT_GE(live.source.GetOpenAttempts(), 2);
    for (const std::string& folder : live.folders) EXPECT_EQ(FilesIn(folder).size(), 1u) << folder;

    const int64_t back = static_cast<int64_t>(time(nullptr));
    ASSERT_TRUE(camera.Start(milliseconds(20000 * kSlowdown))) << camera.Errors();
    ASSERT_TRUE(vvtest::WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(live.arrivalMutex);
          return !live.arrivals.empty() && live.arrivals.back().run == 2;
        },
        milliseconds(30000 * kSlowdown), milliseconds(50)));
    ASSERT_TRUE(live.WaitMediaMs(3000));
    live.End();
    camera.Kill();

    std::vector<Arrival> arrivals;
    {
      std::lock_guard<std::mutex> lock(live.arrivalMutex);
      arrivals = live.arrivals;
    }
    // The record tasks were there from the camera's first packet on.
    size_t passed = 0;
    while (passed < arrivals.size() && arrivals[passed].recorded != 7u) ++passed;
    printf("%zu packets of the first open went past the record tasks\n", passed);
    EXPECT_EQ(passed, 0u);
    for (int fileType = 0; fileType < 3; ++fileType) {
      const std::string& folder = live.folders[fileType];
      std::vector<std::string> files = FilesIn(folder);
      ASSERT_EQ(files.size(), fileMod == 0 ? 1u : 2u) << folder;
      if (fileMod == 1) {
        EXPECT_GE(NamedTime(files[1]), back) << files[1] << " is named before its run began";
      }
      for (size_t f = 0; f < files.size(); ++f) {
        const std::string& file = files[f];
        ExpectWholeFile(file, 2.0);
        Timing t = ReadTiming(file);
        printf("%s: %zu pictures, %d decode times not rising\n", file.c_str(), t.pictures, t.dtsBack);
        EXPECT_EQ(t.dtsBack, 0) << file;
        std::vector<PacketTime> video = PacketTimes(file, "v"), audio = PacketTimes(file, "a");
        ASSERT_FALSE(video.empty());
        if (fileType == 2) {
          // An MP4 starts with its first picture and lasts until its last
          // one has been shown.
          double first = video[0].pts, last = video[0].pts;
          for (const PacketTime& p : video) {
            first = std::min(first, p.pts);
            last = std::max(last, p.pts);
          }
          EXPECT_NEAR(vvtest::ProbeMedia(file).duration, last - first + 0.04, 0.1) << file;
        }
        size_t picture = 0, sound = 0;
        // The runs this file holds, and where each begins in it.
        std::vector<int> runs = fileMod == 0 ? std::vector<int>{1, 2} : std::vector<int>{static_cast<int>(f) + 1};
        for (int run : runs) {
          SCOPED_TRACE("run " + std::to_string(run));
          RunStart r = StartOfRun(arrivals, fileType, run, fileType == 2 && sound == 0);
          ASSERT_GE(r.keyMs, 0);
          ASSERT_GE(r.soundMs, 0);
          ASSERT_LT(picture, video.size());
          ASSERT_LT(sound, audio.size());
          const double came = (r.keyMs - r.soundMs) / 1000.0;
          const double held = video[picture].pts - audio[sound].pts;
          printf("%s run %d: first picture %.3f s after the run's first sound in the file, came %.3f s after it\n",
                 file.c_str(), run, held, came);
          EXPECT_NEAR(held, came, 0.1) << file;
          if (picture > 0) {
            // A run that continues the file follows the last picture of
            // the run before once that picture's time is over.
            const double after = video[picture].dts - video[picture - 1].dts;
            printf("%s run %d: first picture %.3f s after the last one before the outage\n", file.c_str(), run, after);
            EXPECT_GE(after, 0.039) << file;
          }
          picture += r.pictures;
          sound += r.sounds;
        }
      }
    }
  }
}
