/*
 * Gathers input in buf_ until an LF arrives, then hands over the line and starts empty again.
 */
#include "proto/mail/line.h"

#include <cstring>

namespace vorp::mail {

LineStatus LineReader::take(std::string_view in, size_t *used, std::string *line) {
  const void *lf = in.empty() ? nullptr : std::memchr(in.data(), '\n', in.size());
  size_t n = lf ? size_t(static_cast<const char *>(lf) - in.data()) + 1 : in.size();
  *used = n;
  // Counts kept and new bytes together, before appending, so buf_ never outgrows the bound.
  if (buf_.size() + n > max_) {
    *used = 0;
    return LineStatus::kTooLong;
  }
  buf_.append(in.data(), n);
  if (!lf) return LineStatus::kNeedMore;
  buf_.pop_back();
  // Only one CR is dropped; others stay in the line.
  if (!buf_.empty() && buf_.back() == '\r') buf_.pop_back();
  line->swap(buf_);
  buf_.clear();
  return LineStatus::kLine;
}

}  // namespace vorp::mail
