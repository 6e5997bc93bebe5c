#pragma once
// The small pieces of AAC configuration the engine reads and writes in
// several places: the table of sampling frequencies, the fields of an ADTS
// header, and the two-byte AudioSpecificConfig they make.
#include <cstdint>

// Sampling frequencies by index (0 to 12); the indexes above name no rate
// (15 escapes to an explicit one).
constexpr int kAacRateCount = 13;
extern const int kAacRates[kAacRateCount];

// The rate of an index, 0 when the index names none.
int AacRate(int index);
// Index of a rate in the table, -1 when it is not there.
int AacRateIndex(int rate);
// Index of the rate in the table nearest to the given one (the lower index
// on a tie).
int AacNearestRateIndex(int rate);

// True when the bytes start with the ADTS syncword (12 bits set); size is
// the number of bytes there are.
bool HasAdtsSync(const uint8_t* bytes, int size);

// Length of the ADTS header the bytes start with (7, or 9 with a CRC), 0
// when they do not start with one.
int AdtsHeaderLength(const uint8_t* bytes, int size);

// What an ADTS header says about the stream; the header needs at least four
// bytes.
struct AdtsFields {
  int objectType = 0;     // the profile plus one
  int rateIndex = 0;      // 0 to 15
  int channelConfig = 0;  // 0 to 7
};
AdtsFields ReadAdtsFields(const uint8_t* header);

// A two-byte AudioSpecificConfig: object type (below 31), rate index and
// channel configuration (its low four bits).
void MakeAudioSpecificConfig(int objectType, int rateIndex, int channelConfig, uint8_t config[2]);
