#include "exec/native_lib.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "exec/execute.h"
#include "number/fastmath.h"

bool native_math_enabled = true;
unsigned long native_math_answered = 0;
unsigned long native_math_declined = 0;

namespace {

// Our value is computed this many digits past the caller's scale.
constexpr int kGuard = 12;
// Beyond this scale the library's working numbers (and ours) are too long
// to be worth a first attempt.
constexpr int kMaxScale = 10000000;
constexpr int kStepLimitedScale = 1000;

constexpr double kNone = -std::numeric_limits<double>::infinity();
constexpr double kLog10E = 0.43429448190325182765;
constexpr double kLog10Two = 0.30102999566398119521;

// log10(10^a + 10^b).
double log_sum(double a, double b) {
  if (a == kNone) return b;
  if (b == kNone) return a;
  double hi = a > b ? a : b;
  double lo = a > b ? b : a;
  return hi + std::log10(1 + std::pow(10.0, lo - hi));
}

struct owned {
  quib_num *n = nullptr;
  owned() = default;
  explicit owned(quib_num *p) : n(p) {}
  owned(const owned &) = delete;
  owned &operator=(const owned &) = delete;
  ~owned() { quib_num_release(&n); }
};

// A number at least 10^l (l finite): c * 10^d, c = 1..10.
quib_num *bound_number(double l) {
  double d = std::floor(l);
  int c = static_cast<int>(std::ceil(std::pow(10.0, l - d) * 1.0000001));
  long exp10 = static_cast<long>(d);
  if (c >= 10) {
    c = 1;
    ++exp10;
  }
  quib_num *r = nullptr;
  quib_num_from_int(&r, c);
  if (exp10 < 0) {
    quib_num *unit = quib_num_new(1, static_cast<int>(-exp10));
    unit->n_digits[-exp10] = static_cast<unsigned char>(c);
    quib_num_release(&r);
    return unit;
  }
  for (long i = 0; i < exp10; ++i) {
    quib_num *ten = nullptr;
    quib_num_from_int(&ten, 10);
    quib_num_mul(r, ten, &r, 0);
    quib_num_release(&ten);
  }
  return r;
}

// The library's A lies in [V - 10^below, V + 10^above] (kNone: not on that
// side); v is within 10^-(scale + kGuard) of V. Its result is A truncated
// toward zero to `scale` digits: the same for every such A when both ends
// of the widened interval truncate alike.
// `floor_one` (A >= 1) and `below_one` (A < 1) narrow the interval where
// the library's own arithmetic guarantees them.
native_outcome settle(const quib_num *v, double below, double above, int scale, quib_num **result,
                      bool floor_one = false, bool below_one = false) {
  quib_num_settle(v);
  double eta = -static_cast<double>(scale + kGuard);
  below = log_sum(below, eta);
  above = log_sum(above, eta);
  if (below > -scale - 0.5 || above > -scale - 0.5) return native_outcome::fallback;
  owned lo_bound(bound_number(below));
  owned hi_bound(bound_number(above));
  owned lo, hi;
  quib_num_sub(v, lo_bound.n, &lo.n, 0);
  quib_num_add(v, hi_bound.n, &hi.n, 0);
  if (floor_one && quib_num_compare(lo.n, quib_one) < 0) {
    quib_num_release(&lo.n);
    lo.n = quib_num_new(1, scale + 1);
    lo.n->n_digits[0] = 1;
  }
  if (below_one && quib_num_compare(hi.n, quib_one) >= 0) {
    // Just below 1: every digit up to `scale` a 9.
    quib_num_release(&hi.n);
    hi.n = quib_num_new(1, scale + 1);
    for (int i = 1; i <= scale + 1; ++i) hi.n->n_digits[i] = 9;
  }
  owned lo_cut(fm_truncated(lo.n, scale));
  owned hi_cut(fm_truncated(hi.n, scale));
  if (quib_num_compare(lo_cut.n, hi_cut.n) != 0) return native_outcome::fallback;
  // lo has more than `scale` fraction digits, so the cut has exactly
  // `scale`, as the library's final division by 1 gives them (zero too).
  quib_num_release(result);
  *result = quib_num_share(lo_cut.n);
  return native_outcome::done;
}

// floor(factor * n) as the library's product at scale 0..n gives it: the
// product of an integer and a one-decimal constant is exact, so its integer
// part is the floor.
long floor_times(long tenths, long n) { return tenths * n / 10; }

// ---- e(x) ----------------------------------------------------------------
//
// The library (s = caller's scale; u = 10^-w):
//   w = s + 6 + floor(.44|x|); |x| is halved h times (exactly) to at most 1;
//   sum = 1 + x; power_k = trunc(power_{k-1} x); term_k = trunc(power_k / k!)
//   for k = 2, 3, ... until term_K = 0; then sum is squared h times
//   (truncated); the result is trunc_s(sum), or trunc_s(1 / sum) for x < 0.
// Every truncation is toward zero at scale w or finer, on plus numbers, so
// sum never exceeds the true value. With x <= 1: power_k is low by at most
// k - 1 units, term_k by at most 1 + (k-1)/k!, the untaken tail is below 3
// units (term_K = 0 means x^K/K! < 1 + (K-1)/K! units), so the series is low
// by at most E0 = K + 3 units, K <= K* = the first k with 1/k! < u. Squaring
// doubles a relative error and adds at most u: sum_h >= e^|x| (1 - rho) with
// rho <= 2^h (E0 + 1) u. Hence A is in [e^x (1 - rho), e^x] for x >= 0 and in
// [e^x, e^x / (1 - rho)] for x < 0. Also sum >= 1 + |x| exactly (its first
// two terms), so A >= 1 for x >= 0 and A < 1 for x < 0; e(0) is exactly 1.
native_outcome native_e(const quib_num *x, int scale, quib_num **result) {
  quib_num_settle(x);
  if (quib_num_is_zero(x)) {
    quib_num_release(result);
    *result = quib_num_new(1, scale);
    (*result)->n_digits[0] = 1;
    return native_outcome::done;
  }
  double lx = fm_log10(x);
  if (lx > 7) return native_outcome::fallback;
  double ax = std::pow(10.0, lx);
  // floor(.44 |x|) as the library's truncating product gives it.
  // (Truncation toward zero: the product's sign does not matter.)
  owned factor, product;
  quib_num_from_text(&factor.n, ".44", 2);
  quib_num_mul(factor.n, x, &product.n, scale);
  long w = scale + 6L + std::labs(quib_num_to_long(product.n));
  if (w > 2147483647L - 100) return native_outcome::fallback;
  double h = ax <= 1 ? 0 : std::ceil(std::log2(ax) + 1e-9);
  // K*: log10(k!) > w.
  double lf = 0;
  long k = 1;
  while (lf <= static_cast<double>(w)) {
    ++k;
    lf += std::log10(static_cast<double>(k));
  }
  double e0 = static_cast<double>(k) + 3;
  double lrho = h * kLog10Two + std::log10(e0 + 1) - static_cast<double>(w);
  if (lrho > -2) return native_outcome::fallback;
  bool negative = quib_num_is_negative(x);
  double lmag = (negative ? -ax : ax) * kLog10E;
  owned v;
  if (!fm_exp(x, scale + kGuard, &v.n)) {
    return interrupted ? native_outcome::stopped : native_outcome::fallback;
  }
  double lb = lmag + lrho + 0.005;  // 1/(1 - rho) <= 1.01
  return negative ? settle(v.n, kNone, lb, scale, result, false, true)
                  : settle(v.n, lb, kNone, scale, result, true, false);
}

// ---- l(x) ----------------------------------------------------------------
//
// The library (x > 0; w = s + 6, u = 10^-w, w' = max(w, scale of x)):
//   while x >= 2 or x <= .5: f = 2f (f starts at 2), x = sqrt(x) at scale w';
//   n = trunc((x - 1)/(x + 1)), m = trunc(n n); n_i = trunc(n_{i-1} m),
//   term_i = trunc(n_i / (2i+1)) until term_i = 0; result trunc_s(f v).
// A root is within 2 units of 10^-w' (the short roots' Newton iteration may
// end one unit high before its final truncation), which moves ln x_k by at
// most 2.02 10^-w' / sqrt(x_j) for the j-th root, weighted by 2^(j+1) in
// f v. With |n| <= 1/3 the n_i are off by at most 1.51 units, each term by
// at most 1.51, the tail by at most 1.7, n itself by 1 unit (1.125 in
// atanh) and m by 1: |v - atanh(n)| <= 1.51 K + 4 units for K terms, K at
// most the first i with nb^(2i+1) < (2i+1) u for nb >= |n|. So
// |A - ln x| <= 2^(k+1) (1.51 K + 4) u + sum_j 2^(j+1) 2.02 10^-w' / sqrt(x_j).
// l(1) is exactly 0 (n = 0 makes every term 0).
native_outcome native_l(const quib_num *x, int scale, quib_num **result) {
  quib_num_settle(x);
  if (quib_num_is_zero(x) || quib_num_is_negative(x)) return native_outcome::fallback;
  if (quib_num_compare(x, quib_one) == 0) {
    quib_num_release(result);
    *result = quib_num_new(1, scale);
    return native_outcome::done;
  }
  double lx = fm_log10(x);
  if (std::fabs(lx) > 1e6) return native_outcome::fallback;
  double w = scale + 6.0;
  double wr = x->n_scale > scale + 6 ? x->n_scale : w;
  double big_l = lx / kLog10E;  // ln x
  const double ln2 = 0.69314718055994530942;
  int k = 0;
  bool near_edge = false;
  double y = big_l;
  while (y >= ln2 || y <= -ln2) {
    if (std::fabs(std::fabs(y) - ln2) < 1e-9) near_edge = true;
    y /= 2;
    ++k;
    if (k > 200) return native_outcome::fallback;
  }
  if (std::fabs(std::fabs(y) - ln2) < 1e-9) near_edge = true;
  int kb = near_edge ? k + 1 : k;
  double nb = near_edge ? 1.0 / 3 : std::tanh(std::fabs(y) / 2) + 1e-6;
  if (nb > 1.0 / 3) nb = 1.0 / 3;
  double terms = 1;
  if (nb > 0) {
    double step = 2 * std::log10(nb);
    for (double i = 1;; ++i) {
      if ((2 * i + 1) * -step / 2 + std::log10(2 * i + 1) > w) {
        terms = i + 1;
        break;
      }
    }
  }
  double lb = (kb + 1) * kLog10Two + std::log10(1.51 * terms + 4) - w;
  for (int j = 0; j < kb; ++j) {
    // Roots of numbers >= 2 exceed 1.41; below .5 the first root is the least.
    double lsqrt = lx > 0 ? 0.15 : lx / std::pow(2.0, j + 1) - 1e-6;
    lb = log_sum(lb, (j + 1) * kLog10Two + std::log10(2.02) - wr - lsqrt);
  }
  owned v;
  if (!fm_ln(x, scale + kGuard, &v.n)) {
    return interrupted ? native_outcome::stopped : native_outcome::fallback;
  }
  return settle(v.n, lb, lb, scale, result);
}

// ---- c(x) ----------------------------------------------------------------
//
// The library: wc = floor(1.2 s); c = trunc_s(s(x + 2 a(1))) with a and s at
// scale wc. Inside s(y): wq = floor(1.1 wc) + 2, q = a(1) at wq; k =
// floor((trunc(|y|/q) + 2) / 4); x'' = |y| - 4kq (exact; scale wt = max(scale
// of y, wq)), so |x''| <= 2q < 1.5709; series at ws = wc + 2: sq =
// -trunc(x'' x''), term_i = trunc(term_{i-2} trunc(sq / (i(i-1)))) until 0.
// a(1) at scale w is within Ea(w) = 10^-w (2 + .002 (w + 30)) of pi/4 (the
// stored constants up to 60 digits; beyond, its series at w + 3 with at most
// (w+3)/1.4 + 2 terms of 1.5 units, three reductions of 2 units and 3 a(.2)
// at w + 5). The argument is then off by at most 2 Ea(wc) + 4k Ea(wq). Every
// computed term is at most the bound T_i = X^i/i!, so the terms end by the
// first i with T_i < 10^-wt, and term_i is off by at most
// e_i = X^2/(i(i-1)) e_{i-2} + T_{i-2} (10^-ws + 10^-wt) + 10^-wt; the series
// is off by at most the sum of the e_i plus twice their largest (the tail)
// plus 2 10^-wt.
double atan1_error(double w) { return -w + std::log10(2 + 0.002 * (w + 30)); }

native_outcome native_c(const quib_num *x, int scale, quib_num **result) {
  quib_num_settle(x);
  double lx = quib_num_is_zero(x) ? kNone : fm_log10(x);
  if (lx > 7) return native_outcome::fallback;
  double ax = lx == kNone ? 0 : std::pow(10.0, lx);
  long wc = floor_times(12, scale);
  long wq = floor_times(11, wc) + 2;
  if (wq > 2147483647L - 100) return native_outcome::fallback;
  double ws = static_cast<double>(wc) + 2;
  double sy = x->n_scale > wc ? x->n_scale : static_cast<double>(wc);
  double wt = sy > wq ? sy : static_cast<double>(wq);
  double kb = (ax + 1.5708) / 3.14159 + 1;
  double larg = log_sum(std::log10(2.0) + atan1_error(static_cast<double>(wc)),
                        std::log10(4 * kb) + atan1_error(static_cast<double>(wq)));
  // The series in units of 10^-ws; r = 10^-wt in those units.
  const double big_x = 1.5709;
  double r = std::pow(10.0, ws - wt);
  double e = 0;
  double sum = 0;
  double largest = 0;
  double lt = std::log10(big_x);  // log10 T_i
  for (double i = 3;; i += 2) {
    double q = big_x * big_x / (i * (i - 1));
    double t_prev = lt > -300 ? std::pow(10.0, lt) : 0;
    double lnext = lt + std::log10(q);
    if (lnext < -wt) break;
    e = q * e + t_prev * (1 + r) + r;
    sum += e;
    if (e > largest) largest = e;
    lt = lnext;
  }
  double lseries = -ws + std::log10(sum + 2 * largest + 2 * r + 1e-300);
  double lb = log_sum(larg, lseries);
  owned v;
  if (!fm_cos(x, scale + kGuard, &v.n)) {
    return interrupted ? native_outcome::stopped : native_outcome::fallback;
  }
  return settle(v.n, lb, lb, scale, result);
}

// ---- j(n,x) --------------------------------------------------------------
//
// The library: n = trunc(n), the sign flipped for odd negative n; w1 =
// floor(1.5 s); a = trunc(trunc(x^n) / 2^n) / n! at w1 (x^n truncated only
// when longer than max(w1, scale of x)): within 3 10^-w1 of x^n / (2^n n!).
// sq = trunc(trunc(-x x) / 4) at w1: within 1.25 10^-w1 of -x^2/4 and not
// larger. w2 = w1 + length(a) - scale(a); r_i = trunc(trunc(trunc(r_{i-1} sq)
// / i) / (n+i)) at w2 until r_i = 0; v = 1 + sum r_i; the result is
// trunc_s(a v). Every computed |r_i| is at most R_i = (X^2/4)^i n! / (i!
// (n+i)!) (X = |x|), so the terms end by the first i with R_i < 10^-w2, and
// r_i is off by at most e_i = Q_i e_{i-1} + R_{i-1} 1.25 10^-w1 / (i(n+i)) +
// 3 10^-w2 with Q_i = X^2 / (4 i (n+i)); v by the sum of the e_i plus twice
// their largest plus 2 10^-w2 (the tail). So |A - J_n(x)| <= (|a| + 3 10^-w1)
// Ev + 3 10^-w1 (1 + sum R_i). x = 0 gives exactly 1 (n = 0) or 0.
native_outcome native_j(const quib_num *n_arg, const quib_num *x, int scale, quib_num **result) {
  quib_num_settle(n_arg);
  quib_num_settle(x);
  if (!quib_num_is_zero(n_arg) && fm_log10(n_arg) >= 3) return native_outcome::fallback;
  long n = quib_num_to_long(n_arg);
  bool flip = false;
  if (n < 0) {
    n = -n;
    flip = (n % 2) == 1;
  }
  if (quib_num_is_zero(x)) {
    quib_num_release(result);
    *result = quib_num_new(1, scale);
    if (n == 0) (*result)->n_digits[0] = 1;
    return native_outcome::done;
  }
  double lx = fm_log10(x);
  if (lx > 3) return native_outcome::fallback;
  double big_x = std::pow(10.0, lx) * (1 + 1e-12);
  double w1 = static_cast<double>(floor_times(15, scale));
  // log10 of the bound on |a|, and the digits of a before the point.
  double la = n * std::log10(big_x / 2) - std::lgamma(static_cast<double>(n) + 1) / std::log(10.0);
  double digits = la < 0 ? 0 : std::floor(la) + 1;
  double w2_low = w1 + (digits > 0 ? digits - 1 : 0);
  double w2_high = w1 + digits;
  if (w2_high - w1 > 250) return native_outcome::fallback;
  // In units of 10^-w2_low; R_i as a double.
  double shift = std::pow(10.0, w2_low - w1);  // 10^-w1 in those units
  double r = 1;                                // R_{i-1}
  double lr = 0;
  double e = 0;
  double sum = 0;
  double largest = 0;
  double total_r = 1;
  for (double i = 1;; ++i) {
    double q = big_x * big_x / (4 * i * (n + i));
    lr += std::log10(q);
    if (lr > 250) return native_outcome::fallback;
    if (lr < -w2_high) break;
    e = q * e + r * 1.25 * shift / (i * (n + i)) + 3;
    sum += e;
    if (e > largest) largest = e;
    r = lr > -300 ? std::pow(10.0, lr) : 0;
    total_r += r;
    if (i > 1e7) return native_outcome::fallback;
  }
  double lseries = std::log10(sum + 2 * largest + 2) - w2_low;
  double lb = log_sum(lseries + log_sum(la, std::log10(3.0) - w1),
                      std::log10(3.0) - w1 + std::log10(total_r + std::pow(10.0, lseries)));
  owned v;
  if (!fm_bessel(n, x, scale + kGuard, &v.n)) {
    return interrupted ? native_outcome::stopped : native_outcome::fallback;
  }
  if (flip) quib_num_sub(quib_zero, v.n, &v.n, 0);
  return settle(v.n, lb, lb, scale, result);
}

}  // namespace

native_outcome native_math_call(int which, const quib_num *const *args, int scale,
                                quib_num **result) {
  if (!native_math_enabled || scale < 0 || scale > kMaxScale) return native_outcome::fallback;
  // A run bounded by a step count (fuzzing) stops the library's code at the
  // bound, but not a long native computation.
  if (execute_step_limit != 0 && scale > kStepLimitedScale) return native_outcome::fallback;
  fastmath_stop = &interrupted;
  native_outcome outcome = native_outcome::fallback;
  switch (which) {
    case 'e': outcome = native_e(args[0], scale, result); break;
    case 'l': outcome = native_l(args[0], scale, result); break;
    case 'c': outcome = native_c(args[0], scale, result); break;
    case 'j': outcome = native_j(args[0], args[1], scale, result); break;
    default: return native_outcome::fallback;
  }
  if (outcome == native_outcome::done) ++native_math_answered;
  if (outcome == native_outcome::fallback) ++native_math_declined;
  return outcome;
}
