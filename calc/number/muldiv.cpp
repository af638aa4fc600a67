// Multiplication (digit by digit below the threshold, recursive splitting
// above it), long division, remainder, powers, square root and modular power.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "number/digit_words.h"
#include "number/held.h"
#include "number/number.h"
#include "number/number_hooks.h"
#include "number/short_cache.h"

namespace {

inline int max2(int a, int b) { return a > b ? a : b; }
inline int min2(int a, int b) { return a < b ? a : b; }

// A digit count that must fit an int (and a 32-bit address space).
int checked_count(long long count) {
  if (count > number_digit_limit) out_of_memory_exit();
  return static_cast<int>(count);
}

struct free_digits {
  void operator()(unsigned char *p) const { std::free(p); }
};
using digit_buffer = std::unique_ptr<unsigned char, free_digits>;

unsigned char *alloc_digits(long long count) {
  auto *p = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(checked_count(count)), 1));
  if (p == nullptr) out_of_memory_exit();
  return p;
}

// Divisors of this many digits or more are divided a whole place of
// several digits at a time.
constexpr int kLimbDivisionDigits = 32;

// Places of eight digits for short factors where a 64-bit product and its
// quotient are one instruction each; four (32-bit steps) elsewhere.
constexpr int kShortFactorPlace = sizeof(void *) >= 8 ? 8 : 4;

// Digit run (most significant first) as places of `digits` decimal digits,
// most significant first.
std::vector<uint32_t> limbs_of(const unsigned char *run, int count, int digits) {
  std::vector<uint32_t> limbs(static_cast<size_t>((count + digits - 1) / digits));
  int head = count - (static_cast<int>(limbs.size()) - 1) * digits;
  const unsigned char *p = run;
  for (size_t i = 0; i < limbs.size(); ++i) {
    uint32_t v = 0;
    for (int n = i == 0 ? head : digits; n > 0; --n) v = v * 10 + *p++;
    limbs[i] = v;
  }
  return limbs;
}

// The same long division as the digit loop in quib_num_div (normalise, guess
// each quotient place from the top two places, correct at most twice, add
// back rarely) with places of Digits decimal digits; W holds a product of two
// places. q = floor(u / v), written right-aligned into the q_len digits at q.
// v has no leading zero.
template <typename W, uint32_t Base, int Digits>
void divide_limbs(const unsigned char *u_digits, int u_len, const unsigned char *v_digits,
                  int v_len, unsigned char *q, int q_len) {
  using S = std::make_signed_t<W>;
  constexpr W B = Base;
  std::vector<uint32_t> v = limbs_of(v_digits, v_len, Digits);
  std::vector<uint32_t> u = limbs_of(u_digits, u_len, Digits);
  const size_t n = v.size();
  u.insert(u.begin(), 0);         // room for the normalisation carry
  const size_t m = u.size() - n;  // quotient places
  std::vector<uint32_t> quotient(m, 0);

  const W norm = B / (v[0] + 1);
  if (norm != 1) {
    for (auto *run : {&u, &v}) {
      W carry = 0;
      for (size_t i = run->size(); i-- > 0;) {
        W x = (*run)[i] * norm + carry;
        carry = x / B;
        (*run)[i] = static_cast<uint32_t>(x - carry * B);
      }
    }
  }
  const W v0 = v[0];
  const W v1 = n > 1 ? v[1] : 0;
  for (size_t j = 0; j < m && !number_abandoned(); ++j) {
    W top = u[j] * B + u[j + 1];
    W guess = u[j] >= v0 ? B - 1 : top / v0;
    W next = j + 2 < u.size() ? u[j + 2] : 0;
    for (int tries = 0; tries < 2; ++tries) {
      W rest = top - guess * v0;
      if (rest >= B || v1 * guess <= rest * B + next) break;
      --guess;
    }
    if (guess != 0) {
      W carry = 0;
      S borrow = 0;
      uint32_t *window = u.data() + j + 1;
      for (size_t i = n; i-- > 0;) {
        W prod = v[i] * guess + carry;
        carry = prod / B;
        S d = static_cast<S>(window[i]) - static_cast<S>(prod - carry * B) - borrow;
        borrow = d < 0;
        window[i] = static_cast<uint32_t>(borrow ? d + static_cast<S>(B) : d);
      }
      S d = static_cast<S>(u[j]) - static_cast<S>(carry) - borrow;
      if (d < 0) {
        // One too many: add the divisor back.
        --guess;
        uint32_t c = 0;
        for (size_t i = n; i-- > 0;) {
          uint32_t x = window[i] + v[i] + c;
          c = x >= Base;
          window[i] = c ? x - Base : x;
        }
        d += static_cast<S>(c);  // back to zero
      }
      u[j] = static_cast<uint32_t>(d < 0 ? d + static_cast<S>(B) : d);
    }
    quotient[j] = static_cast<uint32_t>(guess);
  }

  // Places to digits, right-aligned; the leading places are zero when the
  // quotient has fewer digits than q_len.
  unsigned char *out = q + q_len;
  for (size_t j = m; j-- > 0 && out > q;) {
    uint32_t x = quotient[j];
    for (int k = 0; k < Digits && out > q; ++k) {
      *--out = static_cast<unsigned char>(x % 10);
      x /= 10;
    }
  }
}

