// A live source whose publisher is replaced by one with other codec settings
// while the source's RTMP play session stays up: every output of the channel
// must carry the new configuration from the change on. Real peers: nginx-rtmp
// as source server and sink, ffmpeg publishers, ffmpeg/ffprobe as decoders.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/codec/AacConfig.h"
#include "media/codec/CodecConfig.h"
#include "media/flv/FlvPackager.h"
#include "media/input/LiveSource.h"
#include "media/record/RecordFile.h"
#include "media/output/RelayLink.h"
#include "media/channel/StreamChannel.h"
#include "media/output/StreamOutput.h"
#include "tests/media/FlvTags.h"
#include "tests/media/RecordMedia.h"
#include "tests/media/RelayClient.h"
#include "tests/media/SubStreams.h"
#include "tests/tools/FrameNumbers.h"
#include "tests/tools/NginxRtmp.h"
#include "tests/tools/TestTiming.h"
#include "tests/tools/TestUtil.h"

using std::chrono::milliseconds;
using vvtest::NowMs;
using vvtest::ShellQuote;
using vvtest::TempDir;

namespace {

// A live ffmpeg publisher, killed when done with. ffmpeg opens an RTMP
// output only once the server has started the stream, and reports its
// progress only after that: the first report says the stream is on the
// server.
class LivePublisher {
 public:
  // args: ffmpeg's arguments after its global options.
  explicit LivePublisher(const std::vector<std::string>& args) : child(Command(args), false, dir.file("ffmpeg.log")) {}
  // Waits until the server has the stream.
  bool WaitPublishing() {
    return vvtest::WaitFor([&] { return Publishing(); }, vvtest::Slow(15000), milliseconds(20));
  }
  bool Publishing() const { return vvtest::ReadFileText(dir.file("progress")).find("progress=") != std::string::npos; }
  std::string Errors() const { return vvtest::ReadFileText(dir.file("ffmpeg.log")); }

