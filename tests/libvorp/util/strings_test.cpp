// Escaping, string lists and the small string helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vorp/escape.h"
#include "vorp/slist.h"
#include "vorp/strutil.h"

namespace {

// Checks percent-encoding, the linked string list and the small string helpers against literal
// results. The C++ forms are compared as strings; the C forms hand out memory that the tests give
// back with vorp_free or vorp_slist_free_all. The cases lean on the edges: embedded zero bytes,
// null arguments, bytes above 0x7f and output longer than a first buffer.
TEST(Escape, EncodesAllButUnreserved) {
  // Expected values from Python: urllib.parse.quote(s, safe='-._~').
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d/e?f#g%h+", "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2B"},
      {std::string("\0\x01\x7f\xff", 4), "%00%01%7F%FF"},
      {"r\xc3\xa4k", "r%C3%A4k"},
  };
  for (const auto &[in, want] : cases) {
    EXPECT_EQ(vorp_escape(in), want);
    EXPECT_EQ(vorp_unescape(want), in) << want;
  }
  // The second argument names further characters to leave as they are.
  EXPECT_EQ(vorp_escape("a/b c", "/"), "a/b%20c");
  // Every byte value survives a round trip.
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(vorp_unescape(vorp_escape(all)), all);
}

TEST(Escape, DecodeLeavesBrokenEscapesAlone) {
  // In "%%41" the first percent sign stays and decoding goes on at the next character, so "%41"
  // still gives "A". A plus is not turned into a space.
  const std::pair<const char *, const char *> cases[] = {
      {"%", "%"},       {"%4", "%4"},   {"%zz", "%zz"}, {"a%4g", "a%4g"},
      {"%41%4a", "AJ"}, {"%%41", "%A"}, {"+%20", "+ "},
  };
  for (const auto &[in, want] : cases) EXPECT_EQ(vorp_unescape(in), want) << in;
}

TEST(Escape, CForms) {
  char *e = vorp_easy_escape("a b", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "a%20b");
  vorp_free(e);
  // Length 0 above took the whole string; 1 takes just the first byte.
  e = vorp_easy_escape("a b", 1);
  EXPECT_STREQ(e, "a");
  vorp_free(e);
  // A start value other than 3 shows that the call really writes the length.
  size_t n = 99;
  char *d = vorp_easy_unescape("x%00y", 0, &n);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(n, 3u);
  // The decoded text holds a zero byte, so its length must come from n and not from strlen.
  EXPECT_EQ(std::string(d, n), std::string("x\0y", 3));
  vorp_free(d);
  EXPECT_EQ(vorp_easy_escape(nullptr, 0), nullptr);
}

TEST(Slist, AppendKeepsOrderAndCopies) {
  EXPECT_EQ(vorp_slist_append(nullptr, nullptr), nullptr);
  char text[] = "first";
  VorpSlist *list = vorp_slist_append(nullptr, text);
  ASSERT_NE(list, nullptr);
  // Changed after the append: "first" in the joined text below proves that the list copied it.
  text[0] = 'X';
  ASSERT_EQ(vorp_slist_append(list, "second"), list);
  ASSERT_EQ(vorp_slist_append(list, ""), list);
  // A failed append leaves the list usable, as the copy made next shows.
  EXPECT_EQ(vorp_slist_append(list, nullptr), nullptr);
  VorpSlist *copy = vorp_slist_dup(list);
  // Freed before the copy is read, so the copy cannot lean on the original's memory.
  vorp_slist_free_all(list);
  std::string joined;
  for (VorpSlist *p = copy; p; p = p->next) joined += std::string(p->data) + "|";
  EXPECT_EQ(joined, "first|second||");
  vorp_slist_free_all(copy);
  EXPECT_EQ(vorp_slist_dup(nullptr), nullptr);
}

TEST(StrUtil, CaseInsensitiveEnvironmentAndFormat) {
  EXPECT_TRUE(vorp_strequal("Content-Type", "content-TYPE"));
  EXPECT_FALSE(vorp_strequal("abc", "abd"));
  EXPECT_FALSE(vorp_strequal("abc", "ab"));
  EXPECT_FALSE(vorp_strequal("\xc4", "\xe4")) << "only ASCII letters fold";
  EXPECT_TRUE(vorp_strnequal("HTTP/1.1", "http/2", 5));
  // The sixth characters, '1' and '2', are the first to differ.
  EXPECT_FALSE(vorp_strnequal("HTTP/1.1", "http/2", 6));
  EXPECT_TRUE(vorp_strprefix("Location: x", "location:"));
  EXPECT_FALSE(vorp_strprefix("Loc", "location:"));

  setenv("VORP_TEST_VALUE", "v1", 1);
  char *v = vorp_getenv("VORP_TEST_VALUE");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "v1");
  vorp_free(v);
  unsetenv("VORP_TEST_VALUE");
  EXPECT_EQ(vorp_getenv("VORP_TEST_VALUE"), nullptr);

  EXPECT_EQ(vorp_format("%d-%s", 42, "x"), "42-x");
  std::string big(1000, 'q');
  EXPECT_EQ(vorp_format("<%s>", big.c_str()), "<" + big + ">") << "longer than the first buffer";
  // Width 5 counts the point and the decimal, so 3.1 is padded to "003.1".
  char *m = vorp_mprintf("%05.1f|%lld", 3.14159, 1LL << 40);
  EXPECT_STREQ(m, "003.1|1099511627776");
  vorp_free(m);
}

}  // namespace
