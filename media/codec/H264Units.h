#pragma once
// Finding H.264 NAL units in Annex B bytes (units behind 00 00 01 or
// 00 00 00 01 start codes) and in an AVCDecoderConfigurationRecord, and
// picking the parameter sets (SPS, PPS) out of them.
#include <cstdint>
#include <vector>

// Offset of the next 00 00 01 at or after from; -1 when there is none.
int FindStartCode(const uint8_t* data, int size, int from);

// Calls fn(unit, length) for each NAL unit of an Annex B buffer, in order:
// unit points at its 3-byte start code 00 00 01 and length counts it. A zero
// just in front of the next start code is the first byte of a 4-byte code
// and is left out of the unit before it; other trailing zeros stay. A start
// code with fewer than five bytes from it to the end (no room for a header
// byte and a payload byte) ends the walk: the result is its offset, -1 when
// the walk ended otherwise. Buffers shorter than five bytes hold no unit.
template <typename Fn>
int ForEachAnnexBUnit(const uint8_t* data, int size, Fn&& fn) {
  if (!data || size < 5) return -1;
  int start = FindStartCode(data, size, 0);
  while (start >= 0) {
    if (size - start < 5) return start;
    int next = FindStartCode(data, size, start + 3);
    int end = next < 0 ? size : next;
    if (next >= 0 && end > start + 3 && data[end - 1] == 0) --end;
    fn(data + start, end - start);
    start = next;
  }
  return -1;
}

// How ForEachH264ParameterSet reads its buffer.
struct ParameterSetScan {
  // A buffer whose first byte is 1 is an AVCDecoderConfigurationRecord;
  // off, every buffer is Annex B.
  bool readRecord = true;
  // Trailing zero bytes of a unit belong to no unit and are cut off.
  bool trimZeros = true;
  // Units shorter than this (header byte included, after trimming) are
  // passed over.
  int minLength = 2;
};

// Calls fn(nal, length) for each SPS (type 7) and PPS (type 8) unit of the
// buffer, in the order they stand, without start codes. True when it found
// one.
template <typename Fn>
bool ForEachH264ParameterSet(const uint8_t* data, int size, const ParameterSetScan& scan, Fn&& fn);

// The SPS and PPS of an H.264 stream: NAL units without start codes or
// trailing zero bytes.
struct H264ParameterSets {
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
  bool Complete() const { return !sps.empty() && !pps.empty(); }
  bool operator==(const H264ParameterSets& o) const { return sps == o.sps && pps == o.pps; }
  bool operator!=(const H264ParameterSets& o) const { return !(*this == o); }
  // Takes a unit (no start code) in place of the one of its kind when it is
  // an SPS or a PPS; false, changing nothing, for any other unit.
  bool Keep(const uint8_t* nal, int length);
};

// The parameter sets in an Annex B buffer (an access unit, or extradata in
// that form) or in an AVCDecoderConfigurationRecord (first byte 1), the last
// of each kind found. Only the kinds found are filled in; false when neither
// was.
bool FindH264ParameterSets(const uint8_t* data, int size, H264ParameterSets* out);

// Annex B extradata for the sets: 00 00 00 01 SPS 00 00 00 01 PPS.
std::vector<uint8_t> AnnexBExtradata(const H264ParameterSets& sets);

// ---------------------------------------------------------------- details

namespace h264units_detail {

// Passes one unit on to fn when the scan keeps it and it is a parameter set.
template <typename Fn>
bool PassParameterSet(const uint8_t* nal, int length, const ParameterSetScan& scan, Fn& fn) {
  if (scan.trimZeros)
    while (length > 0 && nal[length - 1] == 0) --length;
  if (length < scan.minLength || length < 1) return false;
  int type = nal[0] & 0x1F;
  if (type != 7 && type != 8) return false;
  fn(nal, length);
  return true;
}

}  // namespace h264units_detail

template <typename Fn>
bool ForEachH264ParameterSet(const uint8_t* d, int size, const ParameterSetScan& scan, Fn&& fn) {
  using h264units_detail::PassParameterSet;
  if (!d || size <= 0) return false;
  bool found = false;
  if (scan.readRecord && d[0] == 1) {
    // version, profile, compatibility, level, length size, then the SPS
    // count and the SPS, each behind a 16-bit length, then the PPS likewise.
    if (size < 7) return false;
    int pos = 5;
    for (int kind = 0; kind < 2 && pos < size; ++kind) {
      int count = kind == 0 ? d[pos] & 0x1F : d[pos];
      ++pos;
      for (int i = 0; i < count; ++i) {
        if (pos + 2 > size) return found;
        int length = d[pos] << 8 | d[pos + 1];
        pos += 2;
        if (pos + length > size) return found;
        found |= PassParameterSet(d + pos, length, scan, fn);
        pos += length;
      }
    }
    return found;
  }
  ForEachAnnexBUnit(d, size, [&](const uint8_t* unit, int length) {
    found |= PassParameterSet(unit + 3, length - 3, scan, fn);
  });
  return found;
}
