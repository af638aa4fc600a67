// Long operations stop when asked to (the interrupt key): whenever the
// request lands, they return a valid number (which the caller throws away),
// print nothing more, and leave the library working afterwards.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <csignal>
#include <string>

#include "num_helpers.h"

namespace {

bool valid(const quib_num *n) {
  if (n == nullptr || n->n_len < 1 || n->n_scale < 0) return false;
  for (int i = 0; i < n->n_len + n->n_scale; ++i)
    if (n->n_digits[i] > 9) return false;
  return true;
}

void power(const char *base, long e, quib_num **out) {
  Num b(base), x;
  quib_num_from_int(x.slot(), e);
  quib_num_pow(b, x, out, 0);
}

void raise_abandon(int) { number_abandon = 1; }

// Runs `op` with the request arriving after `usec` microseconds.
template <typename Op>
void abandoned_after(long usec, Op op) {
  number_abandon = 0;
  struct sigaction action {};
  action.sa_handler = raise_abandon;
  sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_usec = usec;
  setitimer(ITIMER_REAL, &timer, nullptr);
  op();
  timer.it_value.tv_usec = 0;
  setitimer(ITIMER_REAL, &timer, nullptr);
  number_abandon = 0;
}

class Abandon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    power("7", 300000, &x_.p);  // some 250000 digits
    power("3", 150000, &y_.p);  // some 72000 digits
  }
  static Num x_, y_;
};
Num Abandon::x_, Abandon::y_;

TEST_F(Abandon, RequestedBeforehandEveryKernelReturnsAtOnce) {
  number_abandon = 1;
  Num r;
  quib_num_mul(x_, x_, r.slot(), 0);
  EXPECT_TRUE(valid(r));
  quib_num_div(x_, y_, r.slot(), 0);
  EXPECT_TRUE(valid(r));
  quib_num_div(x_, y_, r.slot(), 200000);
  EXPECT_TRUE(valid(r));
  Num s("2");
  EXPECT_TRUE(quib_num_sqrt(s.slot(), 300000));
  EXPECT_TRUE(valid(s));
  Num t("2");
  EXPECT_TRUE(quib_num_sqrt_newton(t.slot(), 5000));
  EXPECT_TRUE(valid(t));
  for (int base : {2, 16, 17, 1000}) EXPECT_EQ(printed(x_, base), "") << base;
  EXPECT_EQ(printed(x_, 10), "");
  number_abandon = 0;
  // Nothing is left behind: the same work is right again.
  quib_num_mul(y_, quib_two, r.slot(), 0);
  quib_num_div(r, quib_two, r.slot(), 0);
  EXPECT_EQ(quib_num_compare(r, y_), 0);
}

TEST_F(Abandon, RequestedMidwayLeavesValidNumbers) {
  Num r, s;
  Num expect_product;
  quib_num_mul(x_, y_, expect_product.slot(), 0);
  for (long usec : {1, 50, 200, 1000, 3000, 10000}) {
    SCOPED_TRACE(usec);
    abandoned_after(usec, [&] { quib_num_mul(x_, y_, r.slot(), 0); });
    EXPECT_TRUE(valid(r));
    abandoned_after(usec, [&] { quib_num_div(x_, y_, r.slot(), 100000); });
    EXPECT_TRUE(valid(r));
    abandoned_after(usec, [&] {
      quib_num_release(s.slot());
      s.p = quib_num_share(x_);
      quib_num_sqrt(s.slot(), 100000);
    });
    EXPECT_TRUE(valid(s));
    abandoned_after(usec, [&] { printed(x_, 16); });
    abandoned_after(usec, [&] { printed(x_, 17); });
  }
  quib_num_mul(x_, y_, r.slot(), 0);
  EXPECT_EQ(quib_num_compare(r, expect_product), 0);
}

}  // namespace
