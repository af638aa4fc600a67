// ASCII helpers: the classes and case folding agree with the C locale for
// every byte, and bytes above 0x7f neither fold nor count as letters.
#include "util/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>

namespace {

using namespace vorp;

TEST(Ascii, EveryByteMatchesTheCLocale) {
  std::setlocale(LC_ALL, "C");
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const int u = i;
    SCOPED_TRACE(i);
    EXPECT_EQ(ascii::is_alpha(c), std::isalpha(u) != 0);
    EXPECT_EQ(ascii::is_digit(c), std::isdigit(u) != 0);
    EXPECT_EQ(ascii::is_alnum(c), std::isalnum(u) != 0);
    EXPECT_EQ(ascii::is_space(c), std::isspace(u) != 0);
    EXPECT_EQ(ascii::is_blank(c), std::isblank(u) != 0);
    EXPECT_EQ(ascii::lower(c), static_cast<char>(std::tolower(u)));
    EXPECT_EQ(ascii::upper(c), static_cast<char>(std::toupper(u)));
    EXPECT_EQ(ascii::hex_value(c),
              std::isxdigit(u) ? std::stoi(std::string(1, c), nullptr, 16) : -1);
  }
}

TEST(Ascii, CaseInsensitiveCompare) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},         {"Content-Length", "content-length", true},
      {"HOST", "host", true}, {"host", "hosts", false},
      {"a-b", "a_b", false},  {"\xc3\x84", "\xc3\xa4", false},  // no folding outside ASCII
      {"@[`{", "@[`{", true}, {"@", "`", false},  // neighbours of the letters stay apart
      {"[", "{", false},
  };
  for (const auto &[a, b, equal] : cases) {
    EXPECT_EQ(ascii::iequals(a, b), equal) << a << " / " << b;
    EXPECT_EQ(ascii::iequals(b, a), equal) << b << " / " << a;
  }
  EXPECT_TRUE(ascii::istarts_with("Basic realm=x", "basic"));
  EXPECT_TRUE(ascii::istarts_with("x", ""));
  EXPECT_FALSE(ascii::istarts_with("Bas", "basic"));
  EXPECT_EQ(ascii::lowered("MiXeD-Ä1"), "mixed-Ä1");
  EXPECT_EQ(ascii::uppered("MiXeD-ä1"), "MIXED-ä1");
}

TEST(Ascii, Trim) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {" \t ", ""},         {"a", "a"},
      {"  a b\t", "a b"}, {"\ta\r\n", "a\r\n"},  // CR and LF are not blanks here
  };
  for (const auto &[in, want] : cases) EXPECT_EQ(ascii::trim(in), want) << '[' << in << ']';
  EXPECT_EQ(ascii::trim("\r\n a \r\n", " \t\r\n"), "a");
  EXPECT_EQ(ascii::trim("\r\n", " \t\r\n"), "");
}

}  // namespace
