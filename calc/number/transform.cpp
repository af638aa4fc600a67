// Multiplication of long digit runs by number-theoretic transforms: places
// of five or six decimal digits are convolved modulo two primes below 2^30 and the
// exact column sums rebuilt from both remainders. Only 32-bit values and
// 64-bit products are used, so 32-bit machines get the same results.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "number/number.h"
#include "number/number_hooks.h"
#include "number/spectrum.h"

namespace {

// p = c * 2^k + 1 with 3 a primitive root; 2^23 divides both p - 1.
constexpr uint32_t kP1 = 998244353;  // 119 * 2^23 + 1
constexpr uint32_t kP2 = 469762049;  // 7 * 2^26 + 1
// A third for binary products on whole 32-bit limbs (half the places of
// 16-bit halves, so half the length, for one transform more).
constexpr uint32_t kP3 = 167772161;  // 5 * 2^25 + 1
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
    uint32_t u = lazy_mul(a, b) - P;
    return u + (P & (0u - (u >> 31)));  // u < 2P < 2^31
  }
  // The same below 2P, not reduced, for a * b < P * 2^32 (a < 4P and b < P,
  // or both below 2P: 4P < 2^32 for both primes).
  static uint32_t lazy_mul(uint32_t a, uint32_t b) {
    uint64_t t = static_cast<uint64_t>(a) * b;
    uint32_t m = static_cast<uint32_t>(t) * kNegInv;
    return static_cast<uint32_t>((t + static_cast<uint64_t>(m) * P) >> 32);
  }
};

// x - 2P when x >= 2P, for x < 4P: a mask, not a branch.
template <uint32_t P>
inline uint32_t below_2p(uint32_t x) {
  uint32_t s = x - 2 * P;
  return s + ((2 * P) & (0u - (s >> 31)));
}

