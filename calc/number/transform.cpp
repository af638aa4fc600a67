// Multiplication of long digit runs by number-theoretic transforms: places
// of four decimal digits are convolved modulo two primes below 2^30 and the
// exact column sums rebuilt from both remainders. Only 32-bit values and
// 64-bit products are used, so 32-bit machines get the same results.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "number/number.h"

namespace {

constexpr uint32_t kPlace = 10000;  // four decimal digits per place
constexpr int kPlaceDigits = 4;

// p = c * 2^k + 1 with 3 a primitive root; 2^23 divides both p - 1.
constexpr uint32_t kP1 = 998244353;  // 119 * 2^23 + 1
constexpr uint32_t kP2 = 469762049;  // 7 * 2^26 + 1
constexpr int kMaxLog = 23;

template <uint32_t P>
inline uint32_t mul_mod(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>(static_cast<uint64_t>(a) * b % P);
}

template <uint32_t P>
uint32_t pow_mod(uint32_t a, uint64_t e) {
  uint32_t r = 1;
  while (e != 0) {
    if (e & 1) r = mul_mod<P>(r, a);
    a = mul_mod<P>(a, a);
    e >>= 1;
  }
  return r;
}

// Montgomery form with R = 2^32: reduce(t) = t / R mod P for t < P * R,
// by one 32-bit and one 64-bit product instead of a division.
template <uint32_t P>
struct Montgomery {
  static constexpr uint32_t neg_inverse() {
    uint32_t inv = P;  // Newton steps for P^-1 mod 2^32
    for (int i = 0; i < 5; ++i) inv *= 2 - P * inv;
    return 0u - inv;
  }
  static constexpr uint32_t kNegInv = neg_inverse();
  static uint32_t to_form(uint32_t a) {
    return static_cast<uint32_t>((static_cast<uint64_t>(a) << 32) % P);
  }
  // a * b / R mod P, for a < 2^32 and b < P.
  static uint32_t mul(uint32_t a, uint32_t b) {
    uint64_t t = static_cast<uint64_t>(a) * b;
    uint32_t m = static_cast<uint32_t>(t) * kNegInv;
    uint32_t u = static_cast<uint32_t>((t + static_cast<uint64_t>(m) * P) >> 32) - P;
    return u + (P & (0u - (u >> 31)));  // u < 2P < 2^31
  }
};

// The roots of every level in Montgomery form, level by level (1, 2, 4, ...
// roots), for the forward or the inverse transform of one size.
template <uint32_t P>
std::vector<uint32_t> level_roots(size_t n, bool inverse) {
  std::vector<uint32_t> roots(n > 1 ? n - 1 : 1);
  size_t at = 0;
  for (size_t len = 2; len <= n; len <<= 1) {
    uint32_t w = pow_mod<P>(3, (P - 1) / len);
    if (inverse) w = pow_mod<P>(w, P - 2);
    uint32_t r = 1;
    for (size_t j = 0; j < len / 2; ++j) {
      roots[at++] = Montgomery<P>::to_form(r);
      r = mul_mod<P>(r, w);
    }
  }
  return roots;
}

// Forward transform in place (length a power of two, roots from
// level_roots): natural order in, bit-reversed order out, which the
// pointwise product does not mind and the inverse below takes as it is.
template <uint32_t P>
void forward(std::vector<uint32_t> &a, const std::vector<uint32_t> &roots) {
  const size_t n = a.size();
  for (size_t len = n; len >= 2; len >>= 1) {
    const size_t half = len / 2;
    const uint32_t *level = roots.data() + (half - 1);
    for (size_t i = 0; i < n; i += len) {
      uint32_t *lo = a.data() + i;
      uint32_t *hi = lo + half;
      for (size_t j = 0; j < half; ++j) {
        uint32_t u = lo[j];
        uint32_t v = hi[j];
        // Masks, not branches: the comparisons are unpredictable.
        uint32_t s = u + v - P;  // both below 2^30: no overflow
        lo[j] = s + (P & (0u - (s >> 31)));
        uint32_t d = u - v;
        hi[j] = Montgomery<P>::mul(d + (P & (0u - (d >> 31))), level[j]);
      }
    }
  }
}

// Inverse transform in place: bit-reversed order in, natural order out;
// the factor n is left to the caller.
template <uint32_t P>
void inverse(std::vector<uint32_t> &a, const std::vector<uint32_t> &roots) {
  const size_t n = a.size();
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len / 2;
    const uint32_t *level = roots.data() + (half - 1);
    for (size_t i = 0; i < n; i += len) {
      uint32_t *lo = a.data() + i;
      uint32_t *hi = lo + half;
      for (size_t j = 0; j < half; ++j) {
        uint32_t u = lo[j];
        uint32_t v = Montgomery<P>::mul(hi[j], level[j]);
        uint32_t s = u + v - P;
        lo[j] = s + (P & (0u - (s >> 31)));
        uint32_t d = u - v;
        hi[j] = d + (P & (0u - (d >> 31)));
      }
    }
  }
}

