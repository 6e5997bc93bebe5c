// Publishing to ingest servers that are stricter than nginx-rtmp: one that
// pings and enforces its acknowledgement window, and RTMPS through a TLS
// terminator (stunnel) in front of nginx-rtmp.
#include <gtest/gtest.h>
#include <librtmp/log.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <librtmp/log.h>

#include "core/Log.h"
#include "media/output/RtmpSession.h"
#include "media/output/StreamOutput.h"
#include "tests/media/FlvPackets.h"
#include "tests/media/FlvTags.h"
#include "tests/tools/FrameNumbers.h"
#include "tests/tools/NginxRtmp.h"
#include "tests/tools/TestTiming.h"
#include "tests/tools/TestUtil.h"

using namespace vvtest;
using namespace std::chrono_literals;

namespace {

// Hands the clip's sequence headers to the output, then pushes its frames
// in real time, timestamps offset by base. Returns the video frames pushed.
int FeedClip(StreamOutput& out, const std::vector<FlvTag>& clip, int64_t base) {
  for (const FlvTag& t : clip) {
    if (!t.IsSequenceHeader()) continue;
    std::unique_ptr<IoBuffer> h(FromTag(t));
    if (t.type == 9) out.SetVideoHeader(h.get());
    if (t.type == 8) out.SetAudioHeader(h.get());
  }
  int video = 0;
  auto start = std::chrono::steady_clock::now();
  for (const FlvTag& t : clip) {
    if ((t.type != 8 && t.type != 9) || t.IsSequenceHeader()) continue;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(t.timestamp));
    std::unique_ptr<IoBuffer> p(FromTag(t, t.timestamp + base));
    out.PushPacket(p.get());
    video += t.type == 9;
  }
  return video;
}

uint32_t ClipLengthMs(const std::vector<FlvTag>& clip) {
  uint32_t last = 0;
  for (const FlvTag& t : clip) last = std::max(last, t.timestamp);
  return last + 40;
}

struct Decoded {
  int videoPackets = 0;
  bool clean = false;
  std::string errors;
};

Decoded DecodeFile(const std::string& path) {
  Decoded d;
  auto count = Run("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                   ShellQuote(path));
  d.videoPackets = atoi(count.output.c_str());
  auto dec = Run("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f null - 2>&1");
  d.clean = dec.status == 0 && dec.output.empty();
  d.errors = dec.output;
  return d;
}

// The strict ingest server of tests/media/strict_ingest.py.
class StrictIngest {
 public:
  explicit StrictIngest(const std::string& dir, const std::vector<std::string>& options = {}) : dir(dir) {
    std::vector<std::string> argv{"python3", std::string(VV_SOURCE_DIR) + "/tests/media/strict_ingest.py", "--report",
                                  ReportPath(), "--record-dir", dir};
    argv.insert(argv.end(), options.begin(), options.end());
    server = std::make_unique<ChildProcess>(argv, true, dir + "/server.err");
    // The first line is the port.
    std::string line;
    char c;
    while (server->Started() && read(server->StdoutFd(), &c, 1) == 1 && c != '\n') line += c;
    port = atoi(line.c_str());
  }
  int Port() const { return port; }
  std::string Url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + stream;
  }
  std::string ReportPath() const { return dir + "/report.json"; }
  Json::Value Report() const {
    Json::Value v;
    std::ifstream in(ReportPath());
    Json::CharReaderBuilder b;
    std::string errors;
    Json::parseFromStream(b, in, &v, &errors);
    return v;
  }
  std::string Errors() const { return ReadFileText(dir + "/server.err"); }

 private:
  std::string dir;
  std::unique_ptr<ChildProcess> server;
  int port = 0;
};

