// A record folder on a network share whose server stops answering: every
// write and every stat there blocks until it answers again. The recorder
// is stuck in a write meanwhile; its queue keeps its bound all the same,
// the forward beside it on the same channel goes on without a gap while the
// operator's status polls go on, and the recording goes on once the folder
// answers again. A numbered source (megabytes a second) is pulled from
// nginx-rtmp by a live source; the folder is a FUSE file system that hangs
// on request (tests/tools/HangingFolder.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/FileUtil.h"
#include "core/Paths.h"
#include "core/RowRecords.h"
#include "media/input/LiveSource.h"
#include "media/channel/StreamChannel.h"
#include "media/output/StreamOutput.h"
#include "media/output/TaskStatus.h"
#include "tests/tools/FrameNumbers.h"
#include "tests/tools/HangingFolder.h"
#include "tests/tools/NginxRtmp.h"
#include "tests/tools/TestTiming.h"
#include "tests/tools/TestUtil.h"

using namespace std::chrono_literals;

namespace {

int64_t ResidentBytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

// The frame numbers of a recorded file, in file order (-1: unreadable).
std::vector<int> RecordedNumbers(const std::string& path, std::string* errors) {
  vvtest::TempDir dir("vvnum");
  const std::string err = dir.file("err.txt");
  vvtest::CommandResult r = vvtest::Run("ffmpeg -nostdin -v error -i " + vvtest::ShellQuote(path) +
                                        " -an -vf crop=iw:8:0:ih/2-4,scale=16:1:flags=area,format=gray"
                                        " -fps_mode passthrough -f rawvideo pipe:1 2>" +
                                        vvtest::ShellQuote(err));
  *errors = vvtest::ReadFileText(err);
  std::vector<int> numbers;
  for (size_t at = 0; at + 16 <= r.output.size(); at += 16)
    numbers.push_back(vvtest::ReadFrameNumber(reinterpret_cast<const uint8_t*>(r.output.data() + at)));
  return numbers;
}

// A numbered source under grain (the reader averages the grain away), so
// that the stream carries megabytes a second, published to url.
std::vector<std::string> GrainyPublisher(const std::string& url, const char* bitRate) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
  for (const std::string& a : vvtest::NumberedSourceInput(0, 25, 640, 360)) argv.push_back(a);
  for (const char* a : {"-vf", "noise=alls=40:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                        "zerolatency", "-b:v", bitRate, "-maxrate", bitRate, "-bufsize", "4M", "-pix_fmt", "yuv420p",
                        "-g", "25", "-c:a", "aac", "-b:a", "64k", "-f", "flv"})
    argv.push_back(a);
  argv.push_back(url);
  return argv;
}

}  // namespace

// A share that hangs on request, nginx-rtmp, a numbered publisher on its
// "cam" stream, a reader of that stream and two of the "sibling" one (a
// frame came to the sibling's sink when the earlier of them gave it); skipped
// where nginx or the hanging folder is missing. The members go in the
// reverse order: the share is unmounted last.
class HungRecordFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NGINX();
    const std::string unavailable = vvtest::HangingFolder::Unavailable();
    if (!unavailable.empty()) GTEST_SKIP() << "no hanging folder here: " << unavailable;
    share = std::make_unique<vvtest::HangingFolder>();
    ASSERT_TRUE(share->Mounted());
  }

  // Starts nginx, the publisher at bitRate and the readers.
  void Publish(const char* bitRate) {
    ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
    src = nginx.Url("cam");
    publisher = std::make_unique<vvtest::ChildProcess>(GrainyPublisher(src, bitRate), false);
    ASSERT_TRUE(publisher->Started());
    input = std::make_unique<vvtest::FrameNumberReader>(src);
    sibling = std::make_unique<vvtest::FrameNumberReader>(nginx.Url("sibling"));
    siblingToo = std::make_unique<vvtest::FrameNumberReader>(nginx.Url("sibling"));
  }

  // The sibling's gaps from the hang's begin to two seconds after its end.
  vvtest::SinkGap SiblingGap(int64_t hangBegin, int64_t hangEnd) {
    return vvtest::WidestGap(vvtest::EarlierOf(sibling->Frames(), siblingToo->Frames()), input->Frames(), hangBegin,
                             hangEnd + 2000);
  }

  std::unique_ptr<vvtest::HangingFolder> share;
  vvtest::NginxRtmp nginx;
  std::string src;
  std::unique_ptr<vvtest::ChildProcess> publisher;
  std::unique_ptr<vvtest::FrameNumberReader> input;
  std::unique_ptr<vvtest::FrameNumberReader> sibling;
  std::unique_ptr<vvtest::FrameNumberReader> siblingToo;
};

