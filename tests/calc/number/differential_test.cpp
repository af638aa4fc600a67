// Randomized comparison of the arithmetic and of printing against exact
// integer arithmetic (GMP): a number with scale s is the integer N / 10^s.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "num_helpers.h"
#include "number/number.h"
#include "number/short_cache.h"

#ifdef HAVE_GMP
#include <gmp.h>

namespace {

struct Z {
  mpz_t v;
  Z() { mpz_init(v); }
  explicit Z(long n) { mpz_init_set_si(v, n); }
  Z(const Z &o) { mpz_init_set(v, o.v); }
  Z &operator=(const Z &o) {
    mpz_set(v, o.v);
    return *this;
  }
  ~Z() { mpz_clear(v); }
};

Z pow10(unsigned long e) {
  Z r;
  mpz_ui_pow_ui(r.v, 10, e);
  return r;
}

// An exact decimal: value N / 10^scale.
struct Exact {
  Z n;
  int scale = 0;
};

// print_number's base-10 form: no lone 0 before the point, zero is "0".
std::string text_of(const Exact &x) {
  if (mpz_sgn(x.n.v) == 0) return "0";
  Z mag;
  mpz_abs(mag.v, x.n.v);
  char *s = mpz_get_str(nullptr, 10, mag.v);
  std::string digits = s;
  free(s);
  if (static_cast<int>(digits.size()) <= x.scale)
    digits = std::string(x.scale + 1 - digits.size(), '0') + digits;
  std::string int_part = digits.substr(0, digits.size() - x.scale);
  std::string frac = digits.substr(digits.size() - x.scale);
  std::string out = mpz_sgn(x.n.v) < 0 ? "-" : "";
  if (int_part != "0") out += int_part;
  if (x.scale > 0) out += "." + frac;
  return out;
}

// The same digits as text the library parses (with a 0 before the point).
std::string input_of(const Exact &x) {
  std::string t = text_of(x);
  if (t == "0") return x.scale ? "0." + std::string(x.scale, '0') : "0";
  size_t dot = t.find('.');
  size_t sign = t[0] == '-' ? 1 : 0;
  if (dot == sign) t.insert(sign, "0");
  return t;
}

Exact rescaled(const Exact &x, int scale) {
  Exact r;
  r.scale = scale;
  if (scale >= x.scale) {
    mpz_mul(r.n.v, x.n.v, pow10(scale - x.scale).v);
  } else {
    mpz_tdiv_q(r.n.v, x.n.v, pow10(x.scale - scale).v);
  }
  return r;
}

struct Gen {
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}
  int upto(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n + 1)); }
  // A number of `digits` significant digits and `scale` fraction digits.
  Exact number(int digits, int scale, bool allow_negative = true) {
    std::string s(static_cast<size_t>(digits), '0');
    for (auto &c : s) c = static_cast<char>('0' + rng() % 10);
    // Sometimes runs of nines and zeros, which stress carries and guesses.
    if (digits > 4 && rng() % 4 == 0) {
      char fill = rng() % 2 ? '9' : '0';
      size_t from = rng() % s.size(), len = rng() % (s.size() - from);
      for (size_t i = from; i < from + len; ++i) s[i] = fill;
    }
    s[0] = static_cast<char>('1' + rng() % 9);
    Exact x;
    mpz_set_str(x.n.v, s.c_str(), 10);
    if (allow_negative && rng() % 2) mpz_neg(x.n.v, x.n.v);
    x.scale = scale;
    return x;
  }
  Exact small(int max_digits, int max_scale, bool allow_negative = true) {
    int digits = 1 + upto(max_digits - 1);
    return number(digits, upto(std::min(max_scale, digits + 2)), allow_negative);
  }
};