// Places of a run, least significant first, zero-padded to `size`.
std::vector<uint32_t> places_of(const unsigned char *run, int count, size_t size) {
  std::vector<uint32_t> places(size, 0);
  size_t k = 0;
  for (int end = count; end > 0; end -= kPlaceDigits, ++k) {
    int start = end > kPlaceDigits ? end - kPlaceDigits : 0;
    uint32_t v = 0;
    for (int i = start; i < end; ++i) v = v * 10 + run[i];
    places[k] = v;
  }
  return places;
}

// Column sums of x * y modulo P.
template <uint32_t P>
std::vector<uint32_t> convolve(const unsigned char *x, int xl, const unsigned char *y, int yl,
                               size_t size) {
  const std::vector<uint32_t> roots = level_roots<P>(size, false);
  std::vector<uint32_t> fx = places_of(x, xl, size);
  forward<P>(fx, roots);
  // The pointwise products also take the inverse's factor 1/n.
  const uint32_t n_inv = Montgomery<P>::to_form(pow_mod<P>(static_cast<uint32_t>(size % P), P - 2));
  if (x == y && xl == yl) {
    for (auto &v : fx) v = Montgomery<P>::mul(mul_mod<P>(v, v), n_inv);
  } else {
    std::vector<uint32_t> fy = places_of(y, yl, size);
    forward<P>(fy, roots);
    for (size_t i = 0; i < size; ++i) fx[i] = Montgomery<P>::mul(mul_mod<P>(fx[i], fy[i]), n_inv);
  }
  inverse<P>(fx, level_roots<P>(size, true));
  return fx;
}

size_t transform_size(int xl, int yl) {
  size_t places = static_cast<size_t>((xl + kPlaceDigits - 1) / kPlaceDigits) +
                  static_cast<size_t>((yl + kPlaceDigits - 1) / kPlaceDigits);
  size_t size = 1;
  while (size < places) size <<= 1;
  return size;
}

}  // namespace

bool uses_transform(int xl, int yl) {
  if (xl < transform_threshold || yl < transform_threshold) return false;
  return transform_size(xl, yl) <= (static_cast<size_t>(1) << kMaxLog);
}

void transform_product(const unsigned char *x, int xl, const unsigned char *y, int yl,
                       unsigned char *out) {
  const size_t size = transform_size(xl, yl);
  std::vector<uint32_t> r1 = convolve<kP1>(x, xl, y, yl, size);
  std::vector<uint32_t> r2 = convolve<kP2>(x, xl, y, yl, size);
  // Column sums stay below (shorter run's places) * 9999^2 < kP1 * kP2, so
  // the two remainders determine each one exactly.
  const uint32_t p1_inv = pow_mod<kP2>(kP1 % kP2, kP2 - 2);
  int total = xl + yl;
  std::memset(out, 0, static_cast<size_t>(total));
  unsigned char *digit = out + total;
  uint64_t carry = 0;
  for (size_t k = 0; k < size && digit > out; ++k) {
    uint32_t a = r1[k];
    uint32_t b = r2[k];
    uint32_t a2 = a % kP2;
    uint32_t t = mul_mod<kP2>(b >= a2 ? b - a2 : b + kP2 - a2, p1_inv);
    uint64_t column = a + static_cast<uint64_t>(kP1) * t + carry;
    carry = column / kPlace;
    uint32_t place = static_cast<uint32_t>(column - carry * kPlace);
    for (int d = 0; d < kPlaceDigits && digit > out; ++d) {
      *--digit = static_cast<unsigned char>(place % 10);
      place /= 10;
    }
  }
  // The product has at most xl + yl digits, so nothing is left in carry.
}

void transform_multiply(const unsigned char *x, int xl, const unsigned char *y, int yl,
                        quib_num **result) {
  quib_num *prod = quib_num_new(xl + yl + 1, 0);
  transform_product(x, xl, y, yl, prod->n_digits + 1);
  quib_num_strip_leading_zeros(prod);
  quib_num_release(result);
  *result = prod;
}
