// Constants from stored code in any input base, and read() input.
#include <gtest/gtest.h>

#include "num_helpers.h"
#include "number/number.h"

namespace {

// A constant as the loader stores it: digit values, '.', then ':'.
std::vector<unsigned char> code_of(const std::string &text) {
  // Digits and capital letters become their values, 0 to 35, whatever the base, so clamping is
  // left to the converter; a dot stays a character.
  std::vector<unsigned char> code;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      code.push_back(static_cast<unsigned char>(c - '0'));
    } else if (c >= 'A' && c <= 'Z') {
      code.push_back(static_cast<unsigned char>(c - 'A' + 10));
    } else {
      code.push_back(static_cast<unsigned char>(c));
    }
  }
  code.push_back(':');
  code.push_back('K');  // whatever follows must stay unread
  return code;
}

// Base 10 has its own converter, so the base picks which one is tested. Either must leave position
// just past the colon: FF gives four bytes, 15, 15, colon and K, and position must end at 3.
std::string converted(const std::string &text, int base) {
  std::vector<unsigned char> code = code_of(text);
  int position = 0;
  Num n;
  if (base == 10) {
    convert_decimal_constant(code.data(), &position, n.slot());
  } else {
    convert_code_constant(code.data(), &position, base, n.slot());
  }
  EXPECT_EQ(position, static_cast<int>(code.size()) - 1) << text << " in base " << base;
  return printed(n);
}

// A lone digit keeps its full value, so G in base 16 is 16, but in longer constants each digit is
// clamped to base - 1: 1G is 16 + 15 = 31. A fraction keeps as many decimal places as it had
// digits, cut rather than rounded: 0.1 in base 16 is .0625, which gives 0, while 0.10 gives .06.
TEST(CodeConstants, InEveryInputBase) {
  struct Case {
    const char *text;
    int base;
    const char *want;
  } cases[] = {
      {"FF", 16, "255"},
      {"A", 16, "10"},
      {"G", 16, "16"},
      {"1G", 16, "31"},
      {"2", 2, "2"},
      {"12", 2, "3"},
      {"0.1", 2, ".5"},
      {"0.1", 16, "0"},
      {"0.10", 16, ".06"},
      {"101", 2, "5"},
      {"Z", 8, "35"},
      {"ZZ", 8, "63"},
      {".8", 8, ".8"},
      {"7.4", 8, "7.5"},
      {"10", 3, "3"},
      {"0", 16, "0"},
      {"0", 10, "0"},
      {"1", 10, "1"},
      {".5", 10, ".5"},
      {".50", 10, ".50"},
      {"A", 10, "10"},
      {"Z", 10, "35"},
      {"AB", 10, "99"},
      {"1F", 10, "19"},
      {".A", 10, ".9"},
      {"7", 10, "7"},
      {"123.456", 10, "123.456"},
      {"5.", 10, "5"},
      {"12.", 10, "12"},
      {"FFFFFFFFFFFFFFFFFFFF", 16, "1208925819614629174706175"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(converted(c.text, c.base), c.want) << c.text << " base " << c.base;
}

// Compares pointers, not values: the result must be the shared object itself.
TEST(CodeConstants, DecimalConstantsShareTheConstantsZeroAndOne) {
  std::vector<unsigned char> zero = code_of("0"), one = code_of("1");
  int p = 0;
  Num n;
  convert_decimal_constant(zero.data(), &p, n.slot());
  EXPECT_EQ(n.p, quib_zero);
  p = 0;
  convert_decimal_constant(one.data(), &p, n.slot());
  EXPECT_EQ(n.p, quib_one);
}

// Feeds read() from a string.
std::string input;
size_t input_pos;
// The cast keeps a byte such as 0xFF from being taken for EOF; at the end, repeated calls go on
// returning EOF.
int read_from_input() {
  return input_pos < input.size() ? static_cast<unsigned char>(input[input_pos++]) : EOF;
}

struct ReadCase {
  const char *text;
  int base;
  const char *want;
  const char *left;  // input not consumed
};

// The character that ends a number is consumed with it, so left starts after it. Letters of either
// case are digits and are clamped as in stored constants: zz in base 16 is 15 * 16 + 15 = 255, and
// 1e5 in base 10 is 100 + 90 + 5 = 195.
TEST(ReadInput, ClassifiesCharactersAndConsumesTheTerminator) {
  ReadCase cases[] = {
      {"  -12.5\nrest", 10, "-12.5", "rest"},
      {"ff\n", 16, "255", ""},
      {"1.;x", 10, "1", "x"},
      {"1.x", 10, "1.9", ""},
      {"\n\n +7 8", 10, "7", "8"},
      {"1\\\n5;", 10, "15", ""},
      {"12\\;3", 10, "12", "3"},  // the backslash is dropped, ; ends the number
      {"", 10, "0", ""},          // end of input: the blank skip ends, zero
      {"   ", 10, "0", ""},
      {"-", 10, "0", ""},
      {"zz", 16, "255", ""},
      {"1e5", 10, "195", ""},  // e is the digit 14, clamped to 9
      {".25", 10, ".25", ""},
      {"1.5", 2, "1.5", ""},
  };
  // The hooks are global, so they are put back at the end for the tests that follow.
  quib_number_hooks saved = number_hooks;
  number_hooks.read_char = read_from_input;
  for (const auto &c : cases) {
    input = c.text;
    input_pos = 0;
    Num n;
    convert_constant(input_char, nullptr, c.base, n.slot());
    EXPECT_EQ(printed(n), c.want) << '"' << c.text << '"';
    EXPECT_EQ(input.substr(input_pos), c.left) << '"' << c.text << '"';
  }
  number_hooks = saved;
}

TEST(ReadInput, BackslashNewlineResetsTheOutputColumn) {
  quib_number_hooks saved = number_hooks;
  number_hooks.read_char = read_from_input;
  input = "\\\n4";
  input_pos = 0;
  output_column = 33;
  EXPECT_EQ(input_char(nullptr), 4);
  EXPECT_EQ(output_column, 0);
  // A tab, a control character and a blank all count as space; the fourth call then meets the end
  // of input.
  input = "\t\x01 ";
  input_pos = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(input_char(nullptr), quib_code_space);
  EXPECT_EQ(input_char(nullptr), quib_code_end_of_input);
  number_hooks = saved;
}

}  // namespace
