// Percent-encoding and decoding.
#include "vorp/escape.h"

#include <cstdlib>
#include <cstring>

#include "util/ascii.h"
#include "vorp/strutil.h"

namespace {

bool unreserved(unsigned char c) {
  return vorp::ascii::is_alnum(char(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

using vorp::ascii::hex_value;

// The copy comes from malloc, so whoever receives it must free it. Going by the size instead of a
// terminator keeps NUL bytes inside the string.
char *dup_bytes(const std::string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

}  // namespace

std::string vorp_escape(std::string_view in, std::string_view keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    // A NUL byte is escaped as "%00" even if `keep` contains one.
    if (unreserved(c) || (c && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // `c` is unsigned, so the shift gives an index of 0 to 15: byte 0xE9 becomes "%E9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string vorp_unescape(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    int hi, lo;
    // Malformed escapes are copied through: "%4" and "%zz" stay as they are, while "%41" becomes
    // "A". The bounds test must come before the digits are read.
    if (in[i] == '%' && i + 2 < in.size() && (hi = hex_value(in[i + 1])) >= 0 &&
        (lo = hex_value(in[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

char *vorp_easy_escape(const char *text, size_t length) {
  if (!text) return nullptr;
  if (length == 0) length = std::strlen(text);
  return dup_bytes(vorp_escape(std::string_view(text, length)));
}

char *vorp_easy_unescape(const char *text, size_t length, size_t *out_length) {
  if (!text) return nullptr;
  if (length == 0) length = std::strlen(text);
  std::string s = vorp_unescape(std::string_view(text, length));
  // Decoded text may contain NUL from "%00", where strlen would stop, so the true size is passed
  // out separately.
  if (out_length) *out_length = s.size();
  return dup_bytes(s);
}
