/*
 * Checks the video encoder and decoder end to end against media that the ffmpeg and ffprobe
 * command-line tools make and inspect. TranscodeVideo feeds every demuxed video packet through a
 * fresh decoder into a given encoder, then drains the decoder before the encoder. It records
 * counts in a VideoRun and can mux the packets as it goes. One test muxes H.264 and AAC into
 * Matroska and checks the result with ffprobe. Others check the parameter-set extraction, a
 * picture size change mid-stream, and Open refusing settings it cannot use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/codec/AudioCodec.h"
#include "media/codec/VideoCodec.h"
#include "tests/media/CodecMedia.h"
#include "tests/tools/TestUtil.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace vvtest;

namespace {

// -count_frames makes ffprobe decode the stream so nb_read_frames is filled in; default=nw=1
// prints bare key=value lines, which the tests compare as one string.
std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
  return vvtest::Run("ffprobe -v error -select_streams " + stream + " -count_frames -show_entries stream=" + entries +
             " -of default=nw=1 " + ShellQuote(file))
      .output;
}

// Input comes from /dev/null so ffmpeg never waits on the terminal; success means only that the
// command exited with status 0.
bool Make(const std::string& args) { return vvtest::Run("ffmpeg -v error -y " + args + " </dev/null", true).status == 0; }

// Decodes every video packet of in, encodes the pictures, writes them to out.
struct VideoRun {
  // keys counts packets whose flag bit 1 is set; paramSetBytesAfterFirst stays -1 unless the
  // encoder has parameter sets once the first packet is out.
  int pictures = 0, packets = 0, keys = 0, paramSetBytesAfterFirst = -1;
  bool firstKey = false;
};

// With mux null the packets are only counted, which lets a first pass fill in the encoder's
// extradata without writing a file.
VideoRun TranscodeVideo(Demuxed& in, CVideoEncoder& enc, MuxFile* mux, int streamIndex) {
  VideoRun run;
  CVideoDecoder dec(7);
  EXPECT_TRUE(dec.SetCodecParameters(in.video.par));
  EXPECT_TRUE(dec.Open());
  auto take = [&](IoBuffer* out) {
    for (; out; out = enc.ReceivePacket()) {
      // Only the very first packet decides firstKey, so a stream that opens on a non-key picture
      // fails the test even if later keys are right.
      if (run.packets == 0) run.firstKey = (out->GetFlags() & 1) != 0;
      run.keys += out->GetFlags() & 1;
      ++run.packets;
      // The encoder's pts is reused as dts and read in 1/25 units, which matches the frame numbers
      // assigned in feed.
      if (mux) mux->Write(streamIndex, out->GetData(), out->GetSize(), out->GetPts(), out->GetPts(), out->GetFlags() & 1, AVRational{1, 25});
      // Taken once, right after the first packet, so a later test can show that key frames further
      // on do not enlarge the stored parameter sets.
      if (run.packets == 1 && enc.GetParameterSets()) run.paramSetBytesAfterFirst = enc.GetParameterSets()->GetSize();
    }
  };
  int64_t n = 0;
  auto feed = [&](AVFrame* f) {
    for (; f; f = dec.ReceiveFrame()) {
      ++run.pictures;
      // Pictures are renumbered 0, 1, 2, … whatever the source timestamps were, so pts counts
      // pictures at 25 per second.
      f->pts = n++;
      take(enc.Encode(f));
    }
  };
  for (AVPacket* p : in.video.packets)
    feed(dec.Decode(p->data, p->size, p->pts, p->dts, p->flags & AV_PKT_FLAG_KEY));
  // The decoder is drained before the encoder is flushed, so its last pictures still get encoded;
  // the reverse order would lose them.
  dec.Flush();
  feed(dec.ReceiveFrame());
  enc.Flush();
  take(enc.ReceivePacket());
  dec.Close();
  return run;
}

}  // namespace

// One second of test picture and tone, transcoded to a small H.264 picture and
// mono 22050 Hz AAC, must be what ffprobe says it is and decode cleanly.
TEST(VideoCodec, TranscodesTestSourceToSmallH264AndMonoAac) {
  TempDir dir;
  std::string src = dir.file("src.mkv"), out = dir.file("out.mkv");
  // The source is one second at 25 pictures per second, so 25 pictures are expected out; its 44100
  // Hz stereo audio is what the decoder and encoder below are configured for.
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
                   "-ac 2 -c:v mpeg4 -c:a mp2 " + ShellQuote(src)));
  Demuxed in(src);
  ASSERT_TRUE(in.ok);
  ASSERT_TRUE(in.video.par && in.audio.par);

  CVideoEncoder venc(7);
  venc.SetCodecId(AV_CODEC_ID_H264);
  venc.SetDstPixelFormat(AV_PIX_FMT_YUVJ420P);
  venc.SetDstWidth(160);
  venc.SetDstHeight(96);
  venc.SetFrameRate(25);
  venc.SetBitRate(200000);
  venc.SetGopSize(10);
  ASSERT_TRUE(venc.Open());

  AudioDecoder adec(7);
  ASSERT_TRUE(adec.SetCodecParameters(in.audio.par));
  adec.SetOutSampleRate(44100);
  adec.SetOutChannels(2);
  adec.SetOutSampleFormat(AV_SAMPLE_FMT_S16);
  ASSERT_TRUE(adec.Open());
  AudioEncoder aenc(7);
  aenc.SetSampleRate(22050);
  aenc.SetChannels(1);
  aenc.SetChannelLayout(AV_CH_LAYOUT_MONO);
  aenc.SetBitRate(48000);
  aenc.SetSampleFormat(AV_SAMPLE_FMT_S16);
  aenc.SetInputSampleRate(44100);
  aenc.SetInputChannels(2);
  ASSERT_TRUE(aenc.Open());
  // The AAC encoder's config must exist once it is open, because the muxer stream built from its
  // context needs it.
  ASSERT_NE(aenc.GetAudioSpecificConfig(), nullptr);
  // AAC LC, 22050 Hz (index 7), one channel (the encoder may add an
  // extension behind the first two bytes).
  ASSERT_GE(aenc.GetAudioSpecificConfig()->GetSize(), 2);
  EXPECT_EQ(aenc.GetAudioSpecificConfig()->GetData()[0], 0x13);
  EXPECT_EQ(aenc.GetAudioSpecificConfig()->GetData()[1], 0x88);

  // The container needs the video parameter sets up front: encode first.
  std::vector<IoBuffer*> audioOut;
  // Drains every packet the encoder has ready; the test keeps the buffers until they are written
  // and deleted below.
  auto takeAudio = [&] {
    while (IoBuffer* p = aenc.GetPacket()) audioOut.push_back(p);
  };
  for (AVPacket* p : in.audio.packets) {
    // Only a packet that yields output is passed on; the decoder's buffer holds 44100 Hz stereo
    // S16, matching the encoder's input settings.
    if (adec.Decode(p->data, p->size, p->pts)) {
      aenc.Encode(adec.GetOutputBuffer()->GetData(), adec.GetOutputBuffer()->GetSize());
      takeAudio();
    }
  }
  // Flush returns how much decoded output is left; any remainder is encoded before the encoder
  // itself is flushed.
  if (adec.Flush() > 0) aenc.Encode(adec.GetOutputBuffer()->GetData(), adec.GetOutputBuffer()->GetSize());
  aenc.Flush();
  takeAudio();

  // First pass only fills in the extradata; the second writes the file.
  {
    // Same size, rate and bit rate as venc but without a GOP size; only its extradata is used.
    CVideoEncoder probe(7);
    probe.SetCodecId(AV_CODEC_ID_H264);
    probe.SetDstPixelFormat(AV_PIX_FMT_YUVJ420P);
    probe.SetDstWidth(160);
    probe.SetDstHeight(96);
    probe.SetFrameRate(25);
    probe.SetBitRate(200000);
    ASSERT_TRUE(probe.Open());
    TranscodeVideo(in, probe, nullptr, 0);
    ASSERT_NE(probe.GetCodecContext()->extradata, nullptr);
    // The buffer gets AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the data, as FFmpeg expects
    // of extradata, and is filled before AddStream reads venc's context.
    venc.GetCodecContext()->extradata = static_cast<uint8_t*>(av_mallocz(probe.GetCodecContext()->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(venc.GetCodecContext()->extradata, probe.GetCodecContext()->extradata, probe.GetCodecContext()->extradata_size);
    venc.GetCodecContext()->extradata_size = probe.GetCodecContext()->extradata_size;
  }
  {
    MuxFile mux(out);
    // Streams must be added before Begin; the returned indices are the ones passed to Write.
    int vs = mux.AddStream(venc.GetCodecContext(), AVRational{1, 25});
    int as = mux.AddStream(aenc.GetCodecContext(), AVRational{1, 22050});
    ASSERT_TRUE(mux.Begin());
    VideoRun run = TranscodeVideo(in, venc, &mux, vs);
    EXPECT_EQ(run.pictures, 25);
    EXPECT_EQ(run.packets, 25);
    EXPECT_TRUE(run.firstKey);
    // With a GOP of 10 across 25 pictures, keys fall on pictures 0, 10 and 20.
    EXPECT_EQ(run.keys, 3);  // GOP of 10 pictures
    // All audio is written after all video; each packet is deleted once written, since the test
    // owns the buffers.
    for (IoBuffer* p : audioOut) {
      mux.Write(as, p->GetData(), p->GetSize(), p->GetPts(), p->GetDts(), true, AVRational{1, 22050});
      delete p;
    }
  }
  EXPECT_EQ(Probe(out, "v:0", "codec_name,width,height,nb_read_frames"),
            "codec_name=h264\nwidth=160\nheight=96\nnb_read_frames=25\n");
  EXPECT_EQ(Probe(out, "a:0", "codec_name,sample_rate,channels"), "codec_name=aac\nsample_rate=22050\nchannels=1\n");
  // About one second of sound: nothing of the input's samples was dropped.
  std::string samples = vvtest::Run("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 " + ShellQuote(out)).output;
  int total = 0;
  // Sums one number per line; the last piece has no newline, so npos takes the rest of the string
  // and ends the loop.
  for (size_t pos = 0; pos < samples.size();) {
    size_t nl = samples.find('\n', pos);
    total += atoi(samples.substr(pos, nl - pos).c_str());
    pos = nl == std::string::npos ? samples.size() : nl + 1;
  }
  // The tolerance is 2048 samples, two AAC frames of 1024, to allow for encoder priming and
  // padding.
  EXPECT_NEAR(total, 22050, 1024 * 2);
  CommandResult check = vvtest::Run("ffmpeg -v error -i " + ShellQuote(out) + " -f null - 2>&1");
  // Decoding the whole file to the null muxer must print nothing at error level.
  EXPECT_EQ(check.output, "");
}

// The encoder's parameter sets come from its first packet, are not added to
// by later key frames, and become the context's extradata (Annex B).
TEST(VideoCodec, ParameterSetsFromFirstPacketBecomeExtradata) {
  TempDir dir;
  std::string src = dir.file("src.mp4");
  // -g 5 gives the source frequent key frames.
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v libx264 -g 5 " + ShellQuote(src)));
  Demuxed in(src);
  ASSERT_TRUE(in.ok);
  CVideoEncoder enc(3);
  enc.SetCodecId(AV_CODEC_ID_H264);
  enc.SetDstPixelFormat(AV_PIX_FMT_YUV420P);
  enc.SetDstWidth(128);
  enc.SetDstHeight(96);
  enc.SetGopSize(5);
  ASSERT_TRUE(enc.Open());
  VideoRun run = TranscodeVideo(in, enc, nullptr, 0);
  // With a GOP of 5 across 25 pictures, keys fall on pictures 0, 5, 10, 15 and 20.
  EXPECT_EQ(run.keys, 5);
  const IoBuffer* sets = enc.GetParameterSets();
  ASSERT_NE(sets, nullptr);
  // Equal sizes show the later key frames added nothing to the sets taken from the first packet.
  EXPECT_EQ(sets->GetSize(), run.paramSetBytesAfterFirst);
  const uint8_t* d = sets->GetData();
  ASSERT_GT(sets->GetSize(), 8);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 1);
  // Three-byte start code, then an H.264 NAL unit of type 7, a sequence parameter set, comes
  // first.
  EXPECT_EQ(d[3] & 0x1f, 7);
  AVCodecContext* ctx = enc.GetCodecContext();
  ASSERT_EQ(ctx->extradata_size, sets->GetSize());
  EXPECT_EQ(0, memcmp(ctx->extradata, d, sets->GetSize()));
}

TEST(VideoCodec, ExtractParameterSetsKeepsSpsAndPpsWithShortStartCodes) {
  struct Case {
    std::vector<uint8_t> packet;
    std::vector<uint8_t> expected;  // empty: nothing collected
  };
  const std::vector<Case> cases = {
      // 4-byte start codes: the leading zero belongs to neither unit.
      {{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00},
       {0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 1, 0x68, 0xce, 0x38, 0x80}},
      // 3-byte start codes and garbage in front.
      {{0xaa, 0xbb, 0, 0, 1, 0x67, 0x64, 0x1f, 0, 0, 1, 0x68, 0xeb, 0xe3, 0, 0, 1, 0x41, 0x9a},
       {0, 0, 1, 0x67, 0x64, 0x1f, 0, 0, 1, 0x68, 0xeb, 0xe3}},
      // Only a slice.
      {{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10}, {}},
      // No start code at all, and too short to hold one.
      {{0x67, 0x42, 0x00, 0x1e, 0x11, 0x22}, {}},
      {{0, 0, 1, 0x67}, {}},
      // A start code at the very end.
      {{0, 0, 1, 0x68, 0x11, 0x22, 0, 0, 1}, {0, 0, 1, 0x68, 0x11, 0x22}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    IoBuffer* sets = nullptr;
    // Called statically on raw bytes; sets stays null when nothing is collected and is deleted by
    // the caller otherwise.
    CVideoEncoder::ExtractParameterSets(cases[i].packet.data(), static_cast<int>(cases[i].packet.size()), sets);
    std::vector<uint8_t> got;
    if (sets) got.assign(sets->GetData(), sets->GetData() + sets->GetSize());
    EXPECT_EQ(got, cases[i].expected) << "case " << i;
    delete sets;
  }
}

// A stream whose picture size changes midway: the scaler follows each
// picture, every picture is encoded, and the result decodes without error.
TEST(VideoCodec, PictureSizeChangeMidStream) {
  TempDir dir;
  std::string a = dir.file("a.h264"), b = dir.file("b.h264"), both = dir.file("both.h264"), out = dir.file("out.h264");
  // Each half is 0.4 s at 25 per second, ten pictures, so 20 in all; cat joins the raw streams so
  // the size changes from 320 to 640 wide partway through.
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=320x240:rate=25:duration=0.4 -c:v libx264 -bsf:v h264_mp4toannexb " + ShellQuote(a)));
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=640x360:rate=25:duration=0.4 -c:v libx264 " + ShellQuote(b)));
  ASSERT_EQ(vvtest::Run("cat " + ShellQuote(a) + " " + ShellQuote(b) + " > " + ShellQuote(both)).status, 0);
  Demuxed in(both);
  ASSERT_TRUE(in.ok);
  CVideoEncoder enc(4);
  enc.SetCodecId(AV_CODEC_ID_H264);
  enc.SetDstPixelFormat(AV_PIX_FMT_YUV420P);
  enc.SetDstWidth(176);
  enc.SetDstHeight(144);
  ASSERT_TRUE(enc.Open());
  FILE* f = fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  CVideoDecoder dec(4);
  // The decoder is opened by codec id alone, with no codec parameters, as a raw H.264 stream
  // supplies none.
  dec.SetCodecId(AV_CODEC_ID_H264);
  ASSERT_TRUE(dec.Open());
  int pictures = 0, packets = 0;
  std::vector<int> widths;
  auto take = [&](IoBuffer* p) {
    // The comma expression counts a packet after each body run, so every packet written is
    // counted, including the first.
    for (; p; p = enc.ReceivePacket(), ++packets) fwrite(p->GetData(), 1, p->GetSize(), f);
  };
  auto feed = [&](AVFrame* fr) {
    for (; fr; fr = dec.ReceiveFrame(), ++pictures) {
      // Records each width only when it changes, so the expected list is one entry per run of
      // equal sizes.
      if (widths.empty() || widths.back() != fr->width) widths.push_back(fr->width);
      take(enc.Encode(fr));
    }
  };
  // The key flag is passed as false throughout; the decoder finds key pictures from the stream
  // itself.
  for (AVPacket* p : in.video.packets) feed(dec.Decode(p->data, p->size, p->pts, p->dts, false));
  dec.Flush();
  feed(dec.ReceiveFrame());
  enc.Flush();
  take(enc.ReceivePacket());
  fclose(f);
  EXPECT_EQ(widths, (std::vector<int>{320, 640}));
  EXPECT_EQ(pictures, 20);
  EXPECT_EQ(packets, 20);
  // Every picture, whatever its source size, comes out at the encoder's 176x144.
  EXPECT_EQ(Probe(out, "v:0", "width,height,nb_read_frames"), "width=176\nheight=144\nnb_read_frames=20\n");
  EXPECT_EQ(vvtest::Run("ffmpeg -v error -i " + ShellQuote(out) + " -f null - 2>&1").output, "");
}

TEST(VideoCodec, OpenRefusesUnusableSettings) {
  struct Case {
    int codec, width, height, rate;
  };
  // Cases, in order: no codec, zero width, negative height, zero rate, an oversized width, and an
  // odd width and height.
  const Case cases[] = {{AV_CODEC_ID_NONE, 320, 240, 25}, {AV_CODEC_ID_H264, 0, 240, 25}, {AV_CODEC_ID_H264, 320, -2, 25},
                        {AV_CODEC_ID_H264, 320, 240, 0}, {AV_CODEC_ID_H264, 100000, 240, 25}, {AV_CODEC_ID_H264, 321, 241, 25}};
  for (const Case& c : cases) {
    CVideoEncoder enc(1);
    enc.SetCodecId(c.codec);
    enc.SetDstPixelFormat(AV_PIX_FMT_YUV420P);
    enc.SetDstWidth(c.width);
    enc.SetDstHeight(c.height);
    enc.SetFrameRate(c.rate);
    EXPECT_FALSE(enc.Open()) << c.codec << " " << c.width << "x" << c.height << "@" << c.rate;
    // After a failed Open, Encode returns null instead of producing packets.
    EXPECT_EQ(enc.Encode(nullptr), nullptr);
  }
  CVideoDecoder dec(1);
  dec.SetCodecId(AV_CODEC_ID_NONE);
  EXPECT_FALSE(dec.Open());
  uint8_t junk[4] = {1, 2, 3, 4};
  EXPECT_EQ(dec.Decode(junk, 4, 0, 0, false), nullptr);
}