void check_add_sub(const Exact &a, const Exact &b, int scale_min) {
  Num na(input_of(a)), nb(input_of(b)), sum, diff;
  quib_num_add(na, nb, sum.slot(), scale_min);
  quib_num_sub(na, nb, diff.slot(), scale_min);
  int s = std::max({a.scale, b.scale, scale_min});
  Exact ea = rescaled(a, s), eb = rescaled(b, s), es, ed;
  es.scale = ed.scale = s;
  mpz_add(es.n.v, ea.n.v, eb.n.v);
  mpz_sub(ed.n.v, ea.n.v, eb.n.v);
  ASSERT_EQ(printed(sum), text_of(es)) << input_of(a) << " + " << input_of(b);
  ASSERT_EQ(printed(diff), text_of(ed)) << input_of(a) << " - " << input_of(b);
  ASSERT_EQ(sum->n_scale, s);
}

void check_mul(const Exact &a, const Exact &b, int scale) {
  Num na(input_of(a)), nb(input_of(b)), prod;
  quib_num_mul(na, nb, prod.slot(), scale);
  Exact full;
  full.scale = a.scale + b.scale;
  mpz_mul(full.n.v, a.n.v, b.n.v);
  int ps = std::min(full.scale, std::max({scale, a.scale, b.scale}));
  ASSERT_EQ(printed(prod), text_of(rescaled(full, ps)))
      << a.scale << "/" << b.scale << " digits " << na->n_len << "x" << nb->n_len;
}

void check_div_mod(const Exact &a, const Exact &b, int scale) {
  if (mpz_sgn(b.n.v) == 0) return;
  Num na(input_of(a)), nb(input_of(b)), quot, rem;
  ASSERT_EQ(quib_num_div(na, nb, quot.slot(), scale), 0);
  // q = trunc(a / b) at `scale` digits = trunc(Na * 10^(sb + scale) / (Nb * 10^sa)).
  Exact q;
  q.scale = scale;
  Z num, den;
  mpz_mul(num.v, a.n.v, pow10(b.scale + scale).v);
  mpz_mul(den.v, b.n.v, pow10(a.scale).v);
  mpz_tdiv_q(q.n.v, num.v, den.v);
  ASSERT_EQ(printed(quot), text_of(q)) << input_of(a) << " / " << input_of(b) << " scale " << scale;

  ASSERT_EQ(quib_num_mod(na, nb, rem.slot(), scale), 0);
  // r = a - q * b exactly, at max(sa, sb + scale) digits.
  int rscale = std::max(a.scale, b.scale + scale);
  Exact qb;
  qb.scale = q.scale + b.scale;
  mpz_mul(qb.n.v, q.n.v, b.n.v);
  Exact ea = rescaled(a, rscale), eq = rescaled(qb, rscale), r;
  r.scale = rscale;
  mpz_sub(r.n.v, ea.n.v, eq.n.v);
  ASSERT_EQ(printed(rem), text_of(r)) << input_of(a) << " % " << input_of(b) << " scale " << scale;
}

void check_pow(const Exact &x, long e, int scale) {
  if (e < 0 && mpz_sgn(x.n.v) == 0) return;
  Num nx(input_of(x)), ne, r;
  quib_num_from_int(ne.slot(), e);
  quib_num_pow(nx, ne, r.slot(), scale);
  unsigned long m = static_cast<unsigned long>(e < 0 ? -e : e);
  Exact p;
  p.scale = x.scale * static_cast<int>(m);
  mpz_pow_ui(p.n.v, x.n.v, m);
  Exact want;
  if (e < 0) {
    want.scale = scale;
    Z num;
    mpz_mul(num.v, pow10(p.scale + scale).v, Z(1).v);
    mpz_tdiv_q(want.n.v, num.v, p.n.v);
  } else {
    want = rescaled(p, std::min<long>(p.scale, std::max(scale, x.scale)));
  }
  ASSERT_EQ(printed(r), text_of(want)) << input_of(x) << " ^ " << e << " scale " << scale;
}

