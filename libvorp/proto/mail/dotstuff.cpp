/*
 * Turns text into dot-stuffed lines piece by piece: CR, LF and CR LF all become CR LF, and
 * finish() adds the closing dot line.
 */
#include "proto/mail/dotstuff.h"

namespace vorp::mail {

void DotStuffer::write(std::string_view data, std::string *out) {
  out->reserve(out->size() + data.size() + data.size() / 32 + 4);
  for (char c : data) {
    // A CR waits for the next character, even across calls, so that CR LF gives one line ending.
    if (cr_) {
      cr_ = false;
      out->append("\r\n");
      line_start_ = true;
      if (c == '\n') continue;
    }
    if (c == '\r') {
      cr_ = true;
    } else if (c == '\n') {
      out->append("\r\n");
      line_start_ = true;
    } else {
      if (line_start_ && c == '.') out->push_back('.');
      out->push_back(c);
      line_start_ = false;
    }
  }
}

void DotStuffer::finish(std::string *out) {
  if (cr_ || !line_start_) out->append("\r\n");
  out->append(".\r\n");
  cr_ = false;
  line_start_ = true;
}

}  // namespace vorp::mail
