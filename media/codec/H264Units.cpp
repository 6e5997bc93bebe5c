/*
 * Finds start codes for the Annex B walk and collects SPS and PPS units. FindH264ParameterSets
 * runs the default scan: it reads a configuration record, trims trailing zeros and needs at least
 * two bytes per unit. H264ParameterSets::Keep then holds the last set of each kind.
 */
#include "media/codec/H264Units.h"

#include <cstring>

int FindStartCode(const uint8_t* b, int size, int from) {
  if (!b) return -1;
  if (from < 0) from = 0;
  // Coded data holds few 1 bytes: look for them (memchr takes many bytes
  // a step) and then at the two bytes in front.
  for (int one = from + 2; one < size; ++one) {
    const void* hit = memchr(b + one, 1, static_cast<size_t>(size - one));
    if (!hit) return -1;
    one = static_cast<int>(static_cast<const uint8_t*>(hit) - b);
    // The search begins two bytes past from, so one - 2 is never before from. For 00 00 01 at
    // offset 0, memchr finds the 1 at 2 and the result is 0.
    if (b[one - 1] == 0 && b[one - 2] == 0) return one - 2;
  }
  return -1;
}

bool H264ParameterSets::Keep(const uint8_t* nal, int length) {
  if (!nal || length < 1) return false;
  // The type is the low five bits of the header byte, and each new set replaces the stored one of
  // its kind.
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
