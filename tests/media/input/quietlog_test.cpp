// What a long unattended run leaves in the log and on standard error:
// FFmpeg's messages in the log and nothing per picture anywhere, a dead
// source that says so once a minute and says when it is back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/Log.h"
#include "media/codec/FfmpegLog.h"
#include "media/input/LiveSource.h"
#include "media/channel/StreamChannel.h"
#include "media/output/StreamOutput.h"
#include "media/record/RecordFile.h"
#include "tests/media/FfmpegProcess.h"
#include "tests/media/SubStreams.h"
#include "tests/tools/NginxRtmp.h"
#include "tests/tools/TestUtil.h"

using namespace std::chrono_literals;
using vvtest::FfmpegProcess;
using vvtest::ShellQuote;

namespace {

std::string LiveSender(const std::string& pixelFormat, const std::string& url) {
  return "-re -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
         "-pix_fmt " + pixelFormat + " -c:v libx264 -preset ultrafast -g 25 -c:a aac -ac 2 -f flv " + ShellQuote(url);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool LogHas(const std::string& path, const std::string& part) {
  return vvtest::ReadFileText(path).find(part) != std::string::npos;
}

// Standard error of this process goes into a file while one of these lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path(path) {
    fflush(stderr);
    saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::string Restore() {
    if (saved >= 0) {
      fflush(stderr);
      dup2(saved, 2);
      close(saved);
      saved = -1;
    }
    return vvtest::ReadFileText(path);
  }

 private:
  std::string path;
  int saved = -1;
};

}  // namespace

TEST(FfmpegLogTest, LinesNameThePartAndRepeatsAreHeldBack) {
  vvtest::TempDir dir("vv-fflog");
  const std::string log = dir.file("Velvanet.log");
  const std::string old = GetLogFileName();
  SetLogFileName(log);
  InstallFfmpegLog();
  const int oldLevel = av_log_get_level();
  av_log_set_level(AV_LOG_INFO);
  // A context of FFmpeg's own with a name, as the library parts have.
  static const AVClass kClass = [] {
    AVClass c{};
    c.class_name = "fakepart";
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
  }();
  struct {
    const AVClass* cls = &kClass;
  } part;
  for (int i = 0; i < 50; ++i) av_log(&part, AV_LOG_WARNING, "the same warning\n");
  av_log(&part, AV_LOG_ERROR, "an error in ");
  av_log(&part, AV_LOG_ERROR, "two pieces\n");
  av_log(&part, AV_LOG_INFO, "some statistics %d\n", 7);
  av_log(&part, AV_LOG_DEBUG, "below FFmpeg's own level\n");
  av_log(nullptr, AV_LOG_WARNING, "no context\n");
  {
    // What an opening input holds back is not written unless released.
    FfmpegLogCapture dropped;
    av_log(&part, AV_LOG_WARNING, "a warning first\n");
    EXPECT_EQ(dropped.Reason(), "a warning first");
    av_log(&part, AV_LOG_ERROR, "the cause\n");
    av_log(&part, AV_LOG_ERROR, "what failed because of it\n");
    EXPECT_EQ(dropped.Reason(), "the cause");
  }
  {
    FfmpegLogCapture kept;
    av_log(&part, AV_LOG_WARNING, "held and written\n");
    kept.Release();
  }
  av_log_set_level(oldLevel);
  SetLogFileName(old);
  std::vector<std::string> lines = Lines(vvtest::ReadFileText(log));
  std::vector<std::string> messages;
  for (const std::string& l : lines) messages.push_back(l.substr(20));
  EXPECT_EQ(messages, (std::vector<std::string>{"[WARN]: FFmpeg [fakepart]: the same warning",
                                                "[ERROR]: FFmpeg [fakepart]: an error in two pieces",
                                                "[DEBUG]: FFmpeg [fakepart]: some statistics 7",
                                                "[WARN]: FFmpeg: no context",
                                                "[WARN]: FFmpeg [fakepart]: held and written"}));
}

