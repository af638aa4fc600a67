// Numbers from digit codes: constants in running code and read() input.
#include <cctype>
#include <cstdio>

#include "number/number.h"
#include "number/number_hooks.h"

namespace {

inline bool is_digit_code(int code) { return code >= 0 && code < 36; }

struct code_cursor {
  const unsigned char *code;
  int *position;
};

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
  void push(int digit) {
    if (mult_ > kLimit / base_) flush();
    pending_ = pending_ * base_ + digit;
    mult_ *= base_;
  }
  void flush() {
    if (mult_ == 1) return;
    quib_num *n = nullptr;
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

}  // namespace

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
  quib_num *value = quib_num_share(quib_zero);

  if (is_digit_code(code)) {
    int first = code;
    code = source(ctx);
    // A lone digit keeps its value in any base (ibase=A means ten).
    if (is_digit_code(code) && first >= base) first = top;
    digit_run run(&value, base);
    run.push(first);
    while (is_digit_code(code)) {
      run.push(code < top ? code : top);
      code = source(ctx);
    }
    run.flush();
  }
  if (code == '.') {
    code = source(ctx);
    quib_num *fraction = quib_num_share(quib_zero);
    quib_num *divisor = quib_num_share(quib_one);
    int count = 0;
    digit_run run(&fraction, base, &divisor);
    while (is_digit_code(code)) {
      run.push(code < top ? code : top);
      ++count;
      code = source(ctx);
    }
    run.flush();
    if (count > 0) {
      quib_num_div(fraction, divisor, &fraction, count);
      quib_num_add(value, fraction, &value, 0);
    }
    quib_num_release(&fraction);
    quib_num_release(&divisor);
  }
  if (negative) quib_num_sub(quib_zero, value, &value, 0);
  quib_num_release(result);
  *result = value;
}

void convert_code_constant(const unsigned char *code, int *position, int base, quib_num **result) {
  code_cursor cursor{code, position};
  convert_constant(next_code_byte, &cursor, base, result);
}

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
    if (d >= 10) {
      quib_num_from_int(result, d);
      return;
    }
  }
  quib_num *num = quib_num_new(int_count > 0 ? int_count : 1, frac_count);
  unsigned char *out = num->n_digits + (int_count > 0 ? 0 : 1);
  for (int i = 0; i < int_count; ++i) *out++ = digits[i] > 9 ? 9 : digits[i];
  for (int i = 0; i < frac_count; ++i) {
    unsigned char d = digits[int_count + 1 + i];
    *out++ = d > 9 ? 9 : d;
  }
  quib_num_strip_leading_zeros(num);
  quib_num_release(result);
  *result = num;
}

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
  if (ch == ' ' || std::iscntrl(ch)) return quib_code_space;
  return ':';
}
