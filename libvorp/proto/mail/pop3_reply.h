// POP3 reply reader: "+OK" / "-ERR" status lines, "+ " SASL challenges, and
// the multi-line bodies that follow "+OK" to LIST, RETR, TOP, UIDL and CAPA,
// ending in a line "." and dot-unstuffed on the way. No I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "proto/mail/line.h"
#include "proto/mail/smtp_reply.h"

namespace vorp::mail {

struct Pop3Item {
  enum Kind { kOk, kErr, kChallenge, kBody } kind = kOk;
  std::string text;  // status or challenge text after "+OK " / "-ERR " / "+ "
  std::string data;  // kBody: unstuffed message bytes, line endings as sent
  bool end = false;  // kBody: the closing "." was read
};

class Pop3Reader {
 public:
  explicit Pop3Reader(size_t max_line = 8 * 1024) : lines_(max_line) {}

  // Says whether a "+OK" to the command just sent opens a multi-line body.
  void expect_body(bool multi) { multi_ = multi; }

  // kReply with one item: a status line, a challenge, or a piece of body.
  // A body comes as one or more kBody items, the last with `end` set; body
  // lines have no length bound, they are passed through in pieces. Nothing
  // after the item is taken.
  ReplyStatus next(std::string_view in, size_t *used, Pop3Item *out);

  bool in_body() const { return body_; }
  bool pending() const { return lines_.pending() || body_; }

 private:
  ReplyStatus next_body(std::string_view in, size_t *used, Pop3Item *out);

  LineReader lines_;
  std::string line_;
  bool multi_ = false;
  bool body_ = false;
  enum { kLineStart, kMid, kDot, kDotCr } state_ = kLineStart;
  ReplyStatus failed_ = ReplyStatus::kNeedMore;
};

}  // namespace vorp::mail
