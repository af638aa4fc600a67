// Series of rationals by binary splitting: a sum of N terms whose ratios are
// small integers p(i)/q(i) becomes one division T/Q of two integers built by
// a product tree, O(M(n) log n) instead of N full-length operations.
//
// exp and cos of a long argument split its digits into chunks of doubling
// length ("bit-burst"): chunk j is a/10^m with a short against m, so its
// series converges fast and has small p and q; the chunk results are joined
// by e^(u+v) = e^u e^v and the angle-sum formulas.
#include "number/fastmath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

volatile std::sig_atomic_t *fastmath_stop = nullptr;

namespace {

bool stopped() { return fastmath_stop != nullptr && *fastmath_stop != 0; }

// One owned reference.
class N {
 public:
  N() = default;
  explicit N(quib_num *p) : p_(p) {}
  N(const N &) = delete;
  N &operator=(const N &) = delete;
  N(N &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  N &operator=(N &&o) noexcept {
    if (this != &o) {
      quib_num_release(&p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~N() { quib_num_release(&p_); }
  // Callers read the digits directly: they are written first.
  quib_num *get() const {
    if (p_ != nullptr) quib_num_settle(p_);
    return p_;
  }
  quib_num **slot() { return &p_; }
  quib_num *release() {
    quib_num *t = p_;
    p_ = nullptr;
    return t;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  quib_num *p_ = nullptr;
};

N share(const quib_num *x) { return N(quib_num_share(const_cast<quib_num *>(x))); }
N from_long(long v) {
  N r;
  quib_num_from_int(r.slot(), v);
  return r;
}
N add(const N &a, const N &b) {
  N r;
  quib_num_add(a.get(), b.get(), r.slot(), 0);
  return r;
}
N sub(const N &a, const N &b) {
  N r;
  quib_num_sub(a.get(), b.get(), r.slot(), 0);
  return r;
}
N mul(const N &a, const N &b, int scale) {
  N r;
  quib_num_mul(a.get(), b.get(), r.slot(), scale);
  return r;
}
N div(const N &a, const N &b, int scale) {
  N r;
  quib_num_div(a.get(), b.get(), r.slot(), scale);
  return r;
}

N shifted(const quib_num *x, long k);

N from_double(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  N r;
  quib_num_from_text(r.slot(), text, decimals);
  return r;
}

// num/den of integers truncated to `scale`, within 2*10^-scale: both lose
// the same trailing digits first, down to what the quotient needs.
N ratio(const N &num, const N &den, int scale) {
  long ln = num.get()->n_len;
  long ld = den.get()->n_len;
  long need = scale + (ln - ld + 1) + 4;
  long z = (ln < ld ? ln : ld) - need - 1;
  if (need < 1 || z <= 0) {
    N r;
    quib_num_div(num.get(), den.get(), r.slot(), scale);
    return r;
  }
  N a(quib_num_new(static_cast<int>(ln - z), 0));
  std::memcpy(a.get()->n_digits, num.get()->n_digits, static_cast<size_t>(ln - z));
  N b(quib_num_new(static_cast<int>(ld - z), 0));
  std::memcpy(b.get()->n_digits, den.get()->n_digits, static_cast<size_t>(ld - z));
  a.get()->n_neg = num.get()->n_neg;
  b.get()->n_neg = den.get()->n_neg;
  N r;
  quib_num_div(a.get(), b.get(), r.slot(), scale);
  return r;
}

int trailing_zeros(const quib_num *x) {
  quib_num_settle(x);
  int z = 0;
  for (int i = x->n_len - 1; i > 0 && x->n_digits[i] == 0; --i) ++z;
  return z;
}

// The integer a * 10^z.
N with_zeros(const quib_num *a, int z) {
  quib_num_settle(a);
  if (z == 0 || quib_num_is_zero(a)) return share(a);
  quib_num *r = quib_num_new(a->n_len + z, 0);
  std::memcpy(r->n_digits, a->n_digits, static_cast<size_t>(a->n_len));
  r->n_neg = a->n_neg;
  return N(r);
}

// Exact product of integers; trailing zeros (the powers of ten in the
// series' denominators) stay out of the multiplication.
N imul(const N &a, const N &b) {
  if (quib_num_is_zero(a.get()) || quib_num_is_zero(b.get())) return share(quib_zero);
  int za = trailing_zeros(a.get());
  int zb = trailing_zeros(b.get());
  N r;
  if (za + zb == 0) {
    quib_num_mul(a.get(), b.get(), r.slot(), 0);
    return r;
  }
  N va(quib_num_view(a.get()->n_digits, a.get()->n_len - za));
  N vb(quib_num_view(b.get()->n_digits, b.get()->n_len - zb));
  quib_num_mul(va.get(), vb.get(), r.slot(), 0);
  N out = with_zeros(r.get(), za + zb);
  out.get()->n_neg = a.get()->n_neg != b.get()->n_neg ? 1 : 0;
  return out;
}

// x * 10^-k exactly.
N shifted(const quib_num *x, long k) {
  quib_num_settle(x);
  long len = x->n_len - k;
  long scale = x->n_scale + k;
  long total = static_cast<long>(x->n_len) + x->n_scale;
  long lead = 0;
  if (scale < 0) scale = 0;  // the integer part gains zeros
  if (len < 1) {
    lead = 1 - len;
    len = 1;
  }
  if (len + scale > 2147483647L) out_of_memory_exit();
  quib_num *r = quib_num_new(static_cast<int>(len), static_cast<int>(scale));
  std::memcpy(r->n_digits + lead, x->n_digits, static_cast<size_t>(total));
  quib_num_strip_leading_zeros(r);
  r->n_neg = x->n_neg && !quib_num_is_zero(r) ? 1 : 0;
  return N(r);
}

// The integer formed by fraction digits (from, to] of x (1-based).
N fraction_digits(const quib_num *x, int from, int to) {
  quib_num_settle(x);
  int avail = x->n_scale;
  if (to > avail) to = avail;
  if (from >= to) return share(quib_zero);
  int start = from;
  const unsigned char *d = x->n_digits + x->n_len;
  while (start < to && d[start] == 0) ++start;
  if (start == to) return share(quib_zero);
  quib_num *r = quib_num_new(to - start, 0);
  std::memcpy(r->n_digits, d + start, static_cast<size_t>(to - start));
  return N(r);
}

int decimal_digits(long v) {
  int d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// ---- Binary splitting --------------------------------------------------

// Terms i = 1, 2, ...: term_i = term_{i-1} * p(i) / q(i), term_0 = 1; a
// weighted series adds weight(i) * term_i instead.
struct Ratios {
  virtual ~Ratios() = default;
  virtual N p(long i) const = 0;
  virtual N q(long i) const = 0;
  virtual bool weighted() const { return false; }
  virtual N weight(long) const { return N(); }
  // Terms [a, b) done in machine integers, when the ratios allow it.
  virtual bool small_block(long, long, struct Split &) const { return false; }
  virtual long block_terms() const { return 0; }
};

struct Split {
  N P, Q, T;
};

// sum over i in [a, b) of prod_{j=a..i} p(j)/q(j) = T/Q; P = prod p.
bool bsplit(const Ratios &r, long a, long b, bool need_p, Split &out) {
  if (stopped()) return false;
  if (b - a <= r.block_terms() && r.small_block(a, b, out)) return true;
  if (b - a == 1) {
    out.P = r.p(a);
    out.Q = r.q(a);
    out.T = r.weighted() ? imul(out.P, r.weight(a)) : share(out.P.get());
    return true;
  }
  long m = a + (b - a) / 2;
  Split left, right;
  if (!bsplit(r, a, m, true, left) || !bsplit(r, m, b, need_p, right)) return false;
  out.Q = imul(left.Q, right.Q);
  N t1 = imul(left.T, right.Q);
  // p(i) = 1 (the series of e) leaves every P at 1.
  bool unit = quib_num_compare(left.P.get(), quib_one) == 0;
  N t2 = unit ? share(right.T.get()) : imul(left.P, right.T);
  out.T = add(t1, t2);
  if (need_p) out.P = unit ? share(right.P.get()) : imul(left.P, right.P);
  return true;
}

// 1 + sum_{i=1..n} term_i, truncated to `scale`.
bool series(const Ratios &r, long n, int scale, N *value) {
  if (n < 1) {
    *value = share(quib_one);
    return true;
  }
  Split s;
  if (!bsplit(r, 1, n + 1, false, s)) return false;
  N sum = add(s.Q, s.T);
  *value = ratio(sum, s.Q, scale);
  return !stopped();
}

// Smallest n with |term_(n+1)| < 10^-(digits) where log10|term_i| is
// sum_{j<=i} (step - log10 f(j)); f(j) is the growth of the denominator.
template <typename F>
long terms_needed(double step, F log10_growth, int digits) {
  double l = 0;
  long n = 0;
  for (;;) {
    double next = l + step - log10_growth(n + 1);
    if (next < -digits) return n;
    l = next;
    ++n;
  }
}

// ---- exp ---------------------------------------------------------------

N from_u64(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
  N r;
  quib_num_from_text(r.slot(), text, 0);
  return r;
}

struct ExpRatios : Ratios {
  N a;
  int m;
  long last = 0;  // the largest i asked for
  N p(long) const override { return share(a.get()); }
  N q(long i) const override {
    N v = from_long(i);
    return with_zeros(v.get(), m);
  }
  // For e itself (p = 1, q = i): Q = a (a+1) ... (b-1) and
  // T = sum_k (k+1) ... (b-1), while the product stays below 2^62.
  long block_terms() const override {
    if (m != 0 || quib_num_compare(a.get(), quib_one) != 0) return 0;
    long terms = 1;
    double product = static_cast<double>(last);
    while (product * static_cast<double>(last) < 4e18) {
      product *= static_cast<double>(last);
      ++terms;
    }
    return terms;
  }
  bool small_block(long lo, long hi, Split &out) const override {
    uint64_t q = 1;
    uint64_t t = 0;
    for (long k = hi - 1; k >= lo; --k) {
      t += q;  // the product of (k+1) .. (hi-1)
      q *= static_cast<uint64_t>(k);
    }
    out.P = share(quib_one);
    out.Q = from_u64(q);
    out.T = from_u64(t);
    return true;
  }
};

// e^(a / 10^m) for a >= 0 small against 10^m (a/10^m < 4), error <= 3*10^-scale.
bool exp_chunk(const quib_num *a, int m, int scale, N *value) {
  quib_num_settle(a);
  if (quib_num_is_zero(a)) {
    *value = share(quib_one);
    return true;
  }
  ExpRatios r;
  int tz = trailing_zeros(a);
  if (tz > m) tz = m;
  r.a = N(quib_num_new(a->n_len - tz, 0));
  std::memcpy(r.a.get()->n_digits, a->n_digits, static_cast<size_t>(a->n_len - tz));
  r.m = m - tz;
  double lt = fm_log10(r.a.get()) - r.m;
  long n = terms_needed(
      lt, [](long j) { return std::log10(static_cast<double>(j)); }, scale + 2);
  r.last = n;
  return series(r, n, scale, value);
}

N cached_e;
int cached_e_scale = -1;

bool e_constant(int scale, N *value) {
  if (cached_e_scale < scale) {
    N v;
    N one = share(quib_one);
    if (!exp_chunk(one.get(), 0, scale + 2, &v)) return false;
    cached_e = std::move(v);
    cached_e_scale = scale + 2;
  }
  *value = N(fm_truncated(cached_e.get(), scale));
  return true;
}

// m * 10^e for an integer m kept to a bounded number of leading digits: a
// product of many series values as one numerator and one denominator, with
// a single division at the end.
struct Scaled {
  N m;
  long e = 0;
};

void keep_digits(Scaled &x, int digits) {
  int len = x.m.get()->n_len;
  if (len <= digits) return;
  quib_num *t = quib_num_new(digits, 0);
  std::memcpy(t->n_digits, x.m.get()->n_digits, static_cast<size_t>(digits));
  x.m = N(t);
  x.e += len - digits;
}

void scaled_mul(Scaled &x, const N &factor, int digits) {
  x.m = imul(x.m, factor);
  keep_digits(x, digits);
}

// num / den truncated to `scale` (both plus).
N scaled_ratio(const Scaled &num, const Scaled &den, int scale) {
  long d = num.e - den.e;
  if (d >= 0) return ratio(with_zeros(num.m.get(), static_cast<int>(d)), den.m, scale);
  N q = ratio(num.m, den.m, scale + static_cast<int>(-d));
  return N(fm_truncated(shifted(q.get(), -d).get(), scale));
}

// e^f for 0 <= f < 1 truncated to f's first scale+2 digits, relative error
// <= 10^-(scale-2). Each chunk's series is (Q + T)/Q; numerators and
// denominators are multiplied up to scale + 10 digits.
bool exp_fraction(const quib_num *f, int scale, N *value) {
  quib_num_settle(f);
  const int keep = scale + 10;
  Scaled num{share(quib_one)};
  Scaled den{share(quib_one)};
  int digits = scale + 2;
  int from = 0;
  int to = 2;
  while (from < digits && from < f->n_scale) {
    if (to > digits) to = digits;
    if (to > f->n_scale) to = f->n_scale;
    N a = fraction_digits(f, from, to);
    if (!quib_num_is_zero(a.get())) {
      ExpRatios r;
      int tz = trailing_zeros(a.get());
      if (tz > to) tz = to;
      r.a = N(quib_num_new(a.get()->n_len - tz, 0));
      std::memcpy(r.a.get()->n_digits, a.get()->n_digits, static_cast<size_t>(a.get()->n_len - tz));
      r.m = to - tz;
      double lt = fm_log10(r.a.get()) - r.m;
      long n = terms_needed(
          lt, [](long j) { return std::log10(static_cast<double>(j)); }, scale + 2);
      if (n >= 1) {
        Split sp;
        if (!bsplit(r, 1, n + 1, false, sp)) return false;
        scaled_mul(num, add(sp.Q, sp.T), keep);
        scaled_mul(den, sp.Q, keep);
      }
    }
    from = to;
    to *= 2;
  }
  *value = scaled_ratio(num, den, scale);
  return !stopped();
}

// base^k with every product truncated to `scale` (base >= 1).
N power_truncated(const N &base, long k, int scale) {
  N result = share(quib_one);
  N b = share(base.get());
  while (k > 0) {
    if (k & 1) result = mul(result, b, scale);
    k >>= 1;
    if (k > 0) b = mul(b, b, scale);
  }
  return result;
}

// e^y for y >= 0 with relative error <= 10^-digits.
bool exp_relative(const quib_num *y, int digits, N *value) {
  quib_num_settle(y);
  long k = quib_num_to_long(y);
  N ip(fm_truncated(y, 0));
  N f = sub(share(y), ip);
  int scale = digits + 6 + decimal_digits(k);
  N ef;
  if (!exp_fraction(f.get(), scale, &ef)) return false;
  if (k > 0) {
    N e;
    if (!e_constant(scale + decimal_digits(k) + 2, &e)) return false;
    N ek = power_truncated(e, k, scale);
    if (stopped()) return false;
    ef = mul(ek, ef, scale);
  }
  *value = std::move(ef);
  return true;
}

constexpr double kLog10E = 0.43429448190325182765;

// ---- log ---------------------------------------------------------------

// ln x for x in [1, 10] (any x whose logarithm is small) by Newton's
// iteration y += 2(x - e^y)/(x + e^y), whose error d becomes about d^3/12.
bool newton_ln(const quib_num *x, int scale, N *value) {
  quib_num_settle(x);
  double l10 = fm_log10(x);
  N y = from_double(l10 / kLog10E, 8);  // within 10^-7
  std::vector<int> steps;
  for (int q = scale + 3; q > 6; q = (q + 3) / 3 + 1) steps.push_back(q);
  N two = share(quib_two);
  N one = share(quib_one);
  int lead = l10 < 0 ? static_cast<int>(std::ceil(-l10)) : 0;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    int q = *it;
    N z;
    if (quib_num_is_negative(y.get())) {
      N ay = sub(share(quib_zero), y);
      N e;
      if (!exp_relative(ay.get(), q + 3, &e)) return false;
      N xt(fm_truncated(x, q + 6 + lead));
      z = mul(xt, e, q + 4);
    } else {
      N e;
      if (!exp_relative(y.get(), q + 3, &e)) return false;
      N xt(fm_truncated(x, q + 6));
      z = div(xt, e, q + 4);
    }
    N num = mul(two, sub(z, one), q + 4);
    N corr = div(num, add(z, one), q + 4);
    y = N(fm_truncated(add(y, corr).get(), q + 3));
    if (stopped()) return false;
  }
  *value = std::move(y);
  return true;
}

N cached_ln10;
int cached_ln10_scale = -1;

bool ln10_constant(int scale, N *value) {
  if (cached_ln10_scale < scale) {
    N ten = from_long(10);
    N v;
    if (!newton_ln(ten.get(), scale + 2, &v)) return false;
    cached_ln10 = std::move(v);
    cached_ln10_scale = scale + 2;
  }
  *value = N(fm_truncated(cached_ln10.get(), scale));
  return true;
}

// ---- pi and cos --------------------------------------------------------

// atanh(1/n): term ratio (2i-1) / ((2i+1) n^2).
struct AtanhRatios : Ratios {
  long n;
  N p(long i) const override { return from_long(2 * i - 1); }
  N q(long i) const override { return imul(from_long(2 * i + 1), from_long(n * n)); }
};

bool atanh_inverse(long n, int scale, N *value) {
  AtanhRatios r;
  r.n = n;
  long terms = static_cast<long>((scale + 3) / (2 * std::log10(static_cast<double>(n)))) + 2;
  Split s;
  if (!bsplit(r, 1, terms + 1, false, s)) return false;
  N sum = add(s.Q, s.T);
  *value = ratio(sum, imul(s.Q, from_long(n)), scale);
  return !stopped();
}

N cached_pi;
int cached_pi_scale = -1;

N cached_ln2;
int cached_ln2_scale = -1;

// pi = 426880 sqrt(10005) / sum_k (6k)! (13591409 + 545140134 k) /
// ((3k)! (k!)^3 (-640320)^3k), about 14.18 digits a term.
struct ChudnovskyRatios : Ratios {
  N p(long k) const override {
    N v = imul(imul(from_long(6 * k - 5), from_long(2 * k - 1)), from_long(6 * k - 1));
    return sub(share(quib_zero), v);
  }
  N q(long k) const override {
    N c;
    quib_num_from_text(c.slot(), "10939058860032000", 0);  // 640320^3 / 24
    N kn = from_long(k);
    return imul(imul(imul(kn, kn), kn), c);
  }
  bool weighted() const override { return true; }
  N weight(long k) const override {
    return add(from_long(13591409), imul(from_long(545140134), from_long(k)));
  }
};

bool chudnovsky_pi(int scale, N *value) {
  ChudnovskyRatios r;
  long terms = static_cast<long>(scale / 14.18) + 2;
  Split s;
  if (!bsplit(r, 1, terms + 1, false, s)) return false;
  N root = from_long(10005);
  if (!quib_num_sqrt(root.slot(), scale + 4) || stopped()) return false;
  N sum = add(imul(from_long(13591409), s.Q), s.T);
  N num = mul(mul(from_long(426880), root, scale + 4), s.Q, scale + 4);
  // num has a fraction; the quotient of its digits as an integer is shifted back.
  N whole = shifted(num.get(), -(scale + 4));
  N q = ratio(whole, sum, 0);
  *value = N(fm_truncated(shifted(q.get(), scale + 4).get(), scale));
  return !stopped();
}

// ln 2 = 18 atanh(1/26) - 2 atanh(1/4801) + 8 atanh(1/8749).
bool ln2_constant(int scale, N *value) {
  if (cached_ln2_scale < scale) {
    int work = scale + 6;
    N a, b, c;
    if (!atanh_inverse(26, work, &a) || !atanh_inverse(4801, work, &b) ||
        !atanh_inverse(8749, work, &c)) {
      return false;
    }
    N v = add(sub(mul(from_long(18), a, work), mul(from_long(2), b, work)),
              mul(from_long(8), c, work));
    cached_ln2 = N(fm_truncated(v.get(), scale + 2));
    cached_ln2_scale = scale + 2;
  }
  *value = N(fm_truncated(cached_ln2.get(), scale));
  return true;
}

// a when x is exactly 2^a (|a| up to `limit`), else none.
bool power_of_two(const quib_num *x, double l10, long limit, long *a) {
  quib_num_settle(x);
  double guess = std::round(l10 / 0.30102999566398119521);
  if (std::fabs(guess) > static_cast<double>(limit)) return false;
  long e = static_cast<long>(guess);
  N two = share(quib_two);
  N half;
  quib_num_from_text(half.slot(), ".5", 1);
  N power;
  N exponent = from_long(e < 0 ? -e : e);
  quib_num_pow((e < 0 ? half : two).get(), exponent.get(), power.slot(), e < 0 ? -e : 0);
  if (quib_num_compare(power.get(), x) != 0) return false;
  *a = e;
  return true;
}

// cos and sin chunk ratios: -a^2 / ((2i-1)(2i) 10^2m) and -a^2 / ((2i)(2i+1) 10^2m).
struct TrigRatios : Ratios {
  N minus_a2;
  int m2;
  int offset;  // -1 for cos, +1 for sin
  N p(long) const override { return share(minus_a2.get()); }
  N q(long i) const override {
    N v = imul(from_long(2 * i), from_long(2 * i + offset));
    return with_zeros(v.get(), m2);
  }
};

// cos and sin of a/10^m (a >= 0, a/10^m < 4), each within 3*10^-scale.
bool cos_sin_chunk(const quib_num *a_in, int m, int scale, bool want_sin, N *c, N *s) {
  quib_num_settle(a_in);
  // a/10^m in lowest terms: 100/10^2 is 1.
  int tz = trailing_zeros(a_in);
  if (tz > m) tz = m;
  N an(quib_num_new(a_in->n_len - tz, 0));
  std::memcpy(an.get()->n_digits, a_in->n_digits, static_cast<size_t>(a_in->n_len - tz));
  m -= tz;
  const quib_num *a = an.get();
  TrigRatios r;
  N a2 = imul(an, an);
  r.minus_a2 = sub(share(quib_zero), a2);
  r.m2 = 2 * m;
  double lt = fm_log10(a) - m;
  r.offset = -1;
  long nc = terms_needed(
      2 * lt, [](long j) { return std::log10(static_cast<double>(2 * j) * (2 * j - 1)); },
      scale + 2);
  if (!series(r, nc, scale, c)) return false;
  if (!want_sin) {
    *s = share(quib_zero);
    return true;
  }
  r.offset = 1;
  long ns = terms_needed(
      2 * lt, [](long j) { return std::log10(static_cast<double>(2 * j) * (2 * j + 1)); },
      scale + 2);
  if (ns < 1) {
    *s = N(fm_truncated(shifted(a, m).get(), scale));
    return true;
  }
  Split sp;
  if (!bsplit(r, 1, ns + 1, false, sp)) return false;
  N sum = imul(an, add(sp.Q, sp.T));
  *s = ratio(sum, with_zeros(sp.Q.get(), m), scale);
  return !stopped();
}

// J_n's series ratio for x = a/10^m: -a^2 / (4 i (n+i) 10^2m).
struct BesselRatios : Ratios {
  N minus_a2;
  int m2 = 0;
  long n = 0;
  N p(long) const override { return share(minus_a2.get()); }
  N q(long i) const override {
    N v = imul(imul(from_long(4), from_long(i)), from_long(n + i));
    return with_zeros(v.get(), m2);
  }
};

}  // namespace

// ---- Interface ---------------------------------------------------------

void fm_clear_caches() {
  cached_e = N();
  cached_e_scale = -1;
  cached_pi = N();
  cached_pi_scale = -1;
  cached_ln2 = N();
  cached_ln2_scale = -1;
  cached_ln10 = N();
  cached_ln10_scale = -1;
}

quib_num *fm_truncated(const quib_num *x, int scale) {
  quib_num_settle(x);
  if (scale < 0) scale = 0;
  if (x->n_scale <= scale) return quib_num_share(const_cast<quib_num *>(x));
  quib_num *r = quib_num_new(x->n_len, scale);
  std::memcpy(r->n_digits, x->n_digits, static_cast<size_t>(x->n_len) + scale);
  quib_num_strip_leading_zeros(r);
  r->n_neg = x->n_neg && !quib_num_is_zero(r) ? 1 : 0;
  return r;
}

double fm_log10(const quib_num *x) {
  quib_num_settle(x);
  int total = x->n_len + x->n_scale;
  int first = 0;
  while (first < total && x->n_digits[first] == 0) ++first;
  if (first == total) return -HUGE_VAL;
  double mant = 0;
  int used = 0;
  for (int i = first; i < total && used < 17; ++i, ++used) mant = mant * 10 + x->n_digits[i];
  // The value is mant * 10^(x->n_len - first - used).
  return std::log10(mant) + static_cast<double>(x->n_len - first - used);
}

bool fm_pi(int p, quib_num **result) {
  if (cached_pi_scale < p + 2) {
    int scale = p + 6;
    N v;
    if (!chudnovsky_pi(scale, &v)) return false;
    cached_pi = N(fm_truncated(v.get(), p + 4));
    cached_pi_scale = p + 4;
  }
  quib_num_release(result);
  *result = fm_truncated(cached_pi.get(), p + 2);
  return true;
}

bool fm_exp(const quib_num *x, int p, quib_num **result) {
  quib_num_settle(x);
  double l = fm_log10(x);
  if (l > 8) return false;
  N value;
  if (quib_num_is_zero(x)) {
    value = share(quib_one);
  } else if (!quib_num_is_negative(x)) {
    double mag = std::pow(10.0, l) * kLog10E;
    int digits = p + 4 + static_cast<int>(mag) + 1;
    if (!exp_relative(x, digits, &value)) return false;
  } else {
    N ax = sub(share(quib_zero), share(x));
    double mag = std::pow(10.0, l) * kLog10E;
    if (mag > p + 4) {
      value = share(quib_zero);
    } else {
      N e;
      if (!exp_relative(ax.get(), p + 5 - static_cast<int>(mag), &e)) return false;
      value = div(share(quib_one), e, p + 4);
    }
  }
  quib_num_release(result);
  *result = fm_truncated(value.get(), p + 2);
  return true;
}

bool fm_ln(const quib_num *x, int p, quib_num **result) {
  quib_num_settle(x);
  if (quib_num_is_zero(x) || quib_num_is_negative(x)) return false;
  double l = fm_log10(x);
  if (std::fabs(l) > 1e8) return false;
  long k = static_cast<long>(std::floor(l));
  N value;
  long a = 0;
  if (power_of_two(x, l, 4L * p + 64, &a)) {
    // ln 2^a from the cached constant.
    N ln2;
    if (!ln2_constant(p + 4 + decimal_digits(a < 0 ? -a : a), &ln2)) return false;
    value = mul(from_long(a), ln2, p + 4);
    quib_num_release(result);
    *result = fm_truncated(value.get(), p + 2);
    return true;
  }
  N m = shifted(x, k);
  if (!newton_ln(m.get(), p + 3, &value)) return false;
  if (k != 0) {
    N ln10;
    if (!ln10_constant(p + 4 + decimal_digits(k < 0 ? -k : k), &ln10)) return false;
    value = add(value, mul(from_long(k), ln10, p + 4));
  }
  quib_num_release(result);
  *result = fm_truncated(value.get(), p + 2);
  return true;
}

bool fm_cos(const quib_num *x, int p, quib_num **result) {
  quib_num_settle(x);
  double l = fm_log10(x);
  N value;
  if (quib_num_is_zero(x)) {
    value = share(quib_one);
  } else {
    if (l > 8) return false;
    N ax = share(x);
    if (quib_num_is_negative(x)) ax = sub(share(quib_zero), ax);
    int scale = p + 6;
    N r;
    if (l > 0.47) {  // above 3
      int digits = static_cast<int>(l) + 1;
      N pi;
      if (!fm_pi(scale + digits + 2, pi.slot())) return false;
      N two_pi = add(pi, pi);
      N k = div(ax, two_pi, 0);
      r = sub(ax, mul(k, two_pi, scale + digits + 4));
      if (quib_num_compare(r.get(), pi.get()) > 0) r = sub(two_pi, r);
      r = N(fm_truncated(r.get(), scale + 2));
    } else {
      r = N(fm_truncated(ax.get(), scale + 2));
    }
    // Chunks: the integer part with two fraction digits, then fraction
    // digits (2,4], (4,8], ...
    N c = share(quib_one);
    N s = share(quib_zero);
    int digits = scale + 2;
    int from = 0;
    int to = 2;
    while (from < digits && (from == 0 || from < r.get()->n_scale)) {
      if (to > digits) to = digits;
      if (from > 0 && to > r.get()->n_scale) to = r.get()->n_scale;
      N a;
      if (from == 0) {
        N head(fm_truncated(r.get(), 2));
        a = shifted(head.get(), -2);
      } else {
        a = fraction_digits(r.get(), from, to);
      }
      if (!quib_num_is_zero(a.get())) {
        // The sine of a chunk is needed unless nothing comes before or after it.
        bool last = to >= digits || to >= r.get()->n_scale;
        bool want_sin = !(last && quib_num_is_zero(s.get()));
        N cj, sj;
        if (!cos_sin_chunk(a.get(), to, scale + 2, want_sin, &cj, &sj)) return false;
        N nc = sub(mul(c, cj, scale + 2), mul(s, sj, scale + 2));
        N ns = add(mul(s, cj, scale + 2), mul(c, sj, scale + 2));
        c = std::move(nc);
        s = std::move(ns);
      }
      from = to;
      to *= 2;
    }
    value = std::move(c);
  }
  quib_num_release(result);
  *result = fm_truncated(value.get(), p + 2);
  return true;
}

bool fm_bessel(long n, const quib_num *x, int p, quib_num **result) {
  quib_num_settle(x);
  if (n < 0 || n > 1000) return false;
  N value;
  if (quib_num_is_zero(x)) {
    value = share(n == 0 ? quib_one : quib_zero);
  } else {
    double lx = fm_log10(x);
    if (lx > 3) return false;
    // log10 of term i = (x/2)^(n+2i) / (i! (n+i)!): its largest value, its
    // first, and the number of terms until it is below 10^-(p+4).
    double lh = lx - std::log10(2.0);
    double l0 = n * lh - std::lgamma(static_cast<double>(n) + 1) / std::log(10.0);
    double l = l0;
    double peak = l0;
    long terms = 0;
    for (long i = 1;; ++i) {
      l += 2 * lh - std::log10(static_cast<double>(i) * static_cast<double>(n + i));
      if (l > peak) peak = l;
      if (l < -(p + 4) && l < peak) {
        terms = i;
        break;
      }
    }
    // Truncation errors grow with the terms from the first to the largest.
    int extra = 8 + decimal_digits(terms) + static_cast<int>(std::ceil(std::max(0.0, peak))) +
                static_cast<int>(std::ceil(std::max(0.0, peak - std::min(0.0, l0))));
    int scale = p + extra;
    N xn = share(x);
    N t = n == 0 ? share(quib_one) : power_truncated(xn, n, scale);
    N denominator = share(quib_one);  // 2^n n!
    for (long i = 1; i <= n; ++i) denominator = imul(denominator, from_long(2 * i));
    t = div(t, denominator, scale);
    if (x->n_len + x->n_scale <= 60) {
      // A short x: the series by binary splitting, x = a/10^m.
      BesselRatios br;
      N a = shifted(x, -x->n_scale);
      N a2 = imul(a, a);
      br.minus_a2 = sub(share(quib_zero), a2);
      br.m2 = 2 * x->n_scale;
      br.n = n;
      Split sp;
      if (!bsplit(br, 1, terms + 1, false, sp)) return false;
      N series_value = ratio(add(sp.Q, sp.T), sp.Q, scale);
      value = mul(t, series_value, scale);
      if (stopped()) return false;
      quib_num_release(result);
      *result = fm_truncated(value.get(), p + 2);
      return true;
    }
    N sq = mul(xn, xn, scale);
    N four = from_long(4);
    sq = div(sub(share(quib_zero), sq), four, scale);
    // Without its trailing zeros a short x keeps every step a short product.
    int keep = sq.get()->n_scale;
    while (keep > 0 && sq.get()->n_digits[sq.get()->n_len + keep - 1] == 0) --keep;
    sq = N(fm_truncated(sq.get(), keep));
    N sum = share(t.get());
    for (long i = 1; i <= terms; ++i) {
      if ((i & 63) == 0 && stopped()) return false;
      t = mul(t, sq, scale);
      t = div(t, imul(from_long(i), from_long(n + i)), scale);
      sum = add(sum, t);
    }
    value = std::move(sum);
  }
  if (stopped()) return false;
  quib_num_release(result);
  *result = fm_truncated(value.get(), p + 2);
  return true;
}
