/*
 * Checks how Strict-Transport-Security header values are parsed and how the cache built from them
 * decides whether a host is upgraded. One test runs the parser alone; the others feed headers
 * through update, then query should_upgrade or write the cache out as text and load it into a
 * fresh one. The current time is passed in as an argument, so expiry is tested without waiting.
 */
#include "hsts/hsts.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace vorp::hsts;

namespace {
constexpr int64_t kNow = 1767225600;
}

// Names match in any case, order is free and empty segments are skipped, but a repeated directive
// or a missing max-age rejects the whole header. A huge max-age is clamped to INT64_MAX / 2, which
// leaves room to add the current time without overflow.
TEST(HstsHeader, Directives) {
  struct Case {
    const char *value;
    bool ok;
    int64_t max_age;
    bool sub;
  } cases[] = {
      {"max-age=31536000", true, 31536000, false},
      {"Max-Age=\"100\"; includeSubDomains", true, 100, true},
      {" includesubdomains ; max-age = 5 ; preload;", true, 5, true},
      {"max-age=0", true, 0, false},
      {"max-age=99999999999999999999999", true, INT64_MAX / 2, false},
      {"includeSubDomains", false, 0, false},
      {"max-age=-1", false, 0, false},
      {"max-age=1x", false, 0, false},
      {"max-age=", false, 0, false},
      {"max-age=1; max-age=2", false, 0, false},
      {"max-age=1; includeSubDomains; IncludeSubDomains", false, 0, false},
      {"max-age=\"1", false, 0, false},
      {"", false, 0, false},
  };
  for (const Case &c : cases) {
    Policy p;
    ASSERT_EQ(parse_header(c.value, &p), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(p.max_age, c.max_age) << c.value;
    EXPECT_EQ(p.include_subdomains, c.sub) << c.value;
  }
}

TEST(HstsCache, UpgradeDecisions) {
  Cache c;
  // Stored under a normalised name: the lookups below use "example.com", without the capitals or
  // the final dot.
  EXPECT_EQ(c.update("Example.COM.", true, "max-age=100; includeSubDomains", kNow),
            UpdateResult::kStored);
  EXPECT_EQ(c.update("exact.test", true, "max-age=100", kNow), UpdateResult::kStored);
  EXPECT_EQ(c.update("plain.test", false, "max-age=100", kNow), UpdateResult::kIgnored);
  EXPECT_EQ(c.update("10.0.0.1", true, "max-age=100", kNow), UpdateResult::kIgnored);
  EXPECT_EQ(c.update("[::1]", true, "max-age=100", kNow), UpdateResult::kIgnored);
  EXPECT_EQ(c.update("bad.test", true, "max-age=oops", kNow), UpdateResult::kIgnored);
  // Suffixes match on label boundaries, so notexample.com stays out. An entry stored for 100
  // seconds is already dead at kNow + 100.
  struct Case {
    const char *host;
    int64_t now;
    bool upgrade;
  } cases[] = {
      {"example.com", kNow, true},        {"a.b.example.com", kNow, true},
      {"notexample.com", kNow, false},    {"exact.test", kNow, true},
      {"sub.exact.test", kNow, false},    {"plain.test", kNow, false},
      {"example.com", kNow + 100, false}, {"com", kNow, false},
  };
  for (const Case &k : cases) EXPECT_EQ(c.should_upgrade(k.host, k.now), k.upgrade) << k.host;
  EXPECT_EQ(c.update("example.com", true, "max-age=0", kNow), UpdateResult::kRemoved);
  EXPECT_FALSE(c.should_upgrade("a.example.com", kNow));
  // A later header replaces the scope.
  c.update("exact.test", true, "max-age=50; includeSubDomains", kNow);
  EXPECT_TRUE(c.should_upgrade("sub.exact.test", kNow));
}

TEST(HstsCache, FileRoundTripSkipsGarbage) {
  Cache c;
  c.update("a.test", true, "max-age=100; includeSubDomains", kNow);
  c.update("b.test", true, "max-age=200", kNow);
  std::string text = c.save_text(kNow);
  // The leading newline pins the match to a line start; the number is the absolute expiry, not
  // max-age.
  EXPECT_NE(text.find("\na.test " + std::to_string(kNow + 100) + " subdomains\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nb.test " + std::to_string(kNow + 200) + " host\n"), std::string::npos);

  Cache back;
  size_t bad = 0;
  std::string junk = text +
                     "garbage\n"
                     "c.test 123abc host\n"
                     "C.test 9999999999 host\n"  // not in stored form
                     "d.test 9999999999 everything\n"
                     "e.test 9999999999 host extra\n"
                     "10.1.1.1 9999999999 host\n"
                     "old.test 5 host\n"  // expired: dropped quietly
                     "\r\n  # comment\n";
  EXPECT_EQ(back.load_text(junk, kNow, &bad), 2u);
  EXPECT_EQ(bad, 6u);
  EXPECT_EQ(back.save_text(kNow), text);

  std::string path = testing::TempDir() + "/hsts_test.txt";
  ASSERT_EQ(c.save_file(path, kNow), 0);
  Cache f;
  // At kNow + 150 a.test (expiry +100) is gone while b.test (+200) still holds.
  ASSERT_EQ(f.load_file(path, kNow + 150), 0);
  EXPECT_FALSE(f.should_upgrade("x.a.test", kNow + 150));
  EXPECT_TRUE(f.should_upgrade("b.test", kNow + 150));
  std::remove(path.c_str());
  EXPECT_NE(f.load_file(path, kNow), 0);
}