void store(quib_num **slot, quib_num *value) {
  quib_num_release(slot);
  *slot = value;
}

// Product of two runs as a plus integer of xl + yl + 1 digits, not stripped.
// Every column sums its digit products before one carry pass; the sums are
// gathered row by row, which lets the compiler use vector instructions.
quib_num *schoolbook_raw(const unsigned char *x, int xl, const unsigned char *y, int yl) {
  quib_num *prod = quib_num_new(checked_count(1LL + xl + yl), 0);
  if (xl < yl) {
    std::swap(x, y);
    std::swap(xl, yl);
  }
  // Column sums stay below 81 * yl + carries, far inside 32 bits.
  uint32_t small_sums[160];
  std::vector<uint32_t> big_sums;
  uint32_t *sums = small_sums;
  size_t columns = static_cast<size_t>(xl) + yl;
  if (columns > 160) {
    big_sums.resize(columns);
    sums = big_sums.data();
  } else {
    std::fill(sums, sums + columns, 0u);
  }
  // sums[k] collects x[i] * y[j] with i + j = k (most significant first).
  for (int j = 0; j < yl; ++j) {
    const uint32_t d = y[j];
    if (d == 0) continue;
    uint32_t *row = sums + j;
    for (int i = 0; i < xl; ++i) row[i] += d * x[i];
  }
  // Result digit 1 + k takes column k; digit 0 takes the final carry.
  unsigned char *out = prod->n_digits;
  uint32_t carry = 0;
  for (size_t k = columns - 1; k-- > 0;) {
    uint32_t v = sums[k] + carry;
    carry = v / 10;
    out[k + 2] = static_cast<unsigned char>(v - carry * 10);
  }
  out[1] = static_cast<unsigned char>(carry % 10);
  out[0] = static_cast<unsigned char>(carry / 10);
  return prod;
}

using digit_words::load8;
using digit_words::value_of_8;

constexpr uint64_t kPlace8 = 100000000;

using digit_words::four_digit_table;
using digit_words::four_digits;
using digit_words::write_place8;

// The end of short_factor_product for places of eight digits: the leading
// place times the factor plus the carry, digit by digit, then leading zeros.
void finish_places(uint64_t rest, unsigned char *out, unsigned char *end) {
  while (rest != 0) {
    *--end = static_cast<unsigned char>(rest % 10);
    rest /= 10;
  }
  std::memset(out, 0, static_cast<size_t>(end - out));
}

// short_factor_product by places of eight digits.
void short_factor_places(const unsigned char *x, int xl, uint32_t factor, unsigned char *out) {
  unsigned char *end = out + xl + short_factor_digits;
  const unsigned char *p = x + xl;
  const four_digits &table = four_digit_table();
  uint64_t carry = 0;  // below 10^5
  for (; p - x >= 8; p -= 8, end -= 8) {
    uint64_t t = value_of_8(load8(p - 8)) * factor + carry;
    carry = t / kPlace8;
    uint64_t r = t - carry * kPlace8;
    write_place8(end - 8, r, table);
  }
  uint64_t head = 0;
  for (const unsigned char *q = x; q < p; ++q) head = head * 10 + *q;
  finish_places(head * factor + carry, out, end);
}

}  // namespace

