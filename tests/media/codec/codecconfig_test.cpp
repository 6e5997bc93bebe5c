// The shared readers of codec configuration: H.264 parameter sets in Annex B
// and avcC form, and the AAC rate table and ADTS header fields, checked
// against hand-made bytes and against what ffmpeg writes for the same stream.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "media/codec/AacConfig.h"
#include "media/codec/CodecConfig.h"
#include "media/codec/H264Frame.h"
#include "media/codec/H264Units.h"
#include "media/codec/VideoCodec.h"
#include "tests/media/CodecMedia.h"
#include "tests/tools/TestUtil.h"

using vvtest::ShellQuote;
using vvtest::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs ffmpeg with errors-only output and overwriting allowed. Stdin comes from /dev/null so
// ffmpeg cannot read the terminal. Success means exit status 0.
bool Make(const std::string& args) {
  return vvtest::Run("ffmpeg -v error -y " + args + " </dev/null", true).status == 0;
}

// Joins the parts in the order given. The hand-made cases use it to lay start codes and units end
// to end.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Units without start codes. The low five bits of the first byte give the NAL type: 0x67 is SPS
// (7), 0x68 is PPS (8), 0x65 is IDR slice (5). kSps2 is a second, different SPS, so a case can
// tell which of two SPS units was kept.
const Bytes kSps = {0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01, 0x40, 0x16, 0xe8, 0x40};
const Bytes kSps2 = {0x67, 0x64, 0x00, 0x28, 0xac};
const Bytes kPps = {0x68, 0xce, 0x3c, 0x80};
const Bytes kSlice = {0x65, 0x88, 0x84, 0x00, 0x10};
const Bytes kStart4 = {0, 0, 0, 1};
const Bytes kStart3 = {0, 0, 1};

}  // namespace

// Each case checks both the found flag and the exact SPS and PPS bytes, with no start code.
TEST(CodecConfig, ParameterSetsFromHandMadeBytes) {
  struct Case {
    const char* name;
    Bytes data;
    bool found;
    Bytes sps, pps;
  };
  // An AVCDecoderConfigurationRecord holding kSps and kPps.
  const Bytes record = Cat({{1, 0x42, 0xc0, 0x1f, 0xff, 0xe1, 0x00, static_cast<uint8_t>(kSps.size())},
                            kSps,
                            {1, 0x00, static_cast<uint8_t>(kPps.size())},
                            kPps});
  // "found" is true once either set turns up: a PPS alone, or a record cut inside its PPS, still
  // counts. Zeros before the next start code are not part of a unit. When a kind occurs twice, the
  // later unit wins. Units of a bare header byte, or a header byte and a trailing zero, are not
  // taken.
  const std::vector<Case> cases = {
      {"4-byte start codes", Cat({kStart4, kSps, kStart4, kPps, kStart4, kSlice}), true, kSps, kPps},
      {"3-byte start codes", Cat({kStart3, kSps, kStart3, kPps, kStart3, kSlice}), true, kSps, kPps},
      {"trailing zeros cut off", Cat({kStart4, kSps, {0, 0}, kStart3, kPps, {0, 0, 0}}), true, kSps, kPps},
      {"the last of each kind", Cat({kStart4, kSps, kStart4, kPps, kStart4, kSps2}), true, kSps2, kPps},
      {"only a PPS", Cat({kStart4, kPps, kStart4, kSlice}), true, {}, kPps},
      {"only a slice", Cat({kStart4, kSlice}), false, {}, {}},
      {"a header byte alone", Cat({kStart4, {0x67}, kStart4, {0x68, 0}}), false, {}, {}},
      {"no start code", kSps, false, {}, {}},
      {"avcC record", record, true, kSps, kPps},
      {"avcC record cut in its PPS", Bytes(record.begin(), record.end() - 2), true, kSps, {}},
      {"avcC record too short", Bytes(record.begin(), record.begin() + 6), false, {}, {}},
      {"empty", {}, false, {}, {}},
  };
  // A fresh H264ParameterSets per case keeps one case's units from showing up in the next.
  for (const Case& c : cases) {
    H264ParameterSets sets;
    EXPECT_EQ(FindH264ParameterSets(c.data.data(), static_cast<int>(c.data.size()), &sets), c.found) << c.name;
    EXPECT_EQ(sets.sps, c.sps) << c.name;
    EXPECT_EQ(sets.pps, c.pps) << c.name;
  }
}

