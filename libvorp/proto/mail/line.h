// Splits a byte stream into lines ending in CRLF or a bare LF, within a bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorp::mail {

enum class LineStatus { kNeedMore, kLine, kTooLong };

class LineReader {
 public:
  explicit LineReader(size_t max_line) : max_(max_line) {}

  // Takes bytes from `in` up to and including the next LF. On kLine `*line`
  // holds the line without its ending; `*used` tells how many bytes were
  // taken. A line longer than the bound (ending included) gives kTooLong.
  LineStatus take(std::string_view in, size_t *used, std::string *line);

  bool pending() const { return !buf_.empty(); }
  void clear() { buf_.clear(); }

 private:
  size_t max_;
  std::string buf_;
};

}  // namespace vorp::mail
