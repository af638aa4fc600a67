// Division by a Newton reciprocal against long division by places, on both
// sides of the threshold at which quib_num_div takes it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "num_helpers.h"
#include "number/number.h"

namespace {

std::string random_digits(std::mt19937 &rng, int n, char fill = 0) {
  std::string s(static_cast<size_t>(n), '0');
  for (auto &c : s) c = fill ? fill : static_cast<char>('0' + rng() % 10);
  if (s[0] == '0') s[0] = '1' + static_cast<char>(rng() % 9);
  return s;
}

std::vector<unsigned char> run_of(const std::string &s) {
  std::vector<unsigned char> run;
  for (char c : s) run.push_back(static_cast<unsigned char>(c - '0'));
  return run;
}

std::string quotient_text(const std::vector<unsigned char> &q) {
  std::string s;
  for (unsigned char d : q) s += static_cast<char>('0' + d);
  return s;
}

void expect_same_quotient(const std::string &u, const std::string &v) {
  auto ur = run_of(u), vr = run_of(v);
  int ul = static_cast<int>(ur.size()), vl = static_cast<int>(vr.size());
  std::vector<unsigned char> want(static_cast<size_t>(ul + 1)), got(want.size(), 7);
  divide_places(ur.data(), ul, vr.data(), vl, want.data(), ul + 1, 9);
  ASSERT_TRUE(divide_by_reciprocal(ur.data(), ul, vr.data(), vl, got.data(), ul + 1))
      << ul << " / " << vl;
  ASSERT_EQ(quotient_text(got), quotient_text(want)) << ul << " / " << vl;
}

TEST(Reciprocal, MatchesLongDivision) {
  std::mt19937 rng(31);
  // Short and long quotients; divisors shorter and longer than the start
  // of the refinement.
  const int sizes[][2] = {{40, 5},      {200, 20},    {1000, 999}, {2500, 600},
                          {5000, 2500}, {6001, 3000}, {3000, 1},   {9000, 4000}};
  for (const auto &s : sizes) {
    expect_same_quotient(random_digits(rng, s[0]), random_digits(rng, s[1]));
    if (HasFatalFailure()) return;
  }
}

TEST(Reciprocal, UnevenDivisionsTakeTheQuotientInBlocks) {
  std::mt19937 rng(77);
  // Many blocks of the divisor's length, a short first block, and block
  // quotients with leading zeros (a dividend with a run of zeros inside).
  const int sizes[][2] = {{60000, 8000}, {25001, 999}, {20001, 10000}, {9000, 3}};
  for (const auto &s : sizes) {
    expect_same_quotient(random_digits(rng, s[0]), random_digits(rng, s[1]));
    if (HasFatalFailure()) return;
  }
  std::string v = random_digits(rng, 700);
  expect_same_quotient(random_digits(rng, 900) + std::string(2000, '0') + random_digits(rng, 900),
                       v);
}

TEST(Reciprocal, KeptReciprocalsServeOnlyTheirDivisor) {
  std::mt19937 rng(8);
  std::string v = random_digits(rng, 3000);
  std::string w = v;
  w.back() = w.back() == '9' ? '8' : static_cast<char>(w.back() + 1);  // same length, other digits
  for (int round = 0; round < 2; ++round) {
    expect_same_quotient(random_digits(rng, 9000), v);
    expect_same_quotient(random_digits(rng, 9000), w);
    if (HasFatalFailure()) return;
  }
  reciprocal_cache_clear();
  expect_same_quotient(random_digits(rng, 9000), v);
}

TEST(Reciprocal, QuotientsNextToAUnitStep) {
  std::mt19937 rng(5);
  std::string v = random_digits(rng, 1500);
  Num nv(v), nq(random_digits(rng, 1700)), prod, below;
  // u = q * v exactly, and one less: the estimate sits on the boundary.
  quib_num_mul(nq, nv, prod.slot(), 0);
  quib_num_sub(prod, quib_one, below.slot(), 0);
  expect_same_quotient(quib_num_to_text(prod), v);
  expect_same_quotient(quib_num_to_text(below), v);
  // Divisors of one leading digit and zeros, or all nines; a dividend of nines.
  expect_same_quotient(random_digits(rng, 4000, '9'), "1" + std::string(1999, '0'));
  expect_same_quotient(random_digits(rng, 4000), std::string(2000, '9'));
  expect_same_quotient(random_digits(rng, 4000, '9'), std::string(1999, '9'));
  // A dividend shorter than the divisor, and leading zeros in the dividend.
  auto u = run_of(random_digits(rng, 900)), v2 = run_of(random_digits(rng, 1000));
  std::vector<unsigned char> q0(901, 7);
  ASSERT_TRUE(divide_by_reciprocal(u.data(), 900, v2.data(), 1000, q0.data(), 901));
  EXPECT_EQ(quotient_text(q0), std::string(901, '0'));
  expect_same_quotient("000" + random_digits(rng, 3000), random_digits(rng, 1000));
}

TEST(Reciprocal, DivisionAtScaleAcrossTheThreshold) {
  std::mt19937 rng(3000);
  for (int len : {reciprocal_threshold - 1, reciprocal_threshold, reciprocal_threshold + 7}) {
    std::string a = random_digits(rng, len + 50), b = random_digits(rng, len);
    // a.b with fraction digits, at a scale that makes the quotient long.
    Num na(a.substr(0, 40) + "." + a.substr(40)), nb(b.substr(0, 3) + "." + b.substr(3)), q, r,
        check;
    ASSERT_EQ(quib_num_divmod(na, nb, q.slot(), r.slot(), len), 0);
    // a = q * b + r with 0 <= r < b * 10^-scale, which fixes q exactly.
    quib_num_mul(q, nb, check.slot(), 1 << 20);
    quib_num_add(check, r, check.slot(), 0);
    EXPECT_EQ(quib_num_compare(check, na), 0) << len;
    EXPECT_FALSE(quib_num_is_negative(r));
    Num unit, bound;
    quib_num_from_text(unit.slot(),
                       ("0." + std::string(static_cast<size_t>(len - 1), '0') + "1").c_str(), len);
    quib_num_mul(nb, unit, bound.slot(), 1 << 20);
    EXPECT_LT(quib_num_compare(r, bound), 0) << len;
  }
}

}  // namespace

