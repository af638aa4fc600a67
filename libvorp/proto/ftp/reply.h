// FTP reply reader: bytes in, complete replies out, no I/O.
//
// A reply is one line "ddd text" or several, from "ddd-text" to the first
// line that starts with the same code and a blank. Lines may end in CRLF or a
// bare LF, and may arrive split at any byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::ftp {

struct Reply {
  int code = 0;
  // Every line as received, without its line ending.
  std::vector<std::string> lines;

  // The text after "ddd " / "ddd-" of the first line and of the last line.
  std::string_view first_text() const;
  std::string_view last_text() const;
  int kind() const { return code / 100; }  // 1..5
};

struct ReplyLimits {
  size_t max_line = 8 * 1024;  // bytes of one line, ending included
  size_t max_lines = 1000;     // lines of one reply
};

enum class ReplyStatus {
  kNeedMore,     // every byte given was used; no complete reply yet
  kReply,        // one reply is complete; the bytes after it were not used
  kGarbage,      // a line that does not start a reply
  kLineTooLong,
  kTooManyLines,
};

// The result code for a failed status (0 for kNeedMore and kReply).
int reply_status_code(ReplyStatus s);

class ReplyReader {
 public:
  explicit ReplyReader(ReplyLimits limits = {}) : limits_(limits) {}

  // Reads from `in` until one reply is complete. `*used` tells how many bytes
  // were taken; the rest belongs to what follows the reply (after a 234 to
  // AUTH TLS nothing may follow in clear text). After an error the reader
  // stays failed.
  ReplyStatus next(std::string_view in, size_t *used, Reply *out);

  // True while part of a reply has been read.
  bool pending() const { return !line_.empty() || !reply_.lines.empty(); }

 private:
  ReplyStatus take_line(Reply *out);

  ReplyLimits limits_;
  std::string line_;
  Reply reply_;
  ReplyStatus failed_ = ReplyStatus::kNeedMore;
};

}  // namespace vorp::ftp
