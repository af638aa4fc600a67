// Square roots of long numbers as integer square roots: the root of the
// leading half of the digits, one Newton step at the full length (one
// division), then a correction by the remainder, which makes it exact.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>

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

// Numbers this long or longer take coupled_root: below, the halving
// recursion's divisions by places cost less than the transform's products.
constexpr int kCoupledRootDigits = 1000;

// floor(sqrt(v)) for v below 10^18.
uint64_t small_root(uint64_t v) {
  auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r > 0 && r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// floor(sqrt(n)) of a plus integer without leading zeros.
quib_num *integer_root(const quib_num *n) {
  quib_num_settle(n);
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

// x with at most `scale` fraction digits (truncated), as a new record.
quib_num *truncated(const quib_num *x, int scale) {
  quib_num_settle(x);
  if (x->n_scale <= scale) return quib_num_share(const_cast<quib_num *>(x));
  quib_num *cut = quib_num_new(x->n_len, scale);
  std::memcpy(cut->n_digits, x->n_digits, static_cast<size_t>(x->n_len) + scale);
  cut->n_neg = x->n_neg;
  return cut;
}

// floor(sqrt(n)) for long n by the reciprocal square root: z = 1/sqrt(m)
// for n = m * 10^(2e), 1 <= m < 100, refined by z += z (1 - m z^2) / 2 at
// doubling precision (three products a step, no division), then one
// product m z gives the root, within a unit; its square puts it right.
quib_num *coupled_root(const quib_num *n) {
  quib_num_settle(n);
  const int len = n->n_len;
  const int e = (len - 1) / 2;
  const int m_int = len - 2 * e;  // 1 or 2 digits before m's point
  const int root_digits = e + 1;
  const int target = root_digits + 8;
  // m to p fraction digits (truncated).
  auto m_to = [&](int p) {
    int count = std::min(len, m_int + p);
    quib_num *m = quib_num_new(m_int, count - m_int);
    std::memcpy(m->n_digits, n->n_digits, static_cast<size_t>(count));
    return m;
  };
  double m_top = 0, unit = 1;
  for (int i = 0; i < 17 && i < len; ++i) {
    m_top += n->n_digits[i] * unit;
    unit /= 10;
  }
  m_top *= m_int == 2 ? 10 : 1;
  char text[40];
  std::snprintf(text, sizeof text, "%.15f", 1 / std::sqrt(m_top));
  held_num z;
  quib_num_from_text(&z, text, 15);
  held_num m, t, c;
  held_num half{quib_num_new(1, 1)};
  half->n_digits[1] = 5;
  int have = 13;
  while (have < target && !number_abandoned()) {
    const int p = std::min(2 * have - 2, target);
    const int w = p + 6;
    store(&m, m_to(w));
    quib_num_mul(z, z, &t, w);
    quib_num_mul(m, t, &t, w);
    quib_num_sub(quib_one, t, &t, w);  // about 10^-have
    // The correction needs p - have digits of z.
    store(&c, truncated(z, p - have + 4));
    quib_num_mul(c, t, &t, w);
    quib_num_mul(t, half, &t, w);
    quib_num_add(z, t, &z, 0);
    store(&z, truncated(z, p + 2));  // to the precision reached
    have = p;
  }
  store(&m, m_to(target + 4));
  held_num root;
  quib_num_mul(m, z, &root, target);
  // sqrt(n) = sqrt(m) 10^e: the root's integer part and e fraction digits.
  int digits = std::min(root->n_len + e, root->n_len + root->n_scale);
  held_num r{integer_of(root->n_digits, digits, root->n_len + e - digits)};
  // The estimate is within 10^-4 of the root: unless the digits after its
  // point are that close to a whole number, its integer part is the root.
  const unsigned char *after = root->n_digits + root->n_len + e;
  const int after_count = root->n_len + root->n_scale - (root->n_len + e);
  if (after_count >= 3) {
    int lead = after[0] * 100 + after[1] * 10 + after[2];
    if (lead != 0 && lead != 999) return r.take();
  }
  held_num square;
  quib_num_mul(r, r, &square, 0);
  while (!number_abandoned() && quib_num_compare(square, n) > 0) {
    quib_num_sub(square, r, &square, 0);
    quib_num_sub(r, quib_one, &r, 0);
    quib_num_sub(square, r, &square, 0);
  }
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
  quib_num_settle(x);
  // sqrt(X / 10^sx) * 10^r = sqrt(X * 10^(2r - sx)), X the digits as an integer.
  held_num n{integer_of(x->n_digits, x->n_len + x->n_scale, 2LL * rscale - x->n_scale)};
  held_num r{n->n_len >= kCoupledRootDigits ? coupled_root(n) : integer_root(n)};
  // r / 10^rscale, its digits right-aligned under the point.
  int int_len = r->n_len > rscale ? r->n_len - rscale : 1;
  quib_num *root = quib_num_new(int_len, rscale);
  std::memcpy(root->n_digits + int_len + rscale - r->n_len, r->n_digits,
              static_cast<size_t>(r->n_len));
  store(slot, root);
}
