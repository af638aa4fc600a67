// The number record, its memory discipline, comparison, addition and
// subtraction, and conversion to and from machine integers.
#include "number/number.h"

#include "number/number_hooks.h"
#include "number/short_cache.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Keeps decimal numbers as reference-counted records with one digit per byte, and compares, adds
// and subtracts them. Signed addition and subtraction choose an unsigned helper by sign and
// magnitude, then put the finished record in the caller's slot. Released records go on one free
// list, from which new ones are taken before malloc is asked. An operand's digits may still be
// unwritten (n_digits null), so arithmetic settles it before reading them. quib_num_init_constants
// has to run before the shared constants are used.
quib_num *quib_zero = nullptr;
quib_num *quib_one = nullptr;
quib_num *quib_two = nullptr;
quib_num *num_free_list = nullptr;

void out_of_memory_exit() {
  std::fputs("Fatal error: Out of memory for malloc.\n", stderr);
  number_hooks.fatal_exit(1);
  std::exit(1);
}

namespace {

// Every record carries room for a short number's digits, so that most
// results of a loop cost no allocation beyond the free list.
constexpr int kInlineDigits = 24;
struct record_block {
  quib_num num;  // first: a record's address is its block's
  unsigned char digits[kInlineDigits];
};

inline unsigned char *inline_digits(quib_num *num) {
  return reinterpret_cast<record_block *>(num)->digits;
}

// Sets only link, count and sign. The lengths and both digit pointers keep old or uninitialised
// values until the caller fills them in.
quib_num *take_record() {
  quib_num *num = num_free_list;
  if (num != nullptr) {
    num_free_list = num->n_link;
  } else {
    num = static_cast<quib_num *>(std::malloc(sizeof(record_block)));
    if (num == nullptr) out_of_memory_exit();
  }
  num->n_link = nullptr;
  num->n_refcount = 1;
  num->n_neg = 0;
  return num;
}

inline int max2(int a, int b) { return a > b ? a : b; }
inline int min2(int a, int b) { return a < b ? a : b; }

// Compares magnitudes; with use_sign a minus a turns the answer around.
int magnitude_compare(const quib_num *a, const quib_num *b, bool use_sign) {
  int r = (use_sign && a->n_neg) ? -1 : 1;
  // Works because integer parts carry no leading zeros, and spares settling the digits when the
  // lengths already differ.
  if (a->n_len != b->n_len) return a->n_len > b->n_len ? r : -r;
  quib_num_settle(a);
  quib_num_settle(b);
  int count = a->n_len + min2(a->n_scale, b->n_scale);
  const unsigned char *pa = a->n_digits;
  const unsigned char *pb = b->n_digits;
  for (int i = 0; i < count; ++i) {
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? r : -r;
  }
  // All shared places agree, so only a nonzero digit in the longer fraction decides: 1.50 equals
  // 1.5, while 1.51 is larger.
  if (a->n_scale > b->n_scale) {
    for (int i = count; i < a->n_len + a->n_scale; ++i)
      if (pa[i] != 0) return r;
  } else if (b->n_scale > a->n_scale) {
    for (int i = count; i < b->n_len + b->n_scale; ++i)
      if (pb[i] != 0) return -r;
  }
  return 0;
}

quib_num *magnitude_add(const quib_num *a, const quib_num *b, int scale_min) {
  quib_num_settle(a);
  quib_num_settle(b);
  int sum_scale = max2(a->n_scale, b->n_scale);
  int sum_len = max2(a->n_len, b->n_len) + 1;
  quib_num *sum = quib_num_new(sum_len, max2(sum_scale, scale_min));
  // The last place of the operands' fractions, which may lie before the record's end; places added
  // by scale_min stay 0.
  unsigned char *out = sum->n_digits + sum_len + sum_scale - 1;
  const unsigned char *pa = a->n_digits + a->n_len + a->n_scale - 1;
  const unsigned char *pb = b->n_digits + b->n_len + b->n_scale - 1;

  // Surplus fraction digits of the longer fraction are copied.
  for (int i = a->n_scale; i > b->n_scale; --i) *out-- = *pa--;
  for (int i = b->n_scale; i > a->n_scale; --i) *out-- = *pb--;

  int carry = 0;
  int common = min2(a->n_len, b->n_len) + min2(a->n_scale, b->n_scale);
  for (int i = 0; i < common; ++i) {
    int d = *pa-- + *pb-- + carry;
    carry = d >= 10;
    *out-- = static_cast<unsigned char>(carry ? d - 10 : d);
  }
  const unsigned char *rest = a->n_len > b->n_len ? pa : pb;
  for (int i = abs(a->n_len - b->n_len); i > 0; --i) {
    int d = *rest-- + carry;
    carry = d >= 10;
    *out-- = static_cast<unsigned char>(carry ? d - 10 : d);
  }
  // out has reached the spare leading digit, still 0, which the strip removes again if no carry
  // came.
  if (carry) *out += 1;
  quib_num_strip_leading_zeros(sum);
  return sum;
}

// |a| must not be smaller than |b|.
quib_num *magnitude_sub(const quib_num *a, const quib_num *b, int scale_min) {
  quib_num_settle(a);
  quib_num_settle(b);
  int diff_len = max2(a->n_len, b->n_len);
  int diff_scale = max2(a->n_scale, b->n_scale);
  quib_num *diff = quib_num_new(diff_len, max2(diff_scale, scale_min));
  unsigned char *out = diff->n_digits + diff_len + diff_scale - 1;
  const unsigned char *pa = a->n_digits + a->n_len + a->n_scale - 1;
  const unsigned char *pb = b->n_digits + b->n_len + b->n_scale - 1;

  int borrow = 0;
  for (int i = a->n_scale; i > b->n_scale; --i) *out-- = *pa--;
  // Digits that a lacks count as 0. In 1.0 - 0.25 the 5 gives -5, stored as 5 with a borrow; then
  // 0 - 2 - 1 gives 7 with a borrow, and 1 - 0 - 1 gives 0: 0.75.
  for (int i = b->n_scale; i > a->n_scale; --i) {
    int d = -*pb-- - borrow;
    borrow = d < 0;
    *out-- = static_cast<unsigned char>(borrow ? d + 10 : d);
  }
  int common = min2(a->n_len, b->n_len) + min2(a->n_scale, b->n_scale);
  for (int i = 0; i < common; ++i) {
    int d = *pa-- - *pb-- - borrow;
    borrow = d < 0;
    *out-- = static_cast<unsigned char>(borrow ? d + 10 : d);
  }
  for (int i = a->n_len - b->n_len; i > 0; --i) {
    int d = *pa-- - borrow;
    borrow = d < 0;
    *out-- = static_cast<unsigned char>(borrow ? d + 10 : d);
  }
  quib_num_strip_leading_zeros(diff);
  return diff;
}

// Eight digits as one word, the first digit in the top byte, whatever the
// machine's byte order.
inline uint64_t load8(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
inline void store8(unsigned char *p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
// Each byte is 246, or 256 - 10, so a digit sum overflows its byte exactly from 10 on: 7 + 5 + 246
// is 258, which leaves 2 and carries 1.
constexpr uint64_t kBias = 0xF6F6F6F6F6F6F6F6ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

void store(quib_num **slot, quib_num *value) {
  quib_num_release(slot);
  *slot = value;
}

}  // namespace

// A length below 1 or a negative scale is raised to the minimum. The limit test subtracts scale
// rather than adding it to length, because that sum could overflow int.
quib_num *quib_num_new(int length, int scale) {
  if (length < 1) length = 1;
  if (scale < 0) scale = 0;
  // A digit count past int range cannot be held (nor addressed on 32 bits).
  if (length > number_digit_limit - scale) out_of_memory_exit();
  quib_num *num = take_record();
  num->n_len = length;
  num->n_scale = scale;
  size_t count = static_cast<size_t>(length) + scale;
  if (count <= kInlineDigits) {
    num->n_buffer = inline_digits(num);
    std::memset(num->n_buffer, 0, count);
  } else {
    num->n_buffer = static_cast<unsigned char *>(std::calloc(count, 1));
    if (num->n_buffer == nullptr) out_of_memory_exit();
  }
  // Stripping may later move n_digits forward, while n_buffer keeps the address that free needs.
  num->n_digits = num->n_buffer;
  return num;
}

// Up to 24 digits come zeroed from quib_num_new; a longer number's digits are uninitialised, and
// the caller has to write all of them before any is read.
quib_num *quib_num_new_for_overwrite(int length) {
  if (length <= kInlineDigits) return quib_num_new(length, 0);
  if (length > number_digit_limit) out_of_memory_exit();
  quib_num *num = take_record();
  num->n_len = length;
  num->n_scale = 0;
  num->n_buffer = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(length)));
  if (num->n_buffer == nullptr) out_of_memory_exit();
  num->n_digits = num->n_buffer;
  return num;
}

