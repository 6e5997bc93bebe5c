#include "media/codec/H264Units.h"

int FindStartCode(const uint8_t* b, int size, int from) {
  for (int i = from; i + 2 < size; ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
  return -1;
}

bool H264ParameterSets::Keep(const uint8_t* nal, int length) {
  if (!nal || length < 1) return false;
  int type = nal[0] & 0x1F;
  if (type == 7) {
    sps.assign(nal, nal + length);
  } else if (type == 8) {
    pps.assign(nal, nal + length);
  } else {
    return false;
  }
  return true;
}

bool FindH264ParameterSets(const uint8_t* data, int size, H264ParameterSets* out) {
  if (!out) return false;
  return ForEachH264ParameterSet(data, size, ParameterSetScan(),
                                 [out](const uint8_t* nal, int length) { out->Keep(nal, length); });
}

std::vector<uint8_t> AnnexBExtradata(const H264ParameterSets& sets) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  std::vector<uint8_t> out;
  out.insert(out.end(), kStart, kStart + 4);
  out.insert(out.end(), sets.sps.begin(), sets.sps.end());
  out.insert(out.end(), kStart, kStart + 4);
  out.insert(out.end(), sets.pps.begin(), sets.pps.end());
  return out;
}
