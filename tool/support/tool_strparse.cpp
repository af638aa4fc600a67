/*
 * Parses numbers and single characters in place by advancing the caller's pointer; both number
 * readers share scan_digits and differ only in base.
 */
#include "support/tool_strparse.h"

namespace {

// On failure the cursor stays put, but *value has already been set to 0.
int scan_digits(const char **cursor, int64_t *value, int64_t max, int base) {
  *value = 0;
  const char *p = *cursor;
  char top = static_cast<char>('0' + base - 1);
  auto is_digit = [top](char c) { return c >= '0' && c <= top; };
  if (!is_digit(*p)) return SCAN_NO_DIGIT;
  int64_t num = 0;
  if (max < base) {
    // Tiny maxima: the overflow test below would divide down to zero.
    for (; is_digit(*p); ++p) {
      num = num * base + (*p - '0');
      if (num > max) return SCAN_TOO_LARGE;
    }
  } else {
    for (; is_digit(*p); ++p) {
      int digit = *p - '0';
      // Tests before multiplying, so num cannot overflow. In base 10 with max 100 and num 10,
      // digit 0 passes (10 > 10 is false) while digit 1 fails (10 > 9).
      if (num > (max - digit) / base) return SCAN_TOO_LARGE;
      num = num * base + digit;
    }
  }
  *value = num;
  *cursor = p;
  return SCAN_OK;
}

}  // namespace

int vorpx_str_number(const char **cursor, int64_t *value, int64_t max) {
  return scan_digits(cursor, value, max, 10);
}

int vorpx_str_octal(const char **cursor, int64_t *value, int64_t max) {
  return scan_digits(cursor, value, max, 8);
}

int vorpx_str_single(const char **cursor, char c) {
  if (**cursor != c) return SCAN_WRONG_CHAR;
  ++*cursor;
  return SCAN_OK;
}

void vorpx_str_passblanks(const char **cursor) {
  while (**cursor == ' ' || **cursor == '\t') ++*cursor;
}