TEST_F(HungRecordFolder, QueueStaysBoundedSiblingFlowsAndRecordingResumes) {
  // Longer than the record queue's bound (10 s of stream) by far: without
  // it the queue would hold the whole hang, 8 Mbit/s of it.
  const int64_t hangMs = 40000;

  ASSERT_NO_FATAL_FAILURE(Publish("8M"));

  CLiveSource live(90);
  live.SetUrl(src);
  StreamChannel* channel = new StreamChannel(90, nullptr);
  StreamOutput* forward = new StreamOutput(91, nginx.Url("sibling"), StreamOutput::kPublish, nullptr, nullptr);
  RecordTaskInfo row;
  row.name = "hung";
  row.fileType = 1;  // FLV
  row.saveFolder = share->path();
  row.fileMod = 0;
  row.direMod = 1;  // the save folder itself
  StreamOutput* record = new StreamOutput(92, "", StreamOutput::kRecord, nullptr, &row);
  channel->AddOutput(91, StreamChannel::kStreamOutput, forward);
  channel->AddOutput(92, StreamChannel::kRecordOutput, record);
  live.AddChannel(channel, 90);
  ASSERT_TRUE(live.Start());
  ASSERT_TRUE(vvtest::WaitFor([&] { return sibling->Count() > 50 && record->IsConnected(); }, 30s))
      << sibling->LastErrors();
  // The file is being written.
  std::vector<std::string> files;
  auto written = [&] {
    files.clear();
    FileUtil::ListFiles(share->backingPath(), files);
    return files.size() == 1 && FileUtil::GetFileSize(share->backingPath() + "/" + files[0]) > 0;
  };
  EXPECT_TRUE(vvtest::WaitFor(written, 30s));
  ASSERT_EQ(files.size(), 1u);
  const std::string recorded = share->backingPath() + "/" + files[0];
  ASSERT_GT(FileUtil::GetFileSize(recorded), 0);

  // The operator's status view polls the recording as the console does.
  std::atomic<bool> polling{true};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    while (polling.load()) {
      TaskStatus status;
      channel->GetOutputStatus(92, 2, status);
      ++polls;
      std::this_thread::sleep_for(200ms);
    }
  });

  share->Hang(true);
  const int64_t hangBegin = vvtest::NowMs();
  const int64_t rssBefore = ResidentBytes();
  int64_t rssMost = rssBefore;
  int delayMost = 0;
  int64_t nextTick = hangBegin + 1000;
  std::vector<int64_t> ticks;
  while (vvtest::NowMs() - hangBegin < hangMs) {
    std::this_thread::sleep_for(250ms);
    // The bit-rate meters move on once a second, as the engine's statistics
    // thread has them.
    if (vvtest::NowMs() >= nextTick) {
      channel->UpdateOutputBitrates();
      ticks.push_back(vvtest::NowMs());
      nextTick += 1000;
    }
    rssMost = std::max(rssMost, ResidentBytes());
    // The size of the file is left to the caller: a stat here would hang.
    TaskStatus status;
    std::string path;
    channel->GetOutputStatus(92, 2, status, &path);
    delayMost = std::max(delayMost, status.delay);
  }
  const int kbps = record->GetAvgKbps();
  // The pictures the input's reader saw over the meter's last three ticks
  // (its average): 75 when the publisher keeps up.
  int picturesMetered = 0;
  if (ticks.size() > 3) {
    for (const vvtest::NumberedFrame& f : input->Frames())
      if (f.number >= 0 && !f.held && f.arrival > ticks[ticks.size() - 4] && f.arrival <= ticks.back())
        ++picturesMetered;
  }
  share->Hang(false);
  const int64_t hangEnd = vvtest::NowMs();
  const int pollsAtRelease = polls.load();
  const int numberAtRelease = [&] {
    int n = -1;
    for (const vvtest::NumberedFrame& f : sibling->Frames())
      if (f.number >= 0) n = f.number;
    return n;
  }();
  // The recording goes on once the folder answers again: what was queued,
  // then pictures that came after the release (the file is read again
  // below, once it is closed). So do the status polls (a poll's look at the
  // file's size waits for the folder like any other).
  const int64_t sizeAtRelease = FileUtil::GetFileSize(recorded);
  vvtest::WaitFor(
      [&] {
        if (polls.load() <= pollsAtRelease + 10) return false;
        if (FileUtil::GetFileSize(recorded) < sizeAtRelease + 1048576) return false;
        std::string partial;
        for (int n : RecordedNumbers(recorded, &partial))
          if (n > numberAtRelease + 50) return true;
        return false;
      },
      60s, 500ms);
  const int64_t resumedMs = vvtest::NowMs() - hangEnd;
  polling = false;
  poller.join();
  channel->RemoveOutput(92, 2);
  const int64_t sizeAfter = FileUtil::GetFileSize(recorded);

  const vvtest::SinkGap gap = SiblingGap(hangBegin, hangEnd);
  std::string errors;
  std::vector<int> numbers = RecordedNumbers(recorded, &errors);
  int lastRecorded = -1;
  for (int n : numbers) lastRecorded = std::max(lastRecorded, n);
  live.Stop();

  std::printf("[ figures  ] %lld ms hung at %d kbit/s: resident memory +%.1f MB at most, record queue %d ms at most; "
              "widest gap at the sibling's sink %lld ms, %lld ms more than at the input (%lld ms into the hang) over "
              "%d frames (%d at the input), %d status polls (%d by the release), %d pictures at the input over "
              "the last 3 s of the meter; the file grew %.1f MB in the %lld ms after, up to frame %d (frame %d at "
              "the sink when the folder answered)\n",
              static_cast<long long>(hangMs), kbps, (rssMost - rssBefore) / 1048576.0, delayMost,
              static_cast<long long>(gap.widest), static_cast<long long>(gap.added), static_cast<long long>(gap.addedAt),
              gap.frames, gap.inputFrames, polls.load(), pollsAtRelease, picturesMetered,
              (sizeAfter - sizeAtRelease) / 1048576.0, static_cast<long long>(resumedMs), lastRecorded, numberAtRelease);
  // The recorder was fed the whole stream through the hang: 4 Mbit/s or
  // more at the pace the input came (a publisher that falls behind on a
  // busy machine sends fewer pictures, each as large).
  EXPECT_GT(picturesMetered, 0);
  EXPECT_GT(kbps, 4000 * std::min(picturesMetered, 75) / 75);
  // The checked builds hold freed memory back (quarantine) or shadow it, so
  // the resident size says nothing there; the queue's span does.
  if (!vvtest::kCheckedBuild) {
    EXPECT_LT(rssMost - rssBefore, 20 * 1048576);
  }
  EXPECT_LE(delayMost, 10000 + 1000);
  // The sibling kept up with the input through the hang: nine in ten of the
  // frames the input's reader saw in the same time (a busy machine slows
  // both readers alike), and the input itself flowed (a machine busy enough
  // slows the publisher's encoder below its 25 a second, down to 10 seen).
  EXPECT_GT(gap.frames, gap.inputFrames * 9 / 10);
  EXPECT_GT(gap.inputFrames, 25 * hangMs / 1000 / 4);
  // What the program added to a gap is the time it took to pass packets on
  // (the checked builds take longer).
  EXPECT_LT(gap.added, vvtest::Slow(500).count());
  EXPECT_GT(polls.load(), pollsAtRelease + 10);
  // The recording went on, with pictures that came after the folder came
  // back, and decodes throughout.
  EXPECT_GT(sizeAfter, sizeAtRelease + 1048576);
  EXPECT_GT(lastRecorded, numberAtRelease + 50);
  EXPECT_EQ(errors, "");
}

