// Multiplication, division, remainder, powers, square root, modular power.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "num_helpers.h"
#include "number/number.h"

namespace {

// Builds a decimal string of exactly `count` digits. The first digit is drawn again from 1 to 9,
// so no leading zero can shorten the number, and `count` must be at least 1 because s[0] is
// written without a check. The callers seed the generator with constants, so each run tests the
// same numbers.
std::string random_digits(std::mt19937 &rng, int count) {
  std::string s(static_cast<size_t>(count), '0');
  for (auto &c : s) c = static_cast<char>('0' + rng() % 10);
  s[0] = static_cast<char>('1' + rng() % 9);
  return s;
}

// The wanted texts follow min(sa + sb, max(scale, sa, sb)) fraction digits, with the rest cut off,
// not rounded. For 0.5 * 0.5 at scale 0 that is min(2, 1) = 1 digit, so .25 becomes .2. For 2.50 *
// 0.4 at scale 10 it is min(3, 10) = 3 digits, so trailing zeros stay and 1.000 is printed.
TEST(Multiply, ScaleRuleAndSigns) {
  struct Case {
    const char *a, *b;
    int scale;
    const char *want;
  } cases[] = {
      {"0.5", "0.5", 0, ".2"},      {"0.5", "0.5", 1, ".2"},     {"0.5", "0.5", 2, ".25"},
      {"0.5", "0.5", 5, ".25"},     {"12", "12", 0, "144"},      {"-3", "4", 0, "-12"},
      {"-3", "-4", 0, "12"},        {"1.25", "4", 0, "5.00"},    {"-0.01", "0.01", 0, "0"},
      {"0", "-5", 0, "0"},          {"999", "999", 0, "998001"}, {"1.5", "1.5", 0, "2.2"},
      {"2.50", "0.4", 10, "1.000"},
  };
  for (const auto &c : cases) {
    Num a(c.a), b(c.b), r;
    quib_num_mul(a, b, r.slot(), c.scale);
    EXPECT_EQ(printed(r), c.want) << c.a << " * " << c.b << " scale " << c.scale;
    // A zero must not carry a minus sign, even when it comes from cutting a negative product:
    // -0.01 * 0.01 is -0.0001, and two fraction digits of that are all zero.
    if (quib_num_is_zero(r)) {
      EXPECT_EQ(r->n_neg, 0);
    }
  }
  // One number serves as both factors and as the destination, so its digits have to stay readable
  // until the product is complete. The scale is min(2, max(5, 1)) = 2.
  Num x("-7.5");
  quib_num_mul(x, x, x.slot(), 5);
  EXPECT_EQ(printed(x), "56.25");
}

// The pairs sit right at the two limits. 40 + 40 reaches 80 digits in total and leaves the
// schoolbook method, while 39 + 40 = 79 stays with it. With a long partner the shorter side
// decides: 20 digits are enough to leave it, 19 are not, even against 1000.
TEST(Multiply, ThresholdChoosesTheMethod) {
  EXPECT_FALSE(uses_schoolbook(40, 40));
  EXPECT_FALSE(uses_schoolbook(79, 20));
  EXPECT_TRUE(uses_schoolbook(70, 9));
  EXPECT_TRUE(uses_schoolbook(39, 40));
  EXPECT_TRUE(uses_schoolbook(1000, 19));
}

// A factor of at most five digits is taken as one machine value against
// places of four digits: every length of the long run modulo four, factors
// of one to six digits, nines for the largest carries.
TEST(Multiply, ShortFactorEqualsDigitByDigitProduct) {
  std::mt19937 rng(5);
  for (int yl = 1; yl <= short_factor_digits + 1; ++yl) {
    for (int xl : {1, 2, 3, 4, 5, 7, 8, 9, 10, 31, 402}) {
      for (bool nines : {false, true}) {
        std::string xs = nines ? std::string(static_cast<size_t>(xl), '9') : random_digits(rng, xl);
        std::string ys = nines ? std::string(static_cast<size_t>(yl), '9') : random_digits(rng, yl);
        Num x(xs), y(ys), k1, k2, sb;
        // The product routines are called directly, so the length rule in uses_schoolbook has no
        // say here. The factors go in both ways round because the short one may arrive as either
        // argument, and the schoolbook product serves as the reference for both.
        karatsuba_multiply(x->n_digits, xl, y->n_digits, yl, k1.slot());
        karatsuba_multiply(y->n_digits, yl, x->n_digits, xl, k2.slot());
        schoolbook_multiply(x->n_digits, xl, y->n_digits, yl, sb.slot());
        ASSERT_EQ(quib_num_to_text(k1), quib_num_to_text(sb)) << xs << " * " << ys;
        ASSERT_EQ(quib_num_to_text(k2), quib_num_to_text(sb)) << ys << " * " << xs;
      }
    }
  }
}

// The kernel itself in both place widths (the 32-bit machines take places of
// four digits, 64-bit ones eight): every length around a place boundary,
// the factors at the ends of the range, and carries through runs of nines.
TEST(Multiply, ShortFactorKernelInBothPlaceWidths) {
  std::mt19937 rng(41);
  const uint32_t factors[] = {0, 1, 9, 10, 9999, 10000, 99999, 12345, 50001};
  for (int xl = 1; xl <= 40; ++xl) {
    for (uint32_t f : factors) {
      for (bool nines : {false, true}) {
        std::string xs = nines ? std::string(static_cast<size_t>(xl), '9') : random_digits(rng, xl);
        Num x(xs), y(std::to_string(f)), want;
        schoolbook_multiply(x->n_digits, xl, y->n_digits, y->n_len, want.slot());
        for (int place : {4, 8}) {
          // Guard bytes around the output catch a write outside it.
          std::string out(static_cast<size_t>(xl + short_factor_digits) + 2, 'g');
          // The output starts one byte into the buffer and spans xl + short_factor_digits bytes,
          // which leaves exactly one guard byte at each end. The size given to `out` and this
          // offset have to change together.
          auto *o = reinterpret_cast<unsigned char *>(out.data()) + 1;
          short_factor_product(x->n_digits, xl, f, o, place);
          ASSERT_EQ(out.front(), 'g');
          ASSERT_EQ(out.back(), 'g');
          std::string got;
          // The kernel writes digit values 0 to 9, not characters, and fills the whole fixed
          // width, so short products come with zeros in front.
          for (int i = 0; i < xl + short_factor_digits; ++i) got += static_cast<char>('0' + o[i]);
          size_t first = got.find_first_not_of('0');
          // A factor of 0 gives nothing but zeros, where the search finds no digit; one 0 is kept
          // to match the reference text.
          got = first == std::string::npos ? "0" : got.substr(first);
          ASSERT_EQ(got, quib_num_to_text(want)) << xs << " * " << f << " places " << place;
        }
      }
    }
  }
}

// Compares the two methods on even, uneven and very lopsided lengths. Some pairs, such as 70x9 and
// 1x300, are ones uses_schoolbook would keep from the recursive method, so it has to be right
// below the threshold as well.
TEST(Multiply, RecursiveProductEqualsDigitByDigitProduct) {
  std::mt19937 rng(7);
  const int sizes[][2] = {{40, 40},   {79, 20}, {70, 9},    {200, 21}, {333, 334},
                          {1000, 37}, {81, 80}, {500, 999}, {1, 300}};
  for (const auto &s : sizes) {
    Num a(random_digits(rng, s[0])), b(random_digits(rng, s[1])), k, sb;
    karatsuba_multiply(a->n_digits, a->n_len, b->n_digits, b->n_len, k.slot());
    schoolbook_multiply(a->n_digits, a->n_len, b->n_digits, b->n_len, sb.slot());
    EXPECT_EQ(quib_num_to_text(k), quib_num_to_text(sb)) << s[0] << "x" << s[1];
  }
  // Halves that are all zeros, and nines everywhere (the largest carries).
  std::string zeros = "1" + std::string(99, '0');
  std::string nines(120, '9');
  Num z(zeros), n(nines), k, sb;
  karatsuba_multiply(z->n_digits, z->n_len, n->n_digits, n->n_len, k.slot());
  schoolbook_multiply(z->n_digits, z->n_len, n->n_digits, n->n_len, sb.slot());
  EXPECT_EQ(quib_num_to_text(k), quib_num_to_text(sb));
  karatsuba_multiply(n->n_digits, n->n_len, n->n_digits, n->n_len, k.slot());
  // This value comes from algebra and not from the other method: (10^120 - 1)^2 = 10^240 - 2 *
  // 10^120 + 1. The two-digit case shows the pattern, 99 * 99 = 9801.
  EXPECT_EQ(quib_num_to_text(k), std::string(119, '9') + "8" + std::string(119, '0') + "1");
}

// The product takes as many places as the run, plus one for the carry just before the destination,
// so a caller must own that byte. Here 999 * 7 = 6993 puts 993 at dest + 1 and the 6 in dest[0].
// For the digits 1 and 0 only the three places themselves are compared.
TEST(Multiply, ByDigitWritesTheTopCarryBeforeTheDestination) {
  unsigned char run[] = {9, 9, 9};
  unsigned char dest[4] = {0, 7, 7, 7};
  multiply_by_digit(run, 3, 7, dest + 1);
  EXPECT_EQ(std::string(dest, dest + 4), std::string("\x06\x09\x09\x03", 4));
  multiply_by_digit(run, 3, 1, dest + 1);
  EXPECT_EQ(std::string(dest + 1, dest + 4), std::string("\x09\x09\x09", 3));
  multiply_by_digit(run, 3, 0, dest + 1);
  EXPECT_EQ(std::string(dest + 1, dest + 4), std::string(3, '\0'));
}

// Quotients are cut toward zero, so -7 / 2 at scale 0 is -3 and not -4. The scales of the operands
// do not widen the result: 1.00 / 0.50 at scale 0 is plain 2.
TEST(Divide, TruncatesAtTheScale) {
  struct Case {
    const char *a, *b;
    int scale;
    const char *want;
  } cases[] = {
      {"1", "3", 0, "0"},
      {"10", "3", 0, "3"},
      {"1", "8", 2, ".12"},
      {"-1", "3", 1, "-.3"},
      {"0", "5", 0, "0"},
      {"1.00", "0.50", 0, "2"},
      {"1", "3", 5, ".33333"},
      {"-7", "2", 0, "-3"},
      {"7", "-2", 3, "-3.500"},
      {"123456789", "0.001", 0, "123456789000"},
      {"1", "7", 20, ".14285714285714285714"},
      {"5", "10000", 2, "0"},
      {"0.0001", "3", 2, "0"},
      {"99", "99", 0, "1"},
      {"1000000", "7", 1, "142857.1"},
      {"22", "7.0000", 4, "3.1428"},
      {"8", "2", 0, "4"},
      {"-0.5", "5", 0, "0"},
  };
  for (const auto &c : cases) {
    Num a(c.a), b(c.b), r;
    EXPECT_EQ(quib_num_div(a, b, r.slot(), c.scale), 0);
    EXPECT_EQ(printed(r), c.want) << c.a << " / " << c.b << " scale " << c.scale;
    // The printed text cannot show this for a zero: 5 / 10000 at scale 2 prints as 0, yet the
    // number must still record two fraction digits.
    EXPECT_EQ(r->n_scale, c.scale) << c.a << " / " << c.b;
    if (quib_num_is_zero(r)) {
      EXPECT_EQ(r->n_neg, 0) << c.a << " / " << c.b;
    }
  }
}

// A divisor of 0.000 counts as zero despite its fraction digits. The slots are filled beforehand
// so that a failed call which released or replaced the old value would be noticed.
TEST(Divide, ByZeroFailsAndLeavesTheSlot) {
  Num a("5"), zero("0.000"), r("42");
  EXPECT_EQ(quib_num_div(a, zero, r.slot(), 3), -1);
  EXPECT_EQ(printed(r), "42");
  EXPECT_EQ(quib_num_mod(a, zero, r.slot(), 3), -1);
  EXPECT_EQ(printed(r), "42");
  Num q("1");
  EXPECT_EQ(quib_num_divmod(a, zero, q.slot(), r.slot(), 0), -1);
  EXPECT_EQ(printed(q), "1");
}

// The statement runs in a child process, since the expected outcome is that the process exits with
// code 1. A scale of INT_MAX leaves no room in an int for further digits, so a length computed
// from it must not wrap round to a small allocation.
TEST(DivideDeathTest, ScaleBeyondAnyBufferEndsAsOutOfMemory) {
  Num one("1"), three("3"), r;
  EXPECT_EXIT(quib_num_div(one, three, r.slot(), INT_MAX), testing::ExitedWithCode(1),
              "^Fatal error: Out of memory for malloc.\n$");
}

// The remainder is a - q * b, where q is the quotient already cut at the scale. For 7 % 3 at scale
// 2, q is 2.33 and 7 - 6.99 leaves .01. Because q is cut toward zero, a nonzero remainder has the
// dividend's sign: -7 % 2 is -1 and 7 % -3 is 1.
TEST(Divide, RemainderAndDivmod) {
  struct Case {
    const char *a, *b;
    int scale;
    const char *rem;
  } cases[] = {
      {"7", "3", 0, "1"},  {"7.5", "2", 0, "1.5"}, {"-7", "2", 0, "-1"},       {"7", "3", 2, ".01"},
      {"7", "-3", 0, "1"}, {"6", "3", 0, "0"},     {"10.25", "0.5", 0, ".25"},
  };
  for (const auto &c : cases) {
    Num a(c.a), b(c.b), r;
    EXPECT_EQ(quib_num_mod(a, b, r.slot(), c.scale), 0);
    EXPECT_EQ(printed(r), c.rem) << c.a << " % " << c.b << " scale " << c.scale;
  }
  Num a("17"), b("5"), q, r;
  EXPECT_EQ(quib_num_divmod(a, b, q.slot(), r.slot(), 0), 0);
  EXPECT_EQ(printed(q), "3");
  EXPECT_EQ(printed(r), "2");
  // Both results may land in the dividend's own slot.
  quib_num_divmod(a, b, a.slot(), r.slot(), 0);
  // The quotient took a's slot while the remainder went to r, so the 17 had to stay readable until
  // both were worked out.
  EXPECT_EQ(printed(a), "3");
}

// For exponents of zero or more the result has min(s * e, max(scale, s)) fraction digits, s being
// the base's scale: 1.5 ^ 2 at scale 0 gets min(2, 1) = 1 and prints 2.2. Negative exponents give
// exactly `scale` digits, so 2 ^ -2 at scale 4 is .2500. An exponent of 0 gives a bare 1 at any
// scale, for a zero base too.
TEST(Power, ResultScaleAndNegativeExponents) {
  struct Case {
    const char *base, *exp;
    int scale;
    const char *want;
  } cases[] = {
      {"2", "10", 0, "1024"},   {"1.5", "2", 0, "2.2"},
      {"2", "-2", 4, ".2500"},  {"0.1", "3", 2, "0"},
      {"0", "0", 0, "1"},       {"-2", "3", 0, "-8"},
      {"-2", "4", 0, "16"},     {"1.5", "3", 10, "3.375"},
      {"3", "-1", 3, ".333"},   {"10", "20", 0, "100000000000000000000"},
      {"-0.1", "3", 2, "0"},    {"2", "1", 0, "2"},
      {"1.05", "1", 1, "1.05"}, {"5", "0", 3, "1"},
      {"-2", "-3", 3, "-.125"}, {"0.5", "-2", 0, "4"},
  };
  CapturedMessages messages;
  for (const auto &c : cases) {
    Num b(c.base), e(c.exp), r;
    quib_num_pow(b, e, r.slot(), c.scale);
    EXPECT_EQ(printed(r), c.want) << c.base << " ^ " << c.exp << " scale " << c.scale;
    if (quib_num_is_zero(r)) {
      EXPECT_EQ(r->n_neg, 0);
    }
  }
  // The exponents in the table are whole and small, so none may cause a message. These checks must
  // stay ahead of the b ^ b call below, whose fractional exponent brings a warning.
  EXPECT_TRUE(CapturedMessages::errors().empty());
  EXPECT_TRUE(CapturedMessages::warnings().empty());
  // The base itself is left alone when the result's scale is cut.
  Num b("1.2345"), e("1"), r;
  quib_num_pow(b, e, r.slot(), 2);
  EXPECT_EQ(printed(r), "1.2345");
  // Base, exponent and destination are one number. The exponent 1.2345 is cut to 1, so the base
  // comes back with all four fraction digits.
  quib_num_pow(b, b, b.slot(), 0);
  EXPECT_EQ(printed(b), "1.2345");
}

TEST(Power, ExponentProblemsAreReported) {
  CapturedMessages messages;
  // r starts as 7, so the 1 read after the first call can only have been written by it: the
  // exponent 0.5 is cut to 0, and 2 ^ 0 is 1.
  Num two("2"), half("0.5"), huge("99999999999"), r("7");
  quib_num_pow(two, half, r.slot(), 0);
  EXPECT_EQ(printed(r), "1");
  // The size is asserted before the first element is read, so a missing message ends the test
  // instead of indexing an empty list.
  ASSERT_EQ(CapturedMessages::warnings().size(), 1u);
  EXPECT_EQ(CapturedMessages::warnings()[0], "non-zero scale in exponent");
  quib_num_pow(two, huge, r.slot(), 0);
  ASSERT_EQ(CapturedMessages::errors().size(), 1u);
  EXPECT_EQ(CapturedMessages::errors()[0], "exponent too large in raise");
  EXPECT_EQ(printed(r), "1");
  // A zero base with a negative exponent leaves the slot for the caller.
  Num zero("0"), minus1("-1"), s("9");
  quib_num_pow(zero, minus1, s.slot(), 0);
  EXPECT_EQ(printed(s), "9");
}

// The root replaces its argument in the same slot and has max(scale, the argument's scale)
// fraction digits, cut and not rounded: twenty nines give 9999999999, though the true root is just
// under 10000000000. Zero and one are exceptions that come back bare, so 1.00 gives 1.
TEST(SquareRoot, NewtonResultsAtTheScale) {
  struct Case {
    const char *x;
    int scale;
    const char *want;
  } cases[] = {
      {"2", 10, "1.4142135623"},
      {"16", 0, "4"},
      {"0.25", 0, ".50"},
      {"1", 5, "1"},
      {"100", 5, "10.00000"},
      {"0", 3, "0"},
      {"2", 0, "1"},
      {"0.0001", 0, ".0100"},
      {"15", 3, "3.872"},
      {"1.00", 0, "1"},
      {"123456789", 0, "11111"},
      {"0.5", 20, ".70710678118654752440"},
      {"1000000", 1, "1000.0"},
      {"99999999999999999999", 0, "9999999999"},
  };
  for (const auto &c : cases) {
    Num x(c.x);
    EXPECT_TRUE(quib_num_sqrt(x.slot(), c.scale));
    EXPECT_EQ(printed(x), c.want) << "sqrt(" << c.x << ") scale " << c.scale;
  }
  Num neg("-1");
  quib_num *before = neg.p;
  EXPECT_FALSE(quib_num_sqrt(neg.slot(), 5));
  // The pointer is compared, not only the value: a refused root must leave the very same record in
  // the slot.
  EXPECT_EQ(neg.p, before);
}

TEST(PowMod, ModularPowerAndItsRefusals) {
  CapturedMessages messages;
  Num b("4"), e("13"), m("497"), r;
  EXPECT_EQ(quib_num_powmod(b, e, m, r.slot(), 0), 0);
  EXPECT_EQ(printed(r), "445");
  Num big_e("1000003"), m2("1000000007");
  EXPECT_EQ(quib_num_powmod(b, big_e, m2, r.slot(), 0), 0);
  // 4^1000003 mod 1000000007, from an independent modular exponentiation.
  unsigned long long acc = 1, p = 4;
  // Square-and-multiply in machine integers. Both acc and p stay below the modulus of about 10^9,
  // so each product is below about 10^18 and fits in 64 bits.
  for (unsigned long long n = 1000003; n; n >>= 1) {
    if (n & 1) acc = acc * p % 1000000007ULL;
    p = p * p % 1000000007ULL;
  }
  EXPECT_EQ(printed(r), std::to_string(acc));
  Num zero("0"), minus("-1"), keep("5");
  EXPECT_EQ(quib_num_powmod(b, e, zero, keep.slot(), 0), -1);
  EXPECT_EQ(quib_num_powmod(b, minus, m, keep.slot(), 0), -1);
  EXPECT_EQ(printed(keep), "5");
  // This also keeps the list compared at the end exact, since the refusals above must not have
  // added a warning to it.
  EXPECT_TRUE(CapturedMessages::warnings().empty());
  // Operands with fraction digits are reported but not refused: the call still returns 0, with one
  // warning each in the order base, exponent, modulus.
  Num fb("4.5"), fe("3.7"), fm("7.1");
  EXPECT_EQ(quib_num_powmod(fb, fe, fm, r.slot(), 0), 0);
  EXPECT_EQ(CapturedMessages::warnings(),
            (std::vector<std::string>{"non-zero scale in base", "non-zero scale in exponent",
                                      "non-zero scale in modulus"}));
}

TEST(Divide, PlacesOfFourAndNineDigitsGiveTheSameQuotient) {
  // Both widths must agree with the digit loop, whichever one the host uses.
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    int vl = 1 + static_cast<int>(rng() % 120), ul = vl + static_cast<int>(rng() % 150);
    std::string u = random_digits(rng, ul), v = random_digits(rng, vl);
    if (i % 5 == 0) std::fill(u.begin() + 1, u.begin() + ul / 2, '9');
    // Only the digits after the first become zeros, so the divisor keeps its length and can never
    // be zero.
    if (i % 7 == 0) std::fill(v.begin() + 1, v.end(), '0');
    Num nu(u), nv(v), want;
    // The digit loop: a divisor shorter than the place threshold.
    quib_num_div(nu, nv, want.slot(), 0);
    std::string expected = quib_num_to_text(want);
    for (int width : {4, 9}) {
      std::vector<unsigned char> q(static_cast<size_t>(ul + 1), 0);
      divide_places(nu->n_digits, ul, nv->n_digits, vl, q.data(), ul + 1, width);
      std::string got;
      for (unsigned char d : q) got += static_cast<char>('0' + d);
      // The quotient buffer has ul + 1 digits and usually starts with zeros. When the dividend is
      // smaller than the divisor all digits are zero and the search finds nothing, so the limit of
      // size - 1 keeps one 0.
      got.erase(0, std::min(got.find_first_not_of('0'), got.size() - 1));
      ASSERT_EQ(got, expected) << u << " / " << v << " in places of " << width;
    }
  }
}

}  // namespace