void short_factor_product(const unsigned char *x, int xl, uint32_t factor, unsigned char *out,
                          int place_digits) {
  unsigned char *end = out + xl + short_factor_digits;
  const unsigned char *p = x + xl;
  if (place_digits == 8) {
    // Places of eight digits: a place times the factor fits 64 bits.
    short_factor_places(x, xl, factor, out);
    return;
  }
  // Places of four digits, so that every step stays inside 32 bits.
  uint32_t carry = 0;  // below 10^5
  for (; p - x >= 4; p -= 4) {
    uint32_t place = p[-4] * 1000u + p[-3] * 100u + p[-2] * 10u + p[-1];
    uint32_t t = place * factor + carry;  // < 10^4 * 10^5 + 10^5 < 2^32
    carry = t / 10000;
    uint32_t r = t - carry * 10000;
    end[-1] = static_cast<unsigned char>(r % 10);
    end[-2] = static_cast<unsigned char>(r / 10 % 10);
    end[-3] = static_cast<unsigned char>(r / 100 % 10);
    end[-4] = static_cast<unsigned char>(r / 1000);
    end -= 4;
  }
  // Up to three leading digits: their product with the carry is the rest.
  uint32_t head = 0;
  for (const unsigned char *q = x; q < p; ++q) head = head * 10 + *q;
  uint32_t rest = head * factor + carry;  // < 10^3 * 10^5 + 10^5
  while (rest != 0) {
    *--end = static_cast<unsigned char>(rest % 10);
    rest /= 10;
  }
  std::memset(out, 0, static_cast<size_t>(end - out));
}

namespace {

// The product when y has at most five digits: y as one machine value.
quib_num *short_factor_raw(const unsigned char *x, int xl, const unsigned char *y, int yl) {
  // The kernel writes xl + 5 digits after a spare one; the digits in front
  // of the record's 1 + xl + yl are zeros and are skipped.
  quib_num *prod = quib_num_new_for_overwrite(checked_count(6LL + xl));
  prod->n_digits[0] = 0;
  uint32_t factor = 0;
  for (int i = 0; i < yl; ++i) factor = factor * 10 + y[i];
  // Places of four digits for a few digits: less set-up than eight.
  short_factor_product(x, xl, factor, prod->n_digits + 1, xl < 16 ? 4 : kShortFactorPlace);
  prod->n_digits += short_factor_digits - yl;
  prod->n_len = 1 + xl + yl;
  return prod;
}

quib_num *karatsuba_raw(const unsigned char *x, int xl, const unsigned char *y, int yl);

// Stripped product of two numbers' integer digits (zero when either is zero).
quib_num *multiply_part(const quib_num *a, const quib_num *b) {
  if (quib_num_is_zero(a) || quib_num_is_zero(b)) return quib_num_share(quib_zero);
  quib_num *prod = karatsuba_raw(a->n_digits, a->n_len, b->n_digits, b->n_len);
  quib_num_strip_leading_zeros(prod);
  return prod;
}

// Splits a run into views of its high and low halves at n digits from the end.
void split(unsigned char *run, int len, int n, quib_num **hi, quib_num **lo) {
  if (len <= n) {
    *hi = quib_num_share(quib_zero);
    *lo = quib_num_view(run, len);
  } else {
    *hi = quib_num_view(run, len - n);
    *lo = quib_num_view(run + len - n, n);
  }
  quib_num_strip_leading_zeros(*hi);
  quib_num_strip_leading_zeros(*lo);
}

quib_num *karatsuba_raw(const unsigned char *x, int xl, const unsigned char *y, int yl) {
  if (number_abandoned()) return quib_num_new(checked_count(1LL + xl + yl), 0);
  if (yl <= short_factor_digits && xl >= yl) return short_factor_raw(x, xl, y, yl);
  if (xl <= short_factor_digits && yl > xl) return short_factor_raw(y, yl, x, xl);
  if (uses_schoolbook(xl, yl)) return schoolbook_raw(x, xl, y, yl);
  if (uses_transform(xl, yl)) {
    quib_num *prod = quib_num_new(checked_count(1LL + xl + yl), 0);
    transform_product(x, xl, y, yl, prod->n_digits + 1);
    return prod;
  }
  int n = (max2(xl, yl) + 1) / 2;
  // Views never write through their digits; the casts only satisfy the record.
  held_num x_hi, x_lo, y_hi, y_lo;
  split(const_cast<unsigned char *>(x), xl, n, &x_hi, &x_lo);
  split(const_cast<unsigned char *>(y), yl, n, &y_hi, &y_lo);

  held_num d1, d2;
  quib_num_sub(x_hi, x_lo, &d1, 0);
  quib_num_sub(y_lo, y_hi, &d2, 0);

  bool hi_zero = quib_num_is_zero(x_hi) || quib_num_is_zero(y_hi);
  held_num m1{hi_zero ? nullptr : multiply_part(x_hi, y_hi)};
  held_num m2{multiply_part(d1, d2)};
  held_num m3{multiply_part(x_lo, y_lo)};

  quib_num *prod = quib_num_new(checked_count(1LL + xl + yl), 0);
  // Parts cut short do not add up (m2 could be subtracted from too little):
  // an abandoned product stays zero.
  if (!number_abandoned()) {
    if (!hi_zero) {
      _quib_shift_addsub(prod, m1, 2 * n, false);
      _quib_shift_addsub(prod, m1, n, false);
    }
    _quib_shift_addsub(prod, m3, n, false);
    _quib_shift_addsub(prod, m3, 0, false);
    if (!quib_num_is_zero(m2)) _quib_shift_addsub(prod, m2, n, d1->n_neg != d2->n_neg);
  }

  quib_num_release(&x_hi);
  quib_num_release(&x_lo);
  quib_num_release(&y_hi);
  quib_num_release(&y_lo);
  quib_num_release(&d1);
  quib_num_release(&d2);
  quib_num_release(&m1);
  quib_num_release(&m2);
  quib_num_release(&m3);
  return prod;
}

// A copy of num with at most `scale` fraction digits; a zero gets the plus sign.
quib_num *cut_scale(quib_num *num, int scale) {
  if (num->n_scale <= scale) return quib_num_share(num);
  quib_num_settle(num);
  quib_num *cut = quib_num_new(num->n_len, scale);
  std::memcpy(cut->n_digits, num->n_digits, static_cast<size_t>(num->n_len) + scale);
  cut->n_neg = quib_num_is_zero(cut) ? 0 : num->n_neg;
  return cut;
}

}  // namespace

