// The transform product against the digit-by-digit product, on both sides
// of its crossover and at the place and length boundaries of the transform.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "num_helpers.h"
#include "number/number.h"
#include "number/spectrum.h"

namespace {

std::vector<unsigned char> run_of(int length, std::mt19937 &rng, int fill = -1) {
  std::vector<unsigned char> run(static_cast<size_t>(length));
  for (auto &d : run) d = static_cast<unsigned char>(fill >= 0 ? fill : rng() % 10);
  return run;
}

std::string text_of(const quib_num *n) { return quib_num_to_text(n); }

void expect_same_product(const std::vector<unsigned char> &x, const std::vector<unsigned char> &y) {
  Num want, got;
  int xl = static_cast<int>(x.size()), yl = static_cast<int>(y.size());
  schoolbook_multiply(x.data(), xl, y.data(), yl, want.slot());
  transform_multiply(x.data(), xl, y.data(), yl, got.slot());
  ASSERT_EQ(text_of(got), text_of(want)) << xl << " x " << yl;
  // The library's multiplication takes whichever path the lengths select.
  Num via_mul;
  quib_num *a = quib_num_view(const_cast<unsigned char *>(x.data()), xl);
  quib_num *b = quib_num_view(const_cast<unsigned char *>(y.data()), yl);
  quib_num_mul(a, b, via_mul.slot(), 0);
  quib_num_release(&a);
  quib_num_release(&b);
  ASSERT_EQ(text_of(via_mul), text_of(want)) << xl << " x " << yl;
}

TEST(Transform, MatchesDigitProductAcrossTheCrossover) {
  std::mt19937 rng(600);
  // Below, at and above the crossover; lengths that are and are not whole
  // places of four digits; unequal lengths.
  const int t = transform_threshold;
  const int lengths[][2] = {{t - 1, t - 1}, {t - 1, 5000}, {t, t},       {t + 1, t + 3},
                            {t + 2, 1999},  {1024, 1024},  {2048, 2049}, {4097, t + 100}};
  for (const auto &len : lengths) {
    expect_same_product(run_of(len[0], rng), run_of(len[1], rng));
    if (HasFatalFailure()) return;
  }
}

TEST(Transform, LargestColumnSumsAndLeadingZeros) {
  std::mt19937 rng(9);
  // All nines make every column as large as it gets.
  expect_same_product(run_of(8000, rng, 9), run_of(8000, rng, 9));
  expect_same_product(run_of(3001, rng, 9), run_of(1200, rng, 9));
  // Leading zeros in the runs (views of unstripped digits) and a zero run.
  std::vector<unsigned char> x = run_of(900, rng), y = run_of(900, rng);
  for (int i = 0; i < 300; ++i) x[static_cast<size_t>(i)] = 0;
  expect_same_product(x, y);
  expect_same_product(run_of(transform_threshold + 50, rng, 0), y);
}

TEST(Transform, SquaringUsesOneRunTwice) {
  std::mt19937 rng(2);
  std::vector<unsigned char> x = run_of(3333, rng);
  Num want, got;
  schoolbook_multiply(x.data(), 3333, x.data(), 3333, want.slot());
  transform_multiply(x.data(), 3333, x.data(), 3333, got.slot());
  EXPECT_EQ(text_of(got), text_of(want));
}

// Both place widths on their own (six digits is chosen below half a
// million places, five above, where only long runs reach): random runs and
// all nines, on lengths around whole places and powers of two.
TEST(Transform, PlacesOfFiveAndSixDigits) {
  std::mt19937 rng(56);
  const int lengths[][2] = {{200, 200}, {201, 205}, {3072, 3072}, {3073, 2999}, {6000, 250}};
  for (const auto &len : lengths) {
    for (bool nines : {false, true}) {
      std::vector<unsigned char> x = run_of(len[0], rng, nines ? 9 : -1);
      std::vector<unsigned char> y = run_of(len[1], rng, nines ? 9 : -1);
      Num want;
      schoolbook_multiply(x.data(), len[0], y.data(), len[1], want.slot());
      for (int place : {5, 6}) {
        std::vector<unsigned char> out(static_cast<size_t>(len[0] + len[1]) + 1, 7);
        transform_product_in(x.data(), len[0], y.data(), len[1], out.data() + 1, place);
        Num got;
        quib_num *view = quib_num_view(out.data() + 1, len[0] + len[1]);
        quib_num_add(view, quib_zero, got.slot(), 0);
        quib_num_release(&view);
        ASSERT_EQ(out[0], 7) << "wrote before the product";
        ASSERT_EQ(text_of(got), text_of(want)) << len[0] << " x " << len[1] << " by " << place;
      }
    }
  }
}

// A pinned factor's kept spectra serve later products: at several
// transform lengths (more than are kept per factor, so some are replaced),
// as either operand, squared, and after a change of its digits once the pin
// has gone (a later number may live where the pinned one did).
TEST(Transform, PinnedFactorsKeepTheirSpectraOnlyWhilePinned) {
  std::mt19937 rng(27);
  std::vector<unsigned char> y = run_of(2500, rng);
  {
    spectrum_pin pin(y.data(), y.size());
    for (int xl : {300, 2400, 2500, 9000, 300, 2400, 20000, 2400}) {
      expect_same_product(run_of(xl, rng), y);
      if (HasFatalFailure()) return;
      expect_same_product(y, run_of(xl, rng));
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(pinned_spectrum_bytes(), 0u);
    expect_same_product(y, y);
  }
  EXPECT_EQ(pinned_spectrum_bytes(), 0u);
  y[0] = static_cast<unsigned char>((y[0] + 1) % 10);
  expect_same_product(run_of(2400, rng), y);
  // Nested pins of one run: the spectra stay until the last goes.
  {
    spectrum_pin outer(y.data(), y.size());
    {
      spectrum_pin inner(y.data(), y.size());
      expect_same_product(run_of(2400, rng), y);
    }
    EXPECT_GT(pinned_spectrum_bytes(), 0u);
    expect_same_product(run_of(2400, rng), y);
  }
  EXPECT_EQ(pinned_spectrum_bytes(), 0u);
}

// Products long enough that the transform's roots are made a level at a
// time, checked by their remainders modulo a few primes (a full reference
// product of this length would take minutes).
TEST(Transform, LongestTransformsAgreeModuloPrimes) {
  std::mt19937 rng(73);
  auto mod = [](const unsigned char *run, size_t n, uint64_t p) {
    uint64_t r = 0;
    for (size_t i = 0; i < n; ++i) r = (r * 10 + run[i]) % p;
    return r;
  };
  for (int nines = 0; nines < 2; ++nines) {
    std::vector<unsigned char> x = run_of(900001, rng, nines ? 9 : -1);
    std::vector<unsigned char> y = run_of(700000, rng, nines ? 9 : -1);
    std::vector<unsigned char> out(x.size() + y.size());
    transform_product(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()),
                      out.data());
    for (uint64_t p : {1000000007ull, 998244353ull, 4294967291ull}) {
      uint64_t want = mod(x.data(), x.size(), p) * mod(y.data(), y.size(), p) % p;
      EXPECT_EQ(mod(out.data(), out.size(), p), want) << p;
    }
  }
}

// x * y modulo B^size - 1 against the full product folded: chunks of
// size places added (B^size = 1), the end-around carry included; random
// runs and all nines (the largest columns, a carry around the top), runs
// filling every place and shorter ones, both place widths.
TEST(Transform, WrappedProductsAgreeWithFoldedProducts) {
  std::mt19937 rng(31);
  struct wrapped_case {
    int xl, yl, digits;
    size_t size;
    int fill;
  };
  const wrapped_case cases[] = {{6 * 512, 6 * 512, 6, 512, -1}, {6 * 512, 6 * 512, 6, 512, 9},
                                {3000, 1100, 6, 512, -1},       {5 * 1024, 4000, 5, 1024, 9},
                                {5 * 1024, 5 * 1024, 5, 1024, -1}, {2500, 250, 6, 1024, 9}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.xl) + " x " + std::to_string(c.yl));
    std::vector<unsigned char> x = run_of(c.xl, rng, c.fill), y = run_of(c.yl, rng, c.fill);
    Num full;
    schoolbook_multiply(x.data(), c.xl, y.data(), c.yl, full.slot());
    const int k = static_cast<int>(c.size) * c.digits;
    Num folded;
    quib_num_add(full, quib_zero, folded.slot(), 0);
    while (folded->n_len > k) {
      Num hi, lo, sum;
      hi.p = quib_num_view(folded->n_digits, folded->n_len - k);
      lo.p = quib_num_view(folded->n_digits + folded->n_len - k, k);
      quib_num_strip_leading_zeros(lo.p);
      quib_num_add(hi, lo, sum.slot(), 0);
      std::swap(folded.p, sum.p);
    }
    std::string want = text_of(folded);
    if (want == std::string(static_cast<size_t>(k), '9')) want = "0";
    std::vector<uint32_t> out(c.size);
    transform_wrapped_product(x.data(), c.xl, y.data(), c.yl, c.size, c.digits, out.data());
    std::string got;
    for (size_t i = c.size; i-- > 0;) {
      std::string place = std::to_string(out[i]);
      ASSERT_LE(place.size(), static_cast<size_t>(c.digits));
      got += std::string(static_cast<size_t>(c.digits) - place.size(), '0') + place;
    }
    got.erase(0, std::min(got.find_first_not_of('0'), got.size() - 1));
    if (got == std::string(static_cast<size_t>(k), '9')) got = "0";
    EXPECT_EQ(got, want);
  }
}