 private:
  std::vector<std::string> Command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-progress", dir.file("progress"),
                                     "-stats_period", "0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  TempDir dir{"vvpub"};
  vvtest::ChildProcess child;
};

// A live H.264 + AAC publisher of the given picture size and sample rate.
std::vector<std::string> Publisher(const std::string& size, int sampleRate, const std::string& url) {
  const std::string rate = std::to_string(sampleRate);
  return {"-re", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=" + rate, "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
          "-g", "25", "-c:a", "aac", "-ac", "2", "-ar", rate, "-f", "flv", url};
}

// Picture sizes of the decoded frames, in order ("640x360", ...).
std::vector<std::string> FrameSizes(const std::string& path) {
  std::string rows = vvtest::Run("ffprobe -v quiet -select_streams v -show_entries frame=width,height -of csv=p=0 " +
                                 ShellQuote(path) + " 2>/dev/null")
                         .output;
  std::vector<std::string> sizes;
  std::istringstream in(rows);
  std::string line;
  while (std::getline(in, line)) {
    // width,height and, on some frames, side data after them
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    size_t end = line.find(',', comma + 1);
    sizes.push_back(line.substr(0, comma) + "x" + line.substr(comma + 1, end == std::string::npos ? end : end - comma - 1));
  }
  return sizes;
}

bool HasFrameOfSize(const std::string& path, const std::string& size) {
  std::vector<std::string> sizes = FrameSizes(path);
  return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

// What a full decode of the file reports as errors, one line each.
std::vector<std::string> DecodeErrors(const std::string& path) {
  std::string text = vvtest::Run("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f null - 2>&1").output;
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The sizes in the order they first appear, each once ("640x360 1280x720").
std::string SizeRuns(const std::vector<std::string>& sizes) {
  std::string runs;
  for (size_t i = 0; i < sizes.size(); ++i)
    if (i == 0 || sizes[i] != sizes[i - 1]) runs += (runs.empty() ? "" : " ") + sizes[i];
  return runs;
}

// Sample rates of the AAC sequence headers among the tags, in order.
std::vector<int> AacHeaderRates(const std::vector<vvtest::FlvTag>& tags) {
  std::vector<int> out;
  for (const vvtest::FlvTag& t : tags) {
    if (t.type != 8 || !t.IsSequenceHeader() || t.body.size() < 4 || (t.body[0] >> 4) != 10) continue;
    int index = ((t.body[2] & 0x07) << 1) | (t.body[3] >> 7);
    out.push_back(index < kAacRateCount ? kAacRates[index] : -1);
  }
  return out;
}


// Per medium of a file: the sum of its packet durations and where its last
// packet ends, in seconds.
struct MediumSpan {
  double total = 0, end = 0;
};
void PacketSpans(const std::string& path, MediumSpan& video, MediumSpan& audio) {
  std::string rows = vvtest::Run("ffprobe -v quiet -show_entries packet=codec_type,pts_time,duration_time -of csv=p=0 " +
                                 ShellQuote(path) + " 2>/dev/null")
                         .output;
  std::istringstream in(rows);
  std::string line;
  while (std::getline(in, line)) {
    size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    MediumSpan& m = line.compare(0, c1, "video") == 0 ? video : audio;
    double pts = atof(line.substr(c1 + 1, c2 - c1 - 1).c_str());
    double duration = atof(line.substr(c2 + 1).c_str());
    m.total += duration;
    m.end = std::max(m.end, pts + duration);
  }
}

// A relay client that keeps every record until stopped.
class RelayReader {
 public:
  explicit RelayReader(int port) {
    thread = std::thread([this, port] {
      int fd = -1;
      for (int i = 0; i < 200 && fd < 0 && !stop; ++i) {
        fd = vvtest::ConnectLoopback(port, 300);
        if (fd < 0) std::this_thread::sleep_for(milliseconds(50));
      }
      if (fd < 0) return;
      connected = true;
      while (!stop) {
        std::vector<vvtest::RelayRecord> r = vvtest::ReadRelayRecords(fd, 1);
        if (r.empty()) continue;  // a read time-out: look at the stop flag
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(std::move(r[0]));
      }
      close(fd);
    });
  }
  ~RelayReader() { Stop(); }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  bool Connected() const { return connected; }
  std::vector<vvtest::RelayRecord> Records() {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
  }

 private:
  std::atomic<bool> stop{false};
  std::atomic<bool> connected{false};
  std::mutex mutex;
  std::vector<vvtest::RelayRecord> records;
  std::thread thread;
};

std::vector<std::string> FilesIn(const std::string& dir) {
  vvtest::CommandResult r = vvtest::Run("cd " + ShellQuote(dir) + " && find . -type f | sort");
  std::vector<std::string> files;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) files.push_back(dir + "/" + line.substr(2));
  return files;
}

int64_t FileBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Every folder holds a file of at least the given size.
bool EachHoldsAFile(const std::vector<std::string>& folders, int64_t bytes) {
  for (const std::string& f : folders) {
    if (FileBytes(f) < 0) return false;
    std::vector<std::string> files = FilesIn(f);
    if (files.empty() || FileBytes(files.front()) < bytes) return false;
  }
  return true;
}


using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

std::unique_ptr<IoBuffer> Packet(int type, int codec, const Bytes& bytes, int64_t ts) {
  auto p = std::make_unique<IoBuffer>(static_cast<int>(bytes.size()) + 1);
  p->Write(bytes.data(), static_cast<int>(bytes.size()));
  p->SetType(type);
  p->SetCodecId(codec);
  p->SetTimestamp(ts);
  return p;
}

Bytes Of(const IoBuffer* b) { return b ? Bytes(b->GetData(), b->GetData() + b->GetSize()) : Bytes(); }

// The packets of b as they continue a's stream: times offset to follow its
// end, pts and dts in a's time bases (one input keeps its time bases).
std::vector<std::unique_ptr<IoBuffer>> Continuing(const vvtest::SourceMedia& a, const vvtest::SourceMedia& b) {
  const AVRational ms{1, 1000};
  int64_t offsetMs = static_cast<int64_t>(a.seconds * 1000) + 40;
  std::vector<std::unique_ptr<IoBuffer>> out;
  for (const auto& p : b.packets) {
    bool video = p->GetType() == 1;
    AVRational from = video ? b.videoTimeBase : b.audioTimeBase;
    AVRational to = video ? a.videoTimeBase : a.audioTimeBase;
    std::unique_ptr<IoBuffer> c(CloneIoBuffer(p.get()));
    c->SetTimestamp(p->GetTimestamp() + offsetMs);
    c->SetPts(av_rescale_q(p->GetPts(), from, to) + av_rescale_q(offsetMs, ms, to));
    c->SetDts(av_rescale_q(p->GetDts(), from, to) + av_rescale_q(offsetMs, ms, to));
    c->SetDuration(static_cast<int>(av_rescale_q(p->GetDuration(), from, to)));
    out.push_back(std::move(c));
  }
  return out;
}

// The SPS of an AVC sequence header body (17 00 cts avcC), or empty.
Bytes HeaderSps(const Bytes& body) {
  if (body.size() < 5 + 8) return {};
  size_t length = size_t(body[5 + 6]) << 8 | body[5 + 7];
  if ((body[5 + 5] & 0x1F) < 1 || body.size() < 5 + 8 + length) return {};
  return Bytes(body.begin() + 5 + 8, body.begin() + 5 + 8 + static_cast<long>(length));
}

// A picture's body with its in-band SPS and PPS taken out (4-byte NAL
// lengths), so only the sequence header can describe it.
Bytes WithoutParameterSets(const Bytes& body) {
  Bytes out(body.begin(), body.begin() + 5);
  for (size_t at = 5; at + 4 <= body.size();) {
    size_t n = size_t(body[at]) << 24 | size_t(body[at + 1]) << 16 | size_t(body[at + 2]) << 8 | body[at + 3];
    if (at + 4 + n > body.size()) break;
    int type = n > 0 ? body[at + 4] & 0x1F : 0;
    if (type != 7 && type != 8) out.insert(out.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

}  // namespace

// The input ends (its publisher goes away) and comes back with four times
// the picture. The relay client keeps its one connection: before the first
// picture of the new run it gets the new run's AVC header, so a client that
// decodes by the sequence headers alone (the pictures' own parameter sets
// taken out) decodes both runs cleanly, and every record's time follows the
// one before it.
TEST(CodecChange, RelaySendsTheNextRunsHeaderAfterTheInputReturns) {
  REQUIRE_NGINX();
  SetRelayBindAddress("127.0.0.1");
  TempDir dir("vvrr");
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string src = nginx.Url("src");
  auto publisher = std::make_unique<LivePublisher>(Publisher("640x360", 44100, src));
  ASSERT_TRUE(publisher->WaitPublishing()) << publisher->Errors();

  CLiveSource source(80);
  source.SetUrl(src);
  std::atomic<int> ends{0};
  source.SetPacketTap([&](const IoBuffer& p) { ends += p.GetType() == 3; });
  StreamChannel* channel = new StreamChannel(80, nullptr);
  const int relayPort = vvtest::FreePort();
  StreamOutput* relay = new StreamOutput(81, "", StreamOutput::kRelay, nullptr, nullptr);
  relay->SetPort(relayPort);
  channel->AddOutput(81, StreamChannel::kStreamOutput, relay);
  source.AddChannel(channel, 80);
  ASSERT_TRUE(source.Start());
  RelayReader reader(relayPort);
  auto pictures = [&] {
    int n = 0;
    for (const vvtest::RelayRecord& r : reader.Records()) n += r.kind == 1 && r.body.size() > 1 && r.body[1] == 1;
    return n;
  };
  ASSERT_TRUE(vvtest::WaitFor([&] { return pictures() > 50; }, vvtest::Slow(20000), milliseconds(100)));

  publisher.reset();
  ASSERT_TRUE(vvtest::WaitFor([&] { return ends.load() > 0; }, vvtest::Slow(15000), milliseconds(50)));
  const int before = pictures();
  publisher = std::make_unique<LivePublisher>(Publisher("1280x720", 44100, src));
  ASSERT_TRUE(vvtest::WaitFor([&] { return pictures() > before + 50; }, vvtest::Slow(30000),
                              milliseconds(100)));
  channel->RemoveOutput(81, 1);
  reader.Stop();
  source.Stop();
  publisher.reset();

  std::vector<vvtest::RelayRecord> records = reader.Records();
  std::vector<Bytes> headers;
  uint32_t newest[2] = {0, 0};
  for (size_t i = 0; i < records.size(); ++i) {
    vvtest::RelayRecord& r = records[i];
    ASSERT_LE(r.kind, 1);
    EXPECT_GE(r.timestamp, newest[r.kind]) << "record " << i << " of kind " << int(r.kind) << " went back";
    newest[r.kind] = std::max(newest[r.kind], r.timestamp);
    if (r.kind != 1 || r.body.size() < 2) continue;
    if (r.body[1] == 0) {
      headers.push_back(HeaderSps(r.body));
      EXPECT_FALSE(headers.back().empty()) << "record " << i;
      EXPECT_EQ(r.body.size() > 5 + 4 ? r.body[5 + 4] & 3 : 0, 3) << "4-byte NAL lengths";
    } else {
      r.body = WithoutParameterSets(r.body);
    }
  }
  // The first run's header, then the next run's, of another picture size.
  ASSERT_GE(headers.size(), 2u);
  EXPECT_NE(headers.front(), headers.back());
  std::string path = dir.file("relay.flv");
  ASSERT_TRUE(vvtest::WriteFlvTags(path, vvtest::TagsFromRecords(records)));
  // What the decoder says of the pictures (the record times are checked
  // above).
  std::string errors = vvtest::Run("ffprobe -v error -select_streams v -show_entries frame=width -of csv=p=0 " +
                                   ShellQuote(path) + " 2>&1 >/dev/null")
                           .output;
  EXPECT_EQ(errors.substr(0, 300), "");
  EXPECT_EQ(SizeRuns(FrameSizes(path)), "640x360 1280x720");
}

// The publisher at the source's URL is replaced within a second by one with
// four times the picture and another sample rate. Every kind of output on the
// channel goes over to the new configuration: direct, memory- and
// file-delayed forwards and a forward started after the change decode
// cleanly at the new size at their sinks and carry the new AAC header; the
// relay's records decode the same way; each recording ends its file at the
// change, so each file holds one picture size.
TEST(CodecChange, EveryOutputFollowsANewPublisher) {
  REQUIRE_NGINX();
  TempDir dir("vvcc");
  vvtest::NginxRtmp::Options opt;
  opt.record = true;
  vvtest::NginxRtmp nginx(opt);
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  auto recordingOf = [&](const std::string& stream) {
    std::string found;
    for (const std::string& f : nginx.Recordings())
      if (f.find("/" + stream + "-") != std::string::npos) found = f;
    return found;
  };
  auto recordingsOf = [&](const std::string& stream) {
    int n = 0;
    for (const std::string& f : nginx.Recordings())
      if (f.find("/" + stream + "-") != std::string::npos) ++n;
    return n;
  };

  const std::string src = nginx.Url("src");
  auto publisher = std::make_unique<LivePublisher>(Publisher("640x360", 44100, src));
  ASSERT_TRUE(publisher->WaitPublishing()) << publisher->Errors();

  CLiveSource source(60);
  source.SetUrl(src);
  StreamChannel* channel = new StreamChannel(60, nullptr);
  struct Forward {
    int id;
    std::string stream;
    int bufferTime;
    int bufferType;
    int sliceSeconds;
  } forwards[] = {
      {61, "direct", 0, 0, 0},
      {62, "memory", 3, 0, 0},
      {63, "file", 11, 1, 10},
  };
  for (const Forward& f : forwards) {
    ForwardTaskInfo row;
    row.buffer_time = f.bufferTime;
    row.buffer_type = f.bufferType;
    row.slice_seconds = f.sliceSeconds;
    channel->AddOutput(f.id, StreamChannel::kStreamOutput,
                       new StreamOutput(f.id, nginx.Url(f.stream), StreamOutput::kPublish,
                                        f.bufferTime > 0 ? &row : nullptr, nullptr));
  }
  const int relayPort = vvtest::FreePort();
  StreamOutput* relay = new StreamOutput(64, "", StreamOutput::kRelay, nullptr, nullptr);
  relay->SetPort(relayPort);
  channel->AddOutput(64, StreamChannel::kStreamOutput, relay);
  struct Recording {
    int id;
    int fileType;
    int fileMod;
  } recordings[] = {{65, 0, 1}, {66, 1, 0}, {67, 2, 1}};
  for (const Recording& r : recordings) {
    RecordTaskInfo row;
    row.name = "cc";
    row.fileType = r.fileType;
    row.saveFolder = dir.file("rec" + std::to_string(r.id));
    row.fileMod = r.fileMod;
    row.direMod = 1;
    channel->AddOutput(r.id, StreamChannel::kRecordOutput, new StreamOutput(r.id, "", StreamOutput::kRecord, nullptr, &row));
  }
  source.AddChannel(channel, 60);
  // A sub-stream of the same input, decoded and encoded anew: its own
  // configuration stays, but its decoders must follow the input's.
  SubStreamInfo sub = SubStream320(0);
  StreamChannel* transcoded = new StreamChannel(69, &sub);
  transcoded->AddOutput(70, StreamChannel::kStreamOutput,
                        new StreamOutput(70, nginx.Url("sub"), StreamOutput::kPublish, nullptr, nullptr));
  source.AddChannel(transcoded, 69);
  ASSERT_TRUE(source.Start());
  RelayReader reader(relayPort);

  // Everything runs on the first publisher for a while: its pictures reach
  // the direct and the memory-delayed sinks, and every record file has some.
  std::vector<std::string> recordFolders;
  for (const Recording& r : recordings) recordFolders.push_back(dir.file("rec" + std::to_string(r.id)));
  ASSERT_TRUE(vvtest::WaitFor(
      [&] {
        return reader.Connected() && !reader.Records().empty() && !recordingOf("direct").empty() &&
               HasFrameOfSize(recordingOf("direct"), "640x360") && !recordingOf("memory").empty() &&
               HasFrameOfSize(recordingOf("memory"), "640x360") && EachHoldsAFile(recordFolders, 20000);
      },
      vvtest::Slow(20000), milliseconds(300)));

  // The encoder restarts with new settings.
  publisher = std::make_unique<LivePublisher>(Publisher("1280x720", 48000, src));
  const int64_t changed = NowMs();

  // The direct forward shows the new pictures within a few seconds.
  EXPECT_TRUE(vvtest::WaitFor([&] { return HasFrameOfSize(recordingOf("direct"), "1280x720"); },
                              vvtest::Slow(5000), milliseconds(200)))
      << "no 1280x720 picture at the direct sink " << (NowMs() - changed) << " ms after the change";
  RecordProperty("direct_sink_new_size_ms", static_cast<int>(NowMs() - changed));
  printf("direct sink: the new size %lld ms after the change\n", static_cast<long long>(NowMs() - changed));

  // A forward started after the change.
  channel->AddOutput(68, StreamChannel::kStreamOutput,
                     new StreamOutput(68, nginx.Url("late"), StreamOutput::kPublish, nullptr, nullptr));
  EXPECT_TRUE(vvtest::WaitFor([&] { return HasFrameOfSize(recordingOf("late"), "1280x720"); },
                              vvtest::Slow(8000), milliseconds(200)));
  EXPECT_TRUE(vvtest::WaitFor([&] { return HasFrameOfSize(recordingOf("memory"), "1280x720"); },
                              vvtest::Slow(8000), milliseconds(200)));
  // The file delay plays the change 11 s after it happened.
  EXPECT_TRUE(vvtest::WaitFor([&] { return HasFrameOfSize(recordingOf("file"), "1280x720"); },
                              vvtest::Slow(25000), milliseconds(500)));
  // Two seconds of the new pictures at that slowest sink; the other sinks
  // and the record files have had more by then.
  EXPECT_TRUE(vvtest::WaitFor(
      [&] {
        std::vector<std::string> sizes = FrameSizes(recordingOf("file"));
        return std::count(sizes.begin(), sizes.end(), "1280x720") >= 50;
      },
      vvtest::Slow(10000), milliseconds(500)));

  // Stopping the outputs unpublishes (nginx closes its recordings) and
  // finishes the record files.
  EXPECT_FALSE(nginx.OpenRecordings().empty()) << "nginx writes its recordings until the outputs stop";
  for (int id : {61, 62, 63, 64, 65, 66, 67, 68}) channel->RemoveOutput(id, id >= 65 && id <= 67 ? 2 : 1);
  transcoded->RemoveOutput(70, 1);
  reader.Stop();
  source.Stop();
  publisher.reset();
  EXPECT_TRUE(vvtest::WaitFor([&] { return nginx.OpenRecordings().empty(); }, vvtest::Slow(10000)))
      << nginx.OpenRecordings().size() << " recordings still open";

  for (const char* stream : {"direct", "memory", "file", "late"}) {
    SCOPED_TRACE(stream);
    std::string path = recordingOf(stream);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(recordingsOf(stream), 1) << "one connection all along";
    std::vector<std::string> errors = DecodeErrors(path);
    EXPECT_TRUE(errors.empty()) << errors.size() << " error lines, the first: " << errors.front();
    std::string late = std::string(stream) == "late" ? "1280x720" : "640x360 1280x720";
    EXPECT_EQ(SizeRuns(FrameSizes(path)), late);
    std::vector<int> rates = AacHeaderRates(vvtest::ReadFlvTags(path));
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.back(), 48000) << "the AAC header after the change";
    if (std::string(stream) != "late") {
      EXPECT_EQ(rates.front(), 44100);
    }
  }

  {
    // The sub-stream's audio keeps time with its pictures through the change
    // (read at the wrong rate, the new samples would stretch it).
    SCOPED_TRACE("sub-stream");
    std::string path = recordingOf("sub");
    ASSERT_FALSE(path.empty());
    std::vector<std::string> errors = DecodeErrors(path);
    EXPECT_TRUE(errors.empty()) << errors.size() << " error lines, the first: " << errors.front();
    EXPECT_EQ(SizeRuns(FrameSizes(path)), "320x180");
    MediumSpan video, audio;
    PacketSpans(path, video, audio);
    EXPECT_GT(video.total, 10.0);
    EXPECT_NEAR(audio.end, video.end, 0.3);
  }

  {
    SCOPED_TRACE("relay");
    std::string path = dir.file("relay.flv");
    ASSERT_TRUE(vvtest::WriteFlvTags(path, vvtest::TagsFromRecords(reader.Records())));
    std::vector<std::string> errors = DecodeErrors(path);
    EXPECT_TRUE(errors.empty()) << errors.size() << " error lines, the first: " << errors.front();
    EXPECT_EQ(SizeRuns(FrameSizes(path)), "640x360 1280x720");
    std::vector<int> rates = AacHeaderRates(vvtest::ReadFlvTags(path));
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.front(), 44100);
    EXPECT_EQ(rates.back(), 48000);
  }

  // Finished MP4 files are rewritten whole on a worker thread.
  WaitFragmentedMp4Finished();
  for (const Recording& r : recordings) {
    SCOPED_TRACE("record file type " + std::to_string(r.fileType));
    std::vector<std::string> files = FilesIn(dir.file("rec" + std::to_string(r.id)));
    ASSERT_EQ(files.size(), 2u);
    const char* sizes[] = {"640x360", "1280x720"};
    const char* rates[] = {"44100", "48000"};
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      std::vector<std::string> errors = DecodeErrors(files[i]);
      EXPECT_TRUE(errors.empty()) << errors.size() << " error lines, the first: " << errors.front();
      EXPECT_EQ(SizeRuns(FrameSizes(files[i])), sizes[i]);
      std::string rate = vvtest::Run("ffprobe -v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 " +
                                     ShellQuote(files[i]))
                             .output;
      EXPECT_EQ(rate, std::string(rates[i]) + "\n");
    }
  }
}

// Packaging builds the AVC header anew when an access unit brings other
// parameter sets, and the AAC header when the AudioSpecificConfig changes;
// parameter sets repeated unchanged leave the header as it is. Every tag
// carries the header it needs.
// A publisher replaced again and again with other settings: the contexts
// of the earlier runs are kept only while a record output holds them, not
// for the source's life.
TEST(CodecChange, EarlierRunsContextsGoOnceNoOutputHoldsThem) {
  REQUIRE_NGINX();
  TempDir dir("vvcc");
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string src = nginx.Url("src");
  auto publisher = std::make_unique<LivePublisher>(Publisher("640x360", 44100, src));
  ASSERT_TRUE(publisher->WaitPublishing()) << publisher->Errors();
  CLiveSource source(80);
  source.SetUrl(src);
  StreamChannel* channel = new StreamChannel(80, nullptr);
  channel->AddOutput(81, StreamChannel::kStreamOutput,
                     new StreamOutput(81, nginx.Url("fwd"), StreamOutput::kPublish, nullptr, nullptr));
  RecordTaskInfo row;
  row.name = "cc";
  row.fileType = 1;
  row.saveFolder = dir.file("rec");
  row.direMod = 1;
  channel->AddOutput(82, StreamChannel::kRecordOutput, new StreamOutput(82, "", StreamOutput::kRecord, nullptr, &row));
  source.AddChannel(channel, 80);
  ASSERT_TRUE(source.Start());
  auto runs = [&](int width) {
    return vvtest::WaitFor(
        [&] {
          AVCodecContext* c = source.GetChannelVideoCodecContext();
          return source.IsStarted() && c && c->width == width;
        },
        vvtest::Slow(20000), milliseconds(50));
  };
  ASSERT_TRUE(runs(640));
  struct Change {
    const char* size;
    int width, sampleRate;
    bool recordStopped;  // the record output is gone before this change
    size_t mostKept;     // video and audio of the run the recorder began with
  } changes[] = {{"320x240", 320, 48000, false, 2},
                 {"480x270", 480, 22050, false, 2},
                 {"320x240", 320, 48000, false, 2},
                 {"640x360", 640, 44100, true, 0}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.size);
    if (c.recordStopped) channel->RemoveOutput(82, 2);
    // Gone long enough for the source to close the input and open it anew.
    publisher.reset();
    ASSERT_TRUE(vvtest::WaitFor([&] { return !source.IsStarted(); }, vvtest::Slow(15000)));
    publisher = std::make_unique<LivePublisher>(Publisher(c.size, c.sampleRate, src));
    ASSERT_TRUE(runs(c.width));
    EXPECT_LE(source.RetiredContextCount(), c.mostKept);
  }
  source.Stop();
}