// stunnel as a TLS terminator on a free port in front of a plain RTMP
// server, limited to one TLS version, with a self-signed certificate made
// for the purpose.
class Stunnel {
 public:
  static bool Available() { return Run("command -v stunnel >/dev/null 2>&1").status == 0; }
  Stunnel(const std::string& dir, int targetPort, const std::string& version) : dir(dir) {
    std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
    made = Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost "
               "-keyout " + ShellQuote(key) + " -out " + ShellQuote(cert) + " 2>&1")
               .status == 0;
    port = FreePort();
    std::ofstream conf(dir + "/stunnel.conf");
    conf << "foreground = yes\npid =\ndebug = info\noutput = " << dir << "/stunnel.log\n"
         << "[rtmps]\naccept = 127.0.0.1:" << port << "\nconnect = 127.0.0.1:" << targetPort << "\ncert = " << cert
         << "\nkey = " << key << "\nsslVersionMin = " << version << "\nsslVersionMax = " << version << "\n";
    conf.close();
    if (made) process = std::make_unique<ChildProcess>(std::vector<std::string>{"stunnel", dir + "/stunnel.conf"}, false);
  }
  bool Start() { return made && process && WaitFor([&] { return IsListening(port); }, 10s); }
  int Port() const { return port; }
  std::string Log() const { return ReadFileText(dir + "/stunnel.log"); }

 private:
  std::string dir;
  bool made = false;
  int port = 0;
  std::unique_ptr<ChildProcess> process;
};

// How soon the slowest ping was answered, by when the answer reached the
// server's machine (the kernel's time of the read that brought it). The
// server parses an answer only after all the client sent before it, later on
// a busy machine; its own time counts only where the kernel gave none.
int SlowestAnswer(const Json::Value& pings) {
  int slowest = 0;
  for (const Json::Value& p : pings) {
    if (p.isMember("arrival_ms")) slowest = std::max(slowest, p["arrival_ms"].asInt());
    else if (p.isMember("answer_ms")) slowest = std::max(slowest, p["answer_ms"].asInt());
  }
  return slowest;
}

}  // namespace

// A server that pings every 5 s, drops a client that leaves a ping
// unanswered for 10 s, sends a stream of data messages chunked at a chunk
// size of its own (changed while the stream runs, pings put between the
// chunks of a message) and never has more than its window of 250,000 bytes
// unacknowledged, dropping a client that leaves it waiting 10 s. For 90 s,
// with a 12 s pause of the input in the middle (nothing is sent then), the
// forward keeps its one connection, answers every ping within a second,
// and what it published decodes.
TEST(IngestTest, StrictServerKeepsTheForwardForNinetySeconds) {
  TempDir dir("vvstrict");
  std::vector<FlvTag> clip = MakeFlvSource(dir.path(), 10.0);
  ASSERT_FALSE(clip.empty());
  const int64_t clipMs = ClipLengthMs(clip);
  StrictIngest ingest(dir.path());
  ASSERT_GT(ingest.Port(), 0) << ingest.Errors();

  auto out = std::make_unique<StreamOutput>(31, ingest.Url("strict"), StreamOutput::kPublish, nullptr, nullptr);
  ASSERT_TRUE(out->Start());
  ASSERT_TRUE(WaitFor([&] { return out->IsConnected(); }, 20s)) << ingest.Errors();
  int videoPushed = 0;
  int64_t base = 0;
  auto start = std::chrono::steady_clock::now();
  for (int part = 0; part < 2; ++part) {
    for (int i = 0; i < 4; ++i, base += clipMs) videoPushed += FeedClip(*out, clip, base);
    if (part == 0) {
      std::this_thread::sleep_for(12s);
      base += 12000;
    }
  }
  std::this_thread::sleep_until(start + 91s);
  Json::Value report = ingest.Report();
  EXPECT_TRUE(out->IsConnected());
  out.reset();

  EXPECT_EQ(report["connections"].asInt(), 1) << report.toStyledString();
  EXPECT_EQ(report["drops"].size(), 0u) << report["drops"].toStyledString();
  const Json::Value& pings = report["pings"];
  EXPECT_GE(pings.size(), 17u);
  int answered = 0, slowestRead = 0;
  for (const Json::Value& p : pings) {
    if (!p.isMember("answer_ms")) continue;
    ++answered;
    slowestRead = std::max(slowestRead, p["answer_ms"].asInt());
  }
  // The last ping may still be on its way.
  EXPECT_GE(answered + 1, static_cast<int>(pings.size()));
  const int slowest = SlowestAnswer(pings);
  EXPECT_LE(slowest, vvtest::Slow(1000).count())
      << "slowest answer " << slowest << " ms (" << slowestRead << " ms as the server read it)";
  // The server sent several windows' worth and was acknowledged for them.
  EXPECT_GT(report["bytes_to_clients"].asInt64(), 4 * 250000);
  EXPECT_GE(report["acks"].asInt(), 4);
  EXPECT_EQ(report["set_chunk_sizes"].size(), 2u);

  Decoded d = DecodeFile(dir.file("conn1.flv"));
  EXPECT_TRUE(d.clean) << d.errors;
  EXPECT_GE(d.videoPackets, videoPushed - 30);
  EXPECT_LE(d.videoPackets, videoPushed);
  std::cout << "pings " << pings.size() << ", answered " << answered << ", slowest " << slowest << " ms, connections "
            << report["connections"].asInt() << ", acknowledgements " << report["acks"].asInt() << "\n";
}

