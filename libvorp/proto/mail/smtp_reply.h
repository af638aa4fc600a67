// SMTP reply reader: bytes in, complete replies out, no I/O.
//
// A reply is "ddd text" or lines "ddd-text" closed by "ddd text" with the
// same code. Lines end in CRLF or a bare LF and may arrive split anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "proto/mail/line.h"

namespace vorp::mail {

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // the text after "ddd-" / "ddd ", per line
  int kind() const { return code / 100; }
};

struct SmtpLimits {
  size_t max_line = 8 * 1024;  // ending included
  size_t max_lines = 500;
};

enum class ReplyStatus {
  kNeedMore,  // every byte given was used, the reply is not complete
  kReply,     // one reply complete; bytes after it were not taken
  kGarbage,   // not a reply line, or a continuation with another code
  kTooLong,   // a line or a reply beyond its bound
};

// 0 for kNeedMore and kReply, else the result code of the failure.
int reply_status_code(ReplyStatus s);

class SmtpReplyReader {
 public:
  explicit SmtpReplyReader(SmtpLimits limits = {}) : limits_(limits), lines_(limits.max_line) {}

  // Reads until one reply is complete. Nothing after it is taken: after the
  // reply to STARTTLS no clear-text byte may count. A failed reader stays
  // failed.
  ReplyStatus next(std::string_view in, size_t *used, SmtpReply *out);

  // True while part of a reply has been read.
  bool pending() const { return lines_.pending() || !reply_.lines.empty(); }

 private:
  SmtpLimits limits_;
  LineReader lines_;
  SmtpReply reply_;
  std::string line_;
  ReplyStatus failed_ = ReplyStatus::kNeedMore;
};

}  // namespace vorp::mail