TEST(CodecChange, PackagingFollowsTheStreamsParameterSets) {
  const Bytes sc = {0, 0, 0, 1};
  const Bytes sps = {0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01, 0x40, 0x16, 0xe8, 0x40};
  const Bytes sps2 = {0x67, 0x4d, 0x40, 0x1e, 0xda, 0x01, 0x40, 0x16, 0xe8, 0x40};
  const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  const Bytes pps2 = {0x68, 0xee, 0x3c, 0x80};
  const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33, 0x44};
  const Bytes p = {0x41, 0x9a, 0x00, 0x10, 0x77};
  struct Case {
    const char* what;
    Bytes unit;
    bool newHeader;
    Bytes headerSps, headerPps;
  } cases[] = {
      {"first sets", Cat({sc, sps, sc, pps, sc, idr}), true, sps, pps},
      {"inter picture", Cat({sc, p}), false, sps, pps},
      {"the same sets again", Cat({sc, sps, sc, pps, sc, idr}), false, sps, pps},
      {"another SPS", Cat({sc, sps2, sc, pps, sc, idr}), true, sps2, pps},
      {"another PPS alone", Cat({sc, pps2, sc, idr}), true, sps2, pps2},
      {"inter picture after", Cat({sc, p}), false, sps2, pps2},
  };
  FlvPackager pk;
  std::vector<IoBuffer*> out;
  std::vector<std::unique_ptr<IoBuffer>> tags;
  int64_t ts = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned version = pk.HeaderVersion();
    pk.Process(*Packet(1, AV_CODEC_ID_H264, c.unit, ts += 40), out);
    ASSERT_EQ(out.size(), 1u);
    tags.emplace_back(out[0]);
    out.clear();
    EXPECT_EQ(pk.HeaderVersion() != version, c.newHeader);
    std::unique_ptr<IoBuffer> expected(
        FlvPackager::BuildAvcSequenceHeader(c.headerSps.data(), static_cast<int>(c.headerSps.size()),
                                            c.headerPps.data(), static_cast<int>(c.headerPps.size())));
    EXPECT_EQ(Of(pk.GetAvcSequenceHeader()), Of(expected.get()));
    // The tag names its header; an earlier tag keeps the one it needed.
    ASSERT_TRUE(tags.back()->GetExtraDataShared());
    EXPECT_EQ(*tags.back()->GetExtraDataShared(), Of(expected.get()));
  }
  EXPECT_NE(*tags.front()->GetExtraDataShared(), *tags.back()->GetExtraDataShared());
  EXPECT_EQ(tags[0]->GetExtraDataShared(), tags[2]->GetExtraDataShared()) << "one block per header";

  // AAC: from the packets' AudioSpecificConfig, or from their ADTS header.
  struct AudioCase {
    const char* what;
    Bytes extradata;
    Bytes frame;
    Bytes header;  // the AAC header afterwards
  } audio[] = {
      {"44.1 kHz stereo", {0x12, 0x10}, {0x21, 0x00}, {0xAF, 0x00, 0x12, 0x10}},
      {"the same again", {0x12, 0x10}, {0x21, 0x00}, {0xAF, 0x00, 0x12, 0x10}},
      {"48 kHz stereo", {0x11, 0x90}, {0x21, 0x00}, {0xAF, 0x00, 0x11, 0x90}},
      {"ADTS at 32 kHz mono", {}, {0xFF, 0xF1, 0x54, 0x40, 0x01, 0x1F, 0xFC, 0x21}, {0xAF, 0x00, 0x12, 0x88}},
  };
  for (const AudioCase& c : audio) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<IoBuffer> in = Packet(2, AV_CODEC_ID_AAC, c.frame, ts += 23);
    in->SetSampleRate(44100);
    in->SetChannels(2);
    if (!c.extradata.empty()) in->SetExtraData(c.extradata.data(), static_cast<int>(c.extradata.size()));
    pk.Process(*in, out);
    ASSERT_EQ(out.size(), 1u);
    tags.emplace_back(out[0]);
    out.clear();
    EXPECT_EQ(Of(pk.GetAudioSequenceHeader()), c.header);
    ASSERT_TRUE(tags.back()->GetExtraDataShared());
    EXPECT_EQ(*tags.back()->GetExtraDataShared(), c.header);
  }
}

