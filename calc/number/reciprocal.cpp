// Division of long runs by a Newton reciprocal: the reciprocal of the
// divisor is refined at doubling precision with the library's own truncating
// products (which take the transform on long runs), the quotient estimated
// from it and then made exact by checking the remainder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "number/held.h"
#include "number/number.h"
#include "number/number_hooks.h"

namespace {

// A plus number whose digits are run[0..count), `int_digits` of them before
// the point; int_digits <= 0 gives a fraction with -int_digits leading zeros.
quib_num *from_run(const unsigned char *run, int count, int int_digits) {
  if (int_digits >= count) {
    quib_num *n = quib_num_new(int_digits, 0);
    std::memcpy(n->n_digits, run, static_cast<size_t>(count));
    return n;
  }
  int lead = int_digits > 0 ? 0 : -int_digits;
  quib_num *n = quib_num_new(int_digits > 0 ? int_digits : 1, count - int_digits);
  std::memcpy(n->n_digits + (int_digits > 0 ? 0 : 1) + lead, run, static_cast<size_t>(count));
  quib_num_strip_leading_zeros(n);
  return n;
}

void store(quib_num **slot, quib_num *value) {
  quib_num_release(slot);
  *slot = value;
}

// About 1 / d for d = 0.v[0]v[1]... (v[0] != 0), within 10^-precision.
quib_num *reciprocal(const unsigned char *v, int vl, int precision) {
  // A start of 15 good digits from the leading digits in floating point.
  double top = 0;
  for (int i = 0; i < 17 && i < vl; ++i)
    top += v[i] * [](int k) {
      double p = 1;
      while (k-- > 0) p /= 10;
      return p;
    }(i + 1);
  char text[40];
  std::snprintf(text, sizeof text, "%.14f", 1.0 / top * (1 - 1e-14));
  held_num y;
  quib_num_from_text(&y, text, 14);
  held_num t;
  held_num d;
  int have = 13;
  while (have < precision) {
    int p = 2 * have < precision ? 2 * have : precision;
    // y <- y * (2 - d * y), d cut to the digits this step can use.
    int cut = p + 4 < vl ? p + 4 : vl;
    store(&d, from_run(v, cut, 0));
    quib_num_mul(d, y, &t, p + 4);
    quib_num_sub(quib_two, t, &t, p + 4);
    quib_num_mul(y, t, &y, p + 2);
    have = p;
  }
  return y.take();
}

}  // namespace

bool divide_by_reciprocal(const unsigned char *u, int u_len, const unsigned char *v, int v_len,
                          unsigned char *q, int q_len) {
  quib_num_init_constants();
  std::memset(q, 0, static_cast<size_t>(q_len));
  while (u_len > 0 && *u == 0) {
    ++u;
    --u_len;
  }
  if (u_len < v_len) return true;
  const int k = u_len - v_len + 1;  // quotient digits at most
  const int guard = 10;
  held_num y{reciprocal(v, v_len, k + guard)};
  // U / V = (U / 10^v_len) / d; U's digits past k + guard do not matter to
  // the estimate, which the remainder check corrects by a unit or two.
  int used = u_len < k + guard ? u_len : k + guard;
  held_num x{from_run(u, used, u_len - v_len)};
  held_num est;
  quib_num_mul(x, y, &est, 0);
  quib_num_div(est, quib_one, &est, 0);  // integer part (truncates)
  held_num big_u{from_run(u, u_len, u_len)};
  held_num big_v{from_run(v, v_len, v_len)};
  held_num r;
  quib_num_mul(est, big_v, &r, 0);
  quib_num_sub(big_u, r, &r, 0);
  // Abandoned: q stays zero, and no slow division is tried instead.
  bool exact = number_abandoned();
  for (int step = 0; step < 8 && !exact; ++step) {
    if (quib_num_is_negative(r)) {
      quib_num_sub(est, quib_one, &est, 0);
      quib_num_add(r, big_v, &r, 0);
    } else if (quib_num_compare(r, big_v) >= 0) {
      quib_num_add(est, quib_one, &est, 0);
      quib_num_sub(r, big_v, &r, 0);
    } else {
      exact = true;
    }
  }
  if (exact && !number_abandoned() && !quib_num_is_negative(est) && est->n_len <= q_len) {
    std::memcpy(q + q_len - est->n_len, est->n_digits, static_cast<size_t>(est->n_len));
  }
  exact = exact && (number_abandoned() || (!quib_num_is_negative(est) && est->n_len <= q_len));
  return exact;
}
