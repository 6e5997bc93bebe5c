// Delayed forwards through a source outage, measured to the frame: a
// numbered source is published to nginx-rtmp, a live source pulls it into a
// channel with a file-delayed and a memory-delayed forward, and the frame
// numbers decoded at the source and at each forward's sink give the delay
// of every frame. The publisher is killed for 15 s and then publishes again
// at the same URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Paths.h"
#include "core/RowRecords.h"
#include "media/input/LiveSource.h"
#include "media/channel/StreamChannel.h"
#include "media/output/StreamOutput.h"
#include "tests/tools/FrameNumbers.h"
#include "tests/tools/NginxRtmp.h"
#include "tests/tools/TestTiming.h"
#include "tests/tools/TestUtil.h"

using namespace std::chrono_literals;

namespace {

// How far the delay may stray: as a whole (the median frame of a run), and
// for a single frame. Both ends of the measurement are ffmpeg readers
// decoding on what may be a busy machine, and a frame that comes out of one
// of them a few hundred milliseconds late says nothing of the engine; an
// outage eaten into the delay or a drift is seconds. Each end is read by two
// readers, and a frame's time there is the earlier of the two: one reader
// that falls behind for a while (seconds, on a loaded machine) would
// otherwise make the frames of that while look early or late by as much.
// (The checked builds run several times slower.)
constexpr int64_t kToleranceMs = vvtest::kCheckedBuild ? 500 : 200;
constexpr int64_t kFrameToleranceMs = vvtest::kCheckedBuild ? 1000 : 500;

bool LongRun() {
  const char* v = getenv("VV_LONG_TESTS");
  return v && strcmp(v, "1") == 0;
}

// The numbering of the publisher's second run starts here, above anything
// the first run reaches.
constexpr int kSecondRun = 30000;

double Median(std::vector<int64_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[v.size() / 2]);
}

struct Delayed {
  const char* name;
  int id;
  int bufferType;
  std::string stream;
  // Whether the frames before the outage are held to the delay too.
  bool wholeRun;
  // How much later than the delay a frame may play beyond the tolerance.
  int64_t stallMs;
  std::unique_ptr<vvtest::FrameNumberReader> sink, sinkToo;
};

}  // namespace