// A server that ends publishing while the connection stays open, with an
// error status or a close command: the forward says why in the log and
// publishes again on a new connection.
TEST(IngestTest, ServerThatEndsPublishingIsNoticedAndLogged) {
  struct Case {
    const char* endWith;
    const char* logged;
  } cases[] = {
      {"status", "the server ended publishing: NetStream.Publish.BadName (Stream already publishing.)"},
      {"close", "the server closed the session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endWith);
    TempDir dir("vvend");
    std::vector<FlvTag> clip = MakeFlvSource(dir.path(), 4.0);
    ASSERT_FALSE(clip.empty());
    StrictIngest ingest(dir.path(), {"--end-after", "1", "--end-with", c.endWith});
    ASSERT_GT(ingest.Port(), 0) << ingest.Errors();
    std::string oldLog = GetLogFileName();
    SetLogFileName(dir.file("v.log"));
    auto out = std::make_unique<StreamOutput>(32, ingest.Url("ending"), StreamOutput::kPublish, nullptr, nullptr);
    ASSERT_TRUE(out->Start());
    ASSERT_TRUE(WaitFor([&] { return out->IsConnected(); }, 20s)) << ingest.Errors();
    FeedClip(*out, clip, 0);
    bool again = WaitFor([&] { return ingest.Report()["published"].asInt() >= 2; }, 10s);
    out.reset();
    SetLogFileName(oldLog);
    EXPECT_TRUE(again) << ingest.Report().toStyledString();
    std::string log = ReadFileText(dir.file("v.log"));
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

// RTMPS through a TLS terminator that offers only TLS 1.3, and one that
// offers only TLS 1.2: the forward publishes through each, and what reaches
// the server behind it decodes. Through TLS 1.3 a strict server that pings
// every second keeps the forward too.
TEST(IngestTest, RtmpsPublishesThroughTls13AndTls12) {
  REQUIRE_NGINX();
  if (!Stunnel::Available()) GTEST_SKIP() << "stunnel is not installed";
  TempDir media("vvtlsmedia");
  std::vector<FlvTag> clip = MakeFlvSource(media.path(), 3.0);
  ASSERT_FALSE(clip.empty());
  for (const char* version : {"TLSv1.3", "TLSv1.2"}) {
    SCOPED_TRACE(version);
    TempDir dir("vvtls");
    NginxRtmp::Options o;
    o.record = true;
    NginxRtmp server(o);
    ASSERT_TRUE(server.Start()) << server.ErrorLog();
    Stunnel tunnel(dir.path(), server.port(), version);
    ASSERT_TRUE(tunnel.Start()) << tunnel.Log();
    std::string url = "rtmps://127.0.0.1:" + std::to_string(tunnel.Port()) + "/live/secure";
    auto out = std::make_unique<StreamOutput>(33, url, StreamOutput::kPublish, nullptr, nullptr);
    ASSERT_TRUE(out->Start());
    ASSERT_TRUE(WaitFor([&] { return out->IsConnected(); }, 20s)) << tunnel.Log() << server.ErrorLog();
    int video = FeedClip(*out, clip, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(out->IsConnected());
    out.reset();
    EXPECT_NE(tunnel.Log().find(std::string(version) + " ciphersuite"), std::string::npos) << tunnel.Log();
    ASSERT_TRUE(WaitFor([&] { return !server.Recordings().empty(); }, 15s)) << server.ErrorLog();
    std::string rec = server.Recordings().front();
    Decoded d;
    ASSERT_TRUE(WaitFor(
        [&] {
          d = DecodeFile(rec);
          return d.videoPackets >= video - 2;
        },
        15s))
        << d.videoPackets << " of " << video;
    EXPECT_TRUE(d.clean) << d.errors;
  }

  TempDir dir("vvtlsping");
  StrictIngest ingest(dir.path(), {"--ping", "1", "--ping-timeout", "2", "--padding", "20000"});
  ASSERT_GT(ingest.Port(), 0) << ingest.Errors();
  Stunnel tunnel(dir.path(), ingest.Port(), "TLSv1.3");
  ASSERT_TRUE(tunnel.Start()) << tunnel.Log();
  std::string url = "rtmps://127.0.0.1:" + std::to_string(tunnel.Port()) + "/live/strict";
  auto out = std::make_unique<StreamOutput>(34, url, StreamOutput::kPublish, nullptr, nullptr);
  ASSERT_TRUE(out->Start());
  ASSERT_TRUE(WaitFor([&] { return out->IsConnected(); }, 20s)) << tunnel.Log() << ingest.Errors();
  for (int i = 0; i < 4; ++i) FeedClip(*out, clip, i * static_cast<int64_t>(ClipLengthMs(clip)));
  Json::Value report = ingest.Report();
  out.reset();
  EXPECT_EQ(report["connections"].asInt(), 1) << report.toStyledString();
  EXPECT_EQ(report["drops"].size(), 0u) << report["drops"].toStyledString();
  EXPECT_GE(report["pings"].size(), 9u);
  EXPECT_GE(report["acks"].asInt(), 2);
  EXPECT_LE(SlowestAnswer(report["pings"]), vvtest::Slow(1000).count());
  Decoded d = DecodeFile(dir.file("conn1.flv"));
  EXPECT_TRUE(d.clean) << d.errors;
}

// An RTMPS forward to a server that does not speak TLS: every attempt fails
// at the TLS handshake, says so the way the library does, and leaves no
// descriptor or thread behind once the output stops.
TEST(IngestTest, RtmpsToAServerWithoutTlsFailsCleanly) {
  TempDir dir("vvnotls");
  std::string oldLog = GetLogFileName();
  SetLogFileName(dir.file("v.log"));
  // The library's own level as the program sets it (a playing test client
  // run before in this process may have turned it down, and the failure
  // counted below is the library's line).
  RtmpSession::GlobalInit();
  RTMP_LogSetLevel(RTMP_LOGINFO);
  int port = 0;
  int listener = ListenLoopback(&port, 8);
  ASSERT_GE(listener, 0);
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done.load()) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
      send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
      close(fd);
    }
  });
  const std::string url = "rtmps://127.0.0.1:" + std::to_string(port) + "/live/x";
  auto failures = [&] {
    std::string log = ReadFileText(dir.file("v.log"));
    int n = 0;
    for (size_t at = log.find("TLS_Connect failed"); at != std::string::npos; at = log.find("TLS_Connect failed", at + 1))
      ++n;
    return n;
  };
  // The first round warms up what the process keeps (TLS library, log).
  int fds = 0, threads = 0;
  for (int round = 0; round < 3; ++round) {
    if (round == 1) {
      fds = CountOpenFds();
      threads = SettledThreadCount();
    }
    const int before = failures();
    StreamOutput out(35, url, StreamOutput::kPublish, nullptr, nullptr);
    ASSERT_TRUE(out.Start());
    EXPECT_TRUE(WaitFor([&] { return failures() > before; }, vvtest::Slow(10000))) << ReadFileText(dir.file("v.log"));
    EXPECT_FALSE(out.IsConnected());
  }
  EXPECT_TRUE(WaitFor([&] { return CountThreads() == threads; }, 10s)) << CountThreads() << " vs " << threads;
  EXPECT_TRUE(WaitFor([&] { return CountOpenFds() == fds; }, 10s)) << CountOpenFds() << " vs " << fds;
  done = true;
  server.join();
  close(listener);
  SetLogFileName(oldLog);
}
