#include "media/flv/FlvPackager.h"

#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "core/Log.h"
#include "media/codec/AacConfig.h"

namespace {

constexpr uint8_t kAacTagByte = 0xAF;
constexpr uint8_t kMp3TagByte = 0x2F;
constexpr int kKeyFlag = 1;

IoBuffer::ExtraData SharedBytes(const IoBuffer* b) {
  return std::make_shared<const std::vector<uint8_t>>(b->GetData(), b->GetData() + b->GetSize());
}

IoBuffer* NewTag(int type, int64_t timestamp, int capacity) {
  IoBuffer* b = new IoBuffer(capacity < 16 ? 16 : capacity);
  b->SetType(type);
  b->SetTimestamp(timestamp);
  return b;
}

}  // namespace

FlvPackager::FlvPackager() = default;

FlvPackager::~FlvPackager() {
  DropHeaders();
}

void FlvPackager::DropHeaders() {
  if (avcHeader || audioHeader) ++headerVersion;
  delete avcHeader;
  delete audioHeader;
  avcHeader = audioHeader = nullptr;
  haveVideoHeader = haveAudioHeader = false;
  avcHeaderBytes.reset();
  audioHeaderBytes.reset();
  headerSets = H264ParameterSets();
  headerAudioConfig.clear();
}

void FlvPackager::Reset() {
  DropHeaders();
  baseSet = false;
  base = 0;
  parser.Reset();
}

IoBuffer* FlvPackager::BuildAvcSequenceHeader(const uint8_t* sps, int spsLength, const uint8_t* pps,
                                              int ppsLength) {
  if (!sps || !pps || spsLength < 4 || ppsLength < 1 || spsLength > 0xFFFF || ppsLength > 0xFFFF)
    return nullptr;
  IoBuffer* h = NewTag(kFlvVideo, 0, 16 + spsLength + ppsLength);
  h->WriteUInt8(0x17);
  h->WriteUInt8(0x00);
  h->WriteUInt24(0);
  h->WriteUInt8(0x01);
  h->WriteUInt8(sps[1]);
  h->WriteUInt8(sps[2]);
  h->WriteUInt8(sps[3]);
  h->WriteUInt8(0xFF);
  h->WriteUInt8(0xE1);
  h->WriteUInt16(static_cast<uint16_t>(spsLength));
  h->Write(sps, spsLength);
  h->WriteUInt8(0x01);
  h->WriteUInt16(static_cast<uint16_t>(ppsLength));
  h->Write(pps, ppsLength);
  h->SetFlags(kKeyFlag);
  h->SetCodecId(AV_CODEC_ID_H264);
  return h;
}

int64_t FlvPackager::Relative(int64_t t) {
  if (!baseSet) {
    base = t;
    baseSet = true;
  }
  // A packet stamped before the first one of its run (audio and video
  // interleave loosely) starts at 0 rather than wrapping.
  return t > base ? t - base : 0;
}

void FlvPackager::Process(const IoBuffer& packet, std::vector<IoBuffer*>& out) {
  if (packet.GetType() == kEndOfStream) {
    Reset();
    out.push_back(NewTag(kEndOfStream, 0, 16));
    return;
  }
  switch (packet.GetCodecId()) {
    case AV_CODEC_ID_H264:
      ProcessVideo(packet, out);
      break;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_MP3:
      ProcessAudio(packet, out);
      break;
    default:
      break;
  }
}

bool FlvPackager::SetVideoHeader(const uint8_t* sps, int spsLength, const uint8_t* pps, int ppsLength) {
  IoBuffer* h = BuildAvcSequenceHeader(sps, spsLength, pps, ppsLength);
  if (!h) return false;
  delete avcHeader;
  avcHeader = h;
  avcHeaderBytes = SharedBytes(h);
  headerSets.sps.assign(sps, sps + spsLength);
  headerSets.pps.assign(pps, pps + ppsLength);
  haveVideoHeader = true;
  ++headerVersion;
  return true;
}

void FlvPackager::ProcessVideo(const IoBuffer& packet, std::vector<IoBuffer*>& out) {
  // The units are found in the packet's own bytes and copied once, into the
  // tag; the walk only notes where they are.
  units.clear();
  parser.ForEachUnit(packet.GetData(), packet.GetSize(), [this](const uint8_t* unit, int length) {
    // unit starts with 00 00 01; the NAL unit follows.
    if (length > 3) units.push_back({unit + 3, length - 3});
  });
  if (parser.HasParameterSets() && !haveVideoHeader) {
    const IoBuffer* s = parser.GetSps();
    const IoBuffer* p = parser.GetPps();
    SetVideoHeader(s->GetData() + 4, s->GetSize() - 4, p->GetData() + 4, p->GetSize() - 4);
  }
  if (!haveVideoHeader) {
    units.clear();
    return;
  }
  // One packet is one access unit: all its NAL units travel in one tag, so
  // pictures coded in several slices reach the decoder whole. The units are
  // looked at first so the tag is sized once.
  bool key = false, anySlice = false;
  // Parameter sets the access unit carries; the stream may bring new ones
  // at any time (an encoder restarted with other settings behind the same
  // input), and its pictures need the header made from them.
  H264ParameterSets carried;
  int bodySize = 0;
  for (const NalUnit& u : units) {
    int nalType = u.nal[0] & 0x1f;
    if (nalType >= 1 && nalType <= 5) {
      anySlice = true;
      // Behind its 3-byte start code, as the slice header reader takes it.
      parser.GetFrameType(u.nal - 3, u.length + 3);
      if (parser.GetLastFrameType() == H264Frame::kKey) key = true;
    } else {
      carried.Keep(u.nal, u.length);
    }
    bodySize += 4 + u.length;
  }
  if ((!carried.sps.empty() && carried.sps != headerSets.sps) ||
      (!carried.pps.empty() && carried.pps != headerSets.pps)) {
    const std::vector<uint8_t>& s = carried.sps.empty() ? headerSets.sps : carried.sps;
    const std::vector<uint8_t>& p = carried.pps.empty() ? headerSets.pps : carried.pps;
    SetVideoHeader(s.data(), static_cast<int>(s.size()), p.data(), static_cast<int>(p.size()));
  }
  if (!anySlice) {
    units.clear();
    return;
  }
  // The base comes from the first tag, not from a unit that only carried
  // parameter sets.
  int64_t ts = Relative(packet.GetTimestamp());
  int cts = packet.GetCompositionTime();
  if (cts > 0x7FFFFF) cts = 0x7FFFFF;
  if (cts < -0x800000) cts = -0x800000;
  IoBuffer* tag = NewTag(kFlvVideo, ts, bodySize + 5);
  tag->WriteUInt8(key ? 0x17 : 0x27);
  tag->WriteUInt8(0x01);
  tag->WriteUInt24(static_cast<uint32_t>(cts) & 0xFFFFFF);
  for (const NalUnit& u : units) {
    tag->WriteUInt32(static_cast<uint32_t>(u.length));
    tag->Write(u.nal, u.length);
  }
  // The places point into the caller's packet: none outlives this call.
  units.clear();
  tag->SetFlags(key ? kKeyFlag : 0);
  tag->SetCodecId(AV_CODEC_ID_H264);
  tag->SetCompositionTime(cts);
  tag->SetStreamIndex(packet.GetStreamIndex());
  tag->SetExtraDataShared(avcHeaderBytes);
  tag->SetDts(ts);
  tag->SetPts(ts + cts);
  out.push_back(tag);
}

