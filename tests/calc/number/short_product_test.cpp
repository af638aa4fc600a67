// Long integers times short factors, kept in places until their digits are
// read: every reader sees the digits the product has, and chains of such
// products (with the carries left in their places) stay exact.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "num_helpers.h"
#include "number/fastmath.h"
#include "number/number.h"
#include "number/short_cache.h"

#ifdef HAVE_GMP
#include <gmp.h>

namespace {

struct Z {
  mpz_t v;
  Z() { mpz_init(v); }
  explicit Z(const std::string &text) { mpz_init_set_str(v, text.c_str(), 10); }
  ~Z() { mpz_clear(v); }
  Z(const Z &) = delete;
  Z &operator=(const Z &) = delete;
  std::string str() const {
    char *s = mpz_get_str(nullptr, 10, v);
    std::string t = s;
    free(s);
    return t;
  }
};

// Only machines with 64-by-64-bit products keep products in places.
bool keeps_places() {
#ifdef __SIZEOF_INT128__
  return true;
#else
  return false;
#endif
}

bool kept_in_places(const quib_num *n) { return n->n_digits == nullptr; }

// x * factor by the library, checked to be kept in places where it can be.
void times(Num &x, long factor) {
  Num k;
  quib_num_from_int(k.slot(), factor);
  quib_num_mul(x, k, x.slot(), 0);
}

std::string random_digits(std::mt19937_64 &rng, int count) {
  std::string s(static_cast<size_t>(count), '0');
  for (auto &c : s) c = static_cast<char>('0' + rng() % 10);
  s[0] = static_cast<char>('1' + rng() % 9);
  return s;
}

// Every way of reading a number, each on a fresh kept product and on the
// same value written out: both must give the same answer.
TEST(ShortProduct, EveryReaderSeesTheDigits) {
  const std::string base = "-" + std::string(40, '7') + "123456789012345678901234567890";
  using reader = std::function<std::string(quib_num *)>;
  auto text = [](quib_num *n) { return quib_num_to_text(n); };
  const std::vector<std::pair<const char *, reader>> readers = {
      {"print 10", [](quib_num *n) { return printed(n); }},
      {"print 16", [](quib_num *n) { return printed(n, 16); }},
      {"print 17", [](quib_num *n) { return printed(n, 17); }},
      {"text", text},
      {"compare", [](quib_num *n) {
         Num o("-1" + std::string(80, '0'));
         return std::to_string(quib_num_compare(n, o)) + std::to_string(quib_num_compare(o, n));
       }},
      {"is zero", [](quib_num *n) { return std::to_string(quib_num_is_zero(n)); }},
      {"near zero", [](quib_num *n) { return std::to_string(quib_num_near_zero(n, 3)); }},
      {"to long", [](quib_num *n) { return std::to_string(quib_num_to_long(n)); }},
      {"add", [](quib_num *n) {
         Num r, o("987654321");
         quib_num_add(n, o, r.slot(), 0);
         return printed(r);
       }},
      {"sub self", [](quib_num *n) {
         Num r;
         quib_num_sub(n, n, r.slot(), 2);
         return printed(r);
       }},
      {"square", [](quib_num *n) {
         Num r;
         quib_num_mul(n, n, r.slot(), 0);
         return printed(r);
       }},
      {"times a fraction", [](quib_num *n) {
         Num r, o("1.25");
         quib_num_mul(n, o, r.slot(), 2);
         return printed(r);
       }},
      {"short times it", [](quib_num *n) {
         Num r, o("-97");
         quib_num_mul(o, n, r.slot(), 0);
         return printed(r);
       }},
      {"divided", [](quib_num *n) {
         Num r, o("7");
         quib_num_div(n, o, r.slot(), 5);
         return printed(r);
       }},
      {"divides", [](quib_num *n) {
         Num r, o("1" + std::string(150, '0'));
         quib_num_div(o, n, r.slot(), 20);
         return printed(r);
       }},
      {"modulo", [](quib_num *n) {
         Num r, o("1000003");
         quib_num_mod(n, o, r.slot(), 0);
         return printed(r);
       }},
      {"power", [](quib_num *n) {
         Num r, e("3");
         quib_num_pow(n, e, r.slot(), 0);
         return printed(r);
       }},
      {"as exponent", [](quib_num *n) {
         CapturedMessages quiet;
         Num r, b("1");
         quib_num_pow(b, n, r.slot(), 0);
         return printed(r) + std::to_string(quiet.errors().size());
       }},
      {"power modulo", [](quib_num *n) {
         Num r, e("65537"), m("1000000007");
         Num a;
         quib_num_mul(n, n, a.slot(), 0);  // plus
         quib_num_powmod(a, e, m, r.slot(), 0);
         return printed(r);
       }},
      {"square root", [](quib_num *n) {
         Num r;
         quib_num_mul(n, n, r.slot(), 0);
         quib_num_sqrt(r.slot(), 4);
         return printed(r);
       }},
      {"log10", [](quib_num *n) { return std::to_string(static_cast<long>(fm_log10(n) * 1e6)); }},
      {"truncated", [](quib_num *n) {
         Num r{};
         r.p = fm_truncated(n, 0);
         return printed(r);
       }},
  };
  for (const auto &[name, read] : readers) {
    SCOPED_TRACE(name);
    Num kept(base);
    times(kept, 3);
    times(kept, 99999);
    if (keeps_places()) {
      ASSERT_TRUE(kept_in_places(kept));
    }
    Num written(quib_num_to_text(kept));  // the same value, digits written
    ASSERT_FALSE(kept_in_places(written));
    Num kept_again(base);
    times(kept_again, 3);
    times(kept_again, 99999);
    EXPECT_EQ(read(kept_again), read(written));
  }
}

// Products whose places hold carries: runs of nines and threes make the
// carry of one place pass through others, and out of the top one. Chains of
// products in places checked against exact products, the length before the
// digits are written and the digits after.
TEST(ShortProduct, ChainsWithCarriesLeftInPlaces) {
  struct start {
    std::string digits;
    std::vector<long> factors;
  };
  std::vector<start> starts = {
      // 54 threes then 18 nines, times 3: 10^72 + 2 * 10^18 - 3, the
      // carry running through two full places into the top and out of it.
      {std::string(54, '3') + std::string(18, '9'), {3, 3, 1, 99999}},
      {std::string(90, '9'), {1, 2, 99999, 5, 99999, 10, 1}},
      {std::string(72, '9'), {99999, 99999, 99999, 99999, 99999, 3}},
      {"1" + std::string(71, '0'), {2, 5, 2, 5, 10, 10}},
      {std::string(63, '9') + "8", {1, 99998, 7}},
  };
  std::mt19937_64 rng(5);
  for (int round = 0; round < 40; ++round) {
    start s{random_digits(rng, 64 + static_cast<int>(rng() % 200)), {}};
    for (int i = 0; i < 60; ++i) s.factors.push_back(rng() % 3 ? 1 + rng() % 99999 : 99999);
    s.digits.replace(rng() % 40, 18 + rng() % 20, 20, rng() % 2 ? '9' : '3');
    if (round < 4) s.factors.assign(60, round % 2 ? 99999 : 3);
    starts.push_back(s);
  }
  for (const auto &s : starts) {
    SCOPED_TRACE(s.digits);
    Num f(s.digits);
    Z want(s.digits);
    size_t step = 0;
    for (long factor : s.factors) {
      times(f, factor);
      mpz_mul_ui(want.v, want.v, static_cast<unsigned long>(factor));
      ++step;
      const std::string exact = want.str();
      // The length is right before the digits are there.
      ASSERT_EQ(f->n_len, static_cast<int>(exact.size())) << "step " << step;
      // Digits written now and then (the next product starts from the
      // places they were written from).
      if (step % 7 == 1) {
        ASSERT_EQ(quib_num_to_text(f), exact) << "step " << step;
      }
    }
    Num g;
    quib_num_add(f, quib_zero, g.slot(), 0);
    std::string joined;
    for (char c : printed(g))
      if (c != '\\' && c != '\n') joined += c;
    EXPECT_EQ(joined, want.str());
  }
}

// A kept product shared by another holder stays whole when the next product
// is made from it, and signs follow the factors.
TEST(ShortProduct, SharedProductsAndSigns) {
  Num f(std::string(70, '8'));
  times(f, 12345);
  Num g;
  g.p = quib_num_share(f);
  times(f, -7);  // from g's places; g keeps them
  times(g, 2);
  Z fv(std::string(70, '8')), gv(std::string(70, '8'));
  mpz_mul_si(fv.v, fv.v, 12345 * -7);
  mpz_mul_si(gv.v, gv.v, 12345 * 2);
  EXPECT_EQ(quib_num_to_text(f), fv.str());
  EXPECT_EQ(quib_num_to_text(g), gv.str());
  // Zero and one as factors.
  Num z;
  Num zero("0"), one("1");
  quib_num_mul(f, zero, z.slot(), 0);
  EXPECT_EQ(printed(z), "0");
  EXPECT_FALSE(quib_num_is_negative(z));
  quib_num_mul(one, f, z.slot(), 0);
  EXPECT_EQ(quib_num_to_text(z), fv.str());
}

}  // namespace
#endif
