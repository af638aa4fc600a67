// Printing in every output base, line splitting, and text conversions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "num_helpers.h"
#include "number/number.h"
#include "number/number_hooks.h"

namespace {

// Checks how numbers become characters and how text becomes numbers. The first tests hand
// print_number a sink that just collects characters, so no line splitting takes place. The
// fixture's tests go through number_out_char and string_out_char instead, which track
// output_column and break lines by line_length before the characters reach the write_char hook.
// That state is global, so the fixture sets it up and puts it back around each test.
TEST(PrintNumber, BaseTenCopiesDigits) {
  struct Case {
    const char *num, *want;
  } cases[] = {
      {"0.5", ".5"},           {"1.50", "1.50"}, {"-0.25", "-.25"}, {"0.00000", "0"},
      {"0.000001", ".000001"}, {"-12", "-12"},   {"100", "100"},    {"-0.000", "0"},
  };
  for (const auto &c : cases) EXPECT_EQ(printed(Num(c.num)), c.want) << c.num;
}

// Up to base 16 each digit is one character. Above that, each digit is written in decimal, padded
// to the width of base - 1, with a space before it except right after the point: 1.99 in base 17
// gives " 01.16 14".
TEST(PrintNumber, OtherBases) {
  struct Case {
    const char *num;
    int base;
    const char *want;
  } cases[] = {
      {"255", 16, "FF"},
      {"10", 2, "1010"},
      {"0.5", 2, ".1000"},
      {"1000", 100, " 10 00"},
      {"12345", 1000, " 012 345"},
      {"-255", 16, "-FF"},
      {"0.1", 16, ".1"},
      {"1234", 100, " 12 34"},
      {"0.50", 16, ".80"},
      {"0.25", 2, ".0100000"},
      {"3.75", 8, "3.600"},
      {"-0.5", 3, "-.111"},
      {"35", 36, " 35"},
      {"36", 36, " 01 00"},
      {"0.5", 100, ".50"},
      {"0.505", 100, ".50 50"},
      {"1.99", 17, " 01.16 14"},
      {"0", 16, "0"},
      {"4294967296", 16, "100000000"},
      {"65535.9", 16, "FFFF.E"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(printed(Num(c.num), c.base), c.want) << c.num << " in base " << c.base;
  EXPECT_EQ(printed(Num("18446744073709551616"), 2), "1" + std::string(64, '0'));
  // The value is base - 1, the largest single digit there is in this base.
  EXPECT_EQ(printed(Num("2147483646"), 2147483647), " 2147483646");
}

TEST(PrintNumber, FractionDigitCountFollowsTheDecimalScale) {
  // As many base digits as it takes for base^k to exceed the scale's digits.
  Num tenth("0.10");
  // The point plus two digits, as 16^2 = 256 covers the 100 steps of scale 2; base 2 needs seven,
  // since 2^7 = 128.
  EXPECT_EQ(printed(tenth, 16).size(), 1u + 2u);
  EXPECT_EQ(printed(tenth, 2).size(), 1u + 7u);
  Num tiny("0." + std::string(29, '0') + "1");  // scale 30
  // 1000^10 equals 10^30, so ten digits are enough. Each takes three characters and a space, less
  // the space missing after the point.
  EXPECT_EQ(printed(tiny, 1000).size(), 1u + 10u * 4u - 1u);
}

TEST(PrintLong, PadsToTheWidth) {
  sink_text().clear();
  print_long(7, 3, true, sink_char);
  print_long(12345, 3, false, sink_char);
  print_long(0, 2, false, sink_char);
  // The pieces are " 007", "12345" and "00": a value wider than the width is written whole, never
  // cut.
  EXPECT_EQ(sink_text(), " 0071234500");
}

std::string written;
void write_to_string(int ch) { written += static_cast<char>(ch); }

struct OutputFixture : testing::Test {
  // Copied when the fixture is constructed, before SetUp replaces the hook, so saved.write_char is
  // still the standard one.
  quib_number_hooks saved = number_hooks;
  int saved_length = line_length;
  void SetUp() override {
    number_hooks.write_char = write_to_string;
    written.clear();
    output_column = 0;
  }
  void TearDown() override {
    number_hooks = saved;
    line_length = saved_length;
    string_out_standard = false;
    output_column = 0;
  }
};

TEST_F(OutputFixture, LongNumbersAreSplitWithBackslashNewline) {
  line_length = 10;
  print_number(Num("12345678901234567890"), 10, number_out_char);
  // A split line holds line_length - 2 digits and then the backslash, so 20 digits at length 10
  // fall into 8, 8 and 4.
  EXPECT_EQ(written, "12345678\\\n90123456\\\n7890");
  EXPECT_EQ(output_column, 4);
  number_out_char('\n');
  EXPECT_EQ(output_column, 0);

  written.clear();
  line_length = 70;
  print_number(Num(std::string(140, '7')), 10, number_out_char);
  EXPECT_EQ(written, std::string(68, '7') + "\\\n" + std::string(68, '7') + "\\\n7777");

  written.clear();
  // Zero turns splitting off altogether.
  line_length = 0;
  print_number(Num(std::string(500, '3')), 10, number_out_char);
  EXPECT_EQ(written, std::string(500, '3'));
}

TEST_F(OutputFixture, StringsShareTheColumnUnlessStandard) {
  line_length = 6;
  for (char c : std::string("abc")) string_out_char(c);
  print_number(Num("1234"), 10, number_out_char);
  // The string leaves the column at 3 and a line of length 6 takes four characters, so only one
  // digit fits before the break.
  EXPECT_EQ(written, "abc1\\\n234");
  written.clear();
  string_out_char('\n');
  // From here strings neither split nor move the column, which stays at the 0 set by the newline.
  string_out_standard = true;
  for (char c : std::string("abcdefghij")) string_out_char(c);
  EXPECT_EQ(written, "\nabcdefghij");
  EXPECT_EQ(output_column, 0);
}

// With the standard output hook, base-10 numbers go to stdio in runs: the
// same characters and final column as one character at a time, for every
// line length and starting column around the split point.
TEST_F(OutputFixture, RunsToStandardOutputMatchOneCharacterAtATime) {
  std::vector<std::string> numbers = {"7", "-123.456", "0.5", "-0.0001", "12345678901234567890"};
  std::string long_one(333, '0');
  for (size_t i = 0; i < long_one.size(); ++i) long_one[i] = static_cast<char>('1' + i % 9);
  long_one.insert(200, ".");
  numbers.push_back(long_one);
  for (int length : {0, 1, 2, 3, 4, 10, 70}) {
    for (int column : {0, 1, 2, 3, 8, 9, 10, 68, 69, 70, 100}) {
      for (const std::string &text : numbers) {
        line_length = length;
        Num n(text);
        // One character at a time through a hook of our own.
        number_hooks.write_char = write_to_string;
        written.clear();
        output_column = column;
        print_number(n, 10, number_out_char);
        // The second print starts at whatever column the first one left, so a wrong final column
        // also shows up in the text.
        print_number(n, 10, number_out_char);
        const std::string want = written;
        const int want_column = output_column;
        // The standard hook, standard output sent to a file.
        number_hooks.write_char = saved.write_char;
        ASSERT_TRUE(number_output_is_standard());
        // Empties the buffer before the descriptor is switched, or earlier output would land in
        // the temporary file.
        std::fflush(stdout);
        FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        int kept_stdout = dup(1);
        dup2(fileno(file), 1);
        output_column = column;
        print_number(n, 10, number_out_char);
        print_number(n, 10, number_out_char);
        // Must come before standard output is restored; characters still buffered would otherwise
        // miss the file.
        std::fflush(stdout);
        dup2(kept_stdout, 1);
        close(kept_stdout);
        std::string got;
        std::rewind(file);
        for (int ch; (ch = std::fgetc(file)) != EOF;) got += static_cast<char>(ch);
        std::fclose(file);
        ASSERT_EQ(got, want) << text << " length " << length << " column " << column;
        ASSERT_EQ(output_column, want_column) << text << " length " << length;
      }
    }
  }
}

TEST(Text, ToTextAndFromText) {
  EXPECT_EQ(quib_num_to_text(Num("-0.50")), "-0.50");
  EXPECT_EQ(quib_num_to_text(Num("12")), "12");
  struct Case {
    const char *text;
    int scale;
    const char *want;
  } cases[] = {
      {"+007.125", 2, "7.12"}, {"-3", 0, "-3"},       {".5", 5, ".5"}, {"12.", 3, "12"},
      {"1.5x", 3, "0"},        {"", 3, "0"},          {"-", 3, "0"},   {".", 3, "0"},
      {"abc", 3, "0"},         {"1 2", 0, "0"},       {"000", 0, "0"}, {"-0.00", 2, "0"},
      {"-1.999", 0, "-1"},     {"99.99", 9, "99.99"},
  };
  // The scale is an upper limit, not padding: extra fraction digits are cut without rounding, so
  // -1.999 at 0 gives -1, and .5 at 5 stays .5. Malformed text gives zero as a whole, not the
  // digits read so far.
  for (const auto &c : cases) {
    Num n;
    quib_num_from_text(n.slot(), c.text, c.scale);
    EXPECT_EQ(printed(n), c.want) << '"' << c.text << '"';
    // Zero must not keep a minus sign; -0.00 prints as 0 anyway, so the field itself is tested.
    EXPECT_EQ(n->n_neg && quib_num_is_zero(n), false) << '"' << c.text << '"';
  }
}

}  // namespace
