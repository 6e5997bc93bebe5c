#pragma once
// Reading a byte buffer bit by bit, most significant bit first, with the
// Exp-Golomb codes of H.264 headers.
#include <cstdint>

// Most-significant-bit-first reader over a byte buffer (for H.264, a
// payload with its emulation prevention bytes taken out). A read past the
// end returns the bits read so far and marks the reader as overrun.
class BitReader {
 public:
  BitReader(const uint8_t* d, int n) : data(d), bits(static_cast<int64_t>(n) * 8) {}
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos >= bits) {
        overrun = true;
        return v;
      }
      v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
      ++pos;
    }
    return v;
  }
  uint32_t Bit() { return Bits(1); }
  void Skip(int n) { Bits(n); }
  uint32_t Ue() {
    int zeros = 0;
    while (zeros < 32 && Bit() == 0) {
      if (overrun) return 0;
      ++zeros;
    }
    if (overrun) return 0;
    if (zeros == 0) return 0;
    uint64_t v = (1ull << zeros) - 1 + Bits(zeros);
    return v > 0xffffffffull ? 0xffffffffu : static_cast<uint32_t>(v);
  }
  int32_t Se() {
    uint32_t k = Ue();
    if (k & 1) return static_cast<int32_t>((static_cast<int64_t>(k) + 1) / 2);
    return static_cast<int32_t>(-static_cast<int64_t>(k / 2));
  }
  bool Overrun() const { return overrun; }

 private:
  const uint8_t* data;
  int64_t bits;
  int64_t pos = 0;
  bool overrun = false;
};
