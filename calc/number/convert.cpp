// Numbers from digit codes: constants in running code and read() input.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "number/base_powers.h"
#include "number/held.h"
#include "number/number.h"
#include "number/number_hooks.h"

namespace {

// The codes for '.', '+', '-' and ':' are their character values, all above 35, so they can share
// one int with the digits.
inline bool is_digit_code(int code) { return code >= 0 && code < 36; }

struct code_cursor {
  const unsigned char *code;
  int *position;
};

// Advances the caller's position through the pointer, so the code that ends a constant is consumed
// as well.
int next_code_byte(void *ctx) {
  auto *cur = static_cast<code_cursor *>(ctx);
  return cur->code[(*cur->position)++];
}

// Appends base-b digits to a number: value = value * b + d for each digit,
// done a machine word of digits at a time. With a scale number, scale is
// multiplied by b once per digit as well.
class digit_run {
 public:
  digit_run(quib_num **value, int base, quib_num **scale = nullptr)
      : value_(value), scale_(scale), base_(base < 1 ? 1 : base) {}
  // Flushes before mult_ * base_ could pass kLimit. In base 10, mult_ reaches 1000000000 after
  // nine digits and the tenth digit flushes first, so nine digits go into each word.
  void push(int digit) {
    if (mult_ > kLimit / base_) flush();
    pending_ = pending_ * base_ + digit;
    mult_ *= base_;
  }
  // mult_ is base to the number of pending digits. With value 12 and the digits 3 and 4 pending in
  // base 10, mult_ is 100 and pending_ 34, giving 1234. Digits still pending after the last push
  // are lost unless the caller flushes.
  void flush() {
    if (mult_ == 1) return;
    held_num n;
    quib_num_from_int(&n, mult_);
    quib_num_mul(*value_, n, value_, 0);
    if (scale_ != nullptr) quib_num_mul(*scale_, n, scale_, 0);
    quib_num_from_int(&n, pending_);
    quib_num_add(*value_, n, value_, 0);
    quib_num_release(&n);
    pending_ = 0;
    mult_ = 1;
  }

 private:
  static constexpr long kLimit = 2147483647;  // fits a 32-bit long
  quib_num **value_;
  quib_num **scale_;
  long base_;
  long pending_ = 0;
  long mult_ = 1;
};

// Runs of this many digits or more are joined in halves: value = hi *
// base^m + lo, with m a leaf length times a power of two, so that the
// products take the library's fast paths; shorter ones a word at a time.
constexpr size_t kSplitInputDigits = 400;
constexpr int kLeafInputDigits = 200;

// Picks the largest m = leaf * 2^j below n, so the high part is never empty and never longer than
// m. With leaf 200, 500 digits split into 100 high and 400 low digits, and those 400 into 200 and
// 200.
void join_digits(const unsigned char *d, size_t n, base_powers &powers, quib_num **value) {
  if (n <= static_cast<size_t>(powers.leaf())) {
    quib_num_release(value);
    *value = quib_num_share(quib_zero);
    digit_run run(value, static_cast<int>(powers.base()));
    for (size_t i = 0; i < n; ++i) run.push(d[i]);
    run.flush();
    return;
  }
  size_t j = 0;
  while ((static_cast<size_t>(powers.leaf()) << (j + 1)) < n) ++j;
  const size_t m = static_cast<size_t>(powers.leaf()) << j;
  held_num lo;
  join_digits(d, n - m, powers, value);
  join_digits(d + n - m, m, powers, &lo);
  quib_num_mul(*value, powers.at(j), value, 0);
  quib_num_add(*value, lo, value, 0);
  quib_num_release(&lo);
}

// The value of base digits (most significant first).
void digits_value(const std::vector<unsigned char> &d, int base, quib_num **value) {
  base_powers powers(static_cast<uint64_t>(base), kLeafInputDigits);
  size_t top = 0;
  while ((static_cast<size_t>(kLeafInputDigits) << (top + 1)) < d.size()) ++top;
  // The power at top is used for just one product, the outermost join, so only the smaller ones
  // are pinned. 1000 digits give top 2: the powers for 200 and 400 digits are pinned, the one for
  // 800 is not.
  powers.pin_below(top);
  join_digits(d.data(), d.size(), powers, value);
}

}  // namespace

