/*
 * Checks the number scanners and two small text helpers against fixed inputs. For each row of the
 * table the loop compares the return code, the stored value and how far the text pointer moved,
 * because callers go on reading from that pointer. The second test covers matching one expected
 * character and skipping blanks.
 */
#include "support/tool_strparse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct NumberCase {
  const char *text;
  int64_t max;
  int base;
  int want_rc;
  // Rejected rows expect 0 although the test starts value at -1, so a scanner has to store zero
  // when it fails.
  int64_t want_value;
  // Characters consumed: 4 for "0123x", which stops at the x, and 0 on failure because the pointer
  // must stay put.
  size_t want_advance;
};

}  // namespace

TEST(Scanner, Numbers) {
  const NumberCase cases[] = {
      {"0123x", 10000, 10, SCAN_OK, 123, 4},
      {"10000", 10000, 10, SCAN_OK, 10000, 5},
      {"10001", 10000, 10, SCAN_TOO_LARGE, 0, 0},
      {"-5", 10000, 10, SCAN_NO_DIGIT, 0, 0},
      {" 5", 10000, 10, SCAN_NO_DIGIT, 0, 0},
      {"", 10000, 10, SCAN_NO_DIGIT, 0, 0},
      {"\xb5", 10000, 10, SCAN_NO_DIGIT, 0, 0},
      {"5", 5, 10, SCAN_OK, 5, 1},  // maximum below the base
      {"6", 5, 10, SCAN_TOO_LARGE, 0, 0},
      {"0", 0, 10, SCAN_OK, 0, 1},
      {"1", 0, 10, SCAN_TOO_LARGE, 0, 0},
      {"9223372036854775807", INT64_MAX, 10, SCAN_OK, INT64_MAX, 19},
      {"9223372036854775808", INT64_MAX, 10, SCAN_TOO_LARGE, 0, 0},
      {"99999999999999999999999", INT64_MAX, 10, SCAN_TOO_LARGE, 0, 0},
      {"178", INT64_MAX, 8, SCAN_OK, 15, 2},  // stops at the 8
      {"777", 0777, 8, SCAN_OK, 0777, 3},
      {"1000", 0777, 8, SCAN_TOO_LARGE, 0, 0},
      {"8", 0777, 8, SCAN_NO_DIGIT, 0, 0},
      {"777777777777777777777", INT64_MAX, 8, SCAN_OK, INT64_MAX, 21},
      {"1000000000000000000000", INT64_MAX, 8, SCAN_TOO_LARGE, 0, 0},
  };
  for (const NumberCase &c : cases) {
    const char *p = c.text;
    int64_t value = -1;
    int rc = c.base == 8 ? vorpx_str_octal(&p, &value, c.max) : vorpx_str_number(&p, &value, c.max);
    EXPECT_EQ(rc, c.want_rc) << c.text;
    EXPECT_EQ(value, c.want_value) << c.text;
    EXPECT_EQ(static_cast<size_t>(p - c.text), c.want_advance) << c.text;
  }
}

TEST(Scanner, SingleAndBlanks) {
  const char *text = "=x";
  const char *p = text;
  EXPECT_EQ(vorpx_str_single(&p, 'x'), SCAN_WRONG_CHAR);
  EXPECT_EQ(p, text);
  EXPECT_EQ(vorpx_str_single(&p, '='), SCAN_OK);
  EXPECT_EQ(p, text + 1);

  const char *blanks = " \t \r\n";
  p = blanks;
  vorpx_str_passblanks(&p);
  EXPECT_EQ(p, blanks + 3);  // CR and LF are not blanks
  // A vertical tab counts as whitespace for isspace but must end this skip, so the pointer does
  // not move.
  const char *vt = "\v1";
  p = vt;
  vorpx_str_passblanks(&p);
  EXPECT_EQ(p, vt);
}
