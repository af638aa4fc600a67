#pragma once

// Cursor-based scanning of option values and environment texts. The cursor
// moves only on success; nothing is allocated or copied.

#include <cstdint>

enum ScanResult : int {
  SCAN_OK = 0,
  SCAN_WRONG_CHAR = 5,  // the expected character is not at the cursor
  SCAN_TOO_LARGE = 7,   // the number exceeds the allowed maximum
  SCAN_NO_DIGIT = 8,    // no digit at the cursor
};

// Decimal (or octal) digits into *value, which must stay <= max (max >= 0).
int vorpx_str_number(const char **cursor, int64_t *value, int64_t max);
int vorpx_str_octal(const char **cursor, int64_t *value, int64_t max);
// Steps over `c` when it is the character at the cursor.
int vorpx_str_single(const char **cursor, char c);
// Steps over spaces and horizontal tabs only.
void vorpx_str_passblanks(const char **cursor);
// White space as the C locale has it (space, \t \n \v \f \r), whatever the
// user's locale says.
inline bool vorpx_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
