/*
 * Gathers bytes into lines and lines into replies, across as many calls as it takes.
 * ReplyReader::next fills line_ up to a line feed, and take_line checks the line and adds it to
 * reply_, which is handed out once its last line is in. Errors are kept in failed_, so later calls
 * return the same status without reading.
 */
#include "proto/ftp/reply.h"

#include "proto/ftp/codes.h"

namespace vorp::ftp {

namespace {

std::string_view text_of(const std::string &line) {
  return line.size() > 4 ? std::string_view(line).substr(4) : std::string_view();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that can start a reply, or 0.
int start_code(std::string_view line) {
  if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !is_digit(line[1]) || !is_digit(line[2]))
    return 0;
  // A bare "220" counts as a start; "2200" does not.
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

std::string_view Reply::first_text() const {
  return lines.empty() ? std::string_view() : text_of(lines.front());
}

std::string_view Reply::last_text() const {
  return lines.empty() ? std::string_view() : text_of(lines.back());
}

int reply_status_code(ReplyStatus s) {
  switch (s) {
    case ReplyStatus::kNeedMore:
    case ReplyStatus::kReply: return rc::kOk;
    case ReplyStatus::kGarbage: return rc::kWeirdReply;
    case ReplyStatus::kLineTooLong:
    case ReplyStatus::kTooManyLines: return rc::kTooLarge;
  }
  return rc::kWeirdReply;
}

ReplyStatus ReplyReader::next(std::string_view in, size_t *used, Reply *out) {
  *used = 0;
  if (failed_ != ReplyStatus::kNeedMore) return failed_;
  while (*used < in.size()) {
    std::string_view rest = in.substr(*used);
    size_t nl = rest.find('\n');
    size_t take = nl == std::string_view::npos ? rest.size() : nl + 1;
    // Checked before copying, so line_ never grows past max_line even when no line feed comes.
    if (line_.size() + take > limits_.max_line) {
      failed_ = ReplyStatus::kLineTooLong;
      return failed_;
    }
    line_.append(rest.data(), take);
    *used += take;
    if (nl == std::string_view::npos) break;
    ReplyStatus s = take_line(out);
    // Stops right after a complete reply, leaving the bytes behind it to the caller through
    // `*used`.
    if (s != ReplyStatus::kNeedMore) return s;
  }
  return ReplyStatus::kNeedMore;
}

// line_ holds one whole line with its ending.
ReplyStatus ReplyReader::take_line(Reply *out) {
  line_.pop_back();
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  std::string line;
  // Empties line_ for the next line; pending() relies on this too.
  line.swap(line_);
  if (reply_.lines.empty()) {
    int code = start_code(line);
    if (code == 0) {
      failed_ = ReplyStatus::kGarbage;
      return failed_;
    }
    reply_.code = code;
  } else if (reply_.lines.size() >= limits_.max_lines) {
    failed_ = ReplyStatus::kTooManyLines;
    return failed_;
  }
  // The first line continues the reply only with a '-' after the code. Later lines end it only
  // with the same code and a blank or nothing behind it: after "220-a", a line "230 b" is plain
  // text and "220 c" is the end.
  bool more = reply_.lines.empty() ? (line.size() > 3 && line[3] == '-')
                                   : !(start_code(line) == reply_.code && (line.size() == 3 || line[3] == ' '));
  reply_.lines.push_back(std::move(line));
  if (more) return ReplyStatus::kNeedMore;
  *out = std::move(reply_);
  reply_ = Reply();
  return ReplyStatus::kReply;
}

}  // namespace vorp::ftp