void divide_places(const unsigned char *u, int u_len, const unsigned char *v, int v_len,
                   unsigned char *q, int q_len, int place_digits) {
  if (place_digits == 9) {
    divide_limbs<uint64_t, 1000000000u, 9>(u, u_len, v, v_len, q, q_len);
  } else {
    divide_limbs<uint32_t, 10000u, 4>(u, u_len, v, v_len, q, q_len);
  }
}

bool uses_schoolbook(int xl, int yl) {
  return xl + yl < karatsuba_threshold || xl < karatsuba_threshold / 4 ||
         yl < karatsuba_threshold / 4;
}

void schoolbook_multiply(const unsigned char *x, int xl, const unsigned char *y, int yl,
                         quib_num **result) {
  quib_num *prod = schoolbook_raw(x, xl, y, yl);
  quib_num_strip_leading_zeros(prod);
  store(result, prod);
}

void karatsuba_multiply(const unsigned char *x, int xl, const unsigned char *y, int yl,
                        quib_num **result) {
  quib_num *prod = karatsuba_raw(x, xl, y, yl);
  quib_num_strip_leading_zeros(prod);
  store(result, prod);
}

void multiply_by_digit(const unsigned char *run, int length, int digit, unsigned char *dest) {
  if (digit == 0) {
    std::memset(dest, 0, static_cast<size_t>(length));
  } else if (digit == 1) {
    std::memmove(dest, run, static_cast<size_t>(length));
  } else {
    int carry = 0;
    for (int i = length - 1; i >= 0; --i) {
      int value = run[i] * digit + carry;
      dest[i] = static_cast<unsigned char>(value % 10);
      carry = value / 10;
    }
    if (carry != 0) dest[-1] = static_cast<unsigned char>(carry);
  }
}