// A recorder fed one stream and then another of four times the picture and
// another sample rate, the way a channel hands on a replaced publisher: each
// configuration gets a file of its own, in every container, also when the
// new stream's audio comes before its first picture and when the file mode
// keeps files across an end of stream.
TEST(CodecChange, RecorderStartsAFilePerConfiguration) {
  TempDir dir("vvccr");
  TempDir adir, bdir;
  vvtest::SourceMedia a, b;
  ASSERT_TRUE(vvtest::MakeSourceMedia(adir.path(), 2.0, a, "320x240", 44100));
  ASSERT_TRUE(vvtest::MakeSourceMedia(bdir.path(), 2.0, b, "640x480", 48000));
  AVCodecContext* video = vvtest::ContextFromParameters(a.video);
  AVCodecContext* audio = vvtest::ContextFromParameters(a.audio);
  struct Case {
    int fileType;
    int fileMod;
    bool audioFirst;  // the new stream's first audio packets come before its first picture
  } cases[] = {{1, 1, false}, {2, 0, true}, {0, 1, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("file type " + std::to_string(c.fileType) + (c.audioFirst ? ", audio first" : ""));
    std::string root = dir.file("r" + std::to_string(n++));
    std::vector<std::unique_ptr<IoBuffer>> second = Continuing(a, b);
    if (c.audioFirst) {
      // Audio of the first 300 ms moves in front of the first picture.
      std::stable_partition(second.begin(), second.end(), [&](const std::unique_ptr<IoBuffer>& p) {
        return p->GetType() == 2 && p->GetTimestamp() < second.front()->GetTimestamp() + 300;
      });
    }
    {
      Recorder rec(RecordSettings{"cc", c.fileType, root, c.fileMod, 1}, video, a.videoTimeBase, audio,
                   a.audioTimeBase);
      for (const auto& p : a.packets) {
        ASSERT_TRUE(rec.Prepare()) << rec.Error();
        rec.Handle(*p);
      }
      for (const auto& p : second) {
        ASSERT_TRUE(rec.Prepare()) << rec.Error();
        rec.Handle(*p);
      }
      rec.Close();
    }
    WaitFragmentedMp4Finished();
    std::vector<std::string> files = FilesIn(root);
    ASSERT_EQ(files.size(), 2u);
    const char* sizes[] = {"320x240", "640x480"};
    const char* rates[] = {"44100\n", "48000\n"};
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      vvtest::ProbeResult r = vvtest::ProbeMedia(files[i]);
      EXPECT_EQ(r.decodeErrors, "");
      EXPECT_NEAR(r.duration, 2.0, 0.5);
      EXPECT_EQ(SizeRuns(FrameSizes(files[i])), sizes[i]);
      EXPECT_EQ(vvtest::Run("ffprobe -v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 " +
                            ShellQuote(files[i]))
                    .output,
                rates[i]);
    }
  }
  avcodec_free_context(&video);
  avcodec_free_context(&audio);
}

