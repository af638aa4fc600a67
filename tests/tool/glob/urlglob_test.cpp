/*
 * Checks how URL patterns with {sets} and [ranges] expand, which errors they give, and how the
 * current values are put into output name templates. The path runs from glob_url, which parses a
 * pattern and counts its combinations, through repeated glob_next_url calls to glob_cleanup.
 * glob_match_url fills a template from the values of the latest glob_next_url, so that call has to
 * come first. Returned strings belong to the caller and are released with free. Two helpers,
 * expand and match_all, walk this path for the tables of cases; the limit tests call the functions
 * directly.
 */
#include "glob/tool_urlglob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Everything one pattern produced. On an error `texts` stays empty and `message` holds the report.
struct Expansion {
  int rc = 0;
  int64_t count = 0;
  std::vector<std::string> texts;
  std::string message;  // what was printed on the error stream
};

std::string read_all(FILE *f) {
  std::fflush(f);
  // The stream was just written to, and C requires a flush or repositioning before reading from
  // it; rewinding also goes back to the first byte.
  std::rewind(f);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  return out;
}

// Parses a pattern and collects all its texts. After a failed parse the glob must be null and the
// count 1, so there is nothing to clean up and the function returns early.
Expansion expand(const std::string &pattern) {
  Expansion e;
  FILE *err = std::tmpfile();
  UrlGlob *glob = nullptr;
  e.rc = glob_url(&glob, pattern.c_str(), &e.count, err);
  e.message = read_all(err);
  std::fclose(err);
  if (e.rc) {
    EXPECT_EQ(glob, nullptr);
    EXPECT_EQ(e.count, 1);
    return e;
  }
  for (;;) {
    char *text = nullptr;
    EXPECT_EQ(glob_next_url(&text, glob), 0);
    // A null text with return code 0 marks the end of the combinations.
    if (!text) break;
    e.texts.push_back(text);
    std::free(text);
    // Stops a glob that never reports its end; the tables stay far below this number.
    if (e.texts.size() > 1000) break;
  }
  glob_cleanup(&glob);
  EXPECT_EQ(glob, nullptr);
  return e;
}

using Texts = std::vector<std::string>;

