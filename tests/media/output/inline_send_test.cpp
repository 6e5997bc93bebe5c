// A forward without delay is sent by the thread that pushes its packets
// while it keeps up, and by its pump while its link is slow. Against a real
// nginx-rtmp, with a link that stops carrying data in front of it: numbered
// frames (each a key frame whose timestamp and body carry its number) must
// reach the sink in order, each once, and the pushing thread must never be
// held up by a slow sink.
#include <gtest/gtest.h>
#include <librtmp/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/Log.h"
#include "media/channel/StreamChannel.h"
#include "media/output/StreamOutput.h"
#include "tests/media/RtmpSink.h"
#include "tests/media/StallingRelay.h"
#include "tests/tools/NginxRtmp.h"
#include "tests/tools/TestTiming.h"
#include "tests/tools/TestUtil.h"

using namespace vvtest;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kFrameMs = 40;

// Frame n: an AVC key frame at n * 40 ms whose body repeats its number.
std::unique_ptr<IoBuffer> NumberedFrame(int n, int bytes) {
  auto p = std::make_unique<IoBuffer>(bytes);
  p->WriteUInt8(0x17);
  p->WriteUInt8(1);
  for (int i = 2; i < bytes; ++i) p->WriteUInt8(static_cast<uint8_t>(n >> (8 * (i % 2))));
  p->SetType(kFlvVideo);
  p->SetTimestamp(n * kFrameMs);
  return p;
}

void GiveHeader(StreamOutput& out) {
  IoBuffer h(8);
  for (uint8_t b : {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0x00}) h.WriteUInt8(b);
  h.SetType(kFlvVideo);
  out.SetVideoHeader(&h);
}

// The frame numbers a sink received in its first session (the header left
// out), in arrival order.
std::vector<int> NumbersSeen(rtmptest::RtmpSink& sink) {
  std::vector<int> numbers;
  for (const rtmptest::SinkMessage& m : sink.Messages()) {
    if (m.session != 1 || m.type != 9 || m.second != 1) continue;
    numbers.push_back(static_cast<int>(m.timestamp / kFrameMs));
  }
  return numbers;
}

// Every frame from 0 to last exactly once, in order; the first fault found.
std::string OrderFault(const std::vector<int>& numbers, int last) {
  for (size_t i = 0; i < numbers.size(); ++i)
    if (numbers[i] != static_cast<int>(i))
      return "at position " + std::to_string(i) + " frame " + std::to_string(numbers[i]);
  if (numbers.size() != static_cast<size_t>(last + 1))
    return std::to_string(numbers.size()) + " frames of " + std::to_string(last + 1);
  return "";
}

// Picture n for a channel: one H.264 access unit in Annex B (parameter
// sets, an IDR slice of a 16x16 picture, filler data up to bytes) at n * 40
// ms, so each becomes one key-frame tag whose timestamp carries its number.
IoBuffer* NumberedPicture(int n, int bytes) {
  static const uint8_t kUnits[] = {
      0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x5e, 0xc0, 0x44, 0x00, 0x00, 0x03, 0x00,
      0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x48, 0x96, 0x58,  // SPS
      0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0,              // PPS
      0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x2b, 0xff, 0xfe, 0xf6, 0x73, 0x7c, 0x25, 0x7d,  // IDR
      0, 0, 0, 1, 0x0c};  // filler data follows
  const int filler = std::max(1, bytes - static_cast<int>(sizeof kUnits) - 1);
  auto* p = new IoBuffer(static_cast<int>(sizeof kUnits) + filler + 1);
  p->Write(kUnits, static_cast<int>(sizeof kUnits));
  for (int i = 0; i < filler; ++i) p->WriteUInt8(0xff);
  p->WriteUInt8(0x80);
  p->SetType(kRawVideo);
  p->SetCodecId(AV_CODEC_ID_H264);
  p->SetTimestamp(n * kFrameMs);
  return p;
}

