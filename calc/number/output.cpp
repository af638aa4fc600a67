// Numbers as text: printing in any output base, the shared output column
// with backslash-newline line splitting, and plain text conversions.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "number/base_powers.h"
#include "number/held.h"
#include "number/number.h"
#include "number/number_hooks.h"
#include "number/spectrum.h"

int output_column = 0;
int line_length = 70;
bool string_out_standard = false;

namespace {

constexpr uint32_t kLimb = 1000000000;  // nine decimal digits per limb
constexpr char kDigitChars[] = "0123456789ABCDEF";

// Decimal digit values (most significant first) as base-10^9 limbs, most
// significant first; `pad` zero digits are appended first.
std::vector<uint32_t> to_limbs(const unsigned char *digits, int count, int pad) {
  int64_t total = static_cast<int64_t>(count) + pad;
  std::vector<uint32_t> limbs(static_cast<size_t>((total + 8) / 9), 0);
  int64_t head = total - static_cast<int64_t>(limbs.size() - 1) * 9;  // digits in the first limb
  int64_t pos = 0;
  for (size_t i = 0; i < limbs.size(); ++i) {
    uint32_t v = 0;
    for (int64_t n = (i == 0 ? head : 9); n > 0; --n, ++pos)
      v = v * 10 + (pos < count ? digits[pos] : 0);
    limbs[i] = v;
  }
  return limbs;
}

// Largest power of the base not above 2^32, and its exponent.
void chunk_of(uint64_t base, uint64_t *chunk, int *digits) {
  uint64_t c = base;
  int k = 1;
  while (c * base <= (uint64_t{1} << 32)) {
    c *= base;
    ++k;
  }
  *chunk = c;
  *digits = k;
}

// ---- Binary integers for power-of-two bases -------------------------------
// Limbs of 32 bits, least significant first, no zero limb at the top.
using binary = std::vector<uint32_t>;

void trim(binary &x) {
  while (!x.empty() && x.back() == 0) x.pop_back();
}

// r += x * 2^(32 * shift); r is long enough.
void add_at(binary &r, const binary &x, size_t shift) {
  uint64_t carry = 0;
  size_t i = 0;
  for (; i < x.size(); ++i) {
    uint64_t t = uint64_t{r[shift + i]} + x[i] + carry;
    r[shift + i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  for (size_t k = shift + i; carry != 0 && k < r.size(); ++k) {
    uint64_t t = uint64_t{r[k]} + carry;
    r[k] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
}

// a -= b, a not smaller than b.
void sub_from(binary &a, const binary &b) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t sub = (i < b.size() ? uint64_t{b[i]} : 0) + borrow;
    borrow = a[i] < sub;
    a[i] = static_cast<uint32_t>(uint64_t{a[i]} - sub);
    if (i >= b.size() && borrow == 0) break;
  }
  trim(a);
}

binary sum(const binary &a, const binary &b) {
  binary r(std::max(a.size(), b.size()) + 1, 0);
  add_at(r, a, 0);
  add_at(r, b, 0);
  trim(r);
  return r;
}

binary product(const binary &a, const binary &b);

binary part(const binary &x, size_t from, size_t to) {
  to = std::min(to, x.size());
  binary r(from < to ? x.begin() + static_cast<std::ptrdiff_t>(from) : x.end(),
           from < to ? x.begin() + static_cast<std::ptrdiff_t>(to) : x.end());
  trim(r);
  return r;
}

// Digit-by-digit products below 32 limbs, splitting in halves above.
binary product(const binary &a, const binary &b) {
  if (a.empty() || b.empty() || number_abandoned()) return {};
  binary r(a.size() + b.size(), 0);
  if (uses_binary_transform(a.size(), b.size())) {
    binary_transform_product(a.data(), a.size(), b.data(), b.size(), r.data());
  } else if (a.size() < 32 || b.size() < 32) {
    for (size_t i = 0; i < a.size(); ++i) {
      uint64_t carry = 0;
      const uint64_t ai = a[i];
      for (size_t j = 0; j < b.size(); ++j) {
        uint64_t t = ai * b[j] + r[i + j] + carry;
        r[i + j] = static_cast<uint32_t>(t);
        carry = t >> 32;
      }
      r[i + b.size()] = static_cast<uint32_t>(carry);
    }
  } else {
    size_t m = (std::max(a.size(), b.size()) + 1) / 2;
    binary a0 = part(a, 0, m), a1 = part(a, m, a.size());
    binary b0 = part(b, 0, m), b1 = part(b, m, b.size());
    binary z0 = product(a0, b0), z2 = product(a1, b1);
    binary z1 = product(sum(a0, a1), sum(b0, b1));
    sub_from(z1, z0);
    sub_from(z1, z2);
    add_at(r, z0, 0);
    add_at(r, z1, m);
    add_at(r, z2, 2 * m);
  }
  trim(r);
  return r;
}

// The decimal run as a binary integer: halves joined as hi * 10^m + lo, with
// m nine times a power of two (powers[j] = 10^(9 * 2^j), made beforehand).
int split_level(int n) {
  int j = 0;
  while (9L << (j + 1) < n) ++j;
  return j;
}

binary decimal_to_binary(const unsigned char *d, int n, const std::vector<binary> &powers) {
  if (n <= 9 * 32) {
    binary r;
    int head = n % 9 == 0 ? 9 : n % 9;
    for (int pos = 0; pos < n;) {
      uint32_t chunk = 0, mult = 1;
      for (int k = pos == 0 ? head : 9; k > 0; --k, ++pos) {
        chunk = chunk * 10 + d[pos];
        mult *= 10;
      }
      uint64_t carry = chunk;
      for (auto &limb : r) {
        uint64_t t = uint64_t{limb} * mult + carry;
        limb = static_cast<uint32_t>(t);
        carry = t >> 32;
      }
      if (carry != 0) r.push_back(static_cast<uint32_t>(carry));
    }
    trim(r);
    return r;
  }
  const int j = split_level(n);
  int m = static_cast<int>(9L << j);
  binary hi = decimal_to_binary(d, n - m, powers);
  binary lo = decimal_to_binary(d + n - m, m, powers);
  binary r = product(hi, powers[static_cast<size_t>(j)]);
  r.resize(std::max(r.size(), lo.size()) + 1, 0);
  add_at(r, lo, 0);
  trim(r);
  return r;
}

binary decimal_to_binary(const unsigned char *d, int n) {
  std::vector<binary> powers;
  if (n > 9 * 32) {
    const int top = split_level(n);
    powers.push_back(binary{1000000000u});
    while (static_cast<int>(powers.size()) <= top && !number_abandoned())
      powers.push_back(product(powers.back(), powers.back()));
    if (number_abandoned()) return {};
  }
  // Every power but the top one multiplies many pieces (2^(top - j) of
  // them): their spectra are made once. The pins go before the powers.
  std::vector<std::unique_ptr<spectrum_pin>> pins;
  for (size_t j = 0; j + 1 < powers.size(); ++j)
    pins.push_back(std::make_unique<spectrum_pin>(powers[j].data(), powers[j].size()));
  return decimal_to_binary(d, n, powers);
}

// Base 2^bits digits of a long decimal integer, most significant first.
std::vector<uint32_t> power_of_two_digits(const unsigned char *digits, int count, int bits) {
  binary x = decimal_to_binary(digits, count);
  std::vector<uint32_t> out;
  if (x.empty()) return out;
  uint64_t total = 32 * uint64_t{x.size()} - static_cast<uint64_t>(std::countl_zero(x.back()));
  uint64_t n = (total + static_cast<uint64_t>(bits) - 1) / static_cast<uint64_t>(bits);
  out.reserve(static_cast<size_t>(n));
  for (uint64_t i = n; i-- > 0;) {
    uint64_t bit = i * static_cast<uint64_t>(bits);
    size_t limb = static_cast<size_t>(bit / 32);
    unsigned offset = static_cast<unsigned>(bit % 32);
    uint64_t window = x[limb] >> offset;
    if (offset + static_cast<unsigned>(bits) > 32 && limb + 1 < x.size())
      window |= uint64_t{x[limb + 1]} << (32 - offset);
    out.push_back(static_cast<uint32_t>(window & ((uint64_t{1} << bits) - 1)));
  }
  return out;
}

// The integer digits of a decimal run in base `base`, most significant first;
// empty for zero. Each pass divides by a whole chunk of base digits at once.
// j when base is 10^j (j >= 1), else 0.
int power_of_ten(uint64_t base) {
  int j = 0;
  for (; base > 1 && base % 10 == 0; base /= 10) ++j;
  return base == 1 ? j : 0;
}

// Groups of j decimal digits read as numbers: the digits of base 10^j.
// `from_right` aligns the groups at the end (integers), else at the start
// (fractions, zero-padded at the end).
std::vector<uint32_t> decimal_groups(const unsigned char *digits, int64_t count, int j,
                                     bool from_right, int64_t groups) {
  std::vector<uint32_t> out(static_cast<size_t>(groups), 0);
  int64_t start = from_right ? count - groups * j : 0;
  for (int64_t g = 0; g < groups; ++g) {
    uint32_t v = 0;
    for (int k = 0; k < j; ++k) {
      int64_t pos = start + g * j + k;
      v = v * 10 + (pos >= 0 && pos < count ? digits[pos] : 0);
    }
    out[static_cast<size_t>(g)] = v;
  }
  return out;
}

std::vector<uint32_t> chunked_integer_digits(const unsigned char *digits, int count,
                                             uint64_t base) {
  if (int j = power_of_ten(base); j > 0) {
    std::vector<uint32_t> out = decimal_groups(digits, count, j, true, (count + j - 1) / j);
    size_t zeros = 0;
    while (zeros < out.size() && out[zeros] == 0) ++zeros;
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(zeros));
    return out;
  }
  // Long integers in power-of-two bases go through binary, which is
  // subquadratic; the passes below cost a pass per few digits.
  if ((base & (base - 1)) == 0 && count > 9 * 32)
    return power_of_two_digits(digits, count, std::countr_zero(base));
  std::vector<uint32_t> out;
  std::vector<uint32_t> limbs = to_limbs(digits, count, 0);
  uint64_t chunk;
  int k;
  chunk_of(base, &chunk, &k);
  bool pow2 = (chunk & (chunk - 1)) == 0;
  int shift = 0;
  while (pow2 && (uint64_t{1} << shift) != chunk) ++shift;
  size_t first = 0;
  while (first < limbs.size() && limbs[first] == 0) ++first;
  // Four divisions per pass, each taking the quotient limbs of the one
  // before as they come out: four independent chains keep the processor busy.
  constexpr int kStages = 4;
  while (first < limbs.size() && !number_abandoned()) {
    uint64_t rem[kStages] = {};
    if (pow2) {
      const uint64_t mask = chunk - 1;
      for (size_t i = first; i < limbs.size(); ++i) {
        uint64_t limb = limbs[i];
        for (int s = 0; s < kStages; ++s) {
          uint64_t cur = rem[s] * kLimb + limb;
          limb = cur >> shift;
          rem[s] = cur & mask;
        }
        limbs[i] = static_cast<uint32_t>(limb);
      }
    } else {
      for (size_t i = first; i < limbs.size(); ++i) {
        uint64_t limb = limbs[i];
        for (int s = 0; s < kStages; ++s) {
          uint64_t cur = rem[s] * kLimb + limb;
          limb = cur / chunk;
          rem[s] = cur % chunk;
        }
        limbs[i] = static_cast<uint32_t>(limb);
      }
    }
    while (first < limbs.size() && limbs[first] == 0) ++first;
    for (int s = 0; s < kStages; ++s) {
      for (int i = 0; i < k; ++i) {
        out.push_back(static_cast<uint32_t>(rem[s] % base));
        rem[s] /= base;
      }
    }
  }
  while (!out.empty() && out.back() == 0) out.pop_back();
  return std::vector<uint32_t>(out.rbegin(), out.rend());
}

// True when base^count has more than `scale` decimal digits.
bool power_exceeds(uint64_t base, int64_t count, int scale) {
  if (count > INT_MAX) return true;  // beyond any number this machine holds
  held_num b, e, p;
  quib_num_from_int(&b, static_cast<long>(base));
  quib_num_from_int(&e, static_cast<long>(count));
  quib_num_pow(b, e, &p, 0);
  bool exceeds = p->n_len > scale;
  quib_num_release(&b);
  quib_num_release(&e);
  quib_num_release(&p);
  return exceeds;
}

// How many base digits show a fraction of `scale` decimal digits: the least
// k with base^k of more than `scale` digits.
int64_t fraction_digit_count(uint64_t base, int scale) {
  if (scale <= 0) return 0;
  long double estimate =
      static_cast<long double>(scale) / std::log10(static_cast<long double>(base));
  auto k = static_cast<int64_t>(std::ceil(estimate));
  if (k < 1) k = 1;
  // Near a whole number the estimate may be off by one; decide exactly.
  if (std::fabs(estimate - std::round(estimate)) < 1e-6L) {
    // (Abandoned powers are zero: the walk up would not end.)
    while (!number_abandoned() && k > 1 && power_exceeds(base, k - 1, scale)) --k;
    while (!number_abandoned() && !power_exceeds(base, k, scale)) ++k;
  }
  return k;
}

// The first `count` base digits of the fraction digits given.
std::vector<uint32_t> chunked_fraction_digits(const unsigned char *digits, int scale, uint64_t base,
                                              int64_t count) {
  if (int j = power_of_ten(base); j > 0) return decimal_groups(digits, scale, j, false, count);
  int pad = (9 - scale % 9) % 9;
  std::vector<uint32_t> limbs = to_limbs(digits, scale, pad);
  uint64_t chunk;
  int k;
  chunk_of(base, &chunk, &k);
  std::vector<uint32_t> out;
  out.reserve(static_cast<size_t>(count));
  size_t end = limbs.size();  // limbs from `end` on are zero
  while (end > 0 && limbs[end - 1] == 0) --end;
  while (static_cast<int64_t>(out.size()) < count && !number_abandoned()) {
    int64_t left = count - static_cast<int64_t>(out.size());
    uint64_t mult = chunk;
    int n = k;
    if (left < k) {
      n = static_cast<int>(left);
      mult = 1;
      for (int i = 0; i < n; ++i) mult *= base;
    }
    uint64_t carry = 0;
    for (size_t i = end; i-- > 0;) {
      uint64_t cur = limbs[i] * mult + carry;
      limbs[i] = static_cast<uint32_t>(cur % kLimb);
      carry = cur / kLimb;
    }
    while (end > 0 && limbs[end - 1] == 0) --end;
    uint32_t chunk_digits[40];
    for (int i = n - 1; i >= 0; --i) {
      chunk_digits[i] = static_cast<uint32_t>(carry % base);
      carry /= base;
    }
    out.insert(out.end(), chunk_digits, chunk_digits + n);
  }
  return out;
}

// ---- Long numbers in other bases: divide and conquer ---------------------
// A number of n decimal digits is split by the power of the base nearest
// half its length, each half again, down to pieces short enough for the
// chunked passes above: the divisions take the library's fast paths, so
// the whole costs a few long products instead of a pass per chunk.

// Base digits per leaf: about kLeafDecimalDigits decimal digits' worth.
constexpr int kLeafDecimalDigits = 1600;

int leaf_digits(uint64_t base) {
  return static_cast<int>(std::ceil(kLeafDecimalDigits / std::log10(static_cast<double>(base))));
}

// Appends the base digits of n (an integer below base^(2 leaf 2^k), or
// below base^leaf for k = -1); `pad` fills every piece to its full width.
void split_digits(const quib_num *n, int k, bool pad, base_powers &powers,
                  std::vector<uint32_t> &out) {
  quib_num_settle(n);
  // Abandoned divisions leave pieces of any size: nothing more is appended.
  if (number_abandoned()) return;
  if (k < 0) {
    std::vector<uint32_t> piece = chunked_integer_digits(n->n_digits, n->n_len, powers.base());
    if (pad) out.insert(out.end(), static_cast<size_t>(powers.leaf()) - piece.size(), 0u);
    out.insert(out.end(), piece.begin(), piece.end());
    return;
  }
  held_num q, r;
  const quib_num *power = powers.at(static_cast<size_t>(k));
  if (!divmod_by_reciprocal(n, power, &q, &r)) quib_num_divmod(n, power, &q, &r, 0);
  if (!pad && quib_num_is_zero(q)) {
    split_digits(r, k - 1, false, powers, out);
  } else {
    split_digits(q, k - 1, pad, powers, out);
    split_digits(r, k - 1, true, powers, out);
  }
  quib_num_release(&q);
  quib_num_release(&r);
}

// The base digits of the integer n, most significant first; empty for zero.
std::vector<uint32_t> split_integer_digits(const quib_num *n, base_powers &powers) {
  quib_num_settle(n);
  // The least k with n below (base^(leaf 2^k))^2: that square has at least
  // 2 len - 1 digits for a power of len digits.
  size_t k = 0;
  while (!number_abandoned() && 2LL * powers.at(k)->n_len - 2 < n->n_len) ++k;
  powers.pin_below(k);
  // The powers' reciprocals, each from the one below it; the top one
  // divides n alone, whose quotient is often short.
  for (size_t j = 1; j <= k && !number_abandoned(); ++j)
    reciprocal_seed_square(powers.at(j - 1), powers.at(j),
                           j == k ? n->n_len - powers.at(k)->n_len + 1 : 0);
  std::vector<uint32_t> out;
  split_digits(n, static_cast<int>(k), false, powers, out);
  return out;
}

// Integers and fractions this long (decimal digits) are split.
constexpr int kSplitDigits = 2000;

std::vector<uint32_t> integer_digits(const unsigned char *digits, int count, uint64_t base) {
  if (count < kSplitDigits || power_of_ten(base) > 0 || (base & (base - 1)) == 0)
    return chunked_integer_digits(digits, count, base);
  held_num n{quib_num_view(const_cast<unsigned char *>(digits), count)};
  quib_num_strip_leading_zeros(n);
  base_powers powers(base, leaf_digits(base));
  std::vector<uint32_t> out = split_integer_digits(n, powers);
  quib_num_release(&n);
  return out;
}

// The first `count` base digits of the fraction F / 10^scale are the
// count digits of floor(F * base^count / 10^scale).
std::vector<uint32_t> fraction_digits(const unsigned char *digits, int scale, uint64_t base,
                                      int64_t count) {
  if (scale < kSplitDigits || power_of_ten(base) > 0 || count > INT_MAX)
    return chunked_fraction_digits(digits, scale, base, count);
  held_num f{quib_num_view(const_cast<unsigned char *>(digits), scale)};
  quib_num_strip_leading_zeros(f);
  held_num b, e, p;
  quib_num_from_int(&b, static_cast<long>(base));
  quib_num_from_int(&e, static_cast<long>(count));
  quib_num_pow(b, e, &p, 0);
  quib_num_mul(f, p, &p, 0);
  std::vector<uint32_t> out;
  // Those digits as an integer's, by the path for the base (binary for a
  // power of two).
  if (p->n_len > scale) out = integer_digits(p->n_digits, p->n_len - scale, base);
  if (out.size() < static_cast<size_t>(count))
    out.insert(out.begin(), static_cast<size_t>(count) - out.size(), 0u);
  quib_num_release(&f);
  quib_num_release(&b);
  quib_num_release(&e);
  quib_num_release(&p);
  return out;
}

int decimal_width(long value) {
  int width = 1;
  while (value >= 10) {
    value /= 10;
    ++width;
  }
  return width;
}

void out_char(int ch) {
  if (ch == '\n') {
    output_column = 0;
    number_hooks.write_char('\n');
    return;
  }
  ++output_column;
  if (line_length != 0 && output_column == line_length - 1) {
    number_hooks.write_char('\\');
    number_hooks.write_char('\n');
    output_column = 1;
  }
  number_hooks.write_char(ch);
}

// Writes characters (no newline among them) to standard output with the
// same counting and splitting as out_char, a run at a time.
void standard_out_run(const char *text, size_t n) {
  while (n > 0) {
    // The character that brings the column to line_length - 1 is preceded
    // by a backslash-newline; the ones before it go out as they are.
    long trigger = static_cast<long>(line_length) - 1;
    size_t room = n;
    if (line_length != 0 && output_column + 1 <= trigger)
      room = static_cast<size_t>(trigger - (output_column + 1));
    size_t take = room < n ? room : n;
    std::fwrite(text, 1, take, stdout);
    output_column += static_cast<int>(take);
    text += take;
    n -= take;
    if (n > 0 && take == room) {
      std::fwrite("\\\n", 1, 2, stdout);
      std::fputc(*text, stdout);
      output_column = 1;
      ++text;
      --n;
    }
  }
}

// Decimal digits to standard output through standard_out_run.
void standard_out_digits(const unsigned char *d, int count) {
  char buffer[4096];
  while (count > 0 && !number_abandoned()) {
    int n = count < static_cast<int>(sizeof buffer) ? count : static_cast<int>(sizeof buffer);
    for (int i = 0; i < n; ++i) buffer[i] = static_cast<char>('0' + d[i]);
    standard_out_run(buffer, static_cast<size_t>(n));
    d += n;
    count -= n;
  }
}

}  // namespace