// The roots of one level (half of them, for transforms of length 2 * half)
// in Montgomery form: roots[half - 1 + j] = w^j with w of order 2 * half.
// Levels do not depend on the transform's length, so the roots of a long
// transform start with those of every shorter one. Each level is made from
// the one below it (its even powers), one independent product per odd power:
// no chain of products waits on the one before.
template <uint32_t P>
void append_levels(std::vector<uint32_t> &roots, size_t n, bool inverse) {
  using M = Montgomery<P>;
  roots.reserve(n - 1);
  if (roots.empty()) roots.push_back(M::to_form(1));  // level of length 2
  for (size_t len = 2 * (roots.size() + 1); len <= n; len <<= 1) {
    uint32_t w = pow_mod<P>(3, (P - 1) / len);
    if (inverse) w = pow_mod<P>(w, P - 2);
    const uint32_t wm = M::to_form(w);
    const size_t half = len / 2;
    roots.resize(2 * half - 1);
    const uint32_t *below = roots.data() + (half / 2 - 1);
    uint32_t *level = roots.data() + (half - 1);
    for (size_t j = 0; j < half / 2; ++j) {
      level[2 * j] = below[j];
      level[2 * j + 1] = M::mul(below[j], wm);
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

// Where a transform finds the roots of each level: all levels side by side
// (`all`, from append_levels), or, for transforms longer than the held
// length, one level at a time in `one` (half the transform's length), each
// level made from the one next to it, so that a long product's roots take
// half the room.
struct roots_source {
  const uint32_t *all;
  std::vector<uint32_t> *one;
};

template <uint32_t P>
roots_source level_roots(size_t n, bool inverse, std::vector<uint32_t> &scratch) {
  static std::vector<uint32_t> kept[2], held[2];
  if (n <= kKeptRootsLength && held[inverse].capacity() != 0)
    std::vector<uint32_t>().swap(held[inverse]);
  if (n > kHeldRootsLength) return {nullptr, &scratch};
  std::vector<uint32_t> &roots = n <= kKeptRootsLength ? kept[inverse] : held[inverse];
  if (roots.size() + 1 < n) append_levels<P>(roots, n, inverse);
  return {roots.data(), nullptr};
}

// One level to the next longer one in place: t holds w^j (j < half / 2)
// for w of order half; afterwards w'^j (j < half) for w' of order 2 * half.
template <uint32_t P>
void widen_level(std::vector<uint32_t> &t, size_t half, bool inverse) {
  using M = Montgomery<P>;
  uint32_t w = pow_mod<P>(3, (P - 1) / (2 * half));
  if (inverse) w = pow_mod<P>(w, P - 2);
  const uint32_t wm = M::to_form(w);
  t.resize(half);
  for (size_t j = half / 2; j-- > 0;) {
    t[2 * j + 1] = M::mul(t[j], wm);
    t[2 * j] = t[j];
  }
}

// The roots of the level of transforms of length 2 * half.
template <uint32_t P>
const uint32_t *level_of(const roots_source &src, size_t half) {
  return src.all != nullptr ? src.all + (half - 1) : src.one->data();
}

// The top level of a transform too long to hold its roots has them made a
// chunk at a time, w^(c + i) = w^c * w^i, so that the one-level table only
// ever holds the next level down (a quarter of the length).
constexpr size_t kRootChunk = 1024;

template <uint32_t P>
class top_level_roots {
 public:
  top_level_roots(size_t half, bool inverse) {
    using M = Montgomery<P>;
    uint32_t w = pow_mod<P>(3, (P - 1) / (2 * half));
    if (inverse) w = pow_mod<P>(w, P - 2);
    const uint32_t wm = M::to_form(w);
    steps_[0] = M::to_form(1);
    for (size_t i = 1; i < kRootChunk; ++i) steps_[i] = M::mul(steps_[i - 1], wm);
    stride_ = M::mul(steps_[kRootChunk - 1], wm);
    base_ = M::to_form(1);
  }
  // The roots of the next chunk, in order.
  const uint32_t *next() {
    using M = Montgomery<P>;
    for (size_t i = 0; i < kRootChunk; ++i) chunk_[i] = M::mul(base_, steps_[i]);
    base_ = M::mul(base_, stride_);
    return chunk_;
  }

 private:
  uint32_t steps_[kRootChunk], chunk_[kRootChunk];
  uint32_t stride_, base_;
};

// Forward transform in place (length a power of two, roots from
// level_roots): natural order in, bit-reversed order out, which the
// pointwise product does not mind and the inverse below takes as it is.
// Values stay below 2P throughout and are not reduced further: the
// butterflies need one correction instead of three.
template <uint32_t P>
void forward(uint32_t *a, size_t n, const roots_source &src) {
  using M = Montgomery<P>;
  const bool chunked_top = src.one != nullptr && n / 2 >= kRootChunk && n >= 8;
  if (src.one != nullptr && n >= 4) {
    src.one->assign(1, M::to_form(1));
    const size_t top = chunked_top ? n / 4 : n / 2;
    for (size_t half = 2; half <= top; half <<= 1) widen_level<P>(*src.one, half, false);
  }
  for (size_t len = n; len >= 4 && !number_abandoned(); len >>= 1) {
    const size_t half = len / 2;
    if (chunked_top && half == n / 2) {
      top_level_roots<P> roots(half, false);
      uint32_t *lo = a, *hi = a + half;
      for (size_t c = 0; c < half; c += kRootChunk) {
        const uint32_t *level = roots.next();
        for (size_t j = 0; j < kRootChunk; ++j) {
          uint32_t u = lo[c + j];
          uint32_t v = hi[c + j];
          lo[c + j] = below_2p<P>(u + v);
          hi[c + j] = M::lazy_mul(u - v + 2 * P, level[j]);
        }
      }
      continue;  // the table holds the next level already
    }
    const uint32_t *level = level_of<P>(src, half);
    for (size_t i = 0; i < n; i += len) {
      uint32_t *lo = a + i;
      uint32_t *hi = lo + half;
      for (size_t j = 0; j < half; ++j) {
        uint32_t u = lo[j];
        uint32_t v = hi[j];
        lo[j] = below_2p<P>(u + v);
        hi[j] = M::lazy_mul(u - v + 2 * P, level[j]);
      }
    }
    if (src.one != nullptr) {
      // The next level's roots are this one's even powers.
      std::vector<uint32_t> &t = *src.one;
      for (size_t j = 0; j < half / 2; ++j) t[j] = t[2 * j];
    }
  }
  // The last level's root is 1.
  for (size_t i = 0; n >= 2 && i < n; i += 2) {
    uint32_t u = a[i];
    uint32_t v = a[i + 1];
    a[i] = below_2p<P>(u + v);
    a[i + 1] = below_2p<P>(u - v + 2 * P);
  }
}

// Inverse transform in place: bit-reversed order in (below 2P), natural
// order out, reduced below P; the factor n is left to the caller. Values
// between levels stay below 4P.
template <uint32_t P>
void inverse(uint32_t *a, size_t n, const roots_source &src) {
  using M = Montgomery<P>;
  for (size_t i = 0; n >= 2 && i < n; i += 2) {
    uint32_t u = a[i];
    uint32_t v = a[i + 1];
    a[i] = u + v;
    a[i + 1] = u - v + 2 * P;
  }
  const bool chunked_top = src.one != nullptr && n / 2 >= kRootChunk && n >= 8;
  if (src.one != nullptr) src.one->assign(1, M::to_form(1));
  for (size_t len = 4; len <= n && !number_abandoned(); len <<= 1) {
    const size_t half = len / 2;
    if (chunked_top && half == n / 2) {
      top_level_roots<P> roots(half, true);
      uint32_t *lo = a, *hi = a + half;
      for (size_t c = 0; c < half; c += kRootChunk) {
        const uint32_t *level = roots.next();
        for (size_t j = 0; j < kRootChunk; ++j) {
          uint32_t u = below_2p<P>(lo[c + j]);
          uint32_t v = M::lazy_mul(hi[c + j], level[j]);
          lo[c + j] = u + v;
          hi[c + j] = u - v + 2 * P;
        }
      }
      continue;
    }
    if (src.one != nullptr) widen_level<P>(*src.one, half, true);
    const uint32_t *level = level_of<P>(src, half);
    for (size_t i = 0; i < n; i += len) {
      uint32_t *lo = a + i;
      uint32_t *hi = lo + half;
      for (size_t j = 0; j < half; ++j) {
        uint32_t u = below_2p<P>(lo[j]);
        uint32_t v = M::lazy_mul(hi[j], level[j]);
        lo[j] = u + v;
        hi[j] = u - v + 2 * P;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = below_2p<P>(a[i]);
    uint32_t s = x - P;
    a[i] = s + (P & (0u - (s >> 31)));
  }
}

// Places of `digits` decimal digits of a run, least significant first,
// zero-padded to `size`.
// Whole places of D digits, unrolled (the place width is fixed per product).
template <int D>
size_t whole_places(const unsigned char *run, int count, uint32_t *places) {
  size_t k = 0;
  for (int end = count; end >= D; end -= D, ++k) {
    const unsigned char *d = run + end - D;
    uint32_t v = 0;
    for (int i = 0; i < D; ++i) v = v * 10 + d[i];
    places[k] = v;
  }
  return k;
}

void places_of(const unsigned char *run, int count, int digits, uint32_t *places, size_t size) {
  size_t k = 0;
  if (digits == 6 || digits == 5 || digits == 9) {
    k = digits == 6   ? whole_places<6>(run, count, places)
        : digits == 5 ? whole_places<5>(run, count, places)
                      : whole_places<9>(run, count, places);
    count -= static_cast<int>(k) * digits;
  }
  for (int end = count; end > 0; end -= digits, ++k) {
    int start = end > digits ? end - digits : 0;
    uint32_t v = 0;
    for (int i = start; i < end; ++i) v = v * 10 + run[i];
    places[k] = v;
  }
  std::fill(places + k, places + size, 0u);
}

// One factor of a product: a decimal run cut into places of `kind` digits,
// or (kind kHalves) binary limbs cut into places of 16 bits, or (kind
// kWholeLimbs) binary limbs as they are.
constexpr int kHalves = 16;
constexpr int kWholeLimbs = 32;
// Places of nine decimal digits go by three primes, as whole limbs do.
constexpr int kNineDigits = 9;
struct factor {
  const void *data;
  size_t count;
  int kind;
  bool operator==(const factor &o) const {
    return data == o.data && count == o.count && kind == o.kind;
  }
};

void load_places(const factor &f, uint32_t *places, size_t size) {
  if (f.kind == kWholeLimbs) {
    std::copy_n(static_cast<const uint32_t *>(f.data), f.count, places);
    std::fill(places + f.count, places + size, 0u);
    return;
  }
  if (f.kind != kHalves) {
    places_of(static_cast<const unsigned char *>(f.data), static_cast<int>(f.count), f.kind,
              places, size);
    return;
  }
  const auto *limbs = static_cast<const uint32_t *>(f.data);
  for (size_t i = 0; i < f.count; ++i) {
    places[2 * i] = limbs[i] & 0xFFFF;
    places[2 * i + 1] = limbs[i] >> 16;
  }
  std::fill(places + 2 * f.count, places + size, 0u);
}

// ---- Kept spectra of pinned factors -----------------------------------------

struct kept_spectrum {
  size_t size;
  int kind;
  std::vector<uint32_t> mod[3];  // by prime
};
struct pinned_factor {
  const void *data;
  size_t count;
  int pins;
  std::vector<kept_spectrum> spectra;
};
// Spectra beyond this many bytes in all are not kept: a pin then saves
// nothing, but costs no memory either.
constexpr size_t kKeptSpectrumBytes = size_t{16} << 20;
// Spectra of one factor at different lengths, the oldest replaced.
constexpr size_t kSpectraPerFactor = 2;

std::vector<pinned_factor> &pinned() {
  static std::vector<pinned_factor> factors;
  return factors;
}

size_t kept_bytes() {
  size_t n = 0;
  for (const pinned_factor &p : pinned())
    for (const kept_spectrum &s : p.spectra)
      n += 4 * (s.mod[0].capacity() + s.mod[1].capacity() + s.mod[2].capacity());
  return n;
}

pinned_factor *pin_of(const factor &f) {
  for (pinned_factor &p : pinned())
    if (p.data == f.data && p.count == f.count) return &p;
  return nullptr;
}

// The forward spectrum of f modulo P: a pinned factor's kept one, else made
// in `room` (and kept when f is pinned).
template <uint32_t P>
const uint32_t *spectrum_of(const factor &f, size_t size, uint32_t *room, const roots_source &roots) {
  constexpr int prime = P == kP1 ? 0 : P == kP2 ? 1 : 2;
  pinned_factor *pin = pin_of(f);
  kept_spectrum *kept = nullptr;
  if (pin != nullptr) {
    for (kept_spectrum &s : pin->spectra)
      if (s.size == size && s.kind == f.kind) kept = &s;
    if (kept != nullptr && kept->mod[prime].size() == size) return kept->mod[prime].data();
  }
  load_places(f, room, size);
  if (f.kind == kWholeLimbs || f.kind == kNineDigits)  // such places are not below P
    for (size_t i = 0; i < size; ++i) room[i] %= P;
  forward<P>(room, size, roots);
  if (pin == nullptr || number_abandoned() || kept_bytes() + 4 * size > kKeptSpectrumBytes)
    return room;
  if (kept == nullptr) {
    if (pin->spectra.size() >= kSpectraPerFactor) pin->spectra.erase(pin->spectra.begin());
    pin->spectra.push_back({size, f.kind, {}});
    kept = &pin->spectra.back();
  }
  kept->mod[prime].assign(room, room + size);
  return room;
}

// The two arrays a product works in. Those of transforms up to the held
// length stay for the next product (a division, a root or a conversion
// makes long products one after another): no fresh pages to fault in and
// clear each time. Longer ones are freed when their product is done.
// Binary products need a third (their output is too short to stash in).
class work_arrays {
 public:
  explicit work_arrays(size_t size, int count = 2) {
    for (int i = 0; i < count; ++i) {
      if (size > kHeldRootsLength) {
        own_[i].reset(new uint32_t[size]);
        arrays_[i] = own_[i].get();
        continue;
      }
      if (kept_size(i) < size) {
        kept(i).reset(new uint32_t[size]);
        kept_size(i) = size;
      }
      arrays_[i] = kept(i).get();
    }
  }
  work_arrays(const work_arrays &) = delete;
  work_arrays &operator=(const work_arrays &) = delete;
  uint32_t *first() const { return arrays_[0]; }
  uint32_t *second() const { return arrays_[1]; }
  uint32_t *third() const { return arrays_[2]; }
  uint32_t *fourth() const { return arrays_[3]; }

 private:
  static std::unique_ptr<uint32_t[]> &kept(int i) {
    static std::unique_ptr<uint32_t[]> arrays[4];
    return arrays[i];
  }
  static size_t &kept_size(int i) {
    static size_t n[4] = {0, 0, 0, 0};
    return n[i];
  }
  std::unique_ptr<uint32_t[]> own_[4];
  uint32_t *arrays_[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Column sums of x * y modulo P into out (size values); `room` is scratch
// for a second spectrum.
template <uint32_t P>
void convolve(const factor &x, const factor &y, size_t size, uint32_t *out,
              uint32_t *room, std::vector<uint32_t> &scratch) {
  using M = Montgomery<P>;
  const roots_source roots = level_roots<P>(size, false, scratch);
  const uint32_t *fx = spectrum_of<P>(x, size, out, roots);
  // Two Montgomery products per value: a * b / R, then times n^-1 * R^2 / R,
  // which also takes the inverse's factor 1/n.
  const uint32_t n_inv = M::to_form(M::to_form(pow_mod<P>(static_cast<uint32_t>(size % P), P - 2)));
  if (x == y) {
    for (size_t i = 0; i < size; ++i) out[i] = M::lazy_mul(M::lazy_mul(fx[i], fx[i]), n_inv);
  } else {
    const uint32_t *fy = spectrum_of<P>(y, size, room, roots);
    for (size_t i = 0; i < size; ++i) out[i] = M::lazy_mul(M::lazy_mul(fx[i], fy[i]), n_inv);
  }
  scratch.clear();
  inverse<P>(out, size, level_roots<P>(size, true, scratch));
  scratch.clear();  // its room serves the next prime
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

// The digit values of 0..99, two bytes each.
struct digit_pairs {
  unsigned char v[100][2];
  constexpr digit_pairs() : v() {
    for (int i = 0; i < 100; ++i) {
      v[i][0] = static_cast<unsigned char>(i / 10);
      v[i][1] = static_cast<unsigned char>(i % 10);
    }
  }
};
constexpr digit_pairs kPairTable;
constexpr const unsigned char (&kPairs)[100][2] = kPairTable.v;

// The exact column sums from both remainders, carried into decimal places of
// Digits digits written backwards from `end` down to `out`. The first
// prime's remainders are read from where they were stashed (stash_first):
// each in the bytes its own place's digits take, read before they are
// written; the few whose place has no whole room there from `rest`.
template <int Digits>
void write_columns(const uint32_t *rest, const uint32_t *r2, size_t size, unsigned char *out,
                   unsigned char *end) {
  constexpr uint64_t kBase = Digits == 6 ? 1000000 : 100000;
  using M2 = Montgomery<kP2>;
  const uint32_t p1_inv = M2::to_form(pow_mod<kP2>(kP1 % kP2, kP2 - 2));
  const size_t whole = static_cast<size_t>(end - out) / Digits;
  unsigned char *digit = end;
  uint64_t carry = 0;
  for (size_t k = 0; k < size && digit > out; ++k) {
    uint32_t a;
    if (k < whole) {
      std::memcpy(&a, digit - Digits, sizeof a);
    } else {
      a = rest[k - whole];
    }
    uint32_t b = r2[k];
    uint32_t a2 = a >= kP2 ? a - kP2 : a;  // a < kP1 < 3 * kP2
    a2 = a2 >= kP2 ? a2 - kP2 : a2;
    uint32_t t = M2::mul(b >= a2 ? b - a2 : b + kP2 - a2, p1_inv);
    uint64_t column = a + static_cast<uint64_t>(kP1) * t + carry;
    carry = column / kBase;
    uint32_t place = static_cast<uint32_t>(column - carry * kBase);
    if (k < whole) {
      // Pairs of digits: three or so short divisions instead of six.
      digit -= Digits;
      uint32_t hi = place / 10000, lo = place - hi * 10000;
      uint32_t lo_hi = lo / 100, lo_lo = lo - lo_hi * 100;
      std::memcpy(digit + Digits - 2, kPairs[lo_lo], 2);
      std::memcpy(digit + Digits - 4, kPairs[lo_hi], 2);
      if (Digits == 6) {
        std::memcpy(digit, kPairs[hi], 2);
      } else {
        digit[0] = static_cast<unsigned char>(hi);
      }
      continue;
    }
    for (int d = 0; d < Digits && digit > out; ++d) {
      uint32_t next = place / 10;
      *--digit = static_cast<unsigned char>(place - next * 10);
      place = next;
    }
  }
  std::memset(out, 0, static_cast<size_t>(digit - out));
}

// Moves the first prime's remainders out of r1 into the product's own
// bytes (see write_columns), so that r1's room serves the second prime:
// a long product then needs two arrays of the transform's length, not three.
void stash_first(const uint32_t *r1, size_t size, int digits, unsigned char *out,
                 unsigned char *end, std::vector<uint32_t> &rest) {
  const size_t whole = static_cast<size_t>(end - out) / static_cast<size_t>(digits);
  for (size_t k = 0; k < whole && k < size; ++k)
    std::memcpy(end - static_cast<std::ptrdiff_t>(digits) * static_cast<std::ptrdiff_t>(k + 1),
                &r1[k], sizeof r1[k]);
  if (whole < size) rest.assign(r1 + whole, r1 + std::min(size, whole + 2));
}

}  // namespace

bool uses_transform(int xl, int yl) {
  if (xl < transform_threshold || yl < transform_threshold) return false;
  return transform_size(xl, yl) <= (static_cast<size_t>(1) << kMaxLog);
}

void transform_product_in(const unsigned char *x, int xl, const unsigned char *y, int yl,
                          unsigned char *out, int place_digits) {
  const size_t size = power_of_two_above(places_in(xl, yl, place_digits));
  work_arrays work(size);
  std::vector<uint32_t> scratch, rest;
  uint32_t *r = work.first();
  const factor fx{x, static_cast<size_t>(xl), place_digits};
  const factor fy{y, static_cast<size_t>(yl), place_digits};
  const int total = xl + yl;
  convolve<kP1>(fx, fy, size, r, work.second(), scratch);
  stash_first(r, size, place_digits, out, out + total, rest);
  convolve<kP2>(fx, fy, size, r, work.second(), scratch);
  if (number_abandoned()) {
    // Transforms cut short: a zero product, as every abandoned one.
    std::memset(out, 0, static_cast<size_t>(total));
    return;
  }
  if (place_digits == 6) {
    write_columns<6>(rest.data(), r, size, out, out + total);
  } else {
    write_columns<5>(rest.data(), r, size, out, out + total);
  }
  // The product has at most xl + yl digits, so nothing is left in carry.
}

void transform_wrapped_product(const unsigned char *x, int xl, const unsigned char *y, int yl,
                               size_t size, int place_digits, uint32_t *out) {
  // The first prime's remainders wait in the third array.
  work_arrays work(size, 3);
  std::vector<uint32_t> scratch;
  uint32_t *r1 = work.third();
  uint32_t *r = work.first();
  const factor fx{x, static_cast<size_t>(xl), place_digits};
  const factor fy{y, static_cast<size_t>(yl), place_digits};
  convolve<kP1>(fx, fy, size, r1, work.second(), scratch);
  convolve<kP2>(fx, fy, size, r, work.second(), scratch);
  if (number_abandoned()) {
    std::fill(out, out + size, 0u);
    return;
  }
  using M2 = Montgomery<kP2>;
  const uint32_t p1_inv = M2::to_form(pow_mod<kP2>(kP1 % kP2, kP2 - 2));
  const uint64_t base = place_digits == 6 ? 1000000 : 100000;
  // The columns wrap around already; the carry out of the top place comes
  // in at the bottom again (B^size = 1 modulo B^size - 1).
  uint64_t carry = 0;
  for (size_t k = 0; k < size; ++k) {
    uint32_t a = r1[k], b = r[k];
    uint32_t a2 = a >= kP2 ? a - kP2 : a;  // a < kP1 < 3 * kP2
    a2 = a2 >= kP2 ? a2 - kP2 : a2;
    uint32_t t = M2::mul(b >= a2 ? b - a2 : b + kP2 - a2, p1_inv);
    uint64_t column = a + static_cast<uint64_t>(kP1) * t + carry;
    carry = column / base;
    out[k] = static_cast<uint32_t>(column - carry * base);
  }
  for (size_t k = 0; carry != 0; k = (k + 1) % size) {
    uint64_t v = out[k] + carry;
    carry = v / base;
    out[k] = static_cast<uint32_t>(v - carry * base);
  }
}

#ifdef __SIZEOF_INT128__
namespace {

// A column of three remainders (Garner's steps): below kP1 * kP2 * kP3.
struct three_primes {
  using M2 = Montgomery<kP2>;
  using M3 = Montgomery<kP3>;
  uint32_t p1_inv = M2::to_form(pow_mod<kP2>(kP1 % kP2, kP2 - 2));
  uint64_t p12 = static_cast<uint64_t>(kP1) * kP2;
  uint32_t p12_inv = M3::to_form(pow_mod<kP3>(static_cast<uint32_t>(p12 % kP3), kP3 - 2));
  unsigned __int128 column(uint32_t a, uint32_t b, uint32_t c) const {
    uint32_t a2 = a >= kP2 ? a - kP2 : a;  // a < kP1 < 3 * kP2
    a2 = a2 >= kP2 ? a2 - kP2 : a2;
    uint32_t t2 = M2::mul(b >= a2 ? b - a2 : b + kP2 - a2, p1_inv);
    uint64_t x12 = a + static_cast<uint64_t>(kP1) * t2;  // the column modulo kP1 * kP2
    uint32_t x3 = static_cast<uint32_t>(x12 % kP3);
    uint32_t t3 = M3::mul(c >= x3 ? c - x3 : c + kP3 - x3, p12_inv);
    return x12 + static_cast<unsigned __int128>(p12) * t3;
  }
};

// The decimal product on places of nine digits by three transforms: where
// its length is half the two-prime length, three transforms of half the
// length cost less than two. A column sums at most 2^22 products below
// 10^18, below kP1 * kP2 * kP3 (about 2^85.99).
void nine_digit_product(const unsigned char *x, int xl, const unsigned char *y, int yl,
                        size_t size, unsigned char *out) {
  work_arrays work(size, 4);
  std::vector<uint32_t> scratch;
  const factor fx{x, static_cast<size_t>(xl), kNineDigits};
  const factor fy{y, static_cast<size_t>(yl), kNineDigits};
  convolve<kP1>(fx, fy, size, work.first(), work.fourth(), scratch);
  convolve<kP2>(fx, fy, size, work.second(), work.fourth(), scratch);
  convolve<kP3>(fx, fy, size, work.third(), work.fourth(), scratch);
  const int total = xl + yl;
  if (number_abandoned()) {
    std::memset(out, 0, static_cast<size_t>(total));
    return;
  }
  const uint32_t *r1 = work.first(), *r2 = work.second(), *r3 = work.third();
  const three_primes crt;
  constexpr uint64_t kBase = 1000000000;
  unsigned char *digit = out + total;
  unsigned __int128 carry = 0;
  for (size_t k = 0; k < size && digit > out; ++k) {
    carry += crt.column(r1[k], r2[k], r3[k]);  // below 2^87
    // carry / 10^9 in two 64-bit steps: the top above 32 bits, then the rest.
    uint64_t top = static_cast<uint64_t>(carry >> 32);
    uint64_t q1 = top / kBase;
    uint64_t low = ((top - q1 * kBase) << 32) | static_cast<uint32_t>(carry);
    uint64_t q0 = low / kBase;
    auto place = static_cast<uint32_t>(low - q0 * kBase);
    carry = (static_cast<unsigned __int128>(q1) << 32) + q0;
    if (digit - out >= 9) {
      digit -= 9;
      uint32_t hi = place / 100000000, rest = place - hi * 100000000;
      digit[0] = static_cast<unsigned char>(hi);
      for (int pair = 4; pair > 0; --pair) {
        uint32_t next = rest / 100;
        std::memcpy(digit + 2 * pair - 1, kPairs[rest - next * 100], 2);
        rest = next;
      }
      continue;
    }
    for (; digit > out; place /= 10) *--digit = static_cast<unsigned char>(place % 10);
  }
  std::memset(out, 0, static_cast<size_t>(digit - out));
}

}  // namespace
#endif

void transform_product(const unsigned char *x, int xl, const unsigned char *y, int yl,
                       unsigned char *out) {
#ifdef __SIZEOF_INT128__
  {
    const size_t two = power_of_two_above(places_in(xl, yl, 6));
    const size_t three = power_of_two_above(places_in(xl, yl, 9));
    if (2 * three <= two) {
      nine_digit_product(x, xl, y, yl, three, out);
      return;
    }
  }
#endif
  // Column sums stay below (shorter run's places) * (10^digits - 1)^2, which
  // must stay below kP1 * kP2 (about 4.69 * 10^17) for the two remainders to
  // determine them: places of six digits while the shorter run has fewer
  // than 460000 of them, else five (safe for every length uses_transform
  // takes: at most 2^23 places of four digits, so 2^22 of five).
  const int shorter = xl < yl ? xl : yl;
  transform_product_in(x, xl, y, yl, out, (shorter + 5) / 6 < 460000 ? 6 : 5);
}

#ifdef __SIZEOF_INT128__
namespace {

// The product by three transforms of half the length, the columns joined
// from their three remainders (Garner's steps) with 128-bit carries.
void whole_limb_product(const uint32_t *x, size_t xn, const uint32_t *y, size_t yn,
                        uint32_t *out) {
  const size_t size = power_of_two_above(xn + yn);
  work_arrays work(size, 4);
  std::vector<uint32_t> scratch;
  const factor fx{x, xn, kWholeLimbs}, fy{y, yn, kWholeLimbs};
  convolve<kP1>(fx, fy, size, work.first(), work.fourth(), scratch);
  convolve<kP2>(fx, fy, size, work.second(), work.fourth(), scratch);
  convolve<kP3>(fx, fy, size, work.third(), work.fourth(), scratch);
  const uint32_t *r1 = work.first(), *r2 = work.second(), *r3 = work.third();
  const size_t total = xn + yn;
  std::fill(out, out + total, 0u);
  if (number_abandoned()) return;
  const three_primes crt;
  unsigned __int128 carry = 0;
  for (size_t k = 0; k < total && k < size; ++k) {
    carry += crt.column(r1[k], r2[k], r3[k]);
    out[k] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
}

}  // namespace
#endif

bool uses_binary_transform(size_t xn, size_t yn) {
  if (xn < kBinaryTransformLimbs || yn < kBinaryTransformLimbs) return false;
  return power_of_two_above(2 * (xn + yn)) <= (static_cast<size_t>(1) << kMaxLog);
}

void binary_transform_product(const uint32_t *x, size_t xn, const uint32_t *y, size_t yn,
                              uint32_t *out) {
#ifdef __SIZEOF_INT128__
  // Whole limbs: a column sums at most min(xn, yn) products below 2^64,
  // below kP1 * kP2 * kP3 (about 2^85.99) while the shorter run has fewer
  // than 2^21 limbs.
  if (std::min(xn, yn) < (size_t{1} << 21)) {
    whole_limb_product(x, xn, y, yn, out);
    return;
  }
#endif
  // Places of 16 bits: a column sums at most 2^23 products below 2^32, far
  // below kP1 * kP2, so the two remainders give it exactly.
  const size_t size = power_of_two_above(2 * (xn + yn));
  work_arrays work(size, 3);
  std::vector<uint32_t> scratch;
  const factor fx{x, xn, kHalves}, fy{y, yn, kHalves};
  convolve<kP1>(fx, fy, size, work.third(), work.second(), scratch);
  convolve<kP2>(fx, fy, size, work.first(), work.second(), scratch);
  const uint32_t *r1 = work.third();
  const uint32_t *r2 = work.first();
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

spectrum_pin::spectrum_pin(const void *data, size_t count) : data_(data), count_(count) {
  for (pinned_factor &p : pinned()) {
    if (p.data == data && p.count == count) {
      ++p.pins;
      return;
    }
  }
  pinned().push_back({data, count, 1, {}});
}

spectrum_pin::~spectrum_pin() {
  std::vector<pinned_factor> &all = pinned();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].data == data_ && all[i].count == count_ && --all[i].pins == 0) {
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

size_t pinned_spectrum_bytes() { return kept_bytes(); }

void transform_multiply(const unsigned char *x, int xl, const unsigned char *y, int yl,
                        quib_num **result) {
  quib_num *prod = quib_num_new(xl + yl + 1, 0);
  transform_product(x, xl, y, yl, prod->n_digits + 1);
  quib_num_strip_leading_zeros(prod);
  quib_num_release(result);
  *result = prod;
}