// An input that owns a channel and feeds it itself: video only, already
// in Annex B, timed in milliseconds.
class PictureSource : public StreamChannelOwner {
 public:
  bool IsStarted() const override { return started.load(); }
  bool HasVideo() const override { return true; }
  bool HasAudio() const override { return false; }
  AVCodecContext* GetChannelVideoCodecContext() const override { return nullptr; }
  AVCodecContext* GetChannelAudioCodecContext() const override { return nullptr; }
  AVRational GetVideoTimeBase() const override { return AVRational{1, 1000}; }
  AVRational GetAudioTimeBase() const override { return AVRational{1, 1000}; }
  void SetStarted(StreamChannel& channel) {
    started = true;
    channel.NotifyInputStarted();
  }

 private:
  std::atomic<bool> started{false};
};

class InlineSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NGINX();
    server = std::make_unique<NginxRtmp>();
    ASSERT_TRUE(server->Start()) << server->ErrorLog();
    oldLog = GetLogFileName();
    SetLogFileName(logDir.file("v.log"));
  }
  void TearDown() override {
    if (!oldLog.empty()) SetLogFileName(oldLog);
  }
  std::string LogText() { return ReadFileText(logDir.file("v.log")); }

  std::unique_ptr<NginxRtmp> server;
  TempDir logDir{"vvinline"};
  std::string oldLog;
};

}  // namespace

// A sink that stops reading and later reads again: what was sent without
// waiting, the rest of a message the socket took only in part, and what the
// pump sent while it waited all arrive in order, each frame once; and once
// the link carries data again, the pushing thread sends again.
TEST_F(InlineSendTest, AForwardBackFromWaitingDeliversEveryFrameOnceInOrder) {
  StallingRelay link(server->port());
  rtmptest::RtmpSink sink(server->Url("resume"));
  StreamOutput out(71, link.Url("resume"), StreamOutput::kPublish, nullptr, nullptr);
  GiveHeader(out);
  ASSERT_TRUE(out.Start());
  ASSERT_TRUE(WaitFor([&] { return out.IsConnected(); }, 20s)) << server->ErrorLog();
  ASSERT_TRUE(WaitFor([&] { return sink.Sessions() > 0; }, 20s));

  int n = 0;
  auto push = [&](int bytes) {
    std::unique_ptr<IoBuffer> f = NumberedFrame(n++, bytes);
    out.PushPacket(f.get());
  };
  // Keeping up: the pushing thread sends.
  for (int i = 0; i < 25; ++i) {
    push(20000);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(WaitFor([&] { return out.InlineSends() > 0; }, 10s));
  // The link stops and reads again, three times (a sink that reads in
  // bursts): the socket fills, sending goes to the pump, which waits in its
  // send while the queue grows. Large frames fill the buffers on the way at
  // once; the link carries data again well before the send time-out. Then
  // the pump empties the queue and hands sending back.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    link.Stall(true);
    for (int i = 0; i < 2000 && out.QueueSize() < 8; ++i) {
      push(100000);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(out.QueueSize(), 8) << "the stalled link never held the sender up";
    link.Stall(false);
    ASSERT_TRUE(WaitFor([&] { return out.QueueSize() <= 1; }, 30s)) << out.QueueSize();
    const int64_t inlineBefore = out.InlineSends();
    for (int i = 0; i < 25; ++i) {
      push(20000);
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(WaitFor([&] { return out.InlineSends() > inlineBefore; }, 10s))
        << "the pushing thread never sent again after the link recovered";
  }
  // The newest frame leaves once a later one has come: one more, not counted.
  const int last = n - 1;
  push(100);
  ASSERT_TRUE(WaitFor([&] { return NumbersSeen(sink).size() >= static_cast<size_t>(last + 1); }, 60s))
      << NumbersSeen(sink).size() << " of " << last + 1 << "; connected " << out.IsConnected();
  std::this_thread::sleep_for(200ms);  // a repeat would come right behind
  EXPECT_EQ(OrderFault(NumbersSeen(sink), last), "");
  EXPECT_TRUE(out.IsConnected());
  EXPECT_EQ(LogText().find("RTMP send failed"), std::string::npos) << LogText();
}

// Two forwards of one stream, pushed by one thread as a channel's fan-out
// does: one through a link that stops carrying data for good, one straight
// to the server. The pushing thread is never held up by the stalled one (a
// push returns well inside the 5 s send time-out), its sibling gets every
// frame in order, and the stalled forward gives up at its send time-out
// with the same lines as before.
TEST_F(InlineSendTest, AStalledSinkHoldsUpNeitherTheSourceNorItsSibling) {
  StallingRelay link(server->port());
  rtmptest::RtmpSink sink(server->Url("sibling"));
  StreamOutput stalled(72, link.Url("stalled"), StreamOutput::kPublish, nullptr, nullptr);
  StreamOutput sibling(73, server->Url("sibling"), StreamOutput::kPublish, nullptr, nullptr);
  GiveHeader(stalled);
  GiveHeader(sibling);
  ASSERT_TRUE(stalled.Start());
  ASSERT_TRUE(sibling.Start());
  ASSERT_TRUE(WaitFor([&] { return stalled.IsConnected() && sibling.IsConnected(); }, 20s)) << server->ErrorLog();
  ASSERT_TRUE(WaitFor([&] { return sink.Sessions() > 0; }, 20s));
  // The sink quietens the library for the whole process; the output's
  // lines are what this test reads.
  RTMP_LogSetLevel(RTMP_LOGINFO);
  link.Stall(true);

  auto gaveUp = [&] {
    std::string log = LogText();
    return log.find("output 72: RTMP send failed, reconnecting") != std::string::npos;
  };
  int n = 0;
  int64_t longestPush = 0;
  const auto start = std::chrono::steady_clock::now();
  // Real-time pace, frames big enough to fill the stalled link's buffers in
  // a second or two; on until the stalled forward gave up, and a little more.
  int after = -1;
  while (n < 4000 && (after < 0 || n < after + 25)) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(n * kFrameMs));
    std::unique_ptr<IoBuffer> f = NumberedFrame(n++, 60000);
    for (StreamOutput* o : {&stalled, &sibling}) {
      const int64_t before = NowMs();
      o->PushPacket(f.get());
      longestPush = std::max(longestPush, NowMs() - before);
    }
    if (after < 0 && n % 25 == 0 && gaveUp()) after = n;
  }
  ASSERT_GE(after, 0) << "the stalled forward never reached its send time-out\n" << LogText();
  // A push that waited on the stalled socket would take the whole time-out.
  EXPECT_LT(longestPush, 4000);
  const std::string log = LogText();
  EXPECT_NE(log.find("librtmp: WriteN, RTMP send error"), std::string::npos) << log;
  EXPECT_EQ(log.find("output 73: RTMP send failed"), std::string::npos) << log;
  EXPECT_GT(sibling.InlineSends(), 0);
  EXPECT_TRUE(sibling.IsConnected());

  const int last = n - 2;  // the newest waits for a later one
  ASSERT_TRUE(WaitFor([&] { return NumbersSeen(sink).size() >= static_cast<size_t>(last + 1); }, 60s))
      << NumbersSeen(sink).size() << " of " << last + 1;
  std::vector<int> seen = NumbersSeen(sink);
  seen.resize(std::min<size_t>(seen.size(), static_cast<size_t>(last + 1)));
  EXPECT_EQ(OrderFault(seen, last), "");
}

