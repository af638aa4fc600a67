/*
 * Translates a text filter to BER by recursive descent, writing while it reads. filter() handles
 * the parentheses and the and, or and not forms, calling itself for nested filters, and leaves a
 * single comparison to item(), which passes values with a star on to substrings(). They share the
 * position pos_ and one writer. A failure can leave that writer half filled, so encode_filter()
 * parses into its own and copies the bytes to the caller's after full success.
 */
#include "proto/ldap/filter.h"

#include <cctype>
#include <string>
#include <vector>

namespace vorp::ldap {

namespace {

// Bounds the recursion, and so the stack, on nested input. The outermost filter has depth 0.
constexpr int kMaxDepth = 32;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An assertion value with its escapes undone; false on a bad escape or a
// character the text form must escape.
bool unescape(std::string_view in, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '(' || c == ')' || c == '*' || c == '\0') return false;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // Both hex digits must be present. "\2a" gives 2 * 16 + 10 = 42, a literal star.
    if (i + 2 >= in.size()) return false;
    int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool valid_attr(std::string_view a) {
  if (a.empty()) return false;
  for (char c : a)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ';' || c == '_'))
      return false;
  return true;
}

class Parser {
 public:
  Parser(std::string_view s, BerWriter *w) : s_(s), w_(w) {}

  // Text left over after the closing parenthesis makes the filter malformed.
  bool whole() { return filter(0) && pos_ == s_.size(); }

 private:
  bool filter(int depth) {
    if (depth > kMaxDepth || pos_ >= s_.size() || s_[pos_] != '(') return false;
    ++pos_;
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    bool ok;
    if (c == '&' || c == '|') {
      ++pos_;
      w_->begin(c == '&' ? 0xA0 : 0xA1);
      int n = 0;
      while (pos_ < s_.size() && s_[pos_] == '(') {
        if (!filter(depth + 1)) return false;
        ++n;
      }
      w_->end();
      // An "(&)" or "(|)" with nothing inside is refused.
      ok = n > 0;
    } else if (c == '!') {
      ++pos_;
      w_->begin(0xA2);
      ok = filter(depth + 1);
      w_->end();
    } else {
      ok = item();
    }
    if (!ok || pos_ >= s_.size() || s_[pos_] != ')') return false;
    ++pos_;
    return true;
  }

  bool item() {
    // The next ")" must end the item, since one inside a value has to be written as "\29".
    size_t close = s_.find(')', pos_);
    if (close == std::string_view::npos) return false;
    std::string_view text = s_.substr(pos_, close - pos_);
    pos_ = close;
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string_view attr = text.substr(0, eq), value = text.substr(eq + 1);
    uint8_t tag = 0xA3;
    // In "age>=5" the "=" is at 4, so attr is "age>": the last character selects tag 0xA5 and is
    // removed. back() is valid because eq is not 0.
    if (attr.back() == '>' || attr.back() == '<' || attr.back() == '~') {
      tag = attr.back() == '>' ? 0xA5 : attr.back() == '<' ? 0xA6 : 0xA8;
      attr.remove_suffix(1);
    }
    if (!valid_attr(attr)) return false;
    std::string v;
    if (tag == 0xA3 && value == "*") {
      w_->octets(attr, 0x87);  // present
      return true;
    }
    if (tag == 0xA3 && value.find('*') != std::string_view::npos) return substrings(attr, value);
    if (!unescape(value, &v)) return false;
    w_->begin(tag);
    w_->octets(attr);
    w_->octets(v);
    w_->end();
    return true;
  }

  bool substrings(std::string_view attr, std::string_view value) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
      size_t star = value.find('*', start);
      parts.push_back(value.substr(start, star == std::string_view::npos ? star : star - start));
      if (star == std::string_view::npos) break;
      start = star + 1;
    }
    w_->begin(0xA4);
    w_->octets(attr);
    w_->begin(kSequence);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].empty()) continue;
      std::string v;
      if (!unescape(parts[i], &v)) return false;
      // "a*b*c" gives the tags 0x80, 0x81 and 0x82. In "*b*" the outer parts are empty and
      // skipped, yet they still count for the position, so b gets 0x81.
      uint8_t tag = i == 0 ? 0x80 : i + 1 == parts.size() ? 0x82 : 0x81;
      w_->octets(v, tag);
    }
    w_->end();
    w_->end();
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  BerWriter *w_;
};

}  // namespace

bool encode_filter(std::string_view text, BerWriter *w) {
  std::string wrapped;
  if (text.empty() || text.front() != '(') {
    // wrapped is declared outside this block because text goes on pointing into it.
    wrapped = "(" + std::string(text) + ")";
    text = wrapped;
  }
  BerWriter mine;
  if (!Parser(text, &mine).whole()) return false;
  w->raw(mine.bytes());
  return true;
}

}  // namespace vorp::ldap