namespace {

// Record tasks of the three file types on a channel, each into a folder of
// its own under root; the folders, in the tasks' order.
std::vector<std::string> AddRecordings(StreamChannel* channel, int firstId, const std::string& root, int fileMod) {
  std::vector<std::string> folders;
  for (int fileType = 0; fileType < 3; ++fileType) {
    int id = firstId + fileType;
    RecordTaskInfo row;
    row.name = "rt";
    row.fileType = fileType;
    row.saveFolder = root + "/rec" + std::to_string(id);
    row.fileMod = fileMod;
    row.direMod = 1;
    channel->AddOutput(id, StreamChannel::kRecordOutput, new StreamOutput(id, "", StreamOutput::kRecord, nullptr, &row));
    folders.push_back(row.saveFolder);
  }
  return folders;
}

// Times (s) of a file's packets of one medium ("v" or "a") in file order:
// their presentation times, or their decode times where the container keeps
// no other (ASF).
std::vector<double> PacketTimes(const std::string& path, const char* medium) {
  std::string rows = vvtest::Run(std::string("ffprobe -v quiet -select_streams ") + medium +
                                 " -show_entries packet=pts_time,dts_time -of csv=p=0 " + ShellQuote(path) +
                                 " 2>/dev/null")
                         .output;
  std::vector<double> times;
  std::istringstream in(rows);
  std::string line;
  while (std::getline(in, line)) {
    size_t comma = line.find(',');
    std::string pts = line.substr(0, comma);
    std::string time = pts != "N/A" || comma == std::string::npos ? pts : line.substr(comma + 1);
    if (!time.empty() && time != "N/A") times.push_back(atof(time.c_str()));
  }
  return times;
}

// The newest video time a source's tap has seen.
struct TapClock {
  std::atomic<int64_t> newest{-1};
  // Waits until the stream has gone on by ms of its own time.
  bool WaitMediaMs(int64_t ms) {
    int64_t from = newest.load();
    return vvtest::WaitFor([&] { return newest.load() >= from + ms; }, vvtest::Slow(ms + 15000),
                           milliseconds(50));
  }
};

// A live source playing url into a channel of its id, its tap keeping the
// newest video time; onVideo, where given, sees each video packet after that.
// The test adds the channel to the source once its outputs are in place;
// from then on the source owns it.
struct TappedSource {
  TappedSource(int id, const std::string& url, std::function<void(const IoBuffer&)> onVideo = nullptr)
      : source(id), channel(new StreamChannel(id, nullptr)) {
    source.SetUrl(url);
    source.SetPacketTap([this, onVideo](const IoBuffer& p) {
      if (p.GetType() != 1) return;
      clock.newest = p.GetTimestamp();
      if (onVideo) onVideo(p);
    });
  }
  // Removes the three recordings AddRecordings put in from firstId on, stops
  // the source, then the publisher, and waits for the MP4 files to be
  // finished.
  void EndRecordings(int firstId, std::unique_ptr<LivePublisher>& publisher) {
    for (int id = firstId; id < firstId + 3; ++id) channel->RemoveOutput(id, 2);
    source.Stop();
    publisher.reset();
    WaitFragmentedMp4Finished();
  }

