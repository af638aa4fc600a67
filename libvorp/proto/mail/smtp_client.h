// The SMTP client's conversation as a pure object: replies in, the next
// command (or "start TLS now", "send the message now") out. The caller owns
// the connection, the TLS layer and the message bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/mail/caps.h"
#include "proto/mail/smtp_reply.h"
#include "proto/sasl/choose.h"
#include "proto/sasl/mechanism.h"

namespace vorp::mail {

enum class TlsUse { kNone, kTry, kRequired };

struct SmtpSettings {
  std::string ehlo_name;           // the URL's path, else the tool's default
  std::string mail_from;           // empty: the null sender "<>"
  bool has_mail_auth = false;      // an AUTH= parameter for MAIL FROM
  std::string mail_auth;           // its address; empty means "<>"
  std::vector<std::string> rcpt;
  bool rcpt_allowfails = false;    // go on while at least one recipient is accepted
  bool encrypted = false;          // implicit TLS: already encrypted
  TlsUse starttls = TlsUse::kNone;
  bool login = false;              // credentials (password or bearer) were given
  bool have_bearer = false;
  bool have_client_cert = false;
  sasl::Credentials creds;
  sasl::LoginOptions login_options;
  bool sasl_ir = false;
  int64_t message_size = -1;       // for SIZE=, when known
  bool eight_bit = false;          // the message holds bytes above 0x7f
  bool utf8_addresses = false;     // an address holds bytes above 0x7f
  bool utf8_headers = false;       // the message's header holds bytes above 0x7f
  std::string custom;              // a custom command ("VRFY bob") sent instead of a message
  bool keep = false;               // end without QUIT, the connection kept for another transfer
  std::string nonce;               // fixed SASL nonce (tests); empty draws one
};

// What a kept connection's next client needs to go on where the last one
// stopped: after the greeting, the hello and any login.
struct SmtpSession {
  Capabilities caps;
  bool extended = false;
  bool encrypted = false;
  bool logged_in = false;
};

struct SmtpStep {
  enum Kind {
    kWait,         // read the next reply
    kSend,         // send `line`, then read the next reply
    kStartTls,     // run the TLS handshake now, then call tls_ready()
    kSendMessage,  // send the dot-stuffed message with its final ".", then call message_sent()
    kDone,         // finished: close the connection (or keep it for reuse)
    kFail,         // finished with `result`
  } kind = kWait;
  std::string line;     // kSend: the command with its CRLF
  bool login = false;  // kSend: inside a login exchange; give to trace_command()
  int result = 0;
  std::string output;   // the reply to a custom command, for the output, before acting on `kind`
};

class SmtpClient {
 public:
  explicit SmtpClient(SmtpSettings s);
  ~SmtpClient();

  // The first step: wait for the greeting.
  SmtpStep start();
  // What the caller learnt of the message before MAIL FROM goes out.
  void message_facts(bool eight_bit, bool utf8_headers) {
    s_.eight_bit = eight_bit;
    s_.utf8_headers = utf8_headers;
  }
  SmtpStep on_reply(const SmtpReply &reply);
  SmtpStep tls_ready();
  SmtpStep message_sent();
  // On a kept connection: the first command at once, no greeting to wait for.
  SmtpStep resume(const SmtpSession &session);
  // Once done with `keep`: what the next client on the connection needs.
  SmtpSession session() const;

  const Capabilities &capabilities() const { return caps_; }
  size_t accepted_recipients() const { return accepted_; }
  // The server's last reply, for error messages.
  const SmtpReply &last_reply() const { return last_; }

 private:
  enum class State { kGreeting, kEhlo, kHelo, kStartTls, kTlsWait, kAuth, kMail, kRcpt, kData, kMessage,
                     kDot, kCustom, kQuit, kDone };

  SmtpStep send(State next, std::string line, bool login = false);
  SmtpStep hello(State next, std::string_view verb);
  SmtpStep fail(int result);
  SmtpStep after_hello();
  SmtpStep begin_login();
  SmtpStep auth_reply(const SmtpReply &reply);
  SmtpStep mail_from();
  SmtpStep next_rcpt();
  SmtpStep finish();

  SmtpSettings s_;
  State state_ = State::kGreeting;
  Capabilities caps_;
  bool extended_ = false;  // EHLO worked
  bool logged_in_ = false;
  std::unique_ptr<sasl::Mechanism> mech_;
  size_t rcpt_index_ = 0;
  size_t accepted_ = 0;
  SmtpReply last_;
};

// An address as an xtext value (RFC 3461): "+", "=" and bytes outside
// "!".."~" as "+XX".
std::string xtext(std::string_view s);

}  // namespace vorp::mail