// x264 streams in an MP4 (avcC extradata) and the same packets in Annex B:
// every reader of parameter sets finds the same SPS and PPS in both.
TEST(CodecConfig, ParameterSetsAgreeWithFfmpegsAnnexBAndAvcc) {
  struct Case {
    const char* name;
    std::string x264;
  };
  // Baseline, high with scaling lists, and 4:4:4 give SPS units of different shapes for the
  // readers to agree on.
  const std::vector<Case> cases = {
      {"baseline", "-pix_fmt yuv420p -profile:v baseline"},
      {"high with scaling lists", "-pix_fmt yuv420p -profile:v high -x264-params cqm=jvt"},
      {"high 4:4:4", "-profile:v high444 -pix_fmt yuv444p"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string mp4 = dir.file("a.mp4"), annexB = dir.file("a.h264");
    ASSERT_TRUE(Make("-f lavfi -i testsrc=size=320x240:rate=25:duration=0.2 -c:v libx264 " + c.x264 + " " +
                     ShellQuote(mp4)))
        << c.name;
    // The bitstream filter rewrites the MP4's length-prefixed packets as Annex B and puts the
    // parameter sets in front of the key packet. That is why only the first packet of the raw file
    // is searched below.
    ASSERT_TRUE(Make("-i " + ShellQuote(mp4) + " -c copy -bsf:v h264_mp4toannexb " + ShellQuote(annexB))) << c.name;
    vvtest::Demuxed avcc(mp4), raw(annexB);
    ASSERT_TRUE(avcc.ok && raw.ok && avcc.video.par && raw.video.par && !raw.video.packets.empty()) << c.name;
    // A first extradata byte of 1 shows the MP4 really carries a record, not Annex B. Empty
    // extradata yields 0 and stops the case.
    ASSERT_EQ(avcc.video.par->extradata_size > 0 ? avcc.video.par->extradata[0] : 0, 1) << c.name;

    H264ParameterSets fromRecord, fromStream;
    // The record must yield both sets (asserted via Complete). The Annex B packet must then yield
    // the same pair, compared with the struct's operator==.
    EXPECT_TRUE(FindH264ParameterSets(avcc.video.par->extradata, avcc.video.par->extradata_size, &fromRecord));
    const AVPacket* key = raw.video.packets.front();
    EXPECT_TRUE(FindH264ParameterSets(key->data, key->size, &fromStream));
    ASSERT_TRUE(fromRecord.Complete()) << c.name;
    EXPECT_EQ(fromStream, fromRecord) << c.name;

    // The encoder's collector: the same units behind 3-byte start codes.
    IoBuffer* collected = nullptr;
    // The buffer comes back through the pointer reference. The test owns it and deletes it below.
    CVideoEncoder::ExtractParameterSets(key->data, key->size, collected);
    ASSERT_NE(collected, nullptr) << c.name;
    // The collector emits SPS then PPS, each behind a 3-byte start code.
    EXPECT_EQ(Bytes(collected->GetData(), collected->GetData() + collected->GetSize()),
              Cat({kStart3, fromRecord.sps, kStart3, fromRecord.pps}))
        << c.name;
    delete collected;

    // The packager's parser: the same units behind 4-byte start codes.
    H264Frame parser;
    // H264Frame stores units behind a 4-byte start code, so the expected bytes are the record's
    // units with 00 00 00 01 in front.
    parser.Parse(key->data, key->size);
    ASSERT_TRUE(parser.HasParameterSets()) << c.name;
    EXPECT_EQ(Bytes(parser.GetSps()->GetData(), parser.GetSps()->GetData() + parser.GetSps()->GetSize()),
              Cat({kStart4, fromRecord.sps}))
        << c.name;
    EXPECT_EQ(Bytes(parser.GetPps()->GetData(), parser.GetPps()->GetData() + parser.GetPps()->GetSize()),
              Cat({kStart4, fromRecord.pps}))
        << c.name;
  }
}

TEST(AacConfig, RateTable) {
  struct Case {
    int rate;
    int exact;    // AacRateIndex
    int nearest;  // AacNearestRateIndex
  };
  // 100000 clamps to index 0 (96000) and 0 clamps to 12 (7350). 46000 is 1900 from 44100 and 2000
  // from 48000, so it gets index 4. 46050 is 1950 from each, and the tie takes index 3.
  const std::vector<Case> cases = {
      {96000, 0, 0},   {44100, 4, 4},  {7350, 12, 12}, {8000, 11, 11},
      {100000, -1, 0}, {0, -1, 12},    {46000, -1, 4},
      {46050, -1, 3},  // as far from 48000 as from 44100: the lower index
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AacRateIndex(c.rate), c.exact) << c.rate;
    EXPECT_EQ(AacNearestRateIndex(c.rate), c.nearest) << c.rate;
    // Only exact rates must map back through AacRate; nearest indexes give a different rate.
    if (c.exact >= 0) {
      EXPECT_EQ(AacRate(c.exact), c.rate);
    }
  }
  // Indexes outside 0 to 12 give rate 0.
  for (int index : {-1, 13, 14, 15}) EXPECT_EQ(AacRate(index), 0) << index;
}

