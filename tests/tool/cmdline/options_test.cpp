// The option table: order for bisection, lookups, and the shape of its rows.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cmdline/tool_options.h"

namespace {

// The strict comparison also rules out duplicate names. Since a row's code equals its index, the
// codes must be declared in the same order as the table; a row inserted in one place only would
// shift all that follow.
TEST(OptionTable, SortedInByteOrderAndEveryRowFound) {
  for (size_t i = 1; i < kOptionCount; ++i)
    EXPECT_LT(std::strcmp(option_table[i - 1].name, option_table[i].name), 0) << i;
  for (size_t i = 0; i < kOptionCount; ++i) {
    EXPECT_EQ(findlongopt(option_table[i].name), &option_table[i]);
    EXPECT_EQ(option_table[i].code(), static_cast<OptionCode>(i));
  }
}

// The four kinds add up to 20 + 110 + 120 + 24 = 274 rows. A new option has to be counted here
// under its kind and each flag it carries.
TEST(OptionTable, Counts) {
  size_t kinds[4] = {};
  size_t letters = 0, negated = 0, deprecated = 0, tls = 0;
  std::set<char> seen;
  for (const OptionEntry &row : option_table) {
    kinds[row.kind()]++;
    if (row.letter() != ' ') {
      ++letters;
      // insert reports false for a letter already seen, so two options cannot claim the same one.
      // A blank stands for no letter and is skipped.
      EXPECT_TRUE(seen.insert(row.letter()).second) << row.letter();
    }
    // A bool adds 0 or 1, so these sums count the rows with the flag.
    negated += row.negated_short();
    deprecated += row.deprecated();
    tls += row.needs_tls();
  }
  EXPECT_EQ(kinds[ARG_NONE], 20u);
  EXPECT_EQ(kinds[ARG_BOOL], 110u);
  EXPECT_EQ(kinds[ARG_STRING], 120u);
  EXPECT_EQ(kinds[ARG_FILE], 24u);
  EXPECT_EQ(letters, 59u);
  EXPECT_EQ(negated, 6u);
  EXPECT_EQ(deprecated, 7u);
  EXPECT_EQ(tls, 61u);
}

TEST(OptionTable, LongLookupIsExact) {
  // A bisection could stop at a neighbouring row, so near misses are tried: a prefix, another
  // case, a trailing blank, and names before the first and after the last row.
  EXPECT_EQ(findlongopt("verb"), nullptr);
  EXPECT_EQ(findlongopt("Verbose"), nullptr);
  EXPECT_EQ(findlongopt("verbose "), nullptr);
  EXPECT_EQ(findlongopt(""), nullptr);
  EXPECT_EQ(findlongopt("zzz"), nullptr);
  ASSERT_NE(findlongopt("abstract-unix-socket"), nullptr);  // first row
  ASSERT_NE(findlongopt("xattr"), nullptr);                 // last row
  EXPECT_EQ(findlongopt("tlsv1.3")->kind(), ARG_NONE);
}

TEST(OptionTable, ShortLookup) {
  struct {
    char letter;
    const char *name;
    uint8_t kind;
  } cases[] = {
      {'N', "buffer", ARG_BOOL}, {':', "next", ARG_NONE},        {'#', "progress-bar", ARG_BOOL},
      {'o', "output", ARG_FILE}, {'h', "help", ARG_STRING},      {'0', "http1.0", ARG_NONE},
      {'K', "config", ARG_FILE}, {'z', "time-cond", ARG_STRING},
  };
  for (const auto &c : cases) {
    const OptionEntry *row = findshortopt(c.letter);
    ASSERT_NE(row, nullptr) << c.letter;
    EXPECT_STREQ(row->name, c.name);
    EXPECT_EQ(row->kind(), c.kind);
  }
  EXPECT_TRUE(findshortopt('N')->negated_short());
  EXPECT_FALSE(findshortopt('s')->negated_short());
  // The blank must find nothing although rows without a letter store it. Where char is signed,
  // '\xe2' is negative, so it must not reach a table as an index.
  for (char c : {' ', '\0', '\x7f', '\xe2', '%', 'W', '5'})
    EXPECT_EQ(findshortopt(c), nullptr) << int(c);
}

TEST(OptionTable, FlagsOfSampleRows) {
  EXPECT_TRUE(findlongopt("sslv2")->deprecated());
  EXPECT_TRUE(findlongopt("random-file")->deprecated());
  EXPECT_TRUE(findlongopt("alpn")->negated_short());
  EXPECT_EQ(findlongopt("alpn")->letter(), ' ');
  EXPECT_TRUE(findlongopt("dump-ca-embed")->needs_tls());
  EXPECT_TRUE(findlongopt("ssl-sessions")->needs_tls());
  EXPECT_FALSE(findlongopt("insecure")->needs_tls());
  EXPECT_EQ(findlongopt("ssl-sessions")->kind(), ARG_FILE);
}

}  // namespace
