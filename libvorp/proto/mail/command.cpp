/*
 * Builds command lines for mail servers and masks credentials in the lines shown in traces.
 * make_command() refuses arguments that would break the line, while imap_quoted() and smtp_path()
 * prepare single arguments for it. trace_command() works on the finished line and does not change
 * what is sent.
 */
#include "proto/mail/command.h"

#include "proto/mail/codes.h"
#include "util/ascii.h"

namespace vorp::mail {

namespace {

// The length 3 is given because the NUL would otherwise end the literal early.
bool breaks_line(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// Splits off the first blank-separated word.
std::string_view word(std::string_view *s) {
  size_t sp = s->find(' ');
  std::string_view w = s->substr(0, sp);
  *s = sp == std::string_view::npos ? std::string_view{} : s->substr(sp + 1);
  return w;
}

constexpr std::string_view kRedacted = "[redacted]";

}  // namespace

int make_command(std::string_view verb, std::string_view args, std::string *out) {
  // The check comes before the first write, so *out keeps its old content on failure.
  if (verb.empty() || breaks_line(verb) || breaks_line(args)) return kBadArgument;
  out->assign(verb);
  if (!args.empty()) {
    out->push_back(' ');
    out->append(args);
  }
  out->append("\r\n");
  return kOk;
}

std::optional<std::string> imap_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0' || static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string smtp_path(std::string_view address) {
  // The empty sender "<>" passes unchanged, and an empty address becomes "<>".
  if (!address.empty() && address.front() == '<' && address.back() == '>') return std::string(address);
  return "<" + std::string(address) + ">";
}

std::string trace_command(Dialect d, std::string_view line, bool in_login) {
  size_t end = line.find_last_not_of("\r\n");
  std::string_view ending = end == std::string_view::npos ? line : line.substr(end + 1);
  std::string_view body = end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1);
  if (in_login) return std::string(kRedacted) + std::string(ending);

  std::string shown;
  std::string_view rest = body;
  // IMAP lines begin with a tag, so the verb is the second word.
  if (d == Dialect::kImap) {
    shown.append(word(&rest));
    shown.push_back(' ');
  }
  std::string_view verb = word(&rest);
  shown.append(verb);
  bool secret = false;
  if (ascii::iequals(verb, "AUTH") || ascii::iequals(verb, "AUTHENTICATE")) {
    std::string_view mech = word(&rest);
    if (!mech.empty()) shown.append(" ").append(mech);
    // "AUTH PLAIN abc" shows as "AUTH PLAIN [redacted]", while "AUTH PLAIN" alone shows as it is.
    secret = !rest.empty();
  } else if (d == Dialect::kPop3 && ascii::iequals(verb, "APOP")) {
    std::string_view user = word(&rest);
    if (!user.empty()) shown.append(" ").append(user);
    secret = !rest.empty();
  } else if ((d == Dialect::kPop3 && ascii::iequals(verb, "PASS")) ||
             (d == Dialect::kImap && ascii::iequals(verb, "LOGIN"))) {
    secret = !rest.empty();
  } else {
    return std::string(line);
  }
  if (secret) shown.append(" ").append(kRedacted);
  return shown + std::string(ending);
}

}  // namespace vorp::mail
