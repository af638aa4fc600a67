// Quote commands (-Q) for SFTP: one line parsed into a command and its
// operands, checked before anything is sent. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::ssh {

enum class QuoteOp {
  kChgrp, kChmod, kChown, kSymlink, kMkdir, kRename, kRm, kRmdir, kAtime, kMtime, kStatvfs, kPwd
};

struct QuoteCmd {
  QuoteOp op;
  std::vector<std::string> args;  // operands, quotes removed
  bool may_fail = false;          // the line started with '*'
  std::string line;               // as given, for messages
};

// Operands are separated by blanks; a double-quoted one may hold blanks
// and \" or \\. Unknown commands and wrong operand counts are refused
// with the reason in *error.
std::optional<QuoteCmd> parse_quote(std::string_view line, std::string *error);

// A mode for chmod: octal digits only, at most 07777.
std::optional<unsigned long> parse_mode(std::string_view text);
// A user or group number for chown and chgrp.
std::optional<unsigned long> parse_id(std::string_view text);

}  // namespace vorp::ssh