// The same for a forward behind a file delay whose slice folder (temp/ of
// the program folder) is on the share: the slice writer is stuck in a
// write, and its queue keeps the bound of the delay plus its margin.
TEST_F(HungRecordFolder, FileDelayQueueStaysBoundedAndSlicesResume) {
  // The delay's bound: 11 s of delay (in 10 s slices) and 10 s of margin.
  const int64_t limitMs = 21000;
  const int64_t hangMs = 40000;

  SetAppDir(share->path());
  ASSERT_NO_FATAL_FAILURE(Publish("3M"));

  CLiveSource live(95);
  live.SetUrl(src);
  StreamChannel* channel = new StreamChannel(95, nullptr);
  ForwardTaskInfo row;
  row.buffer_enabled = 1;
  row.buffer_time = 11;
  row.buffer_type = 1;
  row.slice_seconds = 10;
  StreamOutput* delayed = new StreamOutput(97, nginx.Url("delayed"), StreamOutput::kPublish, &row, nullptr);
  channel->AddOutput(96, StreamChannel::kStreamOutput,
                     new StreamOutput(96, nginx.Url("sibling"), StreamOutput::kPublish, nullptr, nullptr));
  channel->AddOutput(97, StreamChannel::kStreamOutput, delayed);
  live.AddChannel(channel, 95);
  ASSERT_TRUE(live.Start());
  const std::string slices = share->backingPath() + "/temp/97";
  auto sliceCount = [&] {
    std::vector<std::string> names;
    FileUtil::ListFiles(slices, names);
    return names.size();
  };
  // The first slice is written.
  ASSERT_TRUE(vvtest::WaitFor([&] { return sibling->Count() > 50 && sliceCount() > 0; }, 40s))
      << sibling->LastErrors();

  share->Hang(true);
  const int64_t hangBegin = vvtest::NowMs();
  int64_t spanMost = 0, waitMost = 0, heldMost = 0;
  while (vvtest::NowMs() - hangBegin < hangMs) {
    std::this_thread::sleep_for(250ms);
    const int64_t span = delayed->CheckStatus().delay;
    const int64_t wait = delayed->OldestWaitMs();
    spanMost = std::max(spanMost, span);
    waitMost = std::max(waitMost, wait);
    heldMost = std::max(heldMost, std::min(span, wait));
  }
  share->Hang(false);
  const int64_t hangEnd = vvtest::NowMs();
  const size_t slicesAtRelease = sliceCount();
  // The writer goes on: slices of the stream after the hang come.
  const bool resumed = vvtest::WaitFor([&] { return sliceCount() > slicesAtRelease; }, 30s);
  channel->RemoveOutput(97, 1);

  const vvtest::SinkGap gap = SiblingGap(hangBegin, hangEnd);
  live.Stop();
  SetAppDir("");
  std::printf("[ figures  ] %lld ms hung: the queue held %lld ms at most by the lesser of its two measures (bound "
              "%lld ms): its stream span %lld ms at most, its oldest packet's wait %lld ms at most; widest gap at "
              "the sibling's sink %lld ms, %lld ms more than at the input (%lld ms into the hang); slices went on: %d\n",
              static_cast<long long>(hangMs), static_cast<long long>(heldMost), static_cast<long long>(limitMs),
              static_cast<long long>(spanMost), static_cast<long long>(waitMost), static_cast<long long>(gap.widest),
              static_cast<long long>(gap.added), static_cast<long long>(gap.addedAt), resumed ? 1 : 0);
  // The bound cuts in at a push once the oldest packet has waited longer
  // than it, and drops by the stream's span until that is within it. On a
  // busy machine the two part: a source that falls behind its server
  // stretches the wait past the span, and catching up in a burst stretches
  // the span past the wait. Whichever is the lesser stays within the bound;
  // without the bound both would grow with the whole hang.
  EXPECT_GT(waitMost, 0) << "the queue held packets through the hang";
  EXPECT_LE(heldMost, limitMs + 3000);
  EXPECT_LT(gap.added, vvtest::Slow(500).count());
  EXPECT_TRUE(resumed);
}