  TapClock clock;  // before the source: its tap writes here until the source stops
  CLiveSource source;
  StreamChannel* channel;
};

}  // namespace

// The encoder at the source's URL is restarted with the same settings ten
// times while ASF, FLV and MP4 recordings run: its timestamps start again at
// 0 each time, the play session stays up. Each file follows one continuous
// timeline, as the live outputs do: its length is that of its pictures at
// their rate, no two pictures lie closer than 10 ms, its audio ends with its
// pictures.
TEST(CodecChange, RecordingsKeepOneTimelineAcrossPublisherRestarts) {
  REQUIRE_NGINX();
  TempDir dir("vvrs");
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string src = nginx.Url("src");
  auto publisher = std::make_unique<LivePublisher>(Publisher("320x240", 44100, src));
  ASSERT_TRUE(publisher->WaitPublishing()) << publisher->Errors();

  TappedSource live(80, src);
  std::vector<std::string> folders = AddRecordings(live.channel, 81, dir.path(), 0);
  live.source.AddChannel(live.channel, 80);
  ASSERT_TRUE(live.source.Start());
  ASSERT_TRUE(vvtest::WaitFor([&] { return EachHoldsAFile(folders, 20000); }, vvtest::Slow(20000),
                              milliseconds(100)));

  const int restarts = 10;
  for (int i = 0; i < restarts; ++i) {
    // More than a second of stream each time, so that the times go back.
    ASSERT_TRUE(live.clock.WaitMediaMs(2000)) << "restart " << i;
    publisher = std::make_unique<LivePublisher>(Publisher("320x240", 44100, src));
  }
  ASSERT_TRUE(live.clock.WaitMediaMs(2000));
  live.EndRecordings(81, publisher);

  for (const std::string& folder : folders) {
    std::vector<std::string> files = FilesIn(folder);
    ASSERT_FALSE(files.empty()) << folder;
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      std::vector<double> times = PacketTimes(file, "v");
      std::sort(times.begin(), times.end());
      ASSERT_GT(times.size(), 25u * 2 * restarts) << "pictures of every run";
      double closest = 1;
      int crowded = 0;
      for (size_t i = 1; i < times.size(); ++i) {
        closest = std::min(closest, times[i] - times[i - 1]);
        if (times[i] - times[i - 1] < 0.010) ++crowded;
      }
      std::vector<double> sound = PacketTimes(file, "a");
      ASSERT_FALSE(sound.empty());
      int soundBack = 0;
      for (size_t i = 1; i < sound.size(); ++i)
        if (sound[i] <= sound[i - 1]) ++soundBack;
      vvtest::ProbeResult probe = vvtest::ProbeMedia(file);
      const double expected = times.size() / 25.0;
      // From the second picture on: a finished MP4 shows its first picture
      // from 0 when the audio began before it.
      const double span = times.back() - times[1] + 0.08;
      printf("%s: %zu pictures, %.2f s of pictures, %.2f s in all (%.2f s at their rate), closest %.1f ms, "
             "%d closer than 10 ms; audio ends at %.2f s, %d audio packets not after the one before\n",
             file.c_str(), times.size(), span, probe.duration, expected, closest * 1000, crowded, sound.back(),
             soundBack);
      EXPECT_EQ(crowded, 0) << "the closest two pictures " << closest * 1000 << " ms apart";
      EXPECT_NEAR(span, expected, 1.0);
      // The file's audio may begin up to a key-frame interval (1 s) before
      // its first picture.
      EXPECT_NEAR(probe.duration, expected, 2.0);
      EXPECT_NEAR(sound.back(), times.back(), 1.0) << "the audio ends with the pictures";
      EXPECT_EQ(soundBack, 0);
    }
  }
}