// A forward is removed from its channel while the source's thread fans the
// stream out to it and to a sibling: once while it keeps up (the source's
// thread is sending to it), once while its link has stopped carrying data
// in the middle of a message (its pump sends, waiting). The removal comes
// back promptly (with a stalled link, once the pump's send reaches its
// time-out), the source's thread is never held up by it, the removed
// forward's sink got a run of frames from the first on, in order, each
// once, and the sibling goes on getting every frame.
TEST_F(InlineSendTest, RemovingAForwardWhileItsFramesAreOnTheirWayStopsItCleanly) {
  struct Case {
    const char* name;
    bool stall;
    int bytes;
  };
  const Case cases[] = {
      {"keeping up", false, 20000},
      {"stalled mid-message", true, 60000},
  };
  constexpr int kVictim = 81, kSibling = 82;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string victimName = "removed" + std::to_string(round);
    const std::string siblingName = "stays" + std::to_string(round);
    ++round;
    StallingRelay link(server->port());
    rtmptest::RtmpSink victimSink(server->Url(victimName));
    rtmptest::RtmpSink siblingSink(server->Url(siblingName));
    PictureSource source;
    auto channel = std::make_unique<StreamChannel>(80 + round, nullptr);
    channel->SetOwner(&source);
    StreamOutput* victim = new StreamOutput(kVictim, link.Url(victimName), StreamOutput::kPublish, nullptr, nullptr);
    StreamOutput* sibling =
        new StreamOutput(kSibling, server->Url(siblingName), StreamOutput::kPublish, nullptr, nullptr);
    channel->AddOutput(kVictim, StreamChannel::kStreamOutput, victim);
    channel->AddOutput(kSibling, StreamChannel::kStreamOutput, sibling);
    channel->SetUpCodecs();
    ASSERT_TRUE(channel->Start());
    source.SetStarted(*channel);
    ASSERT_TRUE(WaitFor([&] { return victim->IsConnected() && sibling->IsConnected(); }, 20s)) << server->ErrorLog();
    ASSERT_TRUE(WaitFor([&] { return victimSink.Sessions() > 0 && siblingSink.Sessions() > 0; }, 20s));

    // The source's read thread, at 50 pictures a second.
    std::atomic<bool> stopSource{false};
    std::atomic<int> pushed{0};
    std::atomic<int64_t> longestPush{0};
    std::thread reader([&] {
      const auto start = std::chrono::steady_clock::now();
      for (int n = 0; !stopSource.load(); ++n) {
        std::this_thread::sleep_until(start + n * 20ms);
        const int64_t before = NowMs();
        channel->PushInput(NumberedPicture(n, c.bytes));
        longestPush = std::max(longestPush.load(), NowMs() - before);
        pushed = n + 1;
      }
    });
    auto stopReader = [&] {
      stopSource = true;
      if (reader.joinable()) reader.join();
    };

    bool ready = WaitFor([&] { return victim->InlineSends() > 0 && NumbersSeen(victimSink).size() > 10; }, 20s);
    if (ready && c.stall) {
      // The socket fills and takes part of a message: sending goes to the
      // pump, which waits in its send while the queue grows.
      link.Stall(true);
      ready = WaitFor([&] { return victim->QueueSize() >= 8; }, 20s);
    } else if (ready) {
      // Right now the source's thread sends to it.
      const int64_t sent = victim->InlineSends();
      ready = WaitFor([&] { return victim->InlineSends() > sent + 2; }, 10s);
    }
    if (!ready) {
      stopReader();
      FAIL() << "never got there: inline sends " << victim->InlineSends() << ", queue " << victim->QueueSize();
    }
    const int64_t removeBegin = NowMs();
    channel->RemoveOutput(kVictim, StreamChannel::kStreamOutput);
    const int64_t removeMs = NowMs() - removeBegin;
    victim = nullptr;
    const int atRemoval = pushed.load();
    const bool siblingWent =
        WaitFor([&] { return NumbersSeen(siblingSink).size() >= static_cast<size_t>(atRemoval + 50); }, 30s);
    stopReader();

    // A send that waits ends at its time-out (5 s); the rest is quick.
    const std::chrono::milliseconds removeBound = c.stall ? 5000ms + Slow(3000) : Slow(3000);
    EXPECT_LT(removeMs, removeBound.count());
    // Waiting on the stalled socket would take the whole send time-out.
    EXPECT_LT(longestPush.load(), Slow(1000, 4000ms).count());
    EXPECT_FALSE(channel->HasOutput(kVictim, StreamChannel::kStreamOutput));
    EXPECT_TRUE(siblingWent) << NumbersSeen(siblingSink).size() << " frames at the sibling, " << atRemoval
                             << " pushed at the removal";

    const std::vector<int> removed = NumbersSeen(victimSink);
    EXPECT_GT(removed.size(), 10u);
    EXPECT_EQ(OrderFault(removed, static_cast<int>(removed.size()) - 1), "") << "removed forward";
    const std::vector<int> stays = NumbersSeen(siblingSink);
    EXPECT_EQ(OrderFault(stays, static_cast<int>(stays.size()) - 1), "");
    channel.reset();
    printf("%s: removal took %lld ms, longest push %lld ms, %zu frames at the removed forward's sink\n", c.name,
           static_cast<long long>(removeMs), static_cast<long long>(longestPush.load()), removed.size());
    EXPECT_EQ(LogText().find("output 82: RTMP send failed"), std::string::npos) << LogText();
  }
}
