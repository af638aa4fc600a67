// Eight digit bytes at a time, whatever the machine's byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace digit_words {

// Eight digits as one word, the first digit in the top byte.
inline uint64_t load8(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Eight digit bytes (first digit in the top byte) as their value, by
// joining neighbours in every lane at once: pairs, then fours, then eight.
inline uint64_t value_of_8(uint64_t w) {
  w = ((w >> 8) & 0x00FF00FF00FF00FFULL) * 10 + (w & 0x00FF00FF00FF00FFULL);
  w = ((w >> 16) & 0x0000FFFF0000FFFFULL) * 100 + (w & 0x0000FFFF0000FFFFULL);
  return (w >> 32) * 10000 + (w & 0xFFFFFFFFULL);
}

// The four digits of every value below 10^4, made on first use: a place of
// eight digits is written as two lookups, fewer steps than any arithmetic.
struct four_digits {
  unsigned char d[10000][4];
  four_digits() {
    for (int v = 0; v < 10000; ++v) {
      d[v][0] = static_cast<unsigned char>(v / 1000);
      d[v][1] = static_cast<unsigned char>(v / 100 % 10);
      d[v][2] = static_cast<unsigned char>(v / 10 % 10);
      d[v][3] = static_cast<unsigned char>(v % 10);
    }
  }
};

inline const four_digits &four_digit_table() {
  static const four_digits table;
  return table;
}

// r < 10^8 as eight digits at p.
inline void write_place8(unsigned char *p, uint64_t r, const four_digits &t) {
  uint64_t hi = (r * 3518437209u) >> 45;  // r / 10000 for r < 2^32
  std::memcpy(p, t.d[hi], 4);
  std::memcpy(p + 4, t.d[r - hi * 10000], 4);
}

}  // namespace digit_words