void print_long(long value, int width, bool leading_blank, quib_char_out out) {
  if (leading_blank) out(' ');
  char text[32];
  int len = 0;
  if (value >= 0) {
    // Every digit of a long number in a large base comes here: no stdio.
    char *end = text + sizeof text;
    char *p = end;
    do {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    len = static_cast<int>(end - p);
    std::memmove(text, p, static_cast<size_t>(len));
  } else {
    len = std::snprintf(text, sizeof text, "%ld", value);
  }
  for (int i = len; i < width; ++i) out('0');
  for (int i = 0; i < len; ++i) out(text[i]);
}

namespace {
void print_any_base(const quib_num *num, int base, quib_char_out out);
}

void print_number(const quib_num *num, int base, quib_char_out out) {
  quib_num_settle(num);
  print_any_base(num, base, out);
  // The powers' reciprocals served this number; they are long.
  reciprocal_cache_clear();
}

namespace {

void print_any_base(const quib_num *num, int base, quib_char_out out) {
  quib_num_settle(num);
  bool zero = quib_num_is_zero(num);
  // A zero never shows a sign: -0 is not a number anyone wrote.
  if (num->n_neg && !zero) out('-');
  if (zero) {
    out('0');
    return;
  }
  const unsigned char *d = num->n_digits;
  if (base == 10 && out == number_out_char && number_output_is_standard()) {
    // Straight to stdio in runs, the same characters out_char would write.
    if (num->n_len > 1 || d[0] != 0) standard_out_digits(d, num->n_len);
    if (num->n_scale > 0) {
      standard_out_run(".", 1);
      standard_out_digits(d + num->n_len, num->n_scale);
    }
    return;
  }
  if (base == 10) {
    if (num->n_len > 1 || d[0] != 0)
      for (int i = 0; i < num->n_len && !number_abandoned(); ++i) out('0' + d[i]);
    if (num->n_scale > 0) {
      out('.');
      for (int i = 0; i < num->n_scale && !number_abandoned(); ++i) out('0' + d[num->n_len + i]);
    }
    return;
  }
  if (base < 2) base = 2;
  const uint64_t b = static_cast<uint64_t>(base);
  const bool small = base <= 16;
  const int width = decimal_width(base - 1);

  // An abandoned conversion prints nothing of its meaningless digits.
  std::vector<uint32_t> int_digits = integer_digits(d, num->n_len, b);
  if (number_abandoned()) return;
  for (uint32_t digit : int_digits) {
    if (number_abandoned()) return;
    if (small) {
      out(kDigitChars[digit]);
    } else {
      print_long(static_cast<long>(digit), width, true, out);
    }
  }
  if (num->n_scale > 0) {
    out('.');
    int64_t count = fraction_digit_count(b, num->n_scale);
    bool first = true;
    std::vector<uint32_t> frac_digits = fraction_digits(d + num->n_len, num->n_scale, b, count);
    for (uint32_t digit : frac_digits) {
      if (number_abandoned()) return;
      if (small) {
        out(kDigitChars[digit]);
      } else {
        print_long(static_cast<long>(digit), width, !first, out);
      }
      first = false;
    }
  }
}

}  // namespace

void number_out_char(int ch) { out_char(ch); }

void string_out_char(int ch) {
  if (string_out_standard && ch != '\n') {
    number_hooks.write_char(ch);
    return;
  }
  out_char(ch);
}

std::string quib_num_to_text(const quib_num *num) {
  quib_num_settle(num);
  std::string text;
  text.reserve(static_cast<size_t>(num->n_len) + num->n_scale + 2);
  if (num->n_neg) text += '-';
  for (int i = 0; i < num->n_len; ++i) text += static_cast<char>('0' + num->n_digits[i]);
  if (num->n_scale > 0) {
    text += '.';
    for (int i = 0; i < num->n_scale; ++i)
      text += static_cast<char>('0' + num->n_digits[num->n_len + i]);
  }
  return text;
}

void quib_num_from_text(quib_num **slot, const char *text, int scale) {
  quib_num_init_constants();
  const char *p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  while (*p == '0') ++p;  // leading zeros
  const char *int_start = p;
  while (*p >= '0' && *p <= '9') ++p;
  int int_count = static_cast<int>(p - int_start);
  bool any_digit = int_count > 0 || (p > text && p[-1] == '0');
  const char *frac_start = nullptr;
  int frac_count = 0;
  if (*p == '.') {
    frac_start = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    frac_count = static_cast<int>(p - frac_start);
    if (frac_count > 0) any_digit = true;
  }
  if (*p != '\0' || !any_digit) {
    quib_num_release(slot);
    *slot = quib_num_share(quib_zero);
    return;
  }
  if (scale < 0) scale = 0;
  int kept = frac_count < scale ? frac_count : scale;
  quib_num *num = quib_num_new(int_count > 0 ? int_count : 1, kept);
  unsigned char *out = num->n_digits + (int_count > 0 ? 0 : 1);
  for (int i = 0; i < int_count; ++i) *out++ = static_cast<unsigned char>(int_start[i] - '0');
  for (int i = 0; i < kept; ++i) *out++ = static_cast<unsigned char>(frac_start[i] - '0');
  num->n_neg = negative && !quib_num_is_zero(num);
  quib_num_release(slot);
  *slot = num;
}