// Two sub-streams transcode live inputs for ten seconds, one input in the
// full-range format: standard error stays empty, FFmpeg's messages go into
// the log, and the scaler has nothing to complain of.
TEST(FfmpegLogTest, SubStreamsTranscodingWriteNothingToStandardError) {
  REQUIRE_NGINX();
  vvtest::TempDir dir("vv-ffquiet");
  vvtest::NginxRtmp::Options opt;
  opt.record = true;
  vvtest::NginxRtmp nginx(opt);
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string log = dir.file("Velvanet.log");
  const std::string oldLog = GetLogFileName();
  SetLogFileName(log);
  const char* formats[] = {"yuv420p", "yuvj420p"};
  std::vector<std::unique_ptr<FfmpegProcess>> senders;
  for (const char* f : formats)
    senders.emplace_back(new FfmpegProcess(LiveSender(f, nginx.Url(std::string("in") + f))));
  // A stream to play once the publisher is up.
  for (const char* f : formats) ASSERT_TRUE(nginx.WaitUntilPlayable(std::string("in") + f, 30s));
  std::string stderrText;
  SubStreamInfo sub = SubStream320();
  std::vector<StreamOutput*> outputs;
  {
    StderrCapture capture(dir.file("stderr.txt"));
    std::vector<std::unique_ptr<CLiveSource>> sources;
    for (size_t i = 0; i < 2; ++i) {
      sources.emplace_back(new CLiveSource(static_cast<int>(41 + i)));
      sources[i]->SetUrl(nginx.Url(std::string("in") + formats[i]));
      auto* channel = new StreamChannel(static_cast<int>(41 + i), &sub);
      auto* out = new StreamOutput(static_cast<int>(51 + i), nginx.Url(std::string("out") + formats[i]),
                                   StreamOutput::kPublish, nullptr, nullptr);
      channel->AddOutput(static_cast<int>(51 + i), StreamChannel::kStreamOutput, out);
      sources[i]->AddChannel(channel, static_cast<int>(41 + i));
      outputs.push_back(out);
      ASSERT_TRUE(sources[i]->Start());
    }
    for (StreamOutput* out : outputs) ASSERT_TRUE(vvtest::WaitFor([&] { return out->IsConnected(); }, 20s));
    std::this_thread::sleep_for(10s);
    for (auto& s : sources) s->Stop();
    sources.clear();
    stderrText = capture.Restore();
  }
  SetLogFileName(oldLog);
  EXPECT_EQ(stderrText, "");
  const std::string text = vvtest::ReadFileText(log);
  EXPECT_EQ(text.find("deprecated pixel format"), std::string::npos) << text;
  // x264's own words reach the log, naming it.
  EXPECT_NE(text.find("FFmpeg [libx264]"), std::string::npos) << text;
  // The sub-streams really ran: ten seconds of 320x180 pictures each (in
  // the recordings nginx has finished now that the outputs are gone).
  EXPECT_TRUE(vvtest::WaitFor(
      [&] {
        for (const std::string& r : nginx.OpenRecordings())
          if (r.find("/out") != std::string::npos) return false;
        return true;
      },
      10s));
  for (const char* f : formats) {
    SCOPED_TRACE(f);
    std::string flv;
    for (const std::string& r : nginx.Recordings())
      if (r.find(std::string("out") + f) != std::string::npos) flv = r;
    ASSERT_FALSE(flv.empty());
    vvtest::CommandResult probe = vvtest::Run(
        "ffprobe -v error -select_streams v -count_packets -show_entries stream=width,height,nb_read_packets "
        "-of csv=p=0 " + ShellQuote(flv));
    int width = 0, height = 0, packets = 0;
    ASSERT_EQ(sscanf(probe.output.c_str(), "%d,%d,%d", &width, &height, &packets), 3) << probe.output;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 180);
    EXPECT_GE(packets, 200);
  }
}

