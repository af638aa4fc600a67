// IMAP response reader: untagged ("* ..."), continuation ("+ ...") and
// tagged ("A1 OK ...") responses, with the literals "{n}" inside them. No I/O.
//
// A response is read in segments: the text up to a literal announcement,
// then the literal's bytes in pieces, then the next segment of the same
// response, until a segment ends without a literal. Untagged responses the
// client did not ask for (EXISTS, EXPUNGE, FLAGS...) come out like any other;
// the caller passes them on or ignores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/mail/line.h"
#include "proto/mail/smtp_reply.h"

namespace vorp::mail {

struct ImapLimits {
  size_t max_line = 64 * 1024;             // one segment, ending included
  uint64_t max_literal = uint64_t(1) << 32;  // one literal's announced size
};

struct ImapItem {
  enum Kind { kUntagged, kContinuation, kTagged, kLiteral } kind = kUntagged;
  bool first = true;      // the first segment of a response (false after a literal)
  std::string tag;        // kTagged, first segment
  std::string status;     // "OK", "NO", "BAD", "PREAUTH", "BYE" (upper case) or empty
  std::string text;       // the segment after tag and status; with the "{n}" announcement
  int64_t literal = -1;   // bytes of the literal announced at the segment's end
  std::string data;       // kLiteral: a piece of the literal's bytes
  uint64_t literal_left = 0;  // kLiteral: bytes still to come after this piece
  Kind response = kUntagged;  // the kind of response a segment or literal belongs to
};

class ImapReader {
 public:
  explicit ImapReader(ImapLimits limits = {}) : limits_(limits), lines_(limits.max_line) {}

  // kReply with one item. A literal beyond max_literal is kTooLong before
  // any of it is read. Nothing after the item is taken.
  ReplyStatus next(std::string_view in, size_t *used, ImapItem *out);

  bool pending() const { return lines_.pending() || literal_left_ > 0 || continued_; }

 private:
  ImapLimits limits_;
  LineReader lines_;
  std::string line_;
  uint64_t literal_left_ = 0;
  bool continued_ = false;  // the next line continues a response
  ImapItem::Kind kind_ = ImapItem::kUntagged;
  ReplyStatus failed_ = ReplyStatus::kNeedMore;
};

// The literal announced at the end of `segment` ("{12}" or "~{12}", outside
// quoted strings), -1 for none, -2 for a size beyond `max`.
int64_t imap_literal_size(std::string_view segment, uint64_t max);

}  // namespace vorp::mail
