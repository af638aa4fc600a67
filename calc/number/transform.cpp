// Multiplication of long digit runs by number-theoretic transforms: places
// of five or six decimal digits are convolved modulo two primes below 2^30 and the
// exact column sums rebuilt from both remainders. Only 32-bit values and
// 64-bit products are used, so 32-bit machines get the same results.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "number/number.h"
#include "number/number_hooks.h"

namespace {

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

// The roots of one level (half of them, for transforms of length 2 * half)
// in Montgomery form: roots[half - 1 + j] = w^j with w of order 2 * half.
// Levels do not depend on the transform's length, so the roots of a long
// transform start with those of every shorter one.
template <uint32_t P>
void append_levels(std::vector<uint32_t> &roots, size_t n, bool inverse) {
  roots.reserve(n - 1);
  if (roots.empty()) roots.push_back(Montgomery<P>::to_form(1));  // level of length 2
  for (size_t len = 2 * (roots.size() + 1); len <= n; len <<= 1) {
    uint32_t w = pow_mod<P>(3, (P - 1) / len);
    if (inverse) w = pow_mod<P>(w, P - 2);
    const uint32_t wm = Montgomery<P>::to_form(w);
    uint32_t r = Montgomery<P>::to_form(1);
    for (size_t j = 0; j < len / 2; ++j) {
      roots.push_back(r);
      r = Montgomery<P>::mul(r, wm);
    }
  }
}

// Roots up to this transform length (products of some 24000 digits) are
// kept between products, 16 KB for each prime and direction; longer ones
// are made for the product and freed.
constexpr size_t kKeptRootsLength = size_t{1} << 12;

// Roots of longer transforms, up to kHeldRootsLength (1 MB for each prime
// and direction), are held while long products follow one another (a
// division, a root, a conversion makes dozens) and freed by the next short
// transform; longer ones still are made for the product.
constexpr size_t kHeldRootsLength = size_t{1} << 18;

template <uint32_t P>
const uint32_t *level_roots(size_t n, bool inverse, std::vector<uint32_t> &scratch) {
  static std::vector<uint32_t> kept[2], held[2];
  if (n <= kKeptRootsLength && held[inverse].capacity() != 0)
    std::vector<uint32_t>().swap(held[inverse]);
  std::vector<uint32_t> &roots =
      n <= kKeptRootsLength ? kept[inverse] : n <= kHeldRootsLength ? held[inverse] : scratch;
  if (roots.size() + 1 < n) append_levels<P>(roots, n, inverse);
  return roots.data();
}

// Forward transform in place (length a power of two, roots from
// level_roots): natural order in, bit-reversed order out, which the
// pointwise product does not mind and the inverse below takes as it is.
template <uint32_t P>
void forward(uint32_t *a, size_t n, const uint32_t *roots) {
  for (size_t len = n; len >= 2 && !number_abandoned(); len >>= 1) {
    const size_t half = len / 2;
    const uint32_t *level = roots + (half - 1);
    for (size_t i = 0; i < n; i += len) {
      uint32_t *lo = a + i;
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
void inverse(uint32_t *a, size_t n, const uint32_t *roots) {
  for (size_t len = 2; len <= n && !number_abandoned(); len <<= 1) {
    const size_t half = len / 2;
    const uint32_t *level = roots + (half - 1);
    for (size_t i = 0; i < n; i += len) {
      uint32_t *lo = a + i;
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

// Places of `digits` decimal digits of a run, least significant first,
// zero-padded to `size`.
void places_of(const unsigned char *run, int count, int digits, uint32_t *places, size_t size) {
  size_t k = 0;
  for (int end = count; end > 0; end -= digits, ++k) {
    int start = end > digits ? end - digits : 0;
    uint32_t v = 0;
    for (int i = start; i < end; ++i) v = v * 10 + run[i];
    places[k] = v;
  }
  std::fill(places + k, places + size, 0u);
}

// Column sums of x * y modulo P into out (size values).
template <uint32_t P>
void convolve(const unsigned char *x, int xl, const unsigned char *y, int yl, int digits,
              size_t size, uint32_t *out, std::vector<uint32_t> &scratch) {
  using M = Montgomery<P>;
  places_of(x, xl, digits, out, size);
  forward<P>(out, size, level_roots<P>(size, false, scratch));
  // Two Montgomery products per value: a * b / R, then times n^-1 * R^2 / R,
  // which also takes the inverse's factor 1/n.
  const uint32_t n_inv = M::to_form(M::to_form(pow_mod<P>(static_cast<uint32_t>(size % P), P - 2)));
  if (x == y && xl == yl) {
    for (size_t i = 0; i < size; ++i) out[i] = M::mul(M::mul(out[i], out[i]), n_inv);
  } else {
    std::vector<uint32_t> fy(size);
    places_of(y, yl, digits, fy.data(), size);
    forward<P>(fy.data(), size, level_roots<P>(size, false, scratch));
    for (size_t i = 0; i < size; ++i) out[i] = M::mul(M::mul(out[i], fy[i]), n_inv);
  }
  scratch.clear();
  inverse<P>(out, size, level_roots<P>(size, true, scratch));
  scratch.clear();  // its room serves the next prime
}

// Column sums of two runs of places (least significant first) modulo P into
// out (size values).
template <uint32_t P>
void convolve_places(const uint32_t *x, size_t xn, const uint32_t *y, size_t yn, size_t size,
                     uint32_t *out, std::vector<uint32_t> &scratch) {
  using M = Montgomery<P>;
  std::copy(x, x + xn, out);
  std::fill(out + xn, out + size, 0u);
  forward<P>(out, size, level_roots<P>(size, false, scratch));
  const uint32_t n_inv = M::to_form(M::to_form(pow_mod<P>(static_cast<uint32_t>(size % P), P - 2)));
  std::vector<uint32_t> fy(size);
  std::copy(y, y + yn, fy.begin());
  forward<P>(fy.data(), size, level_roots<P>(size, false, scratch));
  for (size_t i = 0; i < size; ++i) out[i] = M::mul(M::mul(out[i], fy[i]), n_inv);
  scratch.clear();
  inverse<P>(out, size, level_roots<P>(size, true, scratch));
  scratch.clear();
}

size_t power_of_two_above(size_t places) {
  size_t size = 1;
  while (size < places) size <<= 1;
  return size;
}

size_t places_in(int xl, int yl, int digits) {
  return static_cast<size_t>((xl + digits - 1) / digits) +
         static_cast<size_t>((yl + digits - 1) / digits);
}

// The length limit, in places of four digits as it always was.
size_t transform_size(int xl, int yl) { return power_of_two_above(places_in(xl, yl, 4)); }

// The exact column sums from both remainders, carried into decimal places of
// Digits digits written backwards from `end` down to `out`.
template <int Digits>
void write_columns(const uint32_t *r1, const uint32_t *r2, size_t size, unsigned char *out,
                   unsigned char *end) {
  constexpr uint64_t kBase = Digits == 6 ? 1000000 : 100000;
  using M2 = Montgomery<kP2>;
  const uint32_t p1_inv = M2::to_form(pow_mod<kP2>(kP1 % kP2, kP2 - 2));
  std::memset(out, 0, static_cast<size_t>(end - out));
  unsigned char *digit = end;
  uint64_t carry = 0;
  for (size_t k = 0; k < size && digit > out; ++k) {
    uint32_t a = r1[k];
    uint32_t b = r2[k];
    uint32_t a2 = a >= kP2 ? a - kP2 : a;  // a < kP1 < 3 * kP2
    a2 = a2 >= kP2 ? a2 - kP2 : a2;
    uint32_t t = M2::mul(b >= a2 ? b - a2 : b + kP2 - a2, p1_inv);
    uint64_t column = a + static_cast<uint64_t>(kP1) * t + carry;
    carry = column / kBase;
    uint32_t place = static_cast<uint32_t>(column - carry * kBase);
    for (int d = 0; d < Digits && digit > out; ++d) {
      uint32_t next = place / 10;
      *--digit = static_cast<unsigned char>(place - next * 10);
      place = next;
    }
  }
}

}  // namespace

bool uses_transform(int xl, int yl) {
  if (xl < transform_threshold || yl < transform_threshold) return false;
  return transform_size(xl, yl) <= (static_cast<size_t>(1) << kMaxLog);
}

void transform_product_in(const unsigned char *x, int xl, const unsigned char *y, int yl,
                          unsigned char *out, int place_digits) {
  const size_t size = power_of_two_above(places_in(xl, yl, place_digits));
  std::vector<uint32_t> r1(size), r2(size), scratch;
  convolve<kP1>(x, xl, y, yl, place_digits, size, r1.data(), scratch);
  convolve<kP2>(x, xl, y, yl, place_digits, size, r2.data(), scratch);
  const int total = xl + yl;
  if (number_abandoned()) {
    // Transforms cut short: a zero product, as every abandoned one.
    std::memset(out, 0, static_cast<size_t>(total));
    return;
  }
  if (place_digits == 6) {
    write_columns<6>(r1.data(), r2.data(), size, out, out + total);
  } else {
    write_columns<5>(r1.data(), r2.data(), size, out, out + total);
  }
  // The product has at most xl + yl digits, so nothing is left in carry.
}

void transform_product(const unsigned char *x, int xl, const unsigned char *y, int yl,
                       unsigned char *out) {
  // Column sums stay below (shorter run's places) * (10^digits - 1)^2, which
  // must stay below kP1 * kP2 (about 4.69 * 10^17) for the two remainders to
  // determine them: places of six digits while the shorter run has fewer
  // than 460000 of them, else five (safe for every length uses_transform
  // takes: at most 2^23 places of four digits, so 2^22 of five).
  const int shorter = xl < yl ? xl : yl;
  transform_product_in(x, xl, y, yl, out, (shorter + 5) / 6 < 460000 ? 6 : 5);
}

bool uses_binary_transform(size_t xn, size_t yn) {
  if (xn < kBinaryTransformLimbs || yn < kBinaryTransformLimbs) return false;
  return power_of_two_above(2 * (xn + yn)) <= (static_cast<size_t>(1) << kMaxLog);
}

void binary_transform_product(const uint32_t *x, size_t xn, const uint32_t *y, size_t yn,
                              uint32_t *out) {
  // Places of 16 bits: a column sums at most 2^23 products below 2^32, far
  // below kP1 * kP2, so the two remainders give it exactly.
  auto halves = [](const uint32_t *limbs, size_t n) {
    std::vector<uint32_t> h(2 * n);
    for (size_t i = 0; i < n; ++i) {
      h[2 * i] = limbs[i] & 0xFFFF;
      h[2 * i + 1] = limbs[i] >> 16;
    }
    return h;
  };
  std::vector<uint32_t> hx = halves(x, xn), hy = halves(y, yn);
  const size_t size = power_of_two_above(hx.size() + hy.size());
  std::vector<uint32_t> r1(size), r2(size), scratch;
  convolve_places<kP1>(hx.data(), hx.size(), hy.data(), hy.size(), size, r1.data(), scratch);
  convolve_places<kP2>(hx.data(), hx.size(), hy.data(), hy.size(), size, r2.data(), scratch);
  const size_t total = xn + yn;
  std::fill(out, out + total, 0u);
  if (number_abandoned()) return;
  using M2 = Montgomery<kP2>;
  const uint32_t p1_inv = M2::to_form(pow_mod<kP2>(kP1 % kP2, kP2 - 2));
  uint64_t carry = 0;
  for (size_t k = 0; k < 2 * total && k < size; ++k) {
    uint32_t a = r1[k];
    uint32_t b = r2[k];
    uint32_t a2 = a >= kP2 ? a - kP2 : a;
    a2 = a2 >= kP2 ? a2 - kP2 : a2;
    uint32_t t = M2::mul(b >= a2 ? b - a2 : b + kP2 - a2, p1_inv);
    uint64_t column = a + static_cast<uint64_t>(kP1) * t + carry;
    out[k / 2] |= static_cast<uint32_t>(column & 0xFFFF) << (16 * (k % 2));
    carry = column >> 16;
  }
}

void transform_multiply(const unsigned char *x, int xl, const unsigned char *y, int yl,
                        quib_num **result) {
  quib_num *prod = quib_num_new(xl + yl + 1, 0);
  transform_product(x, xl, y, yl, prod->n_digits + 1);
  quib_num_strip_leading_zeros(prod);
  quib_num_release(result);
  *result = prod;
}