void quib_num_mul(const quib_num *a, const quib_num *b, quib_num **result, int scale) {
  if (a->n_scale == 0 && b->n_scale == 0) {
    // A long integer times a short one stays in places (f *= i in a loop).
    const quib_num *x = a->n_len >= b->n_len ? a : b;
    const quib_num *y = x == a ? b : a;
    if (y->n_len <= short_factor_digits && x->n_len >= short_product_min_digits) {
      quib_num_settle(y);
      uint32_t factor = 0;
      for (int i = 0; i < y->n_len; ++i) factor = factor * 10 + y->n_digits[i];
      quib_num *prod = factor == 0 ? nullptr : short_product_pending(x, factor);
      if (prod != nullptr) {
        prod->n_neg = a->n_neg != b->n_neg ? 1 : 0;
        store(result, prod);
        return;
      }
    }
  }
  quib_num_settle(a);
  quib_num_settle(b);
  int full = checked_count(static_cast<long long>(a->n_scale) + b->n_scale);
  int ps = min2(full, max2(scale, max2(a->n_scale, b->n_scale)));
  quib_num *prod =
      karatsuba_raw(a->n_digits, a->n_len + a->n_scale, b->n_digits, b->n_len + b->n_scale);
  // The raw product has full fraction digits; the point goes after
  // len_a + len_b + 1 digits and the fraction is cut to ps digits.
  prod->n_len = a->n_len + b->n_len + 1;
  prod->n_scale = ps;
  quib_num_strip_leading_zeros(prod);
  prod->n_neg = (a->n_neg != b->n_neg && !quib_num_is_zero(prod)) ? 1 : 0;
  store(result, prod);
}

int quib_num_div(const quib_num *a, const quib_num *b, quib_num **result, int scale) {
  if (quib_num_is_zero(b)) return -1;
  quib_num_settle(a);
  quib_num_settle(b);
  if (scale < 0) scale = 0;

  int sb2 = b->n_scale;
  while (sb2 > 0 && b->n_digits[b->n_len + sb2 - 1] == 0) --sb2;
  int len1 = checked_count(static_cast<long long>(a->n_len) + sb2);
  int scale1 = a->n_scale - sb2;
  int extra = scale - scale1 > 0 ? scale - scale1 : 0;
  // Every length is checked before anything is made, so that a fatal exit
  // thrown by an installed handler (the fuzz target's) leaves nothing behind.
  checked_count(2LL + a->n_len + a->n_scale + extra);
  checked_count(1LL + len1 + scale);  // the quotient's digits at most

  digit_buffer buffer1{alloc_digits(2LL + a->n_len + a->n_scale + extra)};
  unsigned char *num1 = buffer1.get();
  std::memcpy(num1 + 1, a->n_digits, static_cast<size_t>(a->n_len) + a->n_scale);
  // num2: a spare zero in front (room for a carry), the digits, a zero after.
  digit_buffer buffer2{alloc_digits(2LL + b->n_len + sb2)};
  unsigned char *num2 = buffer2.get();
  std::memcpy(num2 + 1, b->n_digits, static_cast<size_t>(b->n_len) + sb2);
  unsigned char *n2 = num2 + 1;
  int len2 = b->n_len + sb2;
  while (*n2 == 0) {
    ++n2;
    --len2;
  }

  bool zero_quotient = static_cast<long long>(len2) > static_cast<long long>(len1) + scale;
  long long qdigits;
  if (zero_quotient || len2 > len1) {
    qdigits = 1LL + scale;
  } else {
    qdigits = 1LL + len1 - len2 + scale;
  }
  held_num quot{quib_num_new(checked_count(qdigits - scale), scale)};

  if (!zero_quotient && len2 >= reciprocal_threshold && qdigits >= reciprocal_threshold &&
      divide_by_reciprocal(num1 + 1, len1 + scale, n2, len2, quot->n_digits,
                           checked_count(qdigits))) {
    // Done by the reciprocal.
  } else if (!zero_quotient && len2 >= kLimbDivisionDigits) {
    // num1 + 1 holds a's digits and enough zeros after them.
    // Nine digits per place where a 64-bit product is one instruction.
    divide_places(num1 + 1, len1 + scale, n2, len2, quot->n_digits, checked_count(qdigits),
                  sizeof(void *) >= 8 ? 9 : 4);
  } else if (!zero_quotient) {
    int norm = 10 / (n2[0] + 1);
    if (norm != 1) {
      // The leading zero of num1 takes the carry.
      multiply_by_digit(num1 + 1, len1 + scale1 + extra, norm, num1 + 1);
      multiply_by_digit(n2, len2, norm, n2);
    }
    unsigned char *qptr = quot->n_digits + (len2 > len1 ? len2 - len1 : 0);
    const int d0 = n2[0];
    const int d1 = n2[1];  // the appended zero when len2 is 1
    const int last = len1 + scale - len2;
    for (int q = 0; q <= last && !number_abandoned(); ++q) {
      unsigned char *top = num1 + q;
      int two = top[0] * 10 + top[1];
      int guess = d0 == top[0] ? 9 : two / d0;
      if (d1 * guess > (two - d0 * guess) * 10 + top[2]) {
        --guess;
        if (d1 * guess > (two - d0 * guess) * 10 + top[2]) --guess;
      }
      int borrow = 0;
      if (guess != 0) {
        // top[0..len2] -= guess * n2, the product formed digit by digit.
        int carry = 0;
        unsigned char *p1 = top + len2;
        for (int j = len2 - 1; j >= 0; --j, --p1) {
          int prod = n2[j] * guess + carry;
          carry = prod / 10;
          int d = *p1 - (prod - carry * 10) - borrow;
          borrow = d < 0;
          *p1 = static_cast<unsigned char>(borrow ? d + 10 : d);
        }
        int d = *p1 - carry - borrow;
        borrow = d < 0;
        *p1 = static_cast<unsigned char>(borrow ? d + 10 : d);
      }
      if (borrow) {
        // The guess was one too large: add the divisor back.
        --guess;
        int carry = 0;
        unsigned char *p1 = top + len2;
        for (int j = len2 - 1; j >= 0; --j, --p1) {
          int d = *p1 + n2[j] + carry;
          carry = d > 9;
          *p1 = static_cast<unsigned char>(carry ? d - 10 : d);
        }
        if (carry) *p1 = static_cast<unsigned char>((*p1 + 1) % 10);
      }
      *qptr++ = static_cast<unsigned char>(guess);
    }
  }

  quib_num_strip_leading_zeros(quot);
  quot->n_neg = (a->n_neg != b->n_neg && !quib_num_is_zero(quot)) ? 1 : 0;
  store(result, quot.take());
  return 0;
}