void check_sqrt(const Exact &x, int scale) {
  Num n(input_of(x));
  ASSERT_TRUE(quib_num_sqrt(n.slot(), scale));
  // floor(sqrt(x) * 10^r) = isqrt(N * 10^(2r - sx)).
  int r = std::max(scale, x.scale);
  Exact want;
  want.scale = r;
  Z t;
  mpz_mul(t.v, x.n.v, pow10(2 * r - x.scale).v);
  mpz_sqrt(want.n.v, t.v);
  std::string got = printed(n);
  if (mpz_cmp(x.n.v, pow10(x.scale).v) == 0 || mpz_sgn(x.n.v) == 0) return;  // 1 and 0 exactly
  ASSERT_EQ(got, text_of(want)) << "sqrt(" << input_of(x) << ") scale " << scale;
}

// The base-b form print_number gives, from integer arithmetic alone.
std::string base_text(const Exact &x, int base) {
  if (mpz_sgn(x.n.v) == 0) return "0";
  Z mag, ip, fp;
  mpz_abs(mag.v, x.n.v);
  mpz_tdiv_qr(ip.v, fp.v, mag.v, pow10(x.scale).v);
  std::string out = mpz_sgn(x.n.v) < 0 ? "-" : "";
  int width = base > 16 ? static_cast<int>(std::to_string(base - 1).size()) : 1;
  auto digit_text = [&](unsigned long d, bool blank) {
    if (base <= 16) return std::string(1, "0123456789ABCDEF"[d]);
    std::string s = std::to_string(d);
    return (blank ? " " : "") + std::string(width - std::min<size_t>(width, s.size()), '0') + s;
  };
  std::vector<unsigned long> digits;
  while (mpz_sgn(ip.v) != 0) digits.push_back(mpz_tdiv_q_ui(ip.v, ip.v, base));
  for (size_t i = digits.size(); i-- > 0;) out += digit_text(digits[i], true);
  if (x.scale > 0) {
    out += '.';
    // k digits, k least with base^k >= 10^scale; they are floor(f * base^k).
    Z bk(1), limit = pow10(x.scale);
    long k = 0;
    while (mpz_cmp(bk.v, limit.v) < 0) {
      mpz_mul_ui(bk.v, bk.v, base);
      ++k;
    }
    Z f;
    mpz_mul(f.v, fp.v, bk.v);
    mpz_tdiv_q(f.v, f.v, limit.v);
    std::vector<unsigned long> fd(static_cast<size_t>(k));
    for (long i = k - 1; i >= 0; --i) fd[i] = mpz_tdiv_q_ui(f.v, f.v, base);
    for (long i = 0; i < k; ++i) out += digit_text(fd[i], i > 0);
  }
  return out;
}

void check_print(const Exact &x) {
  Num n(input_of(x));
  for (int base : {2, 10, 16, 1000, 7, 100}) {
    std::string want = base == 10 ? text_of(x) : base_text(x, base);
    ASSERT_EQ(printed(n, base), want) << input_of(x) << " in base " << base;
  }
}

TEST(Differential, ShortNumbers) {
  Gen g(20261222);
  for (int i = 0; i < 3000; ++i) {
    Exact a = g.small(30, 8), b = g.small(30, 8);
    int scale = g.upto(12);
    check_add_sub(a, b, g.upto(3));
    check_mul(a, b, scale);
    check_div_mod(a, b, scale);
    if (i % 3 == 0) check_print(a);
    if (i % 4 == 0) check_pow(g.small(6, 3), g.upto(40) - 12, g.upto(10));
    if (i % 5 == 0) {
      Exact s = g.small(25, 8, false);
      check_sqrt(s, g.upto(30));
    }
    if (HasFatalFailure()) return;
  }
}

TEST(Differential, ProductsAroundTheThreshold) {
  Gen g(80);
  for (int i = 0; i < 400; ++i) {
    // Digit runs on both sides of 80 in total and of 20 for either side.
    int la = 1 + g.upto(120), lb = 1 + g.upto(120);
    Exact a = g.number(la, g.upto(std::min(la, 10))), b = g.number(lb, g.upto(std::min(lb, 10)));
    check_mul(a, b, g.upto(25));
    if (HasFatalFailure()) return;
  }
}

