// A forward without delay is sent by the thread that pushes its packets
// while it keeps up, and by its pump while its link is slow. Against a real
// nginx-rtmp, with a link that stops carrying data in front of it: numbered
// frames (each a key frame whose timestamp and body carry its number) must
// reach the sink in order, each once, and the pushing thread must never be
// held up by a slow sink.
#include <gtest/gtest.h>
#include <librtmp/log.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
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