int quib_num_divmod(const quib_num *a, const quib_num *b, quib_num **quotient, quib_num **remainder,
                    int scale) {
  if (quib_num_is_zero(b)) return -1;
  if (scale < 0) scale = 0;
  int rscale = max2(a->n_scale, checked_count(static_cast<long long>(b->n_scale) + scale));
  held_num q;
  quib_num_div(a, b, &q, scale);
  held_num t;
  quib_num_mul(q, b, &t, rscale);
  // a may be the number either slot holds: it is read before both stores.
  quib_num_sub(a, t, remainder, rscale);
  quib_num_release(&t);
  if (quotient != nullptr) {
    store(quotient, q.take());
  } else {
    quib_num_release(&q);
  }
  return 0;
}

int quib_num_mod(const quib_num *a, const quib_num *b, quib_num **result, int scale) {
  return quib_num_divmod(a, b, nullptr, result, scale);
}

void quib_num_pow(const quib_num *base, const quib_num *exponent, quib_num **result, int scale) {
  quib_num_init_constants();
  if (exponent->n_scale != 0) quib_runtime_warning("non-zero scale in exponent");
  quib_num_settle(exponent);
  long e = quib_num_to_long(exponent);
  if (e == 0) {
    bool int_part_zero = true;
    for (int i = 0; i < exponent->n_len; ++i)
      if (exponent->n_digits[i] != 0) int_part_zero = false;
    if (!int_part_zero) quib_runtime_error("exponent too large in raise");
    store(result, quib_num_share(quib_one));
    return;
  }
  bool negative = e < 0;
  int rscale;
  if (negative) {
    e = -e;
    rscale = scale;
  } else {
    long long full = static_cast<long long>(base->n_scale) * e;
    long long wanted = max2(scale, base->n_scale);
    rscale = static_cast<int>(full < wanted ? full : wanted);
  }

  auto twice = [](int s) { return s > INT_MAX / 2 ? INT_MAX : 2 * s; };
  held_num power{quib_num_share(const_cast<quib_num *>(base))};
  int pscale = base->n_scale;
  while ((e & 1) == 0) {
    pscale = twice(pscale);
    quib_num_mul(power, power, &power, pscale);
    e >>= 1;
  }
  held_num acc{quib_num_share(power)};
  int cscale = pscale;
  e >>= 1;
  while (e > 0) {
    pscale = twice(pscale);
    quib_num_mul(power, power, &power, pscale);
    if (e & 1) {
      cscale = cscale > INT_MAX - pscale ? INT_MAX : cscale + pscale;
      quib_num_mul(acc, power, &acc, cscale);
    }
    e >>= 1;
  }

  if (negative) {
    // A zero acc leaves the slot as it was; the caller reports it.
    quib_num_div(quib_one, acc, result, rscale);
  } else {
    store(result, cut_scale(acc, rscale));
  }
}