TEST(DelayOutage, FileAndMemoryDelaysHoldThroughASourceOutage) {
  REQUIRE_NGINX();
  const int64_t delayMs = 20000;
  const int64_t beforeMs = 35000;  // delayed playback runs 15 s before the outage
  const int64_t outageMs = 15000;
  // After the outage: several 10 s slices, or ten minutes with VV_LONG_TESTS=1
  // (run the test binary itself then: the whole run takes longer than
  // ctest's time-out of a test).
  const int64_t afterMs = LongRun() ? 600000 : 50000;

  vvtest::TempDir dir("vv-outage");
  SetAppDir(dir.path());
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string src = nginx.Url("cam");
  vvtest::FrameNumberReader source(src), sourceToo(src);
  Delayed outputs[] = {{"file", 61, 1, "file-delay", true, 0, nullptr, nullptr},
                       {"memory", 62, 0, "memory-delay", true, 0, nullptr, nullptr}};
  for (Delayed& d : outputs) {
    d.sink = std::make_unique<vvtest::FrameNumberReader>(nginx.Url(d.stream));
    d.sinkToo = std::make_unique<vvtest::FrameNumberReader>(nginx.Url(d.stream));
  }

  auto publisher = std::make_unique<vvtest::ChildProcess>(vvtest::NumberedPublisherCommand(src, 0), false);
  ASSERT_TRUE(publisher->Started());
  ASSERT_TRUE(vvtest::WaitFor([&] { return source.Count() > 10; }, 20s)) << source.LastErrors();

  CLiveSource live(60);
  live.SetUrl(src);
  StreamChannel* channel = new StreamChannel(60, nullptr);
  for (const Delayed& d : outputs) {
    ForwardTaskInfo row;
    row.buffer_enabled = 1;
    row.buffer_time = static_cast<int>(delayMs / 1000);
    row.buffer_type = d.bufferType;
    row.slice_seconds = 10;
    channel->AddOutput(d.id, StreamChannel::kStreamOutput,
                       new StreamOutput(d.id, nginx.Url(d.stream), StreamOutput::kPublish, &row, nullptr));
  }
  live.AddChannel(channel, 60);
  ASSERT_TRUE(live.Start());
  const int64_t started = vvtest::NowMs();

  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(beforeMs));
  for (const Delayed& d : outputs) ASSERT_GT(d.sink->Count(), 100u) << d.name << ": " << d.sink->LastErrors();
  publisher.reset();
  const int64_t outage = vvtest::NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(outageMs));
  publisher = std::make_unique<vvtest::ChildProcess>(vvtest::NumberedPublisherCommand(src, kSecondRun), false);
  ASSERT_TRUE(publisher->Started());
  std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
  // Everything that came in until now is due at the sinks within the delay:
  // the newest frame the source has shown by now is waited for at each sink
  // (the check of every frame's delay below says whether it came in time).
  const int64_t cutoff = vvtest::NowMs();
  int lastBeforeCutoff = -1;
  for (const vvtest::NumberedFrame& f : vvtest::EarlierOf(source.Frames(), sourceToo.Frames()))
    if (f.arrival <= cutoff) lastBeforeCutoff = std::max(lastBeforeCutoff, f.number);
  for (const Delayed& d : outputs) {
    const bool due = vvtest::WaitFor(
        [&] {
          for (vvtest::FrameNumberReader* r : {d.sink.get(), d.sinkToo.get()})
            for (const vvtest::NumberedFrame& f : r->Frames())
              if (f.number >= lastBeforeCutoff) return true;
          return false;
        },
        std::chrono::milliseconds(delayMs) + vvtest::Slow(20000), 100ms);
    EXPECT_TRUE(due) << d.name << ": frame " << lastBeforeCutoff << " never came";
  }

  live.RemoveChannelOutput(60, outputs[0].id, 1);
  live.RemoveChannelOutput(60, outputs[1].id, 1);
  live.Stop();
  publisher.reset();
  SetAppDir("");

  // VV_FRAMES_DUMP=<folder> keeps what each reader saw, for a closer look.
  if (const char* dump = getenv("VV_FRAMES_DUMP")) {
    auto save = [&](const std::string& name, const std::vector<vvtest::NumberedFrame>& frames) {
      FILE* f = std::fopen((std::string(dump) + "/" + name + ".txt").c_str(), "w");
      if (!f) return;
      for (const vvtest::NumberedFrame& x : frames)
        std::fprintf(f, "%d %lld %d %d\n", x.number, static_cast<long long>(x.arrival - started), x.session, x.held);
      std::fclose(f);
    };
    save("source", source.Frames());
    save("source-2", sourceToo.Frames());
    for (const Delayed& d : outputs) {
      save(d.name, d.sink->Frames());
      save(d.name + std::string("-2"), d.sinkToo->Frames());
    }
    std::printf("outage at %lld ms, cutoff at %lld ms\n", static_cast<long long>(outage - started),
                static_cast<long long>(cutoff - started));
  }

  // Where and when each number first came out at the source.
  std::map<int, int64_t> sourceArrival;
  int lastFirstRun = -1, lastSecondRun = -1;
  for (const vvtest::NumberedFrame& f : vvtest::EarlierOf(source.Frames(), sourceToo.Frames())) {
    if (f.arrival > cutoff) continue;
    sourceArrival.emplace(f.number, f.arrival);
    if (f.number < kSecondRun) lastFirstRun = std::max(lastFirstRun, f.number);
    if (f.number >= kSecondRun) lastSecondRun = std::max(lastSecondRun, f.number);
  }
  ASSERT_GT(lastFirstRun, 25 * 30);
  ASSERT_GT(lastSecondRun, kSecondRun + 25 * 30);
  // The publisher paces itself by the wall clock: on a busy machine it falls
  // behind and then catches up in a burst. A delay keeps the stream's own
  // clock, so a frame the publisher sent late plays at its place on that
  // clock, as much less than the delay after the readers saw it as it was
  // late. How late each frame came, against the run's 25 frames a second
  // from its earliest-sent frame on:
  std::map<int, int64_t> lateness;
  {
    auto slot = [](int number) { return int64_t(number >= kSecondRun ? number - kSecondRun : number) * 40; };
    int64_t anchor[2] = {INT64_MAX, INT64_MAX};
    for (const auto& [number, at] : sourceArrival)
      anchor[number >= kSecondRun] = std::min(anchor[number >= kSecondRun], at - slot(number));
    for (const auto& [number, at] : sourceArrival) lateness[number] = at - anchor[number >= kSecondRun] - slot(number);
  }

  for (const Delayed& d : outputs) {
    SCOPED_TRACE(d.name);
    // Each frame once, in the source's order, at either reader.
    for (vvtest::FrameNumberReader* reader : {d.sink.get(), d.sinkToo.get()}) {
      std::vector<vvtest::NumberedFrame> inOrder;
      for (const vvtest::NumberedFrame& f : reader->Frames())
        if (f.number >= 0 && !f.held && sourceArrival.count(f.number)) inOrder.push_back(f);
      ASSERT_FALSE(inOrder.empty()) << reader->LastErrors();
      int backwards = 0;
      for (size_t i = 1; i < inOrder.size(); ++i)
        if (inOrder[i].number <= inOrder[i - 1].number) {
          if (backwards++ < 5)
            ADD_FAILURE() << "frame " << inOrder[i].number << " came after frame " << inOrder[i - 1].number;
        }
      EXPECT_EQ(backwards, 0);
    }
    std::vector<vvtest::NumberedFrame> seen;
    for (const vvtest::NumberedFrame& f : vvtest::EarlierOf(d.sink->Frames(), d.sinkToo->Frames()))
      if (sourceArrival.count(f.number)) seen.push_back(f);
    ASSERT_FALSE(seen.empty()) << d.sink->LastErrors();

    // The delay of every frame, before and after the outage.
    std::vector<int64_t> before, after, firstHalfMinute, lastHalfMinute;
    int64_t secondRunStart = -1;
    int outside = 0;
    for (const vvtest::NumberedFrame& f : seen) {
      const int64_t at = sourceArrival[f.number];
      const int64_t delay = f.arrival - at;
      if (f.number < kSecondRun) {
        before.push_back(delay);
      } else {
        if (secondRunStart < 0) secondRunStart = at;
        after.push_back(delay);
        if (at - secondRunStart < 30000) firstHalfMinute.push_back(delay);
        if (cutoff - at < 30000) lastHalfMinute.push_back(delay);
      }
      const bool checked = d.wholeRun || f.number >= kSecondRun;
      const int64_t late = lateness[f.number];
      if (checked && (delay < delayMs - kFrameToleranceMs - late || delay > delayMs + kFrameToleranceMs + d.stallMs)) {
        if (outside++ < 5)
          ADD_FAILURE() << "frame " << f.number << " played " << delay << " ms after it came in, "
                        << (at - started) << " ms into the run, " << late << " ms late from the publisher";
      }
    }
    EXPECT_EQ(outside, 0) << "of " << seen.size() << " frames";
    // The run after the outage keeps the whole delay, and so does the one
    // before it where it is held to the delay.
    ASSERT_FALSE(after.empty());
    EXPECT_NEAR(Median(after), delayMs, kToleranceMs + d.stallMs);
    if (d.wholeRun && !before.empty()) {
      EXPECT_NEAR(Median(before), delayMs, kToleranceMs + d.stallMs);
    }
    EXPECT_NEAR(Median(lastHalfMinute), Median(firstHalfMinute), kToleranceMs) << "the delay drifted";
    std::printf("[ figures  ] %s delay: %zu frames before the outage, median %.0f ms (%lld..%lld); %zu after, "
                "median %.0f ms (%lld..%lld); drift over the run after it %.0f ms\n",
                d.name, before.size(), Median(before),
                before.empty() ? 0LL : static_cast<long long>(*std::min_element(before.begin(), before.end())),
                before.empty() ? 0LL : static_cast<long long>(*std::max_element(before.begin(), before.end())),
                after.size(), Median(after),
                after.empty() ? 0LL : static_cast<long long>(*std::min_element(after.begin(), after.end())),
                after.empty() ? 0LL : static_cast<long long>(*std::max_element(after.begin(), after.end())),
                Median(lastHalfMinute) - Median(firstHalfMinute));

    // Nothing lost on the way, from the first frame each run brought to the
    // sink to the last one due there (the source may have missed the
    // first moments of a run while it reopened).
    std::map<int, bool> arrived;
    for (const vvtest::NumberedFrame& f : seen) arrived[f.number] = true;
    for (int run = 0; run < 2; ++run) {
      const int low = run == 0 ? 0 : kSecondRun;
      const int high = run == 0 ? lastFirstRun : lastSecondRun;
      auto first = arrived.lower_bound(low);
      ASSERT_TRUE(first != arrived.end() && first->first <= high) << "no frame of run " << run + 1;
      int expected = 0, got = 0;
      // The last second of the first run may not have left the source
      // before its input closed.
      const int end = run == 0 ? high - 25 : high;
      for (int n = first->first; n <= end; ++n) {
        if (!sourceArrival.count(n)) continue;
        ++expected;
        got += arrived.count(n) ? 1 : 0;
      }
      EXPECT_GE(got, expected * 98 / 100) << "run " << run + 1 << ": " << got << " of " << expected << " frames";
    }
  }
}
