// Numbers as text: printing in any output base, the shared output column
// with backslash-newline line splitting, and plain text conversions.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "number/number.h"
#include "number/number_hooks.h"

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

// The integer digits of a decimal run in base `base`, most significant first;
// empty for zero. Each pass divides by a whole chunk of base digits at once.
std::vector<uint32_t> integer_digits(const unsigned char *digits, int count, uint64_t base) {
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
  while (first < limbs.size()) {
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
  quib_num *b = nullptr, *e = nullptr, *p = nullptr;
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
    while (k > 1 && power_exceeds(base, k - 1, scale)) --k;
    while (!power_exceeds(base, k, scale)) ++k;
  }
  return k;
}

// The first `count` base digits of the fraction digits given.
std::vector<uint32_t> fraction_digits(const unsigned char *digits, int scale, uint64_t base,
                                      int64_t count) {
  int pad = (9 - scale % 9) % 9;
  std::vector<uint32_t> limbs = to_limbs(digits, scale, pad);
  uint64_t chunk;
  int k;
  chunk_of(base, &chunk, &k);
  std::vector<uint32_t> out;
  out.reserve(static_cast<size_t>(count));
  size_t end = limbs.size();  // limbs from `end` on are zero
  while (end > 0 && limbs[end - 1] == 0) --end;
  while (static_cast<int64_t>(out.size()) < count) {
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

}  // namespace

void print_long(long value, int width, bool leading_blank, quib_char_out out) {
  if (leading_blank) out(' ');
  char text[32];
  int len = std::snprintf(text, sizeof text, "%ld", value);
  for (int i = len; i < width; ++i) out('0');
  for (int i = 0; i < len; ++i) out(text[i]);
}

void print_number(const quib_num *num, int base, quib_char_out out) {
  bool zero = quib_num_is_zero(num);
  // A zero never shows a sign: -0 is not a number anyone wrote.
  if (num->n_neg && !zero) out('-');
  if (zero) {
    out('0');
    return;
  }
  const unsigned char *d = num->n_digits;
  if (base == 10) {
    if (num->n_len > 1 || d[0] != 0)
      for (int i = 0; i < num->n_len; ++i) out('0' + d[i]);
    if (num->n_scale > 0) {
      out('.');
      for (int i = 0; i < num->n_scale; ++i) out('0' + d[num->n_len + i]);
    }
    return;
  }
  if (base < 2) base = 2;
  const uint64_t b = static_cast<uint64_t>(base);
  const bool small = base <= 16;
  const int width = decimal_width(base - 1);

  for (uint32_t digit : integer_digits(d, num->n_len, b)) {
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
    for (uint32_t digit : fraction_digits(d + num->n_len, num->n_scale, b, count)) {
      if (small) {
        out(kDigitChars[digit]);
      } else {
        print_long(static_cast<long>(digit), width, !first, out);
      }
      first = false;
    }
  }
}

void number_out_char(int ch) { out_char(ch); }

void string_out_char(int ch) {
  if (string_out_standard && ch != '\n') {
    number_hooks.write_char(ch);
    return;
  }
  out_char(ch);
}

std::string quib_num_to_text(const quib_num *num) {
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