void FlvPackager::AacConfig(const IoBuffer& packet, int adts, std::vector<uint8_t>& config, bool* offTable) {
  const uint8_t* data = packet.GetData();
  int size = packet.GetSize();
  if (packet.GetExtraDataSize() > 0) {
    config.assign(packet.GetExtraData(), packet.GetExtraData() + packet.GetExtraDataSize());
    return;
  }
  uint8_t bytes[2];
  const bool fromAdts = adts > 0 && size >= 4;
  const AdtsFields fields = fromAdts ? ReadAdtsFields(data) : AdtsFields();
  if (fromAdts && fields.rateIndex < kAacRateCount && fields.channelConfig != 0) {
    // The ADTS header carries what the AudioSpecificConfig says (unless
    // its rate index is reserved or its channels come from a program
    // config element, which two bytes cannot carry).
    MakeAudioSpecificConfig(fields.objectType, fields.rateIndex, fields.channelConfig, bytes);
  } else {
    int index = AacNearestRateIndex(packet.GetSampleRate());
    if (offTable) *offTable = kAacRates[index] != packet.GetSampleRate();
    MakeAudioSpecificConfig(2, index, packet.GetChannels(), bytes);  // AAC LC
  }
  config.assign(bytes, bytes + 2);
}

void FlvPackager::ProcessAudio(const IoBuffer& packet, std::vector<IoBuffer*>& out) {
  const uint8_t* data = packet.GetData();
  int size = packet.GetSize();
  bool mp3 = packet.GetCodecId() == AV_CODEC_ID_MP3;
  if (!data || size <= 0) return;
  int adts = mp3 ? 0 : AdtsHeaderLength(data, size);
  // Kept between packets, so the config of each costs no allocation.
  std::vector<uint8_t>& config = packetAudioConfig;
  config.clear();
  bool offTable = false;
  // An AAC stream may change its configuration in the middle (another
  // encoder behind the same input): the header follows it.
  if (!mp3) AacConfig(packet, adts, config, &offTable);
  if (!haveAudioHeader || (!mp3 && config != headerAudioConfig)) {
    delete audioHeader;
    if (mp3) {
      audioHeader = NewTag(kFlvAudio, 0, size + 1);
      audioHeader->WriteUInt8(kMp3TagByte);
      audioHeader->Write(data, size);
    } else {
      if (offTable) {
        LogWarn("AAC sample rate %d not in the table, using %d", packet.GetSampleRate(),
                kAacRates[AacNearestRateIndex(packet.GetSampleRate())]);
      }
      audioHeader = NewTag(kFlvAudio, 0, 16 + static_cast<int>(config.size()));
      audioHeader->WriteUInt8(kAacTagByte);
      audioHeader->WriteUInt8(0x00);
      audioHeader->Write(config.data(), static_cast<int>(config.size()));
      headerAudioConfig = config;
    }
    audioHeader->SetCodecId(packet.GetCodecId());
    audioHeader->SetSampleRate(packet.GetSampleRate());
    audioHeader->SetChannels(packet.GetChannels());
    audioHeaderBytes = SharedBytes(audioHeader);
    haveAudioHeader = true;
    ++headerVersion;
  }
  int64_t ts = Relative(packet.GetTimestamp());
  if (adts > 0 && adts >= size) return;  // a header without a frame behind it
  IoBuffer* tag = NewTag(kFlvAudio, ts, size + 2);
  if (mp3) {
    tag->WriteUInt8(kMp3TagByte);
  } else {
    tag->WriteUInt8(kAacTagByte);
    tag->WriteUInt8(0x01);
  }
  tag->Write(data + adts, size - adts);
  tag->SetCodecId(packet.GetCodecId());
  tag->SetSampleRate(packet.GetSampleRate());
  tag->SetChannels(packet.GetChannels());
  tag->SetStreamIndex(packet.GetStreamIndex());
  tag->SetExtraDataShared(audioHeaderBytes);
  tag->SetDts(ts);
  tag->SetPts(ts);
  out.push_back(tag);
}