bool quib_num_sqrt(quib_num **slot, int scale) {
  quib_num_init_constants();
  quib_num *x = *slot;
  quib_num_settle(x);
  int cmp = quib_num_compare(x, quib_zero);
  if (cmp < 0) return false;
  if (cmp == 0) {
    store(slot, quib_num_share(quib_zero));
    return true;
  }
  if (quib_num_compare(x, quib_one) == 0) {
    store(slot, quib_num_share(quib_one));
    return true;
  }
  int rscale = max2(scale, x->n_scale);
  if (static_cast<long long>(x->n_len) / 2 + rscale >= sqrt_exact_digits) {
    sqrt_exact(slot, rscale);
  } else {
    quib_num_sqrt_newton(slot, scale);
  }
  return true;
}

bool quib_num_sqrt_newton(quib_num **slot, int scale) {
  quib_num_init_constants();
  quib_num *x = *slot;
  quib_num_settle(x);
  int cmp = quib_num_compare(x, quib_zero);
  if (cmp < 0) return false;
  if (cmp == 0) {
    store(slot, quib_num_share(quib_zero));
    return true;
  }
  int cmp1 = quib_num_compare(x, quib_one);
  if (cmp1 == 0) {
    store(slot, quib_num_share(quib_one));
    return true;
  }

  int rscale = max2(scale, x->n_scale);
  quib_num *point5 = quib_num_new(1, 1);
  point5->n_digits[1] = 5;
  quib_num *guess = nullptr;
  int cscale;
  if (cmp1 < 0) {
    guess = quib_num_share(quib_one);
    cscale = x->n_scale;
  } else {
    // 10 to the power floor(n_len / 2).
    guess = quib_num_new(x->n_len / 2 + 1, 0);
    guess->n_digits[0] = 1;
    cscale = 3;
  }

  quib_num *previous = nullptr;
  quib_num *diff = nullptr;
  for (;;) {
    quib_num_release(&previous);
    previous = quib_num_share(guess);
    quib_num_div(x, guess, &guess, cscale);
    quib_num_add(guess, previous, &guess, 0);
    quib_num_mul(guess, point5, &guess, cscale);
    quib_num_sub(guess, previous, &diff, cscale < INT_MAX ? cscale + 1 : INT_MAX);
    if (number_abandoned()) break;
    if (quib_num_near_zero(diff, cscale)) {
      if (cscale > rscale) break;
      cscale = min2(cscale > INT_MAX / 3 ? INT_MAX : 3 * cscale,
                    rscale < INT_MAX ? rscale + 1 : INT_MAX);
    }
  }
  quib_num_div(guess, quib_one, slot, rscale);
  quib_num_release(&guess);
  quib_num_release(&previous);
  quib_num_release(&diff);
  quib_num_release(&point5);
  return true;
}

int quib_num_powmod(const quib_num *base, const quib_num *exponent, const quib_num *modulus,
                    quib_num **result, int scale) {
  quib_num_init_constants();
  if (quib_num_is_zero(modulus) || quib_num_is_negative(exponent)) return -1;
  if (base->n_scale != 0) quib_runtime_warning("non-zero scale in base");
  quib_num *e = nullptr;
  if (exponent->n_scale != 0) {
    quib_runtime_warning("non-zero scale in exponent");
    quib_num_div(exponent, quib_one, &e, 0);
  } else {
    e = quib_num_share(const_cast<quib_num *>(exponent));
  }
  if (modulus->n_scale != 0) quib_runtime_warning("non-zero scale in modulus");

  int rscale = max2(scale, base->n_scale);
  quib_num *acc = quib_num_share(quib_one);
  quib_num *power = quib_num_share(const_cast<quib_num *>(base));
  quib_num *parity = nullptr;
  while (!quib_num_is_zero(e)) {
    quib_num_divmod(e, quib_two, &e, &parity, 0);
    if (!quib_num_is_zero(parity)) {
      quib_num_mul(acc, power, &acc, rscale);
      quib_num_mod(acc, modulus, &acc, scale);
    }
    quib_num_mul(power, power, &power, rscale);
    quib_num_mod(power, modulus, &power, scale);
  }
  store(result, acc);
  quib_num_release(&power);
  quib_num_release(&parity);
  quib_num_release(&e);
  return 0;
}
