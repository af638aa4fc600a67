// Square roots of long numbers as integer square roots: the root of the
// leading half of the digits, one Newton step at the full length (one
// division), then a correction by the remainder, which makes it exact.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "number/held.h"
#include "number/number.h"
#include "number/number_hooks.h"

namespace {

void store(quib_num **slot, quib_num *value) {
  quib_num_release(slot);
  *slot = value;
}

// A plus integer of the digits run[0..count) followed by `zeros` zeros.
quib_num *integer_of(const unsigned char *run, int count, long long zeros) {
  long long total = count + zeros;
  if (total > number_digit_limit) out_of_memory_exit();
  quib_num *n = quib_num_new(static_cast<int>(total), 0);
  std::memcpy(n->n_digits, run, static_cast<size_t>(count));
  quib_num_strip_leading_zeros(n);
  return n;
}

// floor(sqrt(v)) for v below 10^18.
uint64_t small_root(uint64_t v) {
  auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r > 0 && r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// floor(sqrt(n)) of a plus integer without leading zeros.
quib_num *integer_root(const quib_num *n) {
  const int len = n->n_len;
  if (len <= 18) {
    uint64_t v = 0;
    for (int i = 0; i < len; ++i) v = v * 10 + n->n_digits[i];
    quib_num *r = nullptr;
    // Roots of 18 digits have at most 9: they fit a long everywhere.
    quib_num_from_int(&r, static_cast<long>(small_root(v)));
    return r;
  }
  // hi = floor(n / 10^2h) has about half the digits; its root r_hi gives
  // r0 = (r_hi + 1) * 10^h >= sqrt(n), off by at most 10^h. One Newton step
  // leaves an error below (10^h)^2 / 2r0 + 1, a few units for h = len / 4,
  // and never goes below floor(sqrt(n)).
  const int h = len / 4;
  held_num hi{integer_of(n->n_digits, len - 2 * h, 0)};
  held_num r_hi{integer_root(hi)};
  held_num t;
  quib_num_add(r_hi, quib_one, &t, 0);
  held_num r{integer_of(t->n_digits, t->n_len, h)};
  held_num q;
  quib_num_div(n, r, &q, 0);
  quib_num_add(r, q, &r, 0);
  quib_num_div(r, quib_two, &r, 0);
  // Down to the exact root: while r^2 > n, r^2 - (2r - 1) is (r - 1)^2.
  held_num square;
  quib_num_mul(r, r, &square, 0);
  // Abandoned parts leave r anywhere: the walks would not end.
  while (!number_abandoned() && quib_num_compare(square, n) > 0) {
    quib_num_sub(square, r, &square, 0);
    quib_num_sub(r, quib_one, &r, 0);
    quib_num_sub(square, r, &square, 0);
  }
  // And up, should the estimate ever have been short: (r + 1)^2 <= n.
  while (!number_abandoned()) {
    quib_num_add(square, r, &t, 0);
    quib_num_add(t, r, &t, 0);
    quib_num_add(t, quib_one, &t, 0);
    if (quib_num_compare(t, n) > 0) break;
    store(&square, quib_num_share(t));
    quib_num_add(r, quib_one, &r, 0);
  }
  return r.take();
}

}  // namespace

void sqrt_exact(quib_num **slot, int rscale) {
  const quib_num *x = *slot;
  // sqrt(X / 10^sx) * 10^r = sqrt(X * 10^(2r - sx)), X the digits as an integer.
  held_num n{integer_of(x->n_digits, x->n_len + x->n_scale, 2LL * rscale - x->n_scale)};
  held_num r{integer_root(n)};
  // r / 10^rscale, its digits right-aligned under the point.
  int int_len = r->n_len > rscale ? r->n_len - rscale : 1;
  quib_num *root = quib_num_new(int_len, rscale);
  std::memcpy(root->n_digits + int_len + rscale - r->n_len, r->n_digits,
              static_cast<size_t>(r->n_len));
  store(slot, root);
}
