// ASCII character helpers for protocol text. Protocol words (header names,
// schemes, attribute names, host names) compare without regard to case in
// ASCII only, whatever the locale says, and bytes above 0x7f never fold.
#pragma once

#include <string>
#include <string_view>

namespace vorp::ascii {

inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// Space and tab: the optional white space around header values.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Any of the six white-space characters of the C locale.
inline bool is_space(char c) { return is_blank(c) || (c >= '\n' && c <= '\r'); }

inline char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = lower(c);
  return out;
}

inline std::string uppered(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = upper(c);
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

inline bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// `s` without the characters of `blanks` at either end; by default space and
// tab, as header values are trimmed. Parsers of whole lines pass " \t\r\n".
inline std::string_view trim(std::string_view s, std::string_view blanks = " \t") {
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The value of a hexadecimal digit, or -1.
inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vorp::ascii
