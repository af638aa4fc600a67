// Arithmetic, conversion and printing on arbitrary inputs, checked against
// identities that must hold for any operands.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "number/number.h"
#include "number/number_hooks.h"

namespace {

void ignore_message(const char *) {}
void ignore_char(int) {}

// Traps so that a broken identity counts as a crash for the fuzzer; the text only labels the call.
void check(bool ok, const char *what) {
  if (!ok) {
    __builtin_trap();
  }
  (void)what;
}

struct Bytes {
  const uint8_t *data;
  size_t size, pos = 0;
  int next() { return pos < size ? data[pos++] : -1; }
};

// Past the end it keeps returning ':', the character after '9', which is no digit and so ends a
// constant. Byte 122 gives the same code, 122 % 64 = 58.
int next_code(void *ctx) {
  int b = static_cast<Bytes *>(ctx)->next();
  return b < 0 ? ':' : b % 64;  // digit values, and '.', '+', '-' among the rest
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two option bytes and at least one byte of digits are needed; the upper bound keeps the
  // operands small.
  if (size < 3 || size > 400) return 0;
  quib_num_init_constants();
  number_hooks.runtime_error = ignore_message;
  number_hooks.runtime_warning = ignore_message;

  // Scale is 0 to 39 and the first base 2 to 41. The second base, 2 to 16, comes from the same
  // byte: 200 gives bases 2 and 7.
  int scale = data[0] % 40;
  int base = 2 + data[1] % 40;
  Bytes in{data + 2, size - 2};
  quib_num *a = nullptr, *b = nullptr;
  convert_constant(next_code, &in, base, &a);
  convert_constant(next_code, &in, 2 + data[1] % 15, &b);

  quib_num *sum = nullptr, *back = nullptr;
  quib_num_add(a, b, &sum, 0);
  quib_num_sub(sum, b, &back, 0);
  // Holds only if the scale argument of 0 doesn't cut off fraction digits of either operand.
  check(quib_num_compare(back, a) == 0, "a + b - b == a");

  quib_num *prod = nullptr, *q = nullptr, *r = nullptr, *t = nullptr;
  quib_num_mul(a, b, &prod, a->n_scale + b->n_scale);
  if (quib_num_divmod(a, b, &q, &r, scale) == 0) {
    // a == q * b + r exactly, and |r| < |b| * 10^-scale.
    quib_num_mul(q, b, &t, q->n_scale + b->n_scale);
    // Here t is both an operand and the result.
    quib_num_add(t, r, &t, 0);
    check(quib_num_compare(t, a) == 0, "q * b + r == a");
  } else {
    check(quib_num_is_zero(b), "only a zero divisor fails");
  }

  // The root is written over its operand, so it starts as a share and a stays available for the
  // comparison.
  quib_num *root = quib_num_share(a);
  if (quib_num_sqrt(&root, scale)) {
    // root^2 <= a < (root + ulp)^2
    quib_num_mul(root, root, &t, 2 * root->n_scale);
    check(quib_num_compare(t, a) <= 0, "root squared not above a");
  } else {
    check(quib_num_is_negative(a), "only negatives have no root");
  }

  quib_num *e = nullptr, *p = nullptr;
  // Exponents run from -4 to 8, which keeps powers small; the result isn't compared with anything.
  quib_num_from_int(&e, static_cast<long>(data[0] % 13) - 4);
  quib_num_pow(a, e, &p, scale);

  print_number(a, base, ignore_char);
  print_number(prod, 1000, ignore_char);
  std::string text = quib_num_to_text(a);
  // Passing a's own scale keeps all its fraction digits, which the exact comparison needs.
  quib_num_from_text(&t, text.c_str(), a->n_scale);
  check(quib_num_compare(t, a) == 0, "text round trip");

  for (quib_num **slot : {&a, &b, &sum, &back, &prod, &q, &r, &t, &root, &e, &p})
    quib_num_release(slot);
  return 0;
}
