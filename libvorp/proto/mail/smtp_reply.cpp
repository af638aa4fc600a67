/*
 * Gathers reply lines in `reply_` across calls until a line without "-" closes the reply, and maps
 * the reader's statuses to result codes. The first failure is kept in `failed_` and returned from
 * then on.
 */
#include "proto/mail/smtp_reply.h"

#include "proto/mail/codes.h"
#include "util/ascii.h"

namespace vorp::mail {

int reply_status_code(ReplyStatus s) {
  switch (s) {
    case ReplyStatus::kNeedMore:
    case ReplyStatus::kReply: return kOk;
    case ReplyStatus::kGarbage: return kWeirdReply;
    case ReplyStatus::kTooLong: return kTooLarge;
  }
  return kWeirdReply;
}

ReplyStatus SmtpReplyReader::next(std::string_view in, size_t *used, SmtpReply *out) {
  *used = 0;
  if (failed_ != ReplyStatus::kNeedMore) return failed_;
  while (*used < in.size()) {
    size_t n = 0;
    LineStatus ls = lines_.take(in.substr(*used), &n, &line_);
    *used += n;
    if (ls == LineStatus::kTooLong) return failed_ = ReplyStatus::kTooLong;
    if (ls == LineStatus::kNeedMore) break;
    const std::string &l = line_;
    // "250" alone is accepted, "2500" is not, and neither is a code starting with 1 or 6.
    if (l.size() < 3 || !ascii::is_digit(l[0]) || !ascii::is_digit(l[1]) || !ascii::is_digit(l[2]) ||
        l[0] < '2' || l[0] > '5' || (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
      return failed_ = ReplyStatus::kGarbage;
    int code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    // Only a continuation has an earlier code to agree with.
    if (!reply_.lines.empty() && code != reply_.code) return failed_ = ReplyStatus::kGarbage;
    // Tested before adding, so a reply of exactly `max_lines` lines passes.
    if (reply_.lines.size() >= limits_.max_lines) return failed_ = ReplyStatus::kTooLong;
    reply_.code = code;
    reply_.lines.emplace_back(l.size() > 4 ? l.substr(4) : std::string());
    if (l.size() == 3 || l[3] == ' ') {
      *out = std::move(reply_);
      // Moving leaves the old contents unspecified; the next reply and pending() need an empty
      // start.
      reply_ = SmtpReply{};
      return ReplyStatus::kReply;
    }
  }
  return ReplyStatus::kNeedMore;
}

}  // namespace vorp::mail