TEST(Differential, MediumNumbers) {
  Gen g(4242);
  for (int i = 0; i < 60; ++i) {
    Exact a = g.number(50 + g.upto(1500), g.upto(60));
    Exact b = g.number(20 + g.upto(900), g.upto(60));
    int scale = g.upto(200);
    check_add_sub(a, b, 0);
    check_mul(a, b, scale);
    check_div_mod(a, b, scale);
    if (i % 10 == 0) check_print(a);
    if (i % 10 == 0) check_sqrt(g.number(10 + g.upto(300), g.upto(20), false), g.upto(300));
    if (i % 10 == 0) check_pow(g.number(5 + g.upto(40), g.upto(5)), g.upto(60) - 10, g.upto(40));
    if (HasFatalFailure()) return;
  }
}

TEST(Differential, TensOfThousandsOfDigits) {
  Gen g(99);
  Exact a = g.number(30000, 1000), b = g.number(24000, 200);
  check_mul(a, b, 5000);
  check_add_sub(a, b, 0);
  Exact c = g.number(12000, 0), d = g.number(12001, 3);
  check_mul(c, d, 0);
  check_div_mod(g.number(20000, 10), g.number(10000, 5), 10);
  check_div_mod(g.number(3000, 0), g.number(700, 0), 12000);
  check_print(g.number(20000, 3000));
  check_sqrt(g.number(4001, 0, false), 1500);
  check_pow(g.number(60, 2), 300, 0);
}

// The exact root of long numbers against Newton's iteration on the numbers
// themselves, on both sides of the length where quib_num_sqrt changes from
// one to the other: integers, fractions, values below 1 with leading zeros,
// squares and their neighbours.
TEST(Differential, SquareRootPathsAgree) {
  Gen g(1414);
  for (int i = 0; i < 160; ++i) {
    int kind = i % 4;
    Exact x;
    int scale = sqrt_exact_digits - 30 + g.upto(60);
    if (kind == 0) {
      x = g.number(1 + g.upto(120), g.upto(40), false);
    } else if (kind == 1) {
      x = g.number(1 + g.upto(20), 0, false);
      x.scale = 10 + g.upto(60);  // far below 1
    } else {
      Exact r = g.number(20 + g.upto(60), 0, false);
      mpz_mul(x.n.v, r.n.v, r.n.v);
      if (kind == 3) (g.upto(1) ? mpz_add_ui : mpz_sub_ui)(x.n.v, x.n.v, 1);
      x.scale = 2 * g.upto(10);
      scale = g.upto(sqrt_exact_digits);
    }
    Num a(input_of(x)), b(input_of(x));
    ASSERT_TRUE(quib_num_sqrt(a.slot(), scale));
    ASSERT_TRUE(quib_num_sqrt_newton(b.slot(), scale));
    ASSERT_EQ(printed(a), printed(b)) << "sqrt(" << input_of(x) << ") scale " << scale;
    ASSERT_EQ(a->n_scale, b->n_scale);
    check_sqrt(x, scale);
    if (HasFatalFailure()) return;
  }
}

// Long roots by the reciprocal square root, on both sides of the length
// (of the integer whose root is taken) where it takes over from halving,
// with squares and their neighbours, where a unit off would show.
TEST(Differential, LongRootsByTheReciprocalSquareRoot) {
  Gen g(1732);
  for (int digits : {998, 999, 1000, 1001, 1002, 5001, 30000}) {
    for (int kind = 0; kind < 3; ++kind) {
      Exact x;
      if (kind == 0) {
        x = g.number(digits, 0, false);
      } else {
        Exact r = g.number((digits + 1) / 2, 0, false);
        mpz_mul(x.n.v, r.n.v, r.n.v);
        (kind == 1 ? mpz_add_ui : mpz_sub_ui)(x.n.v, x.n.v, kind == 1 ? 0 : 1);
      }
      check_sqrt(x, 0);
      if (HasFatalFailure()) return;
    }
  }
  // sqrt(2) at scales that make the integer 999 to 1002 digits long.
  for (int scale : {499, 500, 501}) {
    Exact two = g.number(1, 0, false);
    mpz_set_ui(two.n.v, 2);
    check_sqrt(two, scale);
    if (HasFatalFailure()) return;
  }
}

