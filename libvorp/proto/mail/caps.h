// What a mail server says it can do, from EHLO, CAPABILITY or CAPA, and the
// APOP timestamp of a POP3 greeting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proto/mail/smtp_reply.h"
#include "proto/sasl/choose.h"

namespace vorp::mail {

struct Capabilities {
  bool starttls = false;        // STARTTLS (SMTP, IMAP) or STLS (POP3)
  bool auth = false;            // SASL login offered at all
  sasl::MechSet mechs = 0;      // the mechanisms among those we speak
  bool sasl_ir = false;         // initial response allowed (IMAP SASL-IR; SMTP always)
  int64_t size = -1;            // SMTP SIZE: -1 not offered, 0 no fixed limit
  bool eightbitmime = false;
  bool smtputf8 = false;
  bool pipelining = false;
  bool login_disabled = false;  // IMAP LOGINDISABLED
  bool user = false;            // POP3 USER/PASS
  bool literal_plus = false;    // IMAP LITERAL+ / LITERAL-
  std::string apop_timestamp;   // POP3 greeting "<...>", empty when none
};

// The EHLO reply: every line after the first is a keyword with parameters.
Capabilities parse_ehlo(const SmtpReply &reply);
// The list of an untagged CAPABILITY response or a [CAPABILITY ...] code.
Capabilities parse_imap_capabilities(std::string_view list);
// The [CAPABILITY ...] response code in a greeting or OK text, if any.
bool imap_capability_code(std::string_view text, std::string_view *list);
// The body of a CAPA reply (lines, any ending).
Capabilities parse_pop3_capa(std::string_view body);
// "<1896.697170952@dbc.mtview.ca.us>" from the greeting text, empty when the
// greeting has no well-formed timestamp.
std::string pop3_apop_timestamp(std::string_view greeting);

}  // namespace vorp::mail