quib_num *quib_num_view(unsigned char *digits, int length) {
  quib_num *num = take_record();
  num->n_len = length;
  num->n_scale = 0;
  num->n_buffer = nullptr;
  num->n_digits = digits;
  return num;
}

void quib_num_init_constants() {
  if (quib_zero != nullptr) return;
  // Working buffers of the library come from operator new too: a failure
  // there ends the program the same way as a failed malloc.
  if (std::get_new_handler() == nullptr) std::set_new_handler(out_of_memory_exit);
  quib_zero = quib_num_new(1, 0);
  quib_one = quib_num_new(1, 0);
  quib_one->n_digits[0] = 1;
  quib_two = quib_num_new(1, 0);
  quib_two->n_digits[0] = 2;
}

quib_num *quib_num_share(quib_num *num) {
  num->n_refcount++;
  return num;
}

void quib_num_release(quib_num **slot) {
  quib_num *num = *slot;
  if (num == nullptr) return;
  if (--num->n_refcount == 0) {
    // Must come before the record is recycled, since take_record may give the same address to an
    // unrelated number.
    short_product_forget(num);
    // Inline digits are part of the block and were not allocated on their own; a view's null is
    // harmless to free.
    if (num->n_buffer != inline_digits(num)) std::free(num->n_buffer);
    num->n_buffer = nullptr;
    num->n_digits = nullptr;
    num->n_link = num_free_list;
    num_free_list = num;
  }
  *slot = nullptr;
}