// Long numbers printed in bases that are neither powers of ten nor of two,
// which are split by powers of the base from 2000 digits on: lengths on
// both sides of that, in the integer part and in the fraction.
TEST(Differential, LongNumbersInOtherBases) {
  Gen g(36);
  const int shapes[][2] = {{1999, 0}, {2000, 0}, {2001, 5}, {4500, 0},
                           {1, 1999}, {3, 2000}, {2, 2601}, {2500, 2100}};
  for (const auto &shape : shapes) {
    Exact x = g.number(shape[0] + shape[1], shape[1]);
    Num n(input_of(x));
    for (int base : {3, 7, 12, 17, 1001, 2, 16, 32}) {
      ASSERT_EQ(printed(n, base), base_text(x, base))
          << shape[0] << "." << shape[1] << " digits in base " << base;
    }
  }
  // Long enough for binary products by the transform at several levels.
  Exact big = g.number(40000, 0);
  Num nb(input_of(big));
  ASSERT_EQ(printed(nb, 16), base_text(big, 16));
  ASSERT_EQ(printed(nb, 2), base_text(big, 2));
  // Runs of zeros and of the base's top digit inside a long number.
  Exact p;
  mpz_ui_pow_ui(p.n.v, 7, 6000);
  mpz_sub_ui(p.n.v, p.n.v, 1);
  Exact q;
  mpz_ui_pow_ui(q.n.v, 7, 6000);
  mpz_mul_ui(q.n.v, q.n.v, 3);
  for (const Exact *e : {&p, &q}) {
    Num n(input_of(*e));
    ASSERT_EQ(printed(n, 7), base_text(*e, 7));
  }
}

// A long number times small factors again and again (a factorial loop),
// which reuses the places kept from the previous product, with the kept
// number truncated, shared, released, viewed and added into between steps.
TEST(Differential, RepeatedShortFactors) {
  Gen g(5000);
  Num f("1");
  Z want(1);
  for (int i = 1; i <= 700; ++i) {
    long factor = i % 50 == 0 ? 99999 : i;
    Num k;
    quib_num_from_int(k.slot(), factor);
    quib_num_mul(f, k, f.slot(), 0);
    mpz_mul_si(want.v, want.v, factor);
    if (i % 97 == 0) {
      // The same value in a fresh record, then the old one freed and its
      // memory reused by other numbers.
      Num copy;
      quib_num_add(f, quib_zero, copy.slot(), 0);
      quib_num_release(f.slot());
      Num noise1(text_of(g.number(3000, 0))), noise2(text_of(g.number(3000, 0)));
      f.p = quib_num_share(copy);
    }
    if (i % 131 == 0) {
      // A product with fraction digits cut back by the scale, then
      // multiplied again: the kept places hold the uncut digits.
      Exact frac = g.number(3, 2, false);
      Num x(input_of(frac)), once, cut, again;
      quib_num_mul(f, x, once.slot(), 2);
      quib_num_mul(once, x, cut.slot(), 2);
      quib_num_mul(cut, k, again.slot(), 0);
      Exact full;
      full.scale = 4;
      mpz_mul(full.n.v, want.v, frac.n.v);
      mpz_mul(full.n.v, full.n.v, frac.n.v);
      Exact two = rescaled(full, 2);
      ASSERT_EQ(printed(cut), text_of(two));
      mpz_mul_si(two.n.v, two.n.v, factor);
      ASSERT_EQ(printed(again), text_of(two));
    }
    Exact e;
    e.n = want;
    ASSERT_EQ(printed(f), text_of(e)) << "step " << i;
  }
  // The kept number added into in place (the one record function that
  // writes a finished number) must not be taken for its old value.
  Num k, p;
  quib_num_from_int(k.slot(), 7);
  quib_num_mul(f, k, p.slot(), 0);
  Num one("1");
  _quib_shift_addsub(p, one, 0, false);
  Num q;
  quib_num_mul(p, k, q.slot(), 0);
  Z w;
  mpz_mul_si(w.v, want.v, 7);
  mpz_add_ui(w.v, w.v, 1);
  mpz_mul_si(w.v, w.v, 7);
  Exact e;
  e.n = w;
  ASSERT_EQ(printed(q), text_of(e));
}

