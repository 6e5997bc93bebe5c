#include "media/codec/H264Frame.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "media/codec/BitReader.h"
#include "media/codec/H264Units.h"

namespace {

// Predefined sample aspect ratios by aspect_ratio_idc (0 unspecified).
const int kSarTable[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                              {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                              {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

void SkipHrd(BitReader& br) {
  uint32_t cpbCnt = br.Ue();
  br.Skip(4);
  br.Skip(4);
  for (uint32_t i = 0; i <= cpbCnt && i < 32 && !br.Overrun(); ++i) {
    br.Ue();
    br.Ue();
    br.Skip(1);
  }
  br.Skip(5);
  br.Skip(5);
  br.Skip(5);
  br.Skip(5);
}

int Clamp12(uint32_t v) { return v > 12 ? 12 : static_cast<int>(v); }

// Profiles whose SPS carries the chroma format, bit depths and scaling
// lists between its id and log2_max_frame_num.
bool HasChromaFormat(int profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
         profile == 83 || profile == 86;
}

// Reads past one scaling list of n entries: its deltas end at the first
// entry that comes to zero.
void SkipScalingList(BitReader& br, int n) {
  int last = 8, next = 8;
  for (int j = 0; j < n && !br.Overrun(); ++j) {
    if (next != 0) {
      int delta = br.Se();
      // Wide arithmetic: a delta may be anything a 32-bit code holds.
      next = static_cast<int>(((static_cast<int64_t>(last) + delta) % 256 + 256) % 256);
    }
    if (next != 0) last = next;
    else break;
  }
}

// Reads past chroma_format_idc up to and including the scaling matrices.
void SkipChromaAndScaling(BitReader& br) {
  uint32_t chroma = br.Ue();
  if (chroma == 3) br.Skip(1);  // separate_colour_plane_flag
  br.Ue();                      // bit_depth_luma_minus8
  br.Ue();                      // bit_depth_chroma_minus8
  br.Skip(1);                   // qpprime_y_zero_transform_bypass_flag
  if (!br.Bit()) return;        // seq_scaling_matrix_present_flag
  int lists = chroma == 3 ? 12 : 8;
  for (int i = 0; i < lists && !br.Overrun(); ++i) {
    if (br.Bit()) SkipScalingList(br, i < 6 ? 16 : 64);
  }
}

// What the engine keeps of an SPS's video usability information.
struct Vui {
  int sarWidth = 0, sarHeight = 0;
  int timing = 0, fixedRate = 0;
  uint32_t tick = 0, scale = 0;
  int restriction = 0, reorder = 0;
};

// Reads the VUI behind vui_parameters_present_flag; false when it holds a
// reorder depth no stream can have, which refuses the SPS.
bool ReadVui(BitReader& br, Vui* v) {
  if (br.Bit()) {  // aspect_ratio_info_present_flag
    uint32_t idc = br.Bits(8);
    if (idc < 17) {
      v->sarWidth = kSarTable[idc][0];
      v->sarHeight = kSarTable[idc][1];
    } else if (idc == 255) {
      v->sarWidth = static_cast<int>(br.Bits(16));
      v->sarHeight = static_cast<int>(br.Bits(16));
    }
  }
  if (br.Bit()) br.Skip(1);  // overscan
  if (br.Bit()) {            // video signal type
    br.Skip(4);
    if (br.Bit()) br.Skip(24);
  }
  if (br.Bit()) {  // chroma location
    br.Ue();
    br.Ue();
  }
  v->timing = static_cast<int>(br.Bit());
  if (v->timing) {
    v->tick = br.Bits(32);
    v->scale = br.Bits(32);
    v->fixedRate = static_cast<int>(br.Bit());
    // Diagnostics only: every session parses an SPS, and the program's
    // standard output is no place for them.
    LogDebug("num_uints_in_tick = %d", static_cast<int>(v->tick));
    LogDebug("time_scale = %d", static_cast<int>(v->scale));
  }
  int nalHrd = static_cast<int>(br.Bit());
  if (nalHrd) SkipHrd(br);
  int vclHrd = static_cast<int>(br.Bit());
  if (vclHrd) SkipHrd(br);
  if (nalHrd || vclHrd) br.Skip(1);  // low_delay_hrd_flag
  br.Skip(1);                        // pic_struct_present_flag
  v->restriction = static_cast<int>(br.Bit());
  if (v->restriction) {
    br.Skip(1);
    br.Ue();
    br.Ue();
    br.Ue();
    br.Ue();
    uint32_t r = br.Ue();
    if (r > 16) {
      printf("illegal num_reorder_frames %d\n", static_cast<int>(r));
      return false;
    }
    v->reorder = static_cast<int>(r);
    br.Ue();
  }
  return true;
}

// Replaces a stored SPS or PPS with the unit, its 4-byte start code made
// whole again.
void StoreParameterSet(IoBuffer*& slot, const uint8_t* unit, int length) {
  delete slot;
  slot = new IoBuffer(length + 1);
  slot->WriteUInt8(0);
  slot->Write(unit, length);
}

}  // namespace

H264Frame::H264Frame() = default;

H264Frame::~H264Frame() {
  for (IoBuffer* u : nalUnits) delete u;
  delete sps;
  delete pps;
}

void H264Frame::Reset() {
  for (IoBuffer* u : nalUnits) delete u;
  nalUnits.clear();
  delete sps;
  delete pps;
  sps = pps = nullptr;
  spsSeen = ppsSeen = 0;
  frameType = 0;
  width = height = 0;
  profile_idc = level_idc = 0;
  log2_max_frame_num_minus4 = pic_order_cnt_type = log2_max_pic_order_cnt_lsb_minus4 = 0;
  delta_pic_order_always_zero_flag = 0;
  frame_mbs_only_flag = 1;
  frame_cropping_flag = vui_parameters_present_flag = 0;
  sarWidth = sarHeight = 0;
  timing_info_present_flag = num_units_in_tick = time_scale = fixed_frame_rate_flag = 0;
  bitstream_restriction_flag = num_reorder_frames = 0;
  bottom_field_pic_order_in_frame_present_flag = 0;
  slice_type = frame_num = slice_pps_id = field_pic_flag = bottom_field_flag = 0;
  idr_pic_id = pic_order_cnt_lsb = delta_pic_order_cnt_bottom = 0;
  delta_pic_order_cnt[0] = delta_pic_order_cnt[1] = 0;
}

IoBuffer* H264Frame::TakeNalUnit() {
  if (nalUnits.empty()) return nullptr;
  IoBuffer* u = nalUnits.front();
  nalUnits.pop_front();
  return u;
}

int H264Frame::StartCodeLength(const uint8_t* b, int length) {
  if (!b) return 0;
  if (length >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1) return 3;
  if (length >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1) return 4;
  return 0;
}

void H264Frame::RemoveEmulationPrevention(const uint8_t* in, int length, IoBuffer& out) {
  if (length <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  out.Write(bytes.data(), RemoveEmulationPrevention(in, length, bytes.data()));
}

int H264Frame::RemoveEmulationPrevention(const uint8_t* in, int length, uint8_t* out) {
  int zeros = 0, n = 0;
  for (int i = 0; i < length; ++i) {
    uint8_t c = in[i];
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    out[n++] = c;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return n;
}

void H264Frame::Keep(const uint8_t* unit, int length, bool addZero) {
  IoBuffer* copy = new IoBuffer(length + 1);
  if (addZero) copy->WriteUInt8(0);
  copy->Write(unit, length);
  nalUnits.push_back(copy);
}

bool H264Frame::Accept(const uint8_t* unit, int unitLength) {
  if (unitLength <= 4) return false;
  int type = unit[3] & 0x1f;
  if (spsSeen && ppsSeen) return true;
  if (!spsSeen && type == 7 && ParseSps(unit, unitLength) == 1) {
    spsSeen = 1;
    StoreParameterSet(sps, unit, unitLength);
    return true;
  }
  if (!ppsSeen && type == 8 && ParsePps(unit, unitLength) == 1) {
    ppsSeen = 1;
    StoreParameterSet(pps, unit, unitLength);
    return true;
  }
  return false;
}

void H264Frame::NoteCutUnit(int length, int tail) {
  if (tail >= 0) printf("%d\n", length - tail);
}

int H264Frame::Parse(const uint8_t* bytes, int length) {
  // Units are found by their 3-byte start codes; a 4-byte code shows as a
  // zero just before, which is put back in front of the stored copy.
  ForEachUnit(bytes, length, [this](const uint8_t* unit, int unitLength) { Keep(unit, unitLength, true); });
  return 0;
}

int H264Frame::ParseSps(const uint8_t* bytes, int length) {
  if (!bytes || length < 1) return -1;
  int sc = StartCodeLength(bytes, length);
  // Header byte, profile, constraints, level and at least the id.
  if (length - sc < 5) return 0;
  IoBuffer rbsp(length);
  RemoveEmulationPrevention(bytes + sc + 1, length - sc - 1, rbsp);
  BitReader br(rbsp.GetData(), rbsp.GetSize());

  int profile = static_cast<int>(br.Bits(8));
  br.Skip(8);
  int level = static_cast<int>(br.Bits(8));
  uint32_t spsId = br.Ue();
  if (spsId >= 32) {
    printf("invalid SPS (sps_id=%d)", static_cast<int>(spsId));
    return 0;
  }
  if (HasChromaFormat(profile)) SkipChromaAndScaling(br);
  int maxFrameNum = Clamp12(br.Ue());
  uint32_t pocType = br.Ue();
  int pocLsb = 0, alwaysZero = 0;
  if (pocType == 0) {
    pocLsb = Clamp12(br.Ue());
  } else if (pocType == 1) {
    alwaysZero = static_cast<int>(br.Bit());
    br.Se();
    br.Se();
    uint32_t cycle = br.Ue();
    if (cycle > 256) cycle = 256;
    for (uint32_t i = 0; i < cycle && !br.Overrun(); ++i) br.Se();
  }
  br.Ue();
  br.Skip(1);
  uint32_t wMbs = br.Ue();
  uint32_t hUnits = br.Ue();
  int mbsOnly = static_cast<int>(br.Bit());
  if (!mbsOnly) br.Skip(1);
  br.Skip(1);
  int cropping = static_cast<int>(br.Bit());
  if (cropping) {
    br.Ue();
    br.Ue();
    br.Ue();
    br.Ue();
  }
  // Everything up to here is fixed syntax: a unit that ends before it is
  // cut short, not an SPS to build on.
  if (br.Overrun() || pocType > 2 || wMbs >= 4096 || hUnits >= 4096) {
    printf("invalid SPS (sps_id=%d)", static_cast<int>(spsId));
    return 0;
  }
  int vui = static_cast<int>(br.Bit());
  Vui v;
  if (vui && !ReadVui(br, &v)) return 0;

  profile_idc = profile;
  level_idc = level;
  log2_max_frame_num_minus4 = maxFrameNum;
  pic_order_cnt_type = static_cast<int>(pocType);
  log2_max_pic_order_cnt_lsb_minus4 = pocLsb;
  delta_pic_order_always_zero_flag = alwaysZero;
  width = static_cast<int>(wMbs + 1) * 16;
  // Field-coded streams count map units of two macroblock rows.
  height = static_cast<int>(hUnits + 1) * 16 * (mbsOnly ? 1 : 2);
  frame_mbs_only_flag = mbsOnly;
  frame_cropping_flag = cropping;
  vui_parameters_present_flag = vui;
  sarWidth = v.sarWidth;
  sarHeight = v.sarHeight;
  timing_info_present_flag = v.timing;
  num_units_in_tick = static_cast<int>(v.tick);
  time_scale = static_cast<int>(v.scale);
  fixed_frame_rate_flag = v.fixedRate;
  bitstream_restriction_flag = v.restriction;
  num_reorder_frames = v.reorder;
  return 1;
}

int H264Frame::ParsePps(const uint8_t* bytes, int length) {
  if (!bytes || length < 1) return 0;
  int sc = StartCodeLength(bytes, length);
  if (length - sc < 2) return 0;
  IoBuffer rbsp(length);
  RemoveEmulationPrevention(bytes + sc + 1, length - sc - 1, rbsp);
  BitReader br(rbsp.GetData(), rbsp.GetSize());
  uint32_t ppsId = br.Ue();
  uint32_t spsId = br.Ue();
  if (ppsId >= 256 || spsId >= 32) {
    printf("invalid PPS (pps_id=%d sps_id=%d)\n", static_cast<int>(ppsId), static_cast<int>(spsId));
    return 0;
  }
  br.Skip(1);
  int flag = static_cast<int>(br.Bit());
  if (br.Overrun()) {
    printf("invalid PPS (pps_id=%d sps_id=%d)\n", static_cast<int>(ppsId), static_cast<int>(spsId));
    return 0;
  }
  bottom_field_pic_order_in_frame_present_flag = flag;
  return 1;
}

int H264Frame::GetFrameType(const uint8_t* bytes, int length) {
  frameType = 0;
  if (!bytes || length < 3) return 0;
  int sc = StartCodeLength(bytes, length);
  if (sc == 0 || length - sc < 1) return 0;
  int nalType = bytes[sc] & 0x1f;
  if (nalType < 1 || nalType > 5) return 0;

  // The fields read here fit in the first 60 bytes; they are read from the
  // stack, as this runs for every slice.
  constexpr int kHeaderBytes = 60;
  int avail = length - sc - 1;
  if (avail > kHeaderBytes) avail = kHeaderBytes;
  uint8_t rbsp[kHeaderBytes];
  BitReader br(rbsp, RemoveEmulationPrevention(bytes + sc + 1, avail, rbsp));
  uint32_t firstMb = br.Ue();
  uint32_t st = br.Ue();
  if (br.Overrun()) {
    // An IDR unit is a key picture whatever its header says, even one cut
    // short before the slice type.
    if (nalType == 5) frameType = kKey;
    return 0;
  }
  slice_type = static_cast<int>(st);
  slice_pps_id = static_cast<int>(br.Ue());
  frame_num = static_cast<int>(br.Bits(log2_max_frame_num_minus4 + 4));
  field_pic_flag = bottom_field_flag = 0;
  if (!frame_mbs_only_flag) {
    field_pic_flag = static_cast<int>(br.Bit());
    if (field_pic_flag) bottom_field_flag = static_cast<int>(br.Bit());
  }
  if (nalType == 5) idr_pic_id = static_cast<int>(br.Ue());
  if (pic_order_cnt_type == 0) {
    pic_order_cnt_lsb = static_cast<int>(br.Bits(log2_max_pic_order_cnt_lsb_minus4 + 4));
    if (bottom_field_pic_order_in_frame_present_flag && !field_pic_flag)
      delta_pic_order_cnt_bottom = br.Se();
  } else if (pic_order_cnt_type == 1 && !delta_pic_order_always_zero_flag) {
    delta_pic_order_cnt[0] = br.Se();
    if (bottom_field_pic_order_in_frame_present_flag && !field_pic_flag)
      delta_pic_order_cnt[1] = br.Se();
  }
  switch (st) {
    case 0: case 3: case 5: case 8: frameType = kInter; break;
    case 1: case 6: frameType = kBidir; break;
    case 2: case 4: case 7: case 9: frameType = kKey; break;
    default: frameType = kUnknown; break;
  }
  if (nalType == 5) frameType = kKey;
  // The first slice of a picture starts at macroblock 0.
  return (nalType == 1 || nalType == 2 || nalType == 5) && firstMb == 0 ? 1 : 0;
}

IoBuffer* H264Frame::WithStartCode(const uint8_t* bytes, int length) {
  IoBuffer* b = new IoBuffer(length + 5);
  if (!bytes || length <= 0) return b;
  bool has = length >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
  if (!has && length >= 4) b->WriteUInt32(1);
  b->Write(bytes, length);
  return b;
}

IoBuffer* H264Frame::BuildAccessUnit(const uint8_t* bytes, int length, int kind) const {
  if (!bytes || length <= 0) return nullptr;
  int start = FindStartCode(bytes, length, 0);
  if (start < 0) return nullptr;
  if (start > 0 && bytes[start - 1] == 0) --start;  // keep a 4-byte code whole
  bool hasAud = false, hasSps = false, hasPps = false;
  for (int sc = FindStartCode(bytes, length, start); sc >= 0 && sc + 3 < length;
       sc = FindStartCode(bytes, length, sc + 3)) {
    int type = bytes[sc + 3] & 0x1f;
    hasAud |= type == 9;
    hasSps |= type == 7;
    hasPps |= type == 8;
  }
  IoBuffer* au = new IoBuffer(length - start + 64 + (sps ? sps->GetSize() : 0) + (pps ? pps->GetSize() : 0));
  if (!hasAud) {
    const uint8_t aud[] = {0, 0, 0, 1, 0x09, 0xF0};
    au->Write(aud, sizeof(aud));
  }
  if (kind == kKey) {
    if (!hasSps && sps) au->Write(sps->GetData(), sps->GetSize());
    if (!hasPps && pps) au->Write(pps->GetData(), pps->GetSize());
  }
  au->Write(bytes + start, length - start);
  return au;
}