// ADTS streams ffmpeg encoded, and the AudioSpecificConfig ffmpeg writes
// when it moves the same packets into an MP4: the config made from the ADTS
// header is the same two bytes, and reads back as ffmpeg's rate and channels.
TEST(AacConfig, AdtsHeadersGiveTheConfigFfmpegWrites) {
  struct Case {
    int rate, channels;
  };
  const std::vector<Case> cases = {{8000, 1}, {22050, 2}, {44100, 2}, {48000, 6}, {96000, 2}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels";
    TempDir dir;
    std::string adts = dir.file("a.aac"), m4a = dir.file("a.m4a");
    ASSERT_TRUE(Make("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                     ":duration=0.3 -ac " + std::to_string(c.channels) + " -c:a aac " + ShellQuote(adts)))
        << name;
    // Copying the ADTS packets into an .m4a makes ffmpeg write its own AudioSpecificConfig as
    // extradata.
    ASSERT_TRUE(Make("-i " + ShellQuote(adts) + " -c copy " + ShellQuote(m4a))) << name;
    vvtest::Demuxed mp4(m4a);
    ASSERT_TRUE(mp4.ok && mp4.audio.par && mp4.audio.par->extradata_size >= 2) << name;
    const Bytes ffmpegAsc(mp4.audio.par->extradata, mp4.audio.par->extradata + mp4.audio.par->extradata_size);

    std::ifstream in(adts, std::ios::binary);
    // Nine bytes cover the longest ADTS header, the one with a CRC.
    uint8_t h[9] = {};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(h), sizeof(h))) << name;
    ASSERT_TRUE(HasAdtsSync(h, 9)) << name;
    // The low bit of byte 1 is protection_absent: set means no CRC and a 7-byte header, clear
    // means a 9-byte one.
    EXPECT_EQ(AdtsHeaderLength(h, 9), (h[1] & 1) ? 7 : 9) << name;
    AdtsFields fields = ReadAdtsFields(h);
    EXPECT_EQ(AacRate(fields.rateIndex), c.rate) << name;
    EXPECT_EQ(fields.channelConfig, c.channels) << name;
    uint8_t asc[2];
    MakeAudioSpecificConfig(fields.objectType, fields.rateIndex, fields.channelConfig, asc);
    // The comparison needs ffmpeg's extradata to be exactly the two bytes built here.
    EXPECT_EQ(Bytes(asc, asc + 2), ffmpegAsc) << name;

    int rate = 0, channels = 0;
    // A round trip: the two bytes must read back as the rate and channel count ffmpeg reports for
    // the same stream.
    EXPECT_TRUE(ReadAudioSpecificConfig(asc, 2, &rate, &channels)) << name;
    EXPECT_EQ(rate, mp4.audio.par->sample_rate) << name;
    EXPECT_EQ(channels, mp4.audio.par->ch_layout.nb_channels) << name;
  }
}

TEST(AacConfig, AudioSpecificConfigsByHand) {
  struct Case {
    const char* name;
    Bytes asc;
    bool ok;
    int rate, channels;
  };
  // An explicit rate needs its 24 bits in full, so the three-byte cut is refused. Channel
  // configuration 0 is accepted and reports 0 channels. A refused config leaves rate and channels
  // at 0.
  const std::vector<Case> cases = {
      {"LC 44100 stereo", {0x12, 0x10}, true, 44100, 2},
      {"explicit rate 12345 mono", {0x17, 0x80, 0x18, 0x1c, 0x88}, true, 12345, 1},
      {"explicit rate cut short", {0x17, 0x80, 0x18}, false, 0, 0},
      {"escaped object type, 48000, configuration 7", {0xf8, 0x26, 0xe0}, true, 48000, 8},
      {"channels from a program config element", {0x12, 0x00}, true, 44100, 0},
      {"reserved rate index", {0x16, 0x90}, false, 0, 0},
      {"one byte", {0x12}, false, 0, 0},
  };
  for (const Case& c : cases) {
    int rate = 0, channels = 0;
    EXPECT_EQ(ReadAudioSpecificConfig(c.asc.data(), static_cast<int>(c.asc.size()), &rate, &channels), c.ok)
        << c.name;
    EXPECT_EQ(rate, c.rate) << c.name;
    EXPECT_EQ(channels, c.channels) << c.name;
  }
}