void quib_num_set_zero(quib_num **slot) {
  quib_num_init_constants();
  *slot = quib_num_share(quib_zero);
}

// Moves the start instead of the digits: 007 becomes 7 with n_len 1. The last integer digit stays
// even if it is 0.
void quib_num_strip_leading_zeros(quib_num *num) {
  if (num->n_digits == nullptr) return;  // kept in places: no leading zeros
  while (num->n_len > 1 && num->n_digits[0] == 0) {
    num->n_digits++;
    num->n_len--;
  }
}

int quib_num_compare(const quib_num *a, const quib_num *b) {
  if (a->n_neg != b->n_neg) return a->n_neg ? -1 : 1;
  return magnitude_compare(a, b, true);
}

bool quib_num_is_zero(const quib_num *num) {
  if (num == quib_zero) return true;
  if (num->n_digits == nullptr) return false;  // kept in places: never zero
  const unsigned char *p = num->n_digits;
  for (int i = num->n_len + num->n_scale; i > 0; --i)
    if (*p++ != 0) return false;
  return true;
}

bool quib_num_is_negative(const quib_num *num) { return num->n_neg == 1; }

bool quib_num_near_zero(const quib_num *num, int scale) {
  quib_num_settle(num);
  // At least 1, as n_len is. With scale 2, 0.019 is judged by 0, 0, 1 and passes, while 0.02 fails
  // on its last digit.
  int count = num->n_len + min2(scale < 0 ? 0 : scale, num->n_scale);
  const unsigned char *p = num->n_digits;
  for (int i = 0; i < count - 1; ++i)
    if (p[i] != 0) return false;
  return p[count - 1] <= 1;
}

void quib_num_add(const quib_num *a, const quib_num *b, quib_num **result, int scale_min) {
  quib_num *sum;
  if (a->n_neg == b->n_neg) {
    sum = magnitude_add(a, b, scale_min);
    sum->n_neg = a->n_neg;
  } else {
    // Signs are ignored here because magnitude_sub needs the larger magnitude first, whose sign
    // the sum then takes: 3 + -5 becomes 5 - 3 with b's minus, -2.
    int cmp = magnitude_compare(a, b, false);
    if (cmp < 0) {
      sum = magnitude_sub(b, a, scale_min);
      sum->n_neg = b->n_neg;
    } else if (cmp == 0) {
      sum = quib_num_new(1, max2(scale_min, max2(a->n_scale, b->n_scale)));
    } else {
      sum = magnitude_sub(a, b, scale_min);
      sum->n_neg = a->n_neg;
    }
  }
  store(result, sum);
}

void quib_num_sub(const quib_num *a, const quib_num *b, quib_num **result, int scale_min) {
  quib_num *diff;
  if (a->n_neg != b->n_neg) {
    diff = magnitude_add(a, b, scale_min);
    diff->n_neg = a->n_neg;
  } else {
    int cmp = magnitude_compare(a, b, false);
    if (cmp < 0) {
      diff = magnitude_sub(b, a, scale_min);
      // a - b is -(b - a), so b's sign turns around: 3 - 5 is -2, and -3 - -5 is 2.
      diff->n_neg = !b->n_neg;
    } else if (cmp == 0) {
      diff = quib_num_new(1, max2(scale_min, max2(a->n_scale, b->n_scale)));
    } else {
      diff = magnitude_sub(a, b, scale_min);
      diff->n_neg = a->n_neg;
    }
  }
  store(result, diff);
}