// A record file handed a stream whose times start again at 0 in the middle
// of a run (no end of stream between), the way a source that does not smooth
// them over would: the file goes on from its last packet in every container,
// so it lasts as long as both runs and no two pictures crowd together.
TEST(CodecChange, RecordFileCarriesOnAcrossTimesThatStartAgain) {
  TempDir dir("vvrj");
  vvtest::SourceMedia media;
  ASSERT_TRUE(vvtest::MakeSourceMedia(dir.path(), 3.0, media));
  for (int fileType = 0; fileType < 3; ++fileType) {
    std::string path = dir.file(std::string("again") + RecordFileExtension(fileType));
    SCOPED_TRACE(path);
    {
      RecordFile file;
      std::string error;
      ASSERT_TRUE(file.Open(path, media.video, media.videoTimeBase, media.audio, media.audioTimeBase, &error)) << error;
      for (int run = 0; run < 2; ++run)
        for (const auto& p : media.packets) ASSERT_TRUE(file.WritePacket(*p, &error)) << error;
      bool fragmented = file.Fragmented();
      ASSERT_TRUE(file.Close(&error)) << error;
      if (fragmented) {
        ASSERT_TRUE(FinishFragmentedMp4(path, &error)) << error;
      }
    }
    std::vector<double> times = PacketTimes(path, "v");
    std::sort(times.begin(), times.end());
    ASSERT_FALSE(times.empty());
    int crowded = 0;
    for (size_t i = 1; i < times.size(); ++i)
      if (times[i] - times[i - 1] < 0.010) ++crowded;
    vvtest::ProbeResult probe = vvtest::ProbeMedia(path);
    printf("%s: %zu pictures over %.2f s, %d closer than 10 ms, %.2f s in all\n", path.c_str(), times.size(),
           times.back() - times.front() + 0.04, crowded, probe.duration);
    EXPECT_EQ(crowded, 0);
    EXPECT_NEAR(probe.duration, 2 * media.seconds, 1.0);
    EXPECT_EQ(probe.decodeErrors, "");
  }
}