// A reciprocal made from the kept one of a divisor's square root (squared,
// then refined) divides as one made from scratch: squares of both parities
// of length (2 len and 2 len - 1 digits), a divisor of all nines, and
// dividends just below a multiple of the divisor.
TEST(Reciprocal, ReciprocalsOfSquaresFromTheirRoots) {
  std::mt19937 rng(29);
  for (std::string root : {random_digits(rng, 2001), std::string("3") + random_digits(rng, 2100),
                           std::string(2500, '9'), random_digits(rng, 5003)}) {
    reciprocal_cache_clear();
    Num small(root), big;
    quib_num_mul(small, small, big.slot(), 0);
    reciprocal_seed_square(small, big);
    for (int round = 0; round < 3; ++round) {
      Num n(random_digits(rng, 2 * big->n_len - 5 + round)), q, r, want_q, want_r;
      if (round == 2) {  // q * big - 1
        quib_num_mul(big, Num(random_digits(rng, big->n_len - 20)), n.slot(), 0);
        quib_num_sub(n, quib_one, n.slot(), 0);
      }
      ASSERT_TRUE(divmod_by_reciprocal(n, big, q.slot(), r.slot())) << big->n_len;
      quib_num_divmod(n, big, want_q.slot(), want_r.slot(), 0);
      ASSERT_EQ(quib_num_to_text(q), quib_num_to_text(want_q)) << big->n_len;
      ASSERT_EQ(quib_num_to_text(r), quib_num_to_text(want_r)) << big->n_len;
    }
  }
  reciprocal_cache_clear();
}

// One made for short quotients only serves them, and is refined when a
// longer quotient comes: both divide exactly.
TEST(Reciprocal, ReciprocalsForShortQuotientsAreRefinedForLongOnes) {
  std::mt19937 rng(31);
  reciprocal_cache_clear();
  Num small(random_digits(rng, 2400)), big;
  quib_num_mul(small, small, big.slot(), 0);
  reciprocal_seed_square(small, big, 60);
  for (int quotient : {60, 3, big->n_len - 1, 60}) {
    Num n(random_digits(rng, big->n_len + quotient - 1)), q, r, want_q, want_r;
    ASSERT_TRUE(divmod_by_reciprocal(n, big, q.slot(), r.slot())) << quotient;
    quib_num_divmod(n, big, want_q.slot(), want_r.slot(), 0);
    ASSERT_EQ(quib_num_to_text(q), quib_num_to_text(want_q)) << quotient;
    ASSERT_EQ(quib_num_to_text(r), quib_num_to_text(want_r)) << quotient;
  }
  reciprocal_cache_clear();
}
