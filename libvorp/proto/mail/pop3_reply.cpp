/*
 * Turns the server's bytes into items, one per call. A status line or challenge is read whole
 * through the line reader, while a body runs through a byte-wise state machine that strips the
 * dot-stuffing. A "+OK" after expect_body(true) switches to body mode and the closing dot switches
 * back. Bytes past an item stay with the caller, who passes them in again from `*used`.
 */
#include "proto/mail/pop3_reply.h"

#include "util/ascii.h"

namespace vorp::mail {

ReplyStatus Pop3Reader::next(std::string_view in, size_t *used, Pop3Item *out) {
  *used = 0;
  // kNeedMore in `failed_` stands for "no failure so far".
  if (failed_ != ReplyStatus::kNeedMore) return failed_;
  if (body_) return next_body(in, used, out);
  LineStatus ls = lines_.take(in, used, &line_);
  if (ls == LineStatus::kTooLong) return failed_ = ReplyStatus::kTooLong;
  if (ls == LineStatus::kNeedMore) return ReplyStatus::kNeedMore;
  std::string_view l = line_;
  Pop3Item item;
  // The space check keeps "+OKAY" from passing as "+OK"; it ends up as garbage.
  if (ascii::istarts_with(l, "+OK") && (l.size() == 3 || l[3] == ' ')) {
    item.kind = Pop3Item::kOk;
    item.text = std::string(l.substr(l.size() > 3 ? 4 : 3));
    if (multi_) {
      body_ = true;
      state_ = kLineStart;
    }
  } else if (ascii::istarts_with(l, "-ERR") && (l.size() == 4 || l[4] == ' ')) {
    item.kind = Pop3Item::kErr;
    item.text = std::string(l.substr(l.size() > 4 ? 5 : 4));
  } else if (l == "+" || ascii::istarts_with(l, "+ ")) {
    item.kind = Pop3Item::kChallenge;
    item.text = std::string(l.substr(l.size() > 1 ? 2 : 1));
  } else {
    return failed_ = ReplyStatus::kGarbage;
  }
  // The expectation covers one reply line, even an error or a challenge, and must be set anew for
  // the next.
  multi_ = false;
  *out = std::move(item);
  return ReplyStatus::kReply;
}

ReplyStatus Pop3Reader::next_body(std::string_view in, size_t *used, Pop3Item *out) {
  Pop3Item item;
  item.kind = Pop3Item::kBody;
  std::string &d = item.data;
  d.reserve(in.size());
  size_t i = 0;
  // `state_` outlives the call, so a terminator may arrive split. "..b\r\n.\r\n" gives ".b\r\n"
  // and then `end`.
  for (; i < in.size() && !item.end; ++i) {
    char c = in[i];
    switch (state_) {
      case kLineStart:
        if (c == '.') {
          state_ = kDot;
          break;
        }
        d += c;
        if (c != '\n') state_ = kMid;
        break;
      case kMid:
        d += c;
        if (c == '\n') state_ = kLineStart;
        break;
      case kDot:  // the leading dot is dropped whatever follows
        if (c == '\r') {
          state_ = kDotCr;
        } else if (c == '\n') {
          item.end = true;
        } else {
          d += c;
          state_ = kMid;
        }
        break;
      case kDotCr:
        if (c == '\n') {
          item.end = true;
        } else {
          // The CR was held back as a possible terminator; it is body text after all.
          d += '\r';
          d += c;
          state_ = kMid;
        }
        break;
    }
  }
  *used = i;
  if (item.end) body_ = false;
  // Input such as a lone "." is used up but yields no byte yet.
  if (d.empty() && !item.end) return ReplyStatus::kNeedMore;
  *out = std::move(item);
  return ReplyStatus::kReply;
}

}  // namespace vorp::mail