// Inputs the source converts record like any other: a file of MPEG-2 video
// and MP2 audio, and a publisher of Sorenson H.263 (FLV1) and MP3. Each
// record task (ASF, FLV, MP4) opens its file and the file decodes whole, as
// H.264 and AAC.
TEST(CodecChange, ConvertedSourcesRecordInEveryContainer) {
  REQUIRE_NGINX();
  TempDir dir("vvcv");
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string mpeg2 = dir.file("mpeg2.mpg");
  ASSERT_EQ(vvtest::Run("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                        "sine=frequency=440:sample_rate=44100 -t 20 -c:v mpeg2video -b:v 800k -c:a mp2 -f mpeg " +
                        ShellQuote(mpeg2))
                .status,
            0);
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::string> publisher;  // ffmpeg arguments; none for a file
  } cases[] = {
      {"MPEG-2 and MP2 file", mpeg2, {}},
      {"FLV1 and MP3 publisher", nginx.Url("flv1"),
       {"-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=44100", "-c:v", "flv", "-b:v", "500k", "-c:a", "libmp3lame", "-ar", "44100",
        "-f", "flv", nginx.Url("flv1")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<LivePublisher> publisher;
    if (!c.publisher.empty()) {
      publisher = std::make_unique<LivePublisher>(c.publisher);
      ASSERT_TRUE(publisher->WaitPublishing()) << publisher->Errors();
    }
    const int id = 100 + 10 * n++;
    TappedSource live(id, c.url);
    std::vector<std::string> folders = AddRecordings(live.channel, id + 1, dir.path(), 0);
    live.source.AddChannel(live.channel, id);
    ASSERT_TRUE(live.source.Start());
    bool opened = vvtest::WaitFor([&] { return EachHoldsAFile(folders, 1); }, vvtest::Slow(15000),
                                  milliseconds(100));
    EXPECT_TRUE(live.source.IsVideoConverted() && live.source.IsAudioConverted());
    if (opened) {
      EXPECT_TRUE(live.clock.WaitMediaMs(4000));
    }
    live.EndRecordings(id + 1, publisher);
    for (const std::string& folder : folders) {
      std::vector<std::string> files = FilesIn(folder);
      EXPECT_EQ(files.size(), 1u) << folder << ": no file opened";
      for (const std::string& file : files) {
        SCOPED_TRACE(file);
        vvtest::ProbeResult probe = vvtest::ProbeMedia(file);
        printf("%s: %s + %s, %.2f s, %zu bytes of decode errors\n", file.c_str(), probe.videoCodec.c_str(),
               probe.audioCodec.c_str(), probe.duration, probe.decodeErrors.size());
        EXPECT_EQ(probe.videoCodec, "h264");
        EXPECT_EQ(probe.audioCodec, "aac");
        EXPECT_GT(probe.duration, 3.0);
        EXPECT_EQ(probe.decodeErrors, "");
      }
    }
  }
}

// Recordings started after the publisher was replaced by one with four times
// the picture and another sample rate open with the configuration the
// stream carries now: one file each, at the new size and rate, decoding
// whole; no short file of the old configuration beside it.
TEST(CodecChange, RecordingStartedAfterAChangeOpensWithTheNewConfiguration) {
  REQUIRE_NGINX();
  TempDir dir("vvrl");
  vvtest::NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
  const std::string src = nginx.Url("src");
  auto publisher = std::make_unique<LivePublisher>(Publisher("640x360", 44100, src));
  ASSERT_TRUE(publisher->WaitPublishing()) << publisher->Errors();

  std::atomic<bool> newSize{false};
  TappedSource live(90, src, [&](const IoBuffer& p) {
    int width = 0, height = 0;
    if ((p.GetFlags() & 1) && H264StreamInfo(p.GetData(), p.GetSize(), &width, &height, nullptr, nullptr) &&
        width == 1280 && height == 720)
      newSize = true;
  });
  live.source.AddChannel(live.channel, 90);
  ASSERT_TRUE(live.source.Start());
  ASSERT_TRUE(live.clock.WaitMediaMs(2000));
  publisher = std::make_unique<LivePublisher>(Publisher("1280x720", 48000, src));
  ASSERT_TRUE(vvtest::WaitFor([&] { return newSize.load(); }, vvtest::Slow(15000), milliseconds(50)));
  ASSERT_TRUE(live.clock.WaitMediaMs(1500));

  std::vector<std::string> folders = AddRecordings(live.channel, 91, dir.path(), 1);
  ASSERT_TRUE(vvtest::WaitFor([&] { return EachHoldsAFile(folders, 1); }, vvtest::Slow(10000),
                              milliseconds(50)));
  ASSERT_TRUE(live.clock.WaitMediaMs(4000));
  live.EndRecordings(91, publisher);

  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    std::vector<std::string> files = FilesIn(folder);
    for (const std::string& file : files)
      printf("%s: %.2f s, pictures %s\n", file.c_str(), vvtest::ProbeMedia(file).duration,
             SizeRuns(FrameSizes(file)).c_str());
    EXPECT_EQ(files.size(), 1u) << "a file of the old configuration beside the real one";
    if (files.empty()) continue;
    const std::string& file = files.back();
    std::vector<std::string> errors = DecodeErrors(file);
    EXPECT_TRUE(errors.empty()) << errors.size() << " error lines, the first: " << errors.front();
    EXPECT_EQ(SizeRuns(FrameSizes(file)), "1280x720");
    EXPECT_EQ(vvtest::Run("ffprobe -v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 " +
                          ShellQuote(file))
                  .output,
              "48000\n");
    EXPECT_GT(vvtest::ProbeMedia(file).duration, 3.0);
  }
}

// A relay connection that has sent its stored headers gets a new header in
// line, at the time of the pictures that follow it, and no stored header
// again; a header in line before any picture stands for the stored one.
TEST(CodecChange, RelayFeedSendsANewHeaderInLine) {
  std::unique_ptr<IoBuffer> stored = Packet(9, AV_CODEC_ID_H264, {0x17, 0x00, 0, 0, 0, 1, 0x42}, 0);
  struct Step {
    Bytes body;
    int64_t ts;
  };
  struct Expect {
    uint32_t ts;
    size_t size;
    uint8_t second;  // 0 a header, 1 a picture
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Expect> records;
  } cases[] = {
      {"a change after pictures",
       {{{0x17, 0x01, 0}, 1000}, {{0x27, 0x01, 0}, 1040}, {{0x17, 0x00, 0, 0, 0, 1, 0x4d, 0x40}, 1080},
        {{0x17, 0x01, 0}, 1080}},
       {{0, 7, 0}, {0, 3, 1}, {40, 3, 1}, {80, 8, 0}, {80, 3, 1}}},
      {"a header in line first",
       {{{0x17, 0x00, 0, 0, 0, 1, 0x4d, 0x40}, 500}, {{0x17, 0x01, 0}, 500}},
       {{0, 8, 0}, {0, 3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    RelayFeed feed;
    for (const Step& step : c.steps) {
      std::unique_ptr<IoBuffer> p = Packet(9, AV_CODEC_ID_H264, step.body, step.ts);
      ASSERT_TRUE(feed.Send(sv[0], *p, nullptr, stored.get()));
    }
    close(sv[0]);
    std::vector<vvtest::RelayRecord> got = vvtest::ReadRelayRecords(sv[1]);
    close(sv[1]);
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].timestamp, c.records[i].ts) << "#" << i;
      EXPECT_EQ(got[i].body.size(), c.records[i].size) << "#" << i;
      ASSERT_GE(got[i].body.size(), 2u);
      EXPECT_EQ(got[i].body[1], c.records[i].second) << "#" << i;
    }
  }
}