TEST(Transform, SelectsOnlyLengthsItCanHold) {
  EXPECT_FALSE(uses_transform(transform_threshold - 1, 100000));
  EXPECT_TRUE(uses_transform(transform_threshold, transform_threshold));
  // 2^23 places of four digits is the longest transform.
  EXPECT_TRUE(uses_transform(1 << 24, 1 << 24));
  EXPECT_FALSE(uses_transform((1 << 24) + 1, 1 << 24));
}

}  // namespace

// Binary products by the transform against limb-by-limb products, with
// all-ones limbs (the largest column sums) and lengths on both sides of
// where the transform is taken.
TEST(BinaryTransform, MatchesLimbProducts) {
  std::mt19937 rng(16);
  for (size_t xn : {kBinaryTransformLimbs, size_t{1000}, size_t{4097}}) {
    for (size_t yn : {kBinaryTransformLimbs, size_t{333}, size_t{5000}}) {
      for (bool ones : {false, true}) {
        std::vector<uint32_t> x(xn), y(yn);
        for (auto &v : x) v = ones ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
        for (auto &v : y) v = ones ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
        ASSERT_TRUE(uses_binary_transform(xn, yn));
        std::vector<uint32_t> want(xn + yn, 0), got(xn + yn, 7);
        for (size_t i = 0; i < xn; ++i) {
          uint64_t carry = 0;
          for (size_t j = 0; j < yn; ++j) {
            uint64_t t = uint64_t{x[i]} * y[j] + want[i + j] + carry;
            want[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
          }
          want[i + yn] = static_cast<uint32_t>(carry);
        }
        binary_transform_product(x.data(), xn, y.data(), yn, got.data());
        ASSERT_EQ(got, want) << xn << " x " << yn << (ones ? " ones" : "");
      }
    }
  }
  EXPECT_FALSE(uses_binary_transform(kBinaryTransformLimbs - 1, 5000));
}

TEST(BinaryTransform, PinnedLimbsServeLaterProducts) {
  std::mt19937 rng(61);
  std::vector<uint32_t> y(700);
  for (auto &v : y) v = static_cast<uint32_t>(rng());
  auto product = [&](const std::vector<uint32_t> &x) {
    std::vector<uint32_t> r(x.size() + y.size());
    binary_transform_product(x.data(), x.size(), y.data(), y.size(), r.data());
    return r;
  };
  std::vector<std::vector<uint32_t>> xs;
  for (size_t n : {size_t{100}, size_t{700}, size_t{3000}, size_t{700}}) {
    xs.emplace_back(n);
    for (auto &v : xs.back()) v = static_cast<uint32_t>(rng());
  }
  std::vector<std::vector<uint32_t>> want;
  for (const auto &x : xs) want.push_back(product(x));
  spectrum_pin pin(y.data(), y.size());
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < xs.size(); ++i) ASSERT_EQ(product(xs[i]), want[i]) << i;
  EXPECT_GT(pinned_spectrum_bytes(), 0u);
}
