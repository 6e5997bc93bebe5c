/*
 * Converts between AAC sampling-rate indexes and rates, finds the nearest table rate, recognizes
 * an ADTS header and its length, reads its profile, rate index and channel configuration, and
 * packs those three into a two-byte AudioSpecificConfig. The functions share only the rate table.
 */
#include "media/codec/AacConfig.h"

#include <cstdlib>

const int kAacRates[kAacRateCount] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};

int AacRate(int index) {
  return index >= 0 && index < kAacRateCount ? kAacRates[index] : 0;
}

int AacRateIndex(int rate) {
  for (int i = 0; i < kAacRateCount; ++i)
    if (kAacRates[i] == rate) return i;
  return -1;
}

// An exact match returns at once. Otherwise the smallest absolute difference wins, and only a
// strictly smaller one replaces it, which keeps the lower index on a tie. For example, 46000 is
// 1900 from 44100 and 2000 from 48000, so it gives index 4.
int AacNearestRateIndex(int rate) {
  int best = 0;
  long bestDiff = -1;
  for (int i = 0; i < kAacRateCount; ++i) {
    if (kAacRates[i] == rate) return i;
    long diff = std::labs(static_cast<long>(kAacRates[i]) - rate);
    if (bestDiff < 0 || diff < bestDiff) {
      bestDiff = diff;
      best = i;
    }
  }
  return best;
}

bool HasAdtsSync(const uint8_t* b, int size) {
  return b && size >= 2 && b[0] == 0xFF && (b[1] & 0xF0) == 0xF0;
}

int AdtsHeaderLength(const uint8_t* b, int size) {
  if (!HasAdtsSync(b, size)) return 0;
  // protection_absent clear: a 16-bit CRC follows the 7 fixed bytes.
  return (b[1] & 0x01) ? 7 : 9;
}

// Reads bytes 2 and 3 without checking them, so the caller must first make sure four bytes exist.
// For example, 0x50 then 0x80 give object type 2, rate index 4 and channel configuration 2.
AdtsFields ReadAdtsFields(const uint8_t* b) {
  AdtsFields f;
  f.objectType = ((b[2] >> 6) & 0x3) + 1;
  f.rateIndex = (b[2] >> 2) & 0xF;
  f.channelConfig = ((b[2] & 0x1) << 2) | (b[3] >> 6);
  return f;
}

// Lays out five bits of object type, four of rate index (split across the two bytes) and four of
// channel configuration. For example, (2, 4, 2) gives 0x12 0x10.
void MakeAudioSpecificConfig(int objectType, int rateIndex, int channelConfig, uint8_t config[2]) {
  config[0] = static_cast<uint8_t>((objectType << 3) | (rateIndex >> 1));
  config[1] = static_cast<uint8_t>(((rateIndex & 1) << 7) | ((channelConfig & 0x0F) << 3));
}