// Reads blanks, an optional sign, digits and an optional fraction, and stops at the first code
// that fits none of these, which is consumed. Without any digits the result is zero.
void convert_constant(quib_code_source source, void *ctx, int base, quib_num **result) {
  quib_num_init_constants();
  int code = source(ctx);
  while (code == quib_code_space) code = source(ctx);
  bool negative = false;
  if (code == '+') {
    code = source(ctx);
  } else if (code == '-') {
    negative = true;
    code = source(ctx);
  }
  const int top = base - 1;
  held_num value{quib_num_share(quib_zero)};

  if (is_digit_code(code)) {
    int first = code;
    code = source(ctx);
    // A lone digit keeps its value in any base (ibase=A means ten).
    if (is_digit_code(code) && first >= base) first = top;
    std::vector<unsigned char> digits{static_cast<unsigned char>(first)};
    while (is_digit_code(code)) {
      // Digits too large for the base count as its highest digit: 19 in base 8 is read as 17,
      // which is fifteen.
      digits.push_back(static_cast<unsigned char>(code < top ? code : top));
      code = source(ctx);
    }
    if (digits.size() >= kSplitInputDigits && base >= 2) {
      digits_value(digits, base, &value);
    } else {
      digit_run run(&value, base);
      for (unsigned char d : digits) run.push(d);
      run.flush();
    }
  }
  if (code == '.') {
    code = source(ctx);
    held_num fraction{quib_num_share(quib_zero)};
    held_num divisor{quib_num_share(quib_one)};
    std::vector<unsigned char> digits;
    while (is_digit_code(code)) {
      digits.push_back(static_cast<unsigned char>(code < top ? code : top));
      code = source(ctx);
    }
    const int count = static_cast<int>(digits.size());
    if (digits.size() >= kSplitInputDigits && base >= 2) {
      digits_value(digits, base, &fraction);
      held_num b, e;
      quib_num_from_int(&b, base);
      quib_num_from_int(&e, count);
      quib_num_pow(b, e, &divisor, 0);
      quib_num_release(&b);
      quib_num_release(&e);
    } else {
      // The fraction's digits are read as a whole number while divisor grows to base^count: .101
      // in base 2 becomes 5 and 8.
      digit_run run(&fraction, base, &divisor);
      for (unsigned char d : digits) run.push(d);
      run.flush();
    }
    if (count > 0) {
      // The quotient keeps as many decimal places as there were digits. .101 in base 2 is 5/8 =
      // .625, but .01 in base 16 is 1/256 to two places, which leaves .00.
      quib_num_div(fraction, divisor, &fraction, count);
      quib_num_add(value, fraction, &value, 0);
    }
    quib_num_release(&fraction);
    quib_num_release(&divisor);
  }
  if (negative) quib_num_sub(quib_zero, value, &value, 0);
  quib_num_release(result);
  *result = value.take();
}

void convert_code_constant(const unsigned char *code, int *position, int base, quib_num **result) {
  code_cursor cursor{code, position};
  convert_constant(next_code_byte, &cursor, base, result);
}

// Expects digits, an optional '.' with more digits, and a closing ':', which must be present
// because nothing else ends the scan. A first pass counts the digits so that the number is
// allocated at its exact size; *position ends up just past the ':'.
void convert_decimal_constant(const unsigned char *code, int *position, quib_num **result) {
  quib_num_init_constants();
  int p = *position;
  int int_count = 0;
  while (code[p] != '.' && code[p] != ':') {
    ++int_count;
    ++p;
  }
  int frac_count = 0;
  if (code[p] == '.') {
    ++p;
    while (code[p] != ':') {
      ++frac_count;
      ++p;
    }
  }
  const unsigned char *digits = code + *position;
  *position = p + 1;

  if (int_count == 1 && frac_count == 0) {
    int d = digits[0];
    if (d == 0) {
      quib_num_release(result);
      *result = quib_num_share(quib_zero);
      return;
    }
    if (d == 1) {
      quib_num_release(result);
      *result = quib_num_share(quib_one);
      return;
    }
    // A lone digit above 9 keeps its value, while in longer constants it is cut to 9 below: A
    // alone is 10, A5 is 95.
    if (d >= 10) {
      quib_num_from_int(result, d);
      return;
    }
  }
  quib_num *num = quib_num_new(int_count > 0 ? int_count : 1, frac_count);
  // A number without integer digits still has one integer place, so its fraction digits start one
  // byte in.
  unsigned char *out = num->n_digits + (int_count > 0 ? 0 : 1);
  for (int i = 0; i < int_count; ++i) *out++ = digits[i] > 9 ? 9 : digits[i];
  for (int i = 0; i < frac_count; ++i) {
    // The extra 1 steps over the '.' between the two groups of digits.
    unsigned char d = digits[int_count + 1 + i];
    *out++ = d > 9 ? 9 : d;
  }
  quib_num_strip_leading_zeros(num);
  quib_num_release(result);
  *result = num;
}

// Turns one input character into a code for convert_constant. A backslash before a newline joins
// the two lines; before another character the backslash is dropped and that character is used.
int input_char(void *) {
  int ch = number_hooks.read_char();
  if (ch == '\\') {
    ch = number_hooks.read_char();
    if (ch == '\n') {
      output_column = 0;
      ch = number_hooks.read_char();
    }
  }
  // End of input ends the number (and any leading blank skip).
  if (ch == EOF || ch < 0) return quib_code_end_of_input;
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  if (ch == '.' || ch == '+' || ch == '-') return ch;
  // Newlines and other control characters count as blanks: skipped before a number, they end one
  // that has begun.
  if (ch == ' ' || std::iscntrl(ch)) return quib_code_space;
  return ':';
}
