/*
 * Reads the capability announcements of SMTP, IMAP and POP3 servers into one Capabilities struct,
 * so that later code need not know their different forms. Keywords are compared without regard to
 * case, unknown ones are skipped, and mechanisms add up over several lines or words. The parsers
 * keep no state between calls. apop_timestamp is not filled by them; pop3_apop_timestamp() returns
 * that value separately.
 */
#include "proto/mail/caps.h"

#include "util/ascii.h"

namespace vorp::mail {

namespace {

// Calls f(word) for each blank-separated word.
template <class F>
void each_word(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ascii::is_space(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !ascii::is_space(s[i])) ++i;
    // Blanks at the end of the text leave an empty word, which is not passed on.
    if (i > b) f(s.substr(b, i - b));
  }
}

int64_t parse_size(std::string_view s) {
  if (s.empty()) return 0;
  // 18 digits always fit in int64_t, so the sum below cannot overflow. An empty size counts as 0,
  // no fixed limit, while -1 reports a bad one.
  if (s.size() > 18) return -1;
  int64_t n = 0;
  for (char c : s) {
    if (!ascii::is_digit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

Capabilities parse_ehlo(const SmtpReply &reply) {
  Capabilities c;
  c.sasl_ir = true;  // SMTP's AUTH command always takes an initial response
  for (size_t i = 1; i < reply.lines.size(); ++i) {
    std::string_view l = ascii::trim(reply.lines[i]);
    // Splitting at "=" too lets "AUTH=PLAIN LOGIN" give the key "AUTH" and the rest "PLAIN LOGIN".
    size_t sp = l.find_first_of(" =");
    std::string_view key = l.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : l.substr(sp + 1);
    if (ascii::iequals(key, "STARTTLS")) {
      c.starttls = true;
    } else if (ascii::iequals(key, "AUTH")) {
      // "AUTH=PLAIN LOGIN" is the form of old servers.
      c.auth = true;
      c.mechs |= sasl::parse_mech_list(rest);
    } else if (ascii::iequals(key, "SIZE")) {
      int64_t n = parse_size(ascii::trim(rest));
      // A size that does not parse leaves the field as it was, normally -1 for not offered.
      if (n >= 0) c.size = n;
    } else if (ascii::iequals(key, "8BITMIME")) {
      c.eightbitmime = true;
    } else if (ascii::iequals(key, "SMTPUTF8")) {
      c.smtputf8 = true;
    } else if (ascii::iequals(key, "PIPELINING")) {
      c.pipelining = true;
    }
  }
  return c;
}

Capabilities parse_imap_capabilities(std::string_view list) {
  Capabilities c;
  each_word(list, [&](std::string_view w) {
    if (ascii::iequals(w, "STARTTLS")) {
      c.starttls = true;
    } else if (ascii::istarts_with(w, "AUTH=")) {
      c.auth = true;
      c.mechs |= sasl::parse_mech_list(w.substr(5));
    } else if (ascii::iequals(w, "SASL-IR")) {
      c.sasl_ir = true;
    } else if (ascii::iequals(w, "LOGINDISABLED")) {
      c.login_disabled = true;
    } else if (ascii::iequals(w, "LITERAL+") || ascii::iequals(w, "LITERAL-")) {
      c.literal_plus = true;
    } else if (ascii::iequals(w, "UTF8=ACCEPT")) {
      c.smtputf8 = true;
    }
  });
  return c;
}

bool imap_capability_code(std::string_view text, std::string_view *list) {
  text = ascii::trim(text);
  if (text.empty() || text[0] != '[') return false;
  size_t close = text.find(']');
  if (close == std::string_view::npos) return false;
  // For "[CAPABILITY IMAP4rev1] ready" this is the text between the brackets; the 11 characters of
  // "CAPABILITY " are then cut off. *list points into the caller's text and is left alone on
  // false.
  std::string_view code = text.substr(1, close - 1);
  if (!ascii::istarts_with(code, "CAPABILITY ")) return false;
  *list = code.substr(11);
  return true;
}

Capabilities parse_pop3_capa(std::string_view body) {
  Capabilities c;
  while (!body.empty()) {
    size_t lf = body.find('\n');
    std::string_view l = ascii::trim(body.substr(0, lf), " \t\r\n");
    // A last line without a line feed is still read, and the empty body then ends the loop.
    body = lf == std::string_view::npos ? std::string_view{} : body.substr(lf + 1);
    size_t sp = l.find(' ');
    std::string_view key = l.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : l.substr(sp + 1);
    if (ascii::iequals(key, "STLS")) {
      c.starttls = true;
    } else if (ascii::iequals(key, "SASL")) {
      c.auth = true;
      c.sasl_ir = true;  // POP3's AUTH takes an initial response
      c.mechs |= sasl::parse_mech_list(rest);
    } else if (ascii::iequals(key, "USER")) {
      c.user = true;
    }
  }
  return c;
}

std::string pop3_apop_timestamp(std::string_view greeting) {
  size_t open = greeting.find('<');
  if (open == std::string_view::npos) return {};
  size_t close = greeting.find('>', open);
  if (close == std::string_view::npos) return {};
  std::string_view ts = greeting.substr(open, close - open + 1);
  // A msg-id: "<" local "@" domain ">", printable and without blanks.
  size_t at = ts.find('@');
  // There must be something on both sides of the "@". "<a@>" has its "@" at 2 and size 4, so 2 + 2
  // >= 4 refuses it; "<a@b>" has size 5 and passes.
  if (at == std::string_view::npos || at == 1 || at + 2 >= ts.size()) return {};
  // Bytes above 0x7f are refused whether char is signed or not: they are negative in the one case
  // and at least 0x7f in the other.
  for (char c : ts)
    if (c <= 0x20 || c >= 0x7f) return {};
  return std::string(ts);
}

}  // namespace vorp::mail