// A source whose server refuses it for two minutes (tried every 2 s, so
// some 60 times) writes a handful of lines in words an operator reads, says
// when it is back, and a source gone quiet says that, not FFmpeg's code.
TEST(LiveSourceLogTest, RefusedSourceLogsOnceAMinuteAndSaysWhenItIsBack) {
  REQUIRE_NGINX();
  vvtest::TempDir dir("vv-refused");
  vvtest::NginxRtmp nginx;
  // Started once for its port, then down: that port refuses.
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  nginx.Stop();
  const std::string url = nginx.Url("cam");
  const std::string log = dir.file("Velvanet.log");
  const std::string oldLog = GetLogFileName();
  SetLogFileName(log);
  CLiveSource source(61);
  source.SetUrl(url);
  const int64_t since = vvtest::NowMs();
  ASSERT_TRUE(source.Start());
  // Sixty attempts and more than a minute of them, so the minute's summary
  // is written; what the log holds then is bounded by the time it took.
  EXPECT_TRUE(vvtest::WaitFor(
      [&] { return source.GetOpenAttempts() >= 60 && LogHas(log, "live source 61: still failing"); }, 400s, 500ms))
      << source.GetOpenAttempts() << " attempts";
  const int64_t elapsed = vvtest::NowMs() - since;
  const std::vector<std::string> refused = Lines(vvtest::ReadFileText(log));
  EXPECT_GE(source.GetOpenAttempts(), 60);
  // The first failure, then a line a minute at most.
  EXPECT_LE(refused.size(), static_cast<size_t>(2 + elapsed / 60000)) << elapsed << " ms";
  ASSERT_FALSE(refused.empty());
  EXPECT_NE(refused[0].find("live source 61: cannot open " + url), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find("Connection refused"), std::string::npos) << refused[0];
  for (const std::string& l : refused) EXPECT_EQ(l.find("avformat_open_input"), std::string::npos) << l;
  ASSERT_GT(refused.size(), 1u);
  EXPECT_NE(refused[1].find("still failing"), std::string::npos) << refused[1];

  // The server and a publisher come back.
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  auto sender = std::make_unique<FfmpegProcess>(LiveSender("yuv420p", url));
  EXPECT_TRUE(vvtest::WaitFor([&] { return LogHas(log, "live source 61: " + url + " is back"); }, 30s))
      << vvtest::ReadFileText(log);
  // The publisher stops sending without closing: after 4 s the source says
  // it had no data, and tries again.
  sender->Pause();
  EXPECT_TRUE(vvtest::WaitFor([&] { return LogHas(log, "live source 61: no data for 4 s"); }, 20s))
      << vvtest::ReadFileText(log);
  source.Stop();
  SetLogFileName(oldLog);
  EXPECT_FALSE(LogHas(log, "Immediate exit requested")) << vvtest::ReadFileText(log);
}

// What a normal run leaves at warning level: nothing. One input feeds a
// sub-stream published to nginx and, through a channel that passes it on
// as it is, an MP4 recording; then both stop. The log has no WARN line (the
// sub-stream's encoder was given its rate buffer, the recording's AAC track
// its frame size), and x264's statistics at the encoder's close are there
// for the developer, at debug level.
TEST(FfmpegLogTest, SubStreamAndMp4RecordingLeaveNoWarning) {
  if (!vvtest::NginxRtmp::Available()) GTEST_SKIP() << "nginx with the RTMP module is not installed";
  vvtest::TempDir dir("vv-nowarn");
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string log = dir.file("Velvanet.log");
  const std::string oldLog = GetLogFileName();
  SetLogFileName(log);
  FfmpegProcess sender(LiveSender("yuv420p", nginx.Url("in")));
  SubStreamInfo sub = SubStream320();
  RecordTaskInfo row;
  row.name = "rec";
  row.fileType = 2;  // MP4
  row.recordType = 1;
  row.saveFolder = dir.file("rec");
  row.fileMod = 1;
  row.direMod = 1;
  {
    CLiveSource source(71);
    source.SetUrl(nginx.Url("in"));
    auto* subChannel = new StreamChannel(71, &sub);
    auto* publish = new StreamOutput(81, nginx.Url("out"), StreamOutput::kPublish, nullptr, nullptr);
    subChannel->AddOutput(81, StreamChannel::kStreamOutput, publish);
    source.AddChannel(subChannel, 71);
    auto* plainChannel = new StreamChannel(72, nullptr);
    auto* record = new StreamOutput(82, "", StreamOutput::kRecord, nullptr, &row);
    plainChannel->AddOutput(82, StreamChannel::kRecordOutput, record);
    source.AddChannel(plainChannel, 72);
    ASSERT_TRUE(source.Start());
    EXPECT_TRUE(vvtest::WaitFor([&] { return publish->IsConnected(); }, 30s)) << vvtest::ReadFileText(log);
    EXPECT_TRUE(vvtest::WaitFor([&] { return LogHas(log, "record: writing"); }, 30s)) << vvtest::ReadFileText(log);
    EXPECT_TRUE(vvtest::WaitFor([&] { return record->CheckStatus().fileSize > 100 * 1024; }, 30s));
    source.Stop();
  }
  // The MP4 is made an ordinary one after its recorder has closed it.
  WaitFragmentedMp4Finished();
  SetLogFileName(oldLog);
  const std::string text = vvtest::ReadFileText(log);
  EXPECT_NE(text.find("record: finished"), std::string::npos) << text;
  int statistics = 0;
  for (const std::string& line : Lines(text)) {
    EXPECT_EQ(line.find("[WARN]"), std::string::npos) << text;
    if (line.find("FFmpeg [libx264]") != std::string::npos) {
      ++statistics;
      EXPECT_NE(line.find("[DEBUG]"), std::string::npos) << line;
    }
  }
  EXPECT_GT(statistics, 0) << text;
}
