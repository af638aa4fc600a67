// Long integers times short factors in places of 18 digits, with the
// digits written when they are first read (see short_cache.h).
//
// Places may hold up to 2 * 10^18 - 1 (the carries are left in them), so
// that the places of a product are made independently of each other: a
// place's product splits into a low place and a high part below 2 * 10^5,
// and low + the high part of the place below stays under 2 * 10^18. The
// carries are settled when the digits are written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "number/digit_words.h"
#include "number/number.h"
#include "number/short_cache.h"

const quib_num *short_product_owner = nullptr;

namespace {

// A block is one allocation: [0] the count of places, [1] the room for
// places, then the places, least significant first, the top one not zero.
using block = uint64_t;
constexpr size_t kHead = 2;

constexpr int kPlaceDigits = 18;
constexpr uint64_t kPlace = 1000000000000000000ULL;  // 10^18
constexpr uint64_t kPlace8 = 100000000;

// The owner's places, and where its digits lay when they were kept: a
// record cut or moved since no longer has them.
block *kept_block = nullptr;
const unsigned char *kept_digits = nullptr;
int kept_length = 0;

void keep(const quib_num *owner, block *b) {
  short_product_drop();
  kept_block = b;
  kept_digits = owner->n_digits;
  kept_length = owner->n_len;
  short_product_owner = owner;
}


inline uint64_t *places(block *b) { return b + kHead; }
inline const uint64_t *places(const block *b) { return b + kHead; }

int digits_of(uint64_t v) {
  int n = 0;
  for (; v != 0; v /= 10) ++n;
  return n;
}

// The carry the places below the top one pass into it (0 or 1). A place of
// 10^18 or more carries whatever comes from below, one below 10^18 - 1
// carries nothing, and only 10^18 - 1 passes on what it gets: the walk down
// usually ends at once.
uint64_t carry_into_top(const block *b) {
  const uint64_t *p = places(b);
  for (size_t k = b[0] - 1; k-- > 0;) {
    if (p[k] >= kPlace) return 1;
    if (p[k] < kPlace - 1) return 0;
  }
  return 0;
}

// The number of digits of a block's value (not zero).
int length_of(const block *b) {
  const uint64_t top = places(b)[b[0] - 1] + carry_into_top(b);  // below 2 * 10^18 + 1
  const int below = kPlaceDigits * static_cast<int>(b[0] - 1);
  return top >= kPlace ? below + kPlaceDigits + 1 : below + digits_of(top);
}

#ifdef __SIZEOF_INT128__
// Products are made in places only where 64-by-64-bit products are at hand;
// elsewhere no record is ever kept in places.
block *new_block(size_t room) {
  auto *b = static_cast<block *>(std::malloc((room + kHead) * sizeof(block)));
  if (b == nullptr) out_of_memory_exit();
  b[0] = 0;
  b[1] = room;
  return b;
}

bool is_owner(const quib_num *x) {
  return x == short_product_owner && x->n_digits == kept_digits && x->n_len == kept_length &&
         x->n_scale == 0;
}

// The places of a run of digits (leading zeros allowed); empty for zero.
block *places_of_digits(const unsigned char *d, int len) {
  using digit_words::load8;
  using digit_words::value_of_8;
  block *b = new_block(static_cast<size_t>(len / kPlaceDigits + 2));
  uint64_t *put = places(b);
  const unsigned char *p = d + len;
  size_t n = 0;
  for (; p - d >= kPlaceDigits; p -= kPlaceDigits) {
    uint64_t low = value_of_8(load8(p - 8));
    uint64_t mid = value_of_8(load8(p - 16));
    uint64_t top = p[-18] * 10u + p[-17];
    put[n++] = (top * kPlace8 + mid) * kPlace8 + low;
  }
  uint64_t head = 0;
  for (const unsigned char *q = d; q < p; ++q) head = head * 10 + *q;
  put[n++] = head;
  while (n > 0 && put[n - 1] == 0) --n;
  b[0] = n;
  return b;
}
#endif

// Settles the carries: every place below 10^18 after (one more place on
// top if the carry runs out of it; the block has room for that).
void settle_carries(block *b) {
  uint64_t *p = places(b);
  uint64_t carry = 0;
  size_t n = b[0];
  for (size_t k = 0; k < n; ++k) {
    uint64_t v = p[k] + carry;
    carry = v >= kPlace;
    p[k] = carry ? v - kPlace : v;
  }
  if (carry != 0) p[n++] = carry;
  b[0] = n;
}

#ifdef __SIZEOF_INT128__
constexpr uint64_t kFive18 = 3814697265625ULL;  // 5^18
// ceil(2^102 / 5^18). For d = 5^18 < 2^42 and m = ceil(2^102 / d),
// m d - 2^102 < d <= 2^(102 - 60), so floor(x m / 2^102) = floor(x / d) for
// every x below 2^60 (the rounded-up reciprocal bound).
constexpr uint64_t kFive18Inverse =
    static_cast<uint64_t>(((static_cast<unsigned __int128>(1) << 102) + kFive18 - 1) / kFive18);
static_assert(kFive18Inverse >> 61 == 0);

// x times factor (1..99999).
block *times_factor(const block *x, uint32_t factor) {
  const size_t n = x[0];
  // One more place for the product's top and one for the carry out of it.
  block *out = new_block(n + 2);
  const uint64_t *in = places(x);
  uint64_t *put = places(out);
  uint64_t high = 0;  // below 2 * 10^5
  for (size_t k = 0; k < n; ++k) {
    // in[k] < 2 * 10^18, so t < 2 * 10^23 and t / 2^18 < 2^60; then
    // floor(t / 10^18) = floor(floor(t / 2^18) / 5^18).
    unsigned __int128 t = static_cast<unsigned __int128>(in[k]) * factor;
    uint64_t shifted = static_cast<uint64_t>(t >> kPlaceDigits);
    uint64_t t_high =
        static_cast<uint64_t>((static_cast<unsigned __int128>(shifted) * kFive18Inverse) >> 102);
    put[k] = static_cast<uint64_t>(t) - t_high * kPlace + high;  // < 10^18 + 2 * 10^5
    high = t_high;
  }
  size_t count = n;
  if (high != 0) put[count++] = high;
  out[0] = count;
  return out;
}
#endif

}  // namespace

