// Tearing one stream down must not stall another stream of the same input:
// a numbered source is pulled by a live source into two channels, one
// forwarding it as it comes and one transcoding it to a sub-stream whose
// forward goes through a link that stops carrying data. Removing the
// sub-stream's forward (its send ends only at its time-out, then the
// channel and its encoders stop) is timed against the frames arriving at
// the direct forward's sink, beside the same frames read from the input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/input/LiveSource.h"
#include "media/channel/StreamChannel.h"
#include "media/output/StreamOutput.h"
#include "tests/media/StallingRelay.h"
#include "tests/media/SubStreams.h"
#include "tests/tools/FrameNumbers.h"
#include "tests/tools/NginxRtmp.h"
#include "tests/tools/TestUtil.h"

using namespace std::chrono_literals;

TEST(SiblingGap, RemovingAStalledSubStreamForwardLeavesTheDirectForwardFlowing) {
  REQUIRE_NGINX();
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string src = nginx.Url("cam");
  // Numbered pictures under grain, so that the sub-stream carries megabytes
  // a second and the buffers on the way to its stalled sink fill at once
  // (the reader averages the grain away).
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
  for (const std::string& a : vvtest::NumberedSourceInput(0, 25, 640, 360)) argv.push_back(a);
  for (const char* a : {"-vf", "noise=alls=40:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                        "zerolatency", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "64k", "-f", "flv"})
    argv.push_back(a);
  argv.push_back(src);
  vvtest::ChildProcess publisher(argv, false);
  ASSERT_TRUE(publisher.Started());
  vvtest::FrameNumberReader input(src);
  vvtest::FrameNumberReader direct(nginx.Url("direct"));
  vvtest::StallingRelay link(nginx.port());

  CLiveSource live(80);
  live.SetUrl(src);
  StreamChannel* plain = new StreamChannel(80, nullptr);
  plain->AddOutput(81, StreamChannel::kStreamOutput,
                   new StreamOutput(81, nginx.Url("direct"), StreamOutput::kPublish, nullptr, nullptr));
  SubStreamInfo sub = SubStream320(25);
  sub.vBitRate = 8000;
  StreamChannel* transcoded = new StreamChannel(82, &sub);
  StreamOutput* stalled = new StreamOutput(83, link.Url("sub"), StreamOutput::kPublish, nullptr, nullptr);
  transcoded->AddOutput(83, StreamChannel::kStreamOutput, stalled);
  live.AddChannel(plain, 80);
  live.AddChannel(transcoded, 82);
  ASSERT_TRUE(live.Start());

  ASSERT_TRUE(vvtest::WaitFor([&] { return direct.Count() > 50 && stalled->IsConnected(); }, 30s))
      << direct.LastErrors();
  // The sub-stream's link stops reading: once the buffers between are full
  // its sender waits in a send, and its queue grows.
  link.Stall(true);
  ASSERT_TRUE(vvtest::WaitFor([&] { return stalled->QueueSize() > 100; }, 60s)) << stalled->QueueSize();
  const int64_t removeBegin = vvtest::NowMs();
  live.RemoveChannelOutput(82, 83, 1);
  const int64_t removeEnd = vvtest::NowMs();
  EXPECT_FALSE(live.HasChannel(82));
  EXPECT_TRUE(live.HasChannel(80));
  // The frames of the second after the removal come out too.
  const size_t then = direct.Count();
  ASSERT_TRUE(vvtest::WaitFor([&] { return direct.Count() > then + 25; }, 20s)) << direct.LastErrors();

  const vvtest::SinkGap gap = vvtest::WidestGap(direct.Frames(), input.Frames(), removeBegin - 500, removeEnd + 1000);
  std::printf("[ figures  ] removal took %lld ms; widest gap at the direct sink %lld ms, %lld ms more than at the "
              "input, over %d frames\n",
              static_cast<long long>(removeEnd - removeBegin), static_cast<long long>(gap.widest),
              static_cast<long long>(gap.added), gap.frames);
  EXPECT_GT(gap.frames, 10);
  EXPECT_LT(gap.added, 500);
  live.Stop();
}
