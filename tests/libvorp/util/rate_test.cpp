// The rate limiter on a fake clock: times are passed in, so a transfer of
// many seconds runs in no time and its timings are exact.
#include "util/rate.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using vorp::util::RateLimit;

constexpr int64_t kStart = 5'000'000'000;  // any origin: only differences count

TEST(RateLimit, NoRateIsNoLimit) {
  RateLimit none;
  EXPECT_FALSE(none.limited());
  EXPECT_EQ(none.allowance(1 << 20, kStart), size_t(1) << 20);
  RateLimit zero(0, kStart);
  zero.moved(1'000'000'000);
  EXPECT_EQ(zero.allowance(7, kStart), 7u);
}

TEST(RateLimit, HeadStartIsOneSecondAtMost16KiB) {
  const std::pair<int64_t, size_t> cases[] = {{1000, 1000}, {16384, 16384}, {1'000'000, 16384}};
  for (const auto &[rate, head] : cases) {
    RateLimit r(rate, kStart);
    EXPECT_EQ(r.allowance(1 << 20, kStart), head) << rate;
    EXPECT_EQ(r.allowance(10, kStart), 10u) << rate;
  }
}

TEST(RateLimit, WaitsUntilTheNextByteIsEarned) {
  RateLimit r(1000, kStart);  // one byte a millisecond
  r.moved(1000);
  EXPECT_EQ(r.allowance(100, kStart), 0u);
  EXPECT_EQ(r.wait_ms(kStart), 1);
  EXPECT_EQ(r.allowance(100, kStart + 999), 0u);
  EXPECT_EQ(r.allowance(100, kStart + 1000), 1u);
  EXPECT_EQ(r.allowance(100, kStart + 50'000), 50u);
  r.moved(1500);  // overshoot by a write the caller could not split
  EXPECT_EQ(r.wait_ms(kStart + 50'000), 1451);
  EXPECT_EQ(r.allowance(100, kStart + 1'500'999), 0u);
  EXPECT_EQ(r.allowance(100, kStart + 1'501'000), 1u);

  RateLimit slow(3, kStart);  // a third of a second per byte
  slow.moved(3);
  EXPECT_EQ(slow.wait_ms(kStart), 333);
}

// Moves `total` bytes in reads of `chunk`, sleeping as told; returns the
// fake time it took in microseconds.
int64_t run(RateLimit &r, int64_t total, size_t chunk) {
  int64_t now = kStart;
  int64_t done = 0;
  while (done < total) {
    size_t n = r.allowance(chunk, now);
    if (n == 0) {
      now += r.wait_ms(now) * 1000;
      continue;
    }
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), total - done));
    r.moved(static_cast<int64_t>(n));
    done += static_cast<int64_t>(n);
    EXPECT_LE(r.moved_bytes(), r.rate() * (now - kStart) / 1'000'000 + 16384);
  }
  return now - kStart;
}

TEST(RateLimit, AverageHoldsOverALongTransfer) {
  // 1 MB at 100 kB/s: the head start saves 16 KiB, the rest takes its time.
  RateLimit r(100'000, kStart);
  int64_t us = run(r, 1'000'000, 4096);
  EXPECT_GE(us, (1'000'000 - 16384) * 10);
  EXPECT_LE(us, (1'000'000 - 16384) * 10 + 2000);
}

TEST(RateLimit, StreamOnALimitedConnectionTakesTheSmallerAllowance) {
  RateLimit stream(50'000, kStart), conn(20'000, kStart);
  int64_t now = kStart;
  int64_t moved = 0;
  while (moved < 200'000) {
    size_t n = std::min(stream.allowance(8192, now), conn.allowance(8192, now));
    if (n == 0) {
      now += std::max(stream.allowance(1, now) ? 0 : stream.wait_ms(now),
                      conn.allowance(1, now) ? 0 : conn.wait_ms(now)) *
             1000;
      continue;
    }
    stream.moved(static_cast<int64_t>(n));
    conn.moved(static_cast<int64_t>(n));
    moved += static_cast<int64_t>(n);
  }
  // The connection's 20 kB/s rules: what is left after its 16 KiB head start
  // takes 183,616 / 20,000 s.
  EXPECT_GE(now - kStart, 9'180'800);
  EXPECT_LE(now - kStart, 9'182'800);
}

TEST(RateLimit, HugeRatesAndTimesDoNotOverflow) {
  RateLimit r(INT64_MAX / 2, kStart);
  EXPECT_EQ(r.allowance(1 << 20, kStart + 3'600'000'000), size_t(1) << 20);
  RateLimit tiny(1, kStart);
  tiny.moved(INT64_MAX / 2);
  EXPECT_GT(tiny.wait_ms(kStart), int64_t(1) << 50);
}

}  // namespace
