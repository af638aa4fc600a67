/*
 * Escapes text one character at a time; the leading guard is appended directly, because the loop
 * would turn its backslash into visible text.
 */
#include "roff.h"

std::string roff_text(std::string_view text) {
  std::string out;
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}