void short_product_drop() {
  short_product_owner = nullptr;
  std::free(kept_block);
  kept_block = nullptr;
}

quib_num *short_product_pending(const quib_num *x, uint32_t factor) {
#ifdef __SIZEOF_INT128__
  const block *in;
  if (x->n_digits == nullptr) {
    in = reinterpret_cast<const block *>(x->n_buffer);
  } else if (is_owner(x)) {
    in = kept_block;
  } else {
    // x becomes the owner: a loop that reads its number every step reads
    // its digits once only.
    block *b = places_of_digits(x->n_digits, x->n_len + x->n_scale);
    keep(x, b);
    in = b;
  }
  if (in[0] == 0) return nullptr;
  block *out = times_factor(in, factor);
  quib_num *prod = quib_num_view(nullptr, length_of(out));
  prod->n_buffer = reinterpret_cast<unsigned char *>(out);
  return prod;
#else
  (void)x;
  (void)factor;
  return nullptr;
#endif
}

void short_product_settle(const quib_num *record) {
  using digit_words::write_place8;
  // Writing the digits changes neither the value nor anything a reader
  // sees but the digits: the record stays logically unchanged.
  auto *num = const_cast<quib_num *>(record);
  block *b = reinterpret_cast<block *>(num->n_buffer);
  const int total = length_of(b);
  if (num->n_len + num->n_scale != total) {
    // Only the digits may be missing; a length changed without them is a fault.
    std::fputs("quib: a number kept in places was changed before its digits were written\n",
               stderr);
    std::abort();
  }
  settle_carries(b);
  const size_t n = b[0];
  const uint64_t *p = places(b);
  auto *digits = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(total)));
  if (digits == nullptr) out_of_memory_exit();
  const digit_words::four_digits &table = digit_words::four_digit_table();
  unsigned char *end = digits + total;
  for (size_t k = 0; k + 1 < n; ++k, end -= kPlaceDigits) {
    uint64_t r = p[k];
    uint64_t top = r / (kPlace8 * kPlace8);
    uint64_t rest = r - top * kPlace8 * kPlace8;
    uint64_t mid = rest / kPlace8;
    write_place8(end - 8, rest - mid * kPlace8, table);
    write_place8(end - 16, mid, table);
    end[-17] = static_cast<unsigned char>(top % 10);
    end[-18] = static_cast<unsigned char>(top / 10);
  }
  for (uint64_t r = p[n - 1]; end > digits; r /= 10) *--end = static_cast<unsigned char>(r % 10);
  num->n_buffer = digits;
  num->n_digits = digits;
  keep(num, b);
}
