/*
 * Drives an SMTP session as a state machine: each call takes one event and returns the next step,
 * with `state_` telling which reply is due. A session runs from greeting and EHLO through optional
 * STARTTLS and login to a custom command, or to MAIL, RCPT for the recipients, DATA and the
 * message. New, freshly encrypted and resumed connections all pass through after_hello(), which
 * picks what is still to be done. The caller has to report the handshake with tls_ready() and the
 * message with message_sent(), because a reply arriving before that fails the session.
 */
#include "proto/mail/smtp_client.h"

#include "proto/mail/codes.h"
#include "proto/mail/command.h"
#include "proto/mail/sasl_start.h"
#include "proto/sasl/base64.h"

namespace vorp::mail {

namespace {

bool has_8bit(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 0x7f) return true;
  return false;
}

}  // namespace

// "a+b=c" becomes "a+2Bb+3Dc".
std::string xtext(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside `kHex`; as
    // unsigned it gives "+E9".
    auto c = static_cast<unsigned char>(ch);
    if (c < '!' || c > '~' || c == '+' || c == '=') {
      out += '+';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {
SmtpStep step(SmtpStep::Kind k) {
  SmtpStep st;
  st.kind = k;
  return st;
}
}  // namespace

SmtpClient::SmtpClient(SmtpSettings s) : s_(std::move(s)) {}
SmtpClient::~SmtpClient() = default;

SmtpStep SmtpClient::start() {
  state_ = State::kGreeting;
  return SmtpStep{};
}

// The state moves together with the line, so the next reply is read as the answer to it.
SmtpStep SmtpClient::send(State next, std::string line, bool login) {
  SmtpStep st;
  st.kind = SmtpStep::kSend;
  st.line = std::move(line);
  st.login = login;
  state_ = next;
  return st;
}

SmtpStep SmtpClient::hello(State next, std::string_view verb) {
  // The name comes from the URL: it must not smuggle a command in.
  std::string line;
  if (make_command(verb, s_.ehlo_name, &line) != 0) return fail(kBadArgument);
  return send(next, std::move(line));
}

SmtpStep SmtpClient::fail(int result) {
  state_ = State::kDone;
  SmtpStep st;
  st.kind = SmtpStep::kFail;
  st.result = result;
  return st;
}

SmtpStep SmtpClient::on_reply(const SmtpReply &reply) {
  // Stored before any check, so that last_reply() can explain a failure.
  last_ = reply;
  switch (state_) {
    case State::kGreeting:
      if (reply.code != 220) return fail(kWeirdReply);
      return hello(State::kEhlo, "EHLO");
    case State::kEhlo:
      if (reply.kind() == 2) {
        caps_ = parse_ehlo(reply);
        extended_ = true;
        return after_hello();
      }
      // An old server that knows no EHLO.
      if (reply.kind() == 5) return hello(State::kHelo, "HELO");
      return fail(kWeirdReply);
    case State::kHelo:
      if (reply.kind() != 2) return fail(kWeirdReply);
      // A HELO reply lists no extensions. Clearing also drops capabilities left from an EHLO
      // before TLS, and `extended_` keeps the login from starting.
      caps_ = Capabilities{};
      extended_ = false;
      return after_hello();
    case State::kStartTls:
      if (reply.code == 220) {
        state_ = State::kTlsWait;
        SmtpStep st;
        st.kind = SmtpStep::kStartTls;
        return st;
      }
      if (s_.starttls == TlsUse::kRequired) return fail(kTlsRequired);
      // `caps_` still offers STARTTLS, so without this change after_hello() would send it again
      // and again.
      s_.starttls = TlsUse::kNone;  // refused: go on in clear text
      return after_hello();
    case State::kAuth:
      return auth_reply(reply);
    case State::kMail:
      if (reply.kind() != 2) return fail(kSendFailed);
      return next_rcpt();
    case State::kRcpt:
      // With `rcpt_allowfails` a refusal is merely not counted; next_rcpt() checks at the end that
      // somebody was accepted.
      if (reply.kind() == 2) {
        ++accepted_;
      } else if (!s_.rcpt_allowfails) {
        return fail(kSendFailed);
      }
      return next_rcpt();
    case State::kData:
      if (reply.code != 354) return fail(kUploadFailed);
      state_ = State::kMessage;
      return step(SmtpStep::kSendMessage);
    case State::kDot:
      if (reply.kind() != 2) return fail(kUploadFailed);
      return finish();
    case State::kCustom: {
      // The reply is what the user asked for, whatever its code.
      SmtpStep st = finish();
      // Puts back the code and separator the reader took off: code 250 with lines "a" and "b"
      // gives "250-a" and "250 b".
      for (size_t i = 0; i < reply.lines.size(); ++i) {
        st.output += std::to_string(reply.code);
        st.output += i + 1 < reply.lines.size() ? '-' : ' ';
        st.output += reply.lines[i];
        st.output += "\r\n";
      }
      return st;
    }
    // The code is ignored, since the work was settled before QUIT went out.
    case State::kQuit:
      state_ = State::kDone;
      return step(SmtpStep::kDone);
    // No reply is due while the caller runs the handshake or sends the message, nor after the end.
    case State::kTlsWait:
    case State::kMessage:
    case State::kDone:
      break;
  }
  // A reply nobody asked for.
  return fail(kWeirdReply);
}

SmtpStep SmtpClient::finish() {
  if (!s_.keep) return send(State::kQuit, "QUIT\r\n");
  state_ = State::kDone;
  return step(SmtpStep::kDone);
}

SmtpStep SmtpClient::resume(const SmtpSession &session) {
  caps_ = session.caps;
  extended_ = session.extended;
  // Encryption known from either side counts, which makes after_hello() skip STARTTLS.
  s_.encrypted = s_.encrypted || session.encrypted;
  logged_in_ = session.logged_in;
  // TLS or a login this transfer asks for and the kept one lacks come first.
  return after_hello();
}

SmtpSession SmtpClient::session() const {
  SmtpSession s;
  s.caps = caps_;
  s.extended = extended_;
  s.encrypted = s_.encrypted;
  s.logged_in = logged_in_;
  return s;
}

SmtpStep SmtpClient::tls_ready() {
  if (state_ != State::kTlsWait) return fail(kWeirdReply);
  s_.encrypted = true;
  // The server forgets a login made before TLS.
  logged_in_ = false;
  // What the server said before TLS cannot be trusted: ask again.
  return hello(State::kEhlo, "EHLO");
}

SmtpStep SmtpClient::message_sent() {
  if (state_ != State::kMessage) return fail(kWeirdReply);
  state_ = State::kDot;
  // A plain wait: the reply to come judges the whole message and is handled in kDot.
  return SmtpStep{};
}

// TLS comes before the login so that credentials travel encrypted where the server offers it. If
// it does not, kTry goes on in clear text and kRequired fails.
SmtpStep SmtpClient::after_hello() {
  if (!s_.encrypted && s_.starttls != TlsUse::kNone) {
    if (caps_.starttls) return send(State::kStartTls, "STARTTLS\r\n");
    if (s_.starttls == TlsUse::kRequired) return fail(kTlsRequired);
  }
  if (s_.login && !logged_in_ && extended_ && caps_.auth) return begin_login();
  return mail_from();
}

SmtpStep SmtpClient::begin_login() {
  std::string line;
  // There is no other login to fall back to, so having no agreed mechanism fails just like one
  // that could not be made.
  if (start_sasl(s_, caps_, "AUTH", true, &mech_, &line) != SaslStart::kStarted)
    return fail(kAuthFailed);
  return send(State::kAuth, line + "\r\n");
}

// Each 334 is answered and leaves the state at kAuth, so an exchange may take several rounds.
// kAuthFailed means the exchange broke down on this side, kLoginDenied that the server turned it
// down.
SmtpStep SmtpClient::auth_reply(const SmtpReply &reply) {
  if (reply.code == 334) {
    std::string_view text = reply.lines.empty() ? std::string_view{} : reply.lines.back();
    auto challenge = sasl::base64_decode(text);
    std::string response;
    if (!challenge || mech_->respond(*challenge, &response) != 0) return fail(kAuthFailed);
    return send(State::kAuth, sasl::base64_encode(response) + "\r\n", true);
  }
  if (reply.kind() == 2) {
    // A 2xx alone does not settle the login: the mechanism can still reject an exchange it does
    // not regard as complete.
    if (mech_->complete({}) != 0) return fail(kAuthFailed);
    logged_in_ = true;
    mech_.reset();
    return mail_from();
  }
  return fail(kLoginDenied);
}

SmtpStep SmtpClient::mail_from() {
  // Tested before the recipients, as a custom command needs none.
  if (!s_.custom.empty()) {
    std::string line;
    if (make_command(s_.custom, "", &line) != 0) return fail(kBadArgument);
    return send(State::kCustom, std::move(line));
  }
  if (s_.rcpt.empty()) return fail(kBadArgument);
  std::string args = "FROM:" + smtp_path(s_.mail_from);
  if (s_.has_mail_auth && caps_.auth)
    args += " AUTH=" + (s_.mail_auth.empty() ? std::string("<>") : xtext(s_.mail_auth));
  // A negative value on either side leaves the parameter out; a known size of 1200 gives "
  // SIZE=1200".
  if (caps_.size >= 0 && s_.message_size >= 0) args += " SIZE=" + std::to_string(s_.message_size);
  // Settings can ask for SMTPUTF8, and the addresses are scanned as well, so one recipient with a
  // byte above 0x7f is enough. It is still sent only if the server offers it.
  bool utf8 = s_.utf8_addresses || s_.utf8_headers || has_8bit(s_.mail_from);
  for (const std::string &r : s_.rcpt) utf8 = utf8 || has_8bit(r);
  if (utf8 && caps_.smtputf8) args += " SMTPUTF8";
  if (s_.eight_bit && caps_.eightbitmime) args += " BODY=8BITMIME";
  std::string line;
  if (make_command("MAIL", args, &line) != 0) return fail(kBadArgument);
  rcpt_index_ = 0;
  accepted_ = 0;
  return send(State::kMail, std::move(line));
}

// Entered after the MAIL reply and after each RCPT reply that does not end the session. The index
// advances on sending, so one command is outstanding at a time. With three recipients and one
// tolerated refusal, `accepted_` is 2 and DATA follows.
SmtpStep SmtpClient::next_rcpt() {
  if (rcpt_index_ < s_.rcpt.size()) {
    std::string line;
    if (make_command("RCPT", "TO:" + smtp_path(s_.rcpt[rcpt_index_++]), &line) != 0) return fail(kBadArgument);
    return send(State::kRcpt, std::move(line));
  }
  if (accepted_ == 0) return fail(kSendFailed);
  return send(State::kData, "DATA\r\n");
}

}  // namespace vorp::mail
