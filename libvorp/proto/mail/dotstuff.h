// The outgoing SMTP message: every line ending made CRLF (a bare LF or CR
// included, so that no line can end the message early on a server that reads
// line endings loosely), a dot doubled at the start of a line, and the final
// ".". The message may be given in pieces of any size.
#pragma once

#include <string>
#include <string_view>

namespace vorp::mail {

class DotStuffer {
 public:
  // Appends the stuffed form of `data` to `out`.
  void write(std::string_view data, std::string *out);
  // Appends what ends the message: a CRLF when the last line had none, then
  // ".\r\n". The stuffer is ready for the next message afterwards.
  void finish(std::string *out);

 private:
  bool line_start_ = true;
  bool cr_ = false;
};

}  // namespace vorp::mail