// A freed product's record and digit memory taken by a new number that ends
// at the same place, with leading zeros where the old one had digits: the
// places kept for the old product must not be taken for it (the record comes
// back from the free list, the digits usually from the allocator).
TEST(Differential, KeptPlacesDieWithTheirRecord) {
  Gen g(97);
  const int len = 300;
  for (int round = 0; round < 20; ++round) {
    Num f(text_of(g.number(len, 0, false))), k("7"), p, q;
    Exact dx = g.number(len + 1, 0, false);
    std::string d_text = "00000" + text_of(dx);
    quib_num_mul(f, k, p.slot(), 0);  // a record of len + 6 digits
    quib_num_release(p.slot());
    Num d;
    d.p = quib_num_new_for_overwrite(len + 6);
    for (int i = 0; i < len + 6; ++i) d->n_digits[i] = static_cast<unsigned char>(d_text[i] - '0');
    quib_num_strip_leading_zeros(d);
    quib_num_mul(d, k, q.slot(), 0);
    mpz_mul_ui(dx.n.v, dx.n.v, 7);
    ASSERT_EQ(printed(q), text_of(dx)) << "round " << round;
  }
}

// A constant of the loader's code in base b, against the integer model:
// integer part in base b, fraction floor(F * 10^k / b^k) with k input digits.
void check_constant(Gen &g, int base, int int_digits, int frac_digits) {
  std::vector<unsigned char> code;
  std::string int_text, frac_text;
  const char *chars = "0123456789ABCDEF";
  for (int k = 0; k < int_digits; ++k) {
    int d = g.upto(base - 1);
    code.push_back(static_cast<unsigned char>(d));
    int_text += chars[d];
  }
  code.push_back('.');
  for (int k = 0; k < frac_digits; ++k) {
    int d = g.upto(base - 1);
    code.push_back(static_cast<unsigned char>(d));
    frac_text += chars[d];
  }
  code.push_back(':');
  if (int_digits == 1) return;  // a lone digit has its own rule
  int position = 0;
  Num n;
  convert_code_constant(code.data(), &position, base, n.slot());
  ASSERT_EQ(position, static_cast<int>(code.size()));

  Exact want;
  want.scale = frac_digits;
  Z ip, fp, bk;
  if (!int_text.empty()) mpz_set_str(ip.v, int_text.c_str(), base);
  if (!frac_text.empty()) mpz_set_str(fp.v, frac_text.c_str(), base);
  mpz_ui_pow_ui(bk.v, base, frac_digits);
  mpz_mul(fp.v, fp.v, pow10(frac_digits).v);
  mpz_tdiv_q(fp.v, fp.v, bk.v);
  mpz_mul(want.n.v, ip.v, pow10(frac_digits).v);
  mpz_add(want.n.v, want.n.v, fp.v);
  ASSERT_EQ(printed(n), text_of(want)) << int_text << "." << frac_text << " in base " << base;
}

TEST(Differential, ConstantsInOtherBases) {
  Gen g(16);
  for (int i = 0; i < 300; ++i) {
    int base = 2 + g.upto(14);
    check_constant(g, base, g.upto(i < 290 ? 40 : 3000), g.upto(i < 290 ? 30 : 500));
    if (HasFatalFailure()) return;
  }
}

// Constants of 400 digits or more are joined in halves by powers of the
// base: lengths on both sides, in the integer part and in the fraction.
TEST(Differential, LongConstantsInOtherBases) {
  Gen g(400);
  const int shapes[][2] = {{399, 0}, {400, 0}, {401, 399}, {0, 400}, {5000, 0}, {3, 1601}};
  for (int base : {2, 3, 10, 16}) {
    for (const auto &shape : shapes) {
      check_constant(g, base, shape[0], shape[1]);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace

#else
TEST(Differential, NeedsGmp) { GTEST_SKIP() << "built without GMP"; }
#endif