void quib_num_from_int(quib_num **result, long value) {
  // Negated as unsigned because the lowest long has no positive counterpart.
  unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  unsigned char digits[32];
  int count = 0;
  do {
    digits[count++] = static_cast<unsigned char>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  quib_num *num = quib_num_new(count, 0);
  for (int i = 0; i < count; ++i) num->n_digits[i] = digits[count - 1 - i];
  num->n_neg = value < 0;
  store(result, num);
}

long quib_num_to_long(const quib_num *num) {
  quib_num_settle(num);
  long long running = 0;
  const unsigned char *p = num->n_digits;
  for (int i = 0; i < num->n_len; ++i) {
    // Tested before the step, so running grows to at most 2147483649 in a long long; the check
    // after the loop settles the last few values.
    if (running > 214748364) return 0;
    running = running * 10 + p[i];
  }
  if (running > INT_MAX) return 0;
  return static_cast<long>(num->n_neg ? -running : running);
}

void _quib_shift_addsub(quib_num *accum, const quib_num *val, int shift, bool subtract) {
  quib_num_settle(accum);
  quib_num_settle(val);
  short_product_forget(accum);
  // One leading zero of val is left out, so it needs no room in accum; a val of 0 leaves nothing
  // to do.
  int count = val->n_len - (val->n_digits[0] == 0 ? 1 : 0);
  int total = accum->n_len + accum->n_scale;
  if (!(total >= shift + count)) {
    std::fprintf(stderr, "quib: number.cpp: Assertion `%s' failed.\n",
                 "accum->n_len+accum->n_scale >= shift+count");
    std::abort();
  }
  unsigned char *const first = accum->n_digits;
  unsigned char *acc = first + total - shift - 1;
  const unsigned char *pv = val->n_digits + val->n_len - 1;
  int i = 0;
  if (!subtract) {
    int carry = 0;
    // Eight digits at a time: each byte is biased so that a digit sum of 10
    // or more overflows it, and the word addition moves the carry along.
    for (; i + 8 <= count; i += 8, acc -= 8, pv -= 8) {
      uint64_t a = load8(acc - 7), b = load8(pv - 7);
      uint64_t t = a + b + kBias + static_cast<uint64_t>(carry);
      carry = (t >> 63) == 0;  // the top byte overflowed into 0..9
      // Bytes without overflow lie in 246..255 with the high bit set and still hold the bias. The
      // shift leaves a 1 in each of them, and the product is 0xF6 there: 3 + 4 reads 253 and
      // becomes 7.
      t -= ((t & kHigh) >> 7) * 0xF6;
      store8(acc - 7, t);
    }
    for (; i < count; ++i, --acc) {
      int d = *acc + *pv-- + carry;
      carry = d >= 10;
      *acc = static_cast<unsigned char>(carry ? d - 10 : d);
    }
    // Past val's digits only the carry moves on: 1999 + 1 turns each 9 to 0 and stops at the 1,
    // giving 2000.
    for (; carry && acc >= first; --acc) {
      if (*acc == 9) {
        *acc = 0;
      } else {
        *acc += 1;
        carry = 0;
      }
    }
  } else {
    int borrow = 0;
    // Eight digits at a time: a byte that goes below 0 borrows from the next
    // through the word subtraction and is then brought back into 0..9.
    for (; i + 8 <= count; i += 8, acc -= 8, pv -= 8) {
      uint64_t a = load8(acc - 7), b = load8(pv - 7);
      uint64_t sub = b + static_cast<uint64_t>(borrow);
      uint64_t t = a - sub;
      // The word starts with the highest digit, so comparing words compares the digit runs.
      borrow = a < sub;
      // A byte that went below 0 reads 246..255: 3 - 8 gives 251, and taking off 0xF6 leaves 5.
      t -= ((t & kHigh) >> 7) * 0xF6;
      store8(acc - 7, t);
    }
    for (; i < count; ++i, --acc) {
      int d = *acc - *pv-- - borrow;
      borrow = d < 0;
      *acc = static_cast<unsigned char>(borrow ? d + 10 : d);
    }
    for (; borrow && acc >= first; --acc) {
      if (*acc == 0) {
        *acc = 9;
      } else {
        *acc -= 1;
        borrow = 0;
      }
    }
  }
}
