/*
 * Cuts the server's byte stream into items, one per call of next(). A call either hands out a
 * piece of a pending literal or completes one line and splits off its marker, tag and status.
 * literal_left_, continued_ and kind_ carry a response across its segments. The caller must drop
 * `*used` bytes after every call, even on kNeedMore, since a partial line is kept inside.
 */
#include "proto/mail/imap_reply.h"

#include "util/ascii.h"

namespace vorp::mail {

namespace {

bool tag_char(char c) {
  // ASTRING-CHAR less "+": no controls, blanks, specials.
  return c > 0x20 && c < 0x7f && c != '(' && c != ')' && c != '{' && c != '%' && c != '*' &&
         c != '"' && c != '\\' && c != '+';
}

std::string_view status_word(std::string_view text) {
  size_t sp = text.find(' ');
  std::string_view w = text.substr(0, sp);
  // The whole word must match, so "OKAY" is no status. The result is the upper-case constant, not
  // a view of the input.
  for (std::string_view s : {"OK", "NO", "BAD", "PREAUTH", "BYE"})
    if (ascii::iequals(w, s)) return s;
  return {};
}

}  // namespace

int64_t imap_literal_size(std::string_view s, uint64_t max) {
  if (s.empty() || s.back() != '}') return -1;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash inside quotes hides the next character, so an escaped quote does not close the
    // string.
    if (quoted && s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      quoted = !quoted;
    }
  }
  if (quoted) return -1;  // the brace is inside an unclosed quoted string
  size_t open = s.rfind('{');
  if (open == std::string_view::npos) return -1;
  // For "x {12}" the size is 6 and open is 2, so two characters from index 3 are taken: "12".
  std::string_view digits = s.substr(open + 1, s.size() - open - 2);
  if (digits.empty()) return -1;
  for (char c : digits)
    if (!ascii::is_digit(c)) return -1;  // braces in text, not an announcement
  // Nineteen digits always fit in 64 unsigned bits, so the sum below cannot wrap.
  if (digits.size() > 19) return -2;
  uint64_t n = 0;
  for (char c : digits) n = n * 10 + uint64_t(c - '0');
  if (n > max || n > uint64_t(INT64_MAX)) return -2;
  return int64_t(n);
}

ReplyStatus ImapReader::next(std::string_view in, size_t *used, ImapItem *out) {
  *used = 0;
  // A failure is final: every later call returns it again. kNeedMore stands for no failure so far.
  if (failed_ != ReplyStatus::kNeedMore) return failed_;
  if (literal_left_ > 0) {
    if (in.empty()) return ReplyStatus::kNeedMore;
    // With 4 bytes left and 10 in the input, 4 are taken and the rest stays for the next call.
    size_t n = in.size() < literal_left_ ? in.size() : size_t(literal_left_);
    ImapItem item;
    item.kind = ImapItem::kLiteral;
    item.response = kind_;
    item.first = false;
    item.data.assign(in.data(), n);
    literal_left_ -= n;
    item.literal_left = literal_left_;
    *used = n;
    *out = std::move(item);
    return ReplyStatus::kReply;
  }
  LineStatus ls = lines_.take(in, used, &line_);
  if (ls == LineStatus::kTooLong) return failed_ = ReplyStatus::kTooLong;
  if (ls == LineStatus::kNeedMore) return ReplyStatus::kNeedMore;
  std::string_view l = line_;
  ImapItem item;
  // Text after a literal is taken whole, even if it begins like a new response.
  if (continued_) {
    item.first = false;
    item.kind = kind_;
    item.text = std::string(l);
  } else {
    if (l.size() >= 2 && l[0] == '*' && l[1] == ' ') {
      item.kind = ImapItem::kUntagged;
      l.remove_prefix(2);
    } else if (!l.empty() && l[0] == '+') {
      item.kind = ImapItem::kContinuation;
      l.remove_prefix(l.size() > 1 && l[1] == ' ' ? 2 : 1);
    } else {
      size_t t = 0;
      while (t < l.size() && tag_char(l[t])) ++t;
      if (t == 0 || t >= l.size() || l[t] != ' ') return failed_ = ReplyStatus::kGarbage;
      item.kind = ImapItem::kTagged;
      item.tag = std::string(l.substr(0, t));
      l.remove_prefix(t + 1);
      // A tagged response must have a status; an untagged one such as "12 FETCH ..." may lack it.
      if (status_word(l).empty()) return failed_ = ReplyStatus::kGarbage;
    }
    if (item.kind != ImapItem::kContinuation) {
      std::string_view s = status_word(l);
      item.status = std::string(s);
      if (!s.empty()) l.remove_prefix(l.size() > s.size() ? s.size() + 1 : s.size());
    }
    item.text = std::string(l);
    kind_ = item.kind;
  }
  item.response = kind_;
  // A continuation request carries text or base64, never a literal.
  int64_t lit = kind_ == ImapItem::kContinuation ? -1 : imap_literal_size(item.text, limits_.max_literal);
  if (lit == -2) return failed_ = ReplyStatus::kTooLong;
  item.literal = lit;
  // After "{0}" no literal item comes: the next line is read at once as the following segment.
  continued_ = lit >= 0;
  literal_left_ = lit > 0 ? uint64_t(lit) : 0;
  *out = std::move(item);
  return ReplyStatus::kReply;
}

}  // namespace vorp::mail
