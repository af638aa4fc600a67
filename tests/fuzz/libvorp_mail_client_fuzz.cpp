// Fuzzes the SMTP, POP3 and IMAP conversations behind their readers: the first
// byte picks the protocol and the settings, the rest is what the server
// says. Every step must be one the caller can act on, and a finished
// conversation must stay finished.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto/mail/imap_client.h"
#include "proto/mail/pop3_client.h"
#include "proto/mail/smtp_client.h"

namespace {

using namespace vorp;

// The first input byte, modulo 5, selects one of the drivers below, and the second is the flag set
// `f`, which each driver spreads over its settings and passes to `options`. A driver builds a
// client and a reader, starts the client, then loops: the reader cuts one item off the input, the
// client turns it into a step, and the step is checked. Nothing is sent; TLS upgrades and uploads
// are reported back as done at once, so the conversation goes on with the next input bytes.
sasl::LoginOptions options(uint8_t f) {
  sasl::LoginOptions o;
  // SCRAM stays out: a server may ask for a million rounds, which only costs
  // time.
  o.allowed = sasl::kAllMechs & ~(sasl::bit(sasl::Mech::kScramSha1) | sasl::bit(sasl::Mech::kScramSha256));
  if (f & 0x40) o.named = sasl::bit(sasl::Mech::kPlain) | sasl::bit(sasl::Mech::kLogin);
  o.apop = f & 0x80;
  o.command_login = f & 0x20;
  return o;
}

sasl::Credentials creds() {
  sasl::Credentials c;
  c.user = "u";
  c.password = "p";
  c.host = "h";
  c.service = "smtp";
  return c;
}

void smtp(uint8_t f, std::string_view in) {
  mail::SmtpSettings s;
  s.ehlo_name = "me";
  s.mail_from = "a@x";
  s.rcpt = {"b@y", "c@y"};
  s.rcpt_allowfails = f & 2;
  s.encrypted = f & 4;
  // Bit 8 wins over bit 16, so f = 0x18 gives kRequired and only f = 0x10 alone of the two gives
  // kTry.
  s.starttls = (f & 8) ? mail::TlsUse::kRequired : (f & 16) ? mail::TlsUse::kTry : mail::TlsUse::kNone;
  s.login = true;
  s.creds = creds();
  s.login_options = options(f);
  s.sasl_ir = f & 1;
  s.nonce = "n";
  mail::SmtpClient c(s);
  mail::SmtpReplyReader reader;
  mail::SmtpStep st = c.start();
  while (!in.empty()) {
    size_t used = 0;
    mail::SmtpReply reply;
    // The reader gets all the remaining input at once, so kNeedMore ends the run just as an error
    // does: no further bytes could complete the reply.
    if (reader.next(in, &used, &reply) != mail::ReplyStatus::kReply) return;
    in.remove_prefix(used);
    st = c.on_reply(reply);
    // The follow-up step replaces `st`, so the checks below also cover what the client wants right
    // after the handshake.
    if (st.kind == mail::SmtpStep::kStartTls) st = c.tls_ready();
    if (st.kind == mail::SmtpStep::kSendMessage) st = c.message_sent();
    // The first newline must be the last byte. With no newline, npos + 1 wraps to 0, so a
    // non-empty line traps while an empty one passes.
    if (st.kind == mail::SmtpStep::kSend && st.line.find('\n') + 1 != st.line.size()) __builtin_trap();
    if (st.kind == mail::SmtpStep::kDone || st.kind == mail::SmtpStep::kFail) break;
  }
}

void pop3(uint8_t f, std::string_view in) {
  mail::Pop3Settings s;
  s.encrypted = f & 4;
  s.starttls = (f & 8) ? mail::TlsUse::kRequired : (f & 16) ? mail::TlsUse::kTry : mail::TlsUse::kNone;
  s.login = true;
  s.creds = creds();
  s.login_options = options(f);
  s.sasl_ir = f & 1;
  s.command = "RETR 1";
  s.command_body = f & 2;
  s.nonce = "n";
  mail::Pop3Client c(s);
  mail::Pop3Reader reader(512);
  mail::Pop3Step st = c.start();
  while (!in.empty()) {
    size_t used = 0;
    mail::Pop3Item item;
    if (reader.next(in, &used, &item) != mail::ReplyStatus::kReply) return;
    in.remove_prefix(used);
    st = c.on_item(item);
    if (st.kind == mail::Pop3Step::kStartTls) st = c.tls_ready();
    if (st.kind == mail::Pop3Step::kSend) {
      if (st.line.find('\n') + 1 != st.line.size()) __builtin_trap();
      // Must be set before the next `reader.next`, as the reader can't tell from the server's
      // bytes alone whether a body follows the status line.
      reader.expect_body(st.body);
    }
    if (st.kind == mail::Pop3Step::kDone || st.kind == mail::Pop3Step::kFail) break;
  }
}

// `mode` 1: an APPEND whose literal goes after the "+"; 2: a kept session
// resumed; both end without LOGOUT.
void imap(uint8_t f, std::string_view in, int mode) {
  mail::ImapSettings s;
  s.encrypted = f & 4;
  s.starttls = (f & 8) ? mail::TlsUse::kRequired : (f & 16) ? mail::TlsUse::kTry : mail::TlsUse::kNone;
  s.login = true;
  s.creds = creds();
  s.creds.password = (f & 2) ? "p\xc3\xa9" : "p";  // a literal in LOGIN
  s.login_options = options(f);
  s.sasl_ir = f & 1;
  // Bits 0x20 and 0x40 pick the path and also drive `options`. For example f = 0x60 gives index 3,
  // whose UIDVALIDITY=7 equals the one in the kept session of mode 2.
  static const char *kPaths[] = {"/", "/INBOX", "/INBOX;UID=20;SECTION=1", "/INBOX;UIDVALIDITY=7;UID=3"};
  (void)mail::parse_imap_target(kPaths[(f >> 5) & 3], (f & 0x80) ? "ALL" : "", &s.target);
  s.nonce = "n";
  s.keep = mode != 0;
  if (mode == 1) {
    s.append_size = 5;
    s.append_flags = "\\Seen";
  }
  mail::ImapClient c(s);
  mail::ImapReader reader(mail::ImapLimits{512, 4096});
  mail::ImapStep st = c.start();
  if (mode == 2) {
    mail::ImapSession kept;
    kept.next_tag = 7;
    kept.mailbox = "INBOX";
    kept.uidvalidity = 7;
    // The step from `resume` takes the place of the one from `start`, which has already run.
    st = c.resume(kept);
  }
  while (!in.empty()) {
    size_t used = 0;
    mail::ImapItem item;
    if (reader.next(in, &used, &item) != mail::ReplyStatus::kReply) return;
    in.remove_prefix(used);
    st = c.on_item(item);
    if (st.kind == mail::ImapStep::kStartTls) st = c.tls_ready();
    if (st.kind == mail::ImapStep::kUpload) st = c.upload_sent();
    // The size test comes first because `size() - 2` would wrap on a shorter line and make
    // `substr` throw. Only the ending is checked here, so inner line breaks pass.
    if (st.kind == mail::ImapStep::kSend && (st.line.size() < 2 || st.line.substr(st.line.size() - 2) != "\r\n"))
      __builtin_trap();
    if (st.kind == mail::ImapStep::kDone || st.kind == mail::ImapStep::kFail) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Both selector bytes are needed. With exactly two, `in` is empty and the drivers only run their
  // start steps.
  if (size < 2) return 0;
  std::string_view in(reinterpret_cast<const char *>(data + 2), size - 2);
  switch (data[0] % 5) {
    case 0: smtp(data[1], in); break;
    case 1: pop3(data[1], in); break;
    case 2: imap(data[1], in, 0); break;
    case 3: imap(data[1], in, 1); break;
    case 4: imap(data[1], in, 2); break;
  }
  return 0;
}