// The rightmost glob changes fastest: a{b,c}[1-2] gives ab1, ab2, ac1, ac2. Leading zeros fix the
// width, so [01-10] starts at 01, and a step stops at the last value within the range, so [1-9:4]
// ends at 9. Bracketed addresses such as [::1] and an empty [] are plain text.
TEST(GlobExpand, PatternsYieldTheirTextsInOdometerOrder) {
  struct Case {
    const char *pattern;
    Texts texts;
  } cases[] = {
      {"http://h/plain", {"http://h/plain"}},
      {"", {""}},
      {"a{b,c}[1-2]", {"ab1", "ab2", "ac1", "ac2"}},
      {"file[01-10].txt",
       {"file01.txt", "file02.txt", "file03.txt", "file04.txt", "file05.txt", "file06.txt",
        "file07.txt", "file08.txt", "file09.txt", "file10.txt"}},
      {"[1-10:3]", {"1", "4", "7", "10"}},
      {"[1-9:4]", {"1", "5", "9"}},
      {"[8-10]", {"8", "9", "10"}},
      {"[001-3]", {"001", "002", "003"}},
      {"[0-2]", {"0", "1", "2"}},
      {"[1- 3]", {"1", "2", "3"}},
      {"[a-e:2]", {"a", "c", "e"}},
      {"[X-Z]", {"X", "Y", "Z"}},
      {"[a-z:25]", {"a", "z"}},
      {"[1-1]", {"1"}},
      {"[q-q]", {"q"}},
      {"{a,,b}", {"a", "", "b"}},
      {"{a,}", {"a", ""}},
      {"{one}", {"one"}},
      {"x/[::1]/y", {"x/[::1]/y"}},
      {"http://[fe80::1]:8080/[1-2]", {"http://[fe80::1]:8080/1", "http://[fe80::1]:8080/2"}},
      {"x/[]", {"x/[]"}},
      {"\\{x\\}", {"{x}"}},
      {"a\\[1-2\\]", {"a[1-2]"}},
      {"a\\b", {"a\\b"}},
      {"{a\\,b,c\\}}", {"a,b", "c}"}},
      {"{\\q}", {"q"}},
      {"{a,b}{1,2}[x-y]", {"a1x", "a1y", "a2x", "a2y", "b1x", "b1y", "b2x", "b2y"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    Expansion e = expand(c.pattern);
    ASSERT_EQ(e.rc, 0) << e.message;
    EXPECT_EQ(e.texts, c.texts);
    // The count is computed while parsing, before any text is produced, so it is checked against
    // the number actually delivered.
    EXPECT_EQ(e.count, static_cast<int64_t>(c.texts.size()));
    EXPECT_EQ(e.message, "");
  }
}

// The caret line holds one space fewer than the position, but at least one, so positions 1 and 2
// look alike. A step may equal the length of the range but not exceed it: [a-z:25] is valid,
// [a-z:26] is not. [0-9223372036854775807] would hold 2^63 values, one more than an int64_t can
// count.
TEST(GlobExpand, ErrorsCarryTheirMessageAndPosition) {
  struct Case {
    const char *pattern;
    int rc;
    const char *message;
  } cases[] = {
      {"a}", 3, "vorp: (3) unmatched close brace/bracket in URL position 2:\na}\n ^\n"},
      {"}", 3, "vorp: (3) unmatched close brace/bracket in URL position 1:\n}\n ^\n"},
      {"ab]", 3, "vorp: (3) unmatched close brace/bracket in URL position 3:\nab]\n  ^\n"},
      {"x{a,b", 3, "vorp: (3) unmatched brace in URL position 2:\nx{a,b\n ^\n"},
      {"{a\\", 3, "vorp: (3) unmatched brace in URL position 1:\n{a\\\n ^\n"},
      {"{a{b}", 3, "vorp: (3) nested brace in URL position 3:\n{a{b}\n  ^\n"},
      {"{a[1-2]}", 3, "vorp: (3) nested brace in URL position 3:\n{a[1-2]}\n  ^\n"},
      {"{a]}", 3, "vorp: (3) unexpected close bracket in URL position 3:\n{a]}\n  ^\n"},
      {"ab{}", 3, "vorp: (3) empty string within braces in URL position 4:\nab{}\n   ^\n"},
      {"[1-1:2]", 3, "vorp: (3) bad range in URL position 8:\n[1-1:2]\n       ^\n"},
      {"[5-1]", 3, "vorp: (3) bad range in URL position 6:\n[5-1]\n     ^\n"},
      {"[1-3:5]", 3, "vorp: (3) bad range in URL position 8:\n[1-3:5]\n       ^\n"},
      {"[1-3", 3, "vorp: (3) bad range in URL position 5:\n[1-3\n    ^\n"},
      {"[1-x]", 3, "vorp: (3) bad range in URL position 4:\n[1-x]\n   ^\n"},
      {"[a-z:26]", 3, "vorp: (3) bad range in URL position 9:\n[a-z:26]\n        ^\n"},
      {"[a-z:0]", 3, "vorp: (3) bad range in URL position 8:\n[a-z:0]\n       ^\n"},
      {"[a-z:257]", 3, "vorp: (3) bad range in URL position 6:\n[a-z:257]\n     ^\n"},
      {"[A-z]", 3, "vorp: (3) bad range in URL position 6:\n[A-z]\n     ^\n"},
      {"[z-a]", 3, "vorp: (3) bad range in URL position 6:\n[z-a]\n     ^\n"},
      {"[-1-3]", 3, "vorp: (3) bad range specification in URL position 2:\n[-1-3]\n ^\n"},
      {"[", 3, "vorp: (3) bad range specification in URL position 2:\n[\n ^\n"},
      {"[0-9223372036854775807]", 3,
       "vorp: (3) range overflow in URL position 24:\n"
       "[0-9223372036854775807]\n                       ^\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    Expansion e = expand(c.pattern);
    EXPECT_EQ(e.rc, c.rc);
    EXPECT_EQ(e.message, c.message);
  }
}

TEST(GlobExpand, NoStreamMeansNoMessage) {
  // A made-up non-null pointer that is never followed; it shows that a failing parse overwrites
  // the caller's pointer with null.
  UrlGlob *glob = reinterpret_cast<UrlGlob *>(1);
  int64_t count = 0;
  EXPECT_EQ(glob_url(&glob, "a}", &count, nullptr), 3);
  EXPECT_EQ(glob, nullptr);
  EXPECT_EQ(count, 1);
}

TEST(GlobExpand, SetProductOverflowHasNoPosition) {
  // 2^64 combinations from 64 two-element sets overflow (pieces stay below 100).
  std::string pattern;
  // Multiplying stops fitting at the 63rd set, since 2^63 is one above the largest int64_t. No
  // single character is to blame, so the message has no position.
  for (int i = 0; i < 64; ++i) pattern += "{a,b}";
  Expansion e = expand(pattern);
  EXPECT_EQ(e.rc, 3);
  EXPECT_EQ(e.message, "vorp: (3) range overflow\n");
  // 62 of them still count exactly.
  pattern.resize(62 * 5);
  UrlGlob *glob = nullptr;
  int64_t count = 0;
  ASSERT_EQ(glob_url(&glob, pattern.c_str(), &count, nullptr), 0);
  EXPECT_EQ(count, int64_t{1} << 62);
  glob_cleanup(&glob);
}

TEST(GlobExpand, PieceLimit) {
  // 50 sets each followed by text: 100 pieces, one too many.
  std::string hundred;
  for (int i = 0; i < 50; ++i) hundred += "{a}b";
  Expansion e = expand(hundred);
  EXPECT_EQ(e.rc, 3);
  // Four characters times 50 make 200, so position 201 lies just past the end of the pattern.
  // Searching backwards from index 0 tests for a prefix; the echoed pattern that follows is not
  // compared.
  EXPECT_EQ(e.message.rfind("vorp: (3) too many globs in URL position 201:\n", 0), 0u) << e.message;
  // Dropping the final b leaves 99 pieces, the largest number accepted.
  std::string ninety_nine = hundred.substr(0, hundred.size() - 1);
  e = expand(ninety_nine);
  ASSERT_EQ(e.rc, 0) << e.message;
  std::string expected;
  for (int i = 0; i < 49; ++i) expected += "ab";
  EXPECT_EQ(e.texts, Texts{expected + "a"});
}

// The pattern has 2001 characters, but the printed text is cut to 511, giving 522 bytes with the
// prefix and the newline.
TEST(GlobExpand, LongMessageIsCut) {
  std::string pattern(2000, 'x');
  pattern += "}";
  Expansion e = expand(pattern);
  EXPECT_EQ(e.rc, 3);
  // "vorp: (3) " + 511 characters + newline
  EXPECT_EQ(e.message.size(), 10u + 511u + 1u);
}

// Steps through all combinations and fills the template after each step. The URL itself is not
// needed, but producing it is what moves the glob to its next values.
std::vector<std::string> match_all(const char *pattern, const char *tmpl) {
  std::vector<std::string> names;
  UrlGlob *glob = nullptr;
  int64_t count = 0;
  EXPECT_EQ(glob_url(&glob, pattern, &count, nullptr), 0);
  if (!glob) return names;
  for (int64_t i = 0; i < count; ++i) {
    char *url = nullptr;
    EXPECT_EQ(glob_next_url(&url, glob), 0);
    std::free(url);
    char *name = nullptr;
    EXPECT_EQ(glob_match_url(&name, tmpl, glob), 0);
    if (name) names.push_back(name);
    std::free(name);
  }
  glob_cleanup(&glob);
  return names;
}

// Numbers count globs, not pieces of text: in h/{a}/[1-1], #1 is a and #2 is 1, while #3 names
// nothing and stays. #01 is read as 1.
TEST(GlobMatch, TemplatesTakeTheCurrentValues) {
  struct Case {
    const char *pattern;
    const char *tmpl;
    Texts names;
  } cases[] = {
      {"{x,y}[1-2]", "out_#1_#2.txt", {"out_x_1.txt", "out_x_2.txt", "out_y_1.txt", "out_y_2.txt"}},
      {"{x,y}[1-2]", "#2#1", {"1x", "2x", "1y", "2y"}},
      // #0, a number above the piece count, and a number naming no glob stay
      {"{x,y}[1-2]", "#0-#9-#3", {"#0-#9-#3", "#0-#9-#3", "#0-#9-#3", "#0-#9-#3"}},
      {"h/{a}/[1-1]", "#1#2#3", {"a1#3"}},
      {"[08-10]", "f#1", {"f08", "f09", "f10"}},
      {"[a-c:2]", "#1#", {"a#", "c#"}},
      {"{a}", "", {""}},
      {"{a}", "#x#", {"#x#"}},
      {"{a}", "#01", {"a"}},
      // output names carry the whole number, however long
      {"[9223372036854775806-9223372036854775807]",
       "n#1",
       {"n9223372036854775806", "n9223372036854775807"}},
      {"[0000000000000000000001-2]", "#1", {"0000000000000000000001", "0000000000000000000002"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.tmpl);
    EXPECT_EQ(match_all(c.pattern, c.tmpl), c.names);
  }
}

TEST(GlobMatch, TemplateLimit) {
  UrlGlob *glob = nullptr;
  int64_t count = 0;
  std::string value(100, 'v');
  std::string pattern = "{" + value + "}";
  ASSERT_EQ(glob_url(&glob, pattern.c_str(), &count, nullptr), 0);
  char *url = nullptr;
  ASSERT_EQ(glob_next_url(&url, glob), 0);
  std::free(url);
  char *name = nullptr;
  std::string tmpl;
  for (int i = 0; i < 102; ++i) tmpl += "#1";  // 10200 bytes
  ASSERT_EQ(glob_match_url(&name, tmpl.c_str(), glob), 0);
  EXPECT_EQ(std::strlen(name), 10200u);
  std::free(name);
  // 10200 + 39 = 10239 bytes is the longest name accepted; one more byte gives error 27.
  tmpl += std::string(39, 'x');  // 10239 bytes still fits
  ASSERT_EQ(glob_match_url(&name, tmpl.c_str(), glob), 0);
  std::free(name);
  tmpl += "x";
  EXPECT_EQ(glob_match_url(&name, tmpl.c_str(), glob), 27);
  // The variable still held the address of the name freed above, so null here proves that a
  // failure resets it.
  EXPECT_EQ(name, nullptr);
  glob_cleanup(&glob);
  glob_cleanup(&glob);  // a null glob is ignored
}

}  // namespace
