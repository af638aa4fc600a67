// Commands to mail servers and how they appear in traces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorp::mail {

enum class Dialect { kSmtp, kImap, kPop3 };

// "verb args\r\n" (no blank when `args` is empty). A CR, LF or NUL in either
// would let a value start a command of its own: that is kBadArgument.
int make_command(std::string_view verb, std::string_view args, std::string *out);

// An IMAP string argument as a quoted string, or nothing when it has to go
// as a literal (CR, LF, NUL or bytes above 0x7f).
std::optional<std::string> imap_quoted(std::string_view s);

// An SMTP path for MAIL FROM / RCPT TO: the address in angle brackets unless
// it already has them.
std::string smtp_path(std::string_view address);

// The text shown in traces for a line the client sent. Lines sent while a
// login is in progress (SASL responses, literal parts of an IMAP LOGIN) are
// `in_login` and show as "[redacted]"; so do the arguments of PASS, LOGIN and
// an AUTH/AUTHENTICATE initial response. The line ending stays as given.
std::string trace_command(Dialect d, std::string_view line, bool in_login);

}  // namespace vorp::mail
