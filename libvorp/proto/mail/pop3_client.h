// The POP3 client's conversation as a pure object: reader items in, the next
// command out. The caller builds the command the URL asks for (LIST, RETR n,
// LIST n, or a custom one) and writes the body pieces it receives.
#pragma once

#include <memory>
#include <string>

#include "proto/mail/caps.h"
#include "proto/mail/pop3_reply.h"
#include "proto/mail/smtp_client.h"
#include "proto/sasl/choose.h"
#include "proto/sasl/mechanism.h"

namespace vorp::mail {

struct Pop3Settings {
  bool encrypted = false;  // implicit TLS
  TlsUse starttls = TlsUse::kNone;
  bool login = false;      // credentials were given
  bool have_bearer = false;
  bool have_client_cert = false;
  sasl::Credentials creds;
  sasl::LoginOptions login_options;
  bool sasl_ir = false;
  std::string command;     // "LIST", "RETR 3", "DELE 1"...
  bool command_body = true;  // a "+OK" to it opens a multi-line body
  bool keep = false;       // end without QUIT, the connection kept for another transfer
  std::string nonce;       // fixed SASL nonce (tests)
};

// What a kept, logged-in connection's next client needs. The server acts
// on DELE only at QUIT: whoever closes a kept connection must send it.
struct Pop3Session {
  Capabilities caps;
  bool encrypted = false;
};

struct Pop3Step {
  enum Kind {
    kWait,      // read the next item; set the reader's expect_body(body)
    kSend,      // send `line`, then read
    kStartTls,  // run the TLS handshake now, then call tls_ready()
    kBody,      // only `data` to write; read on
    kDone,
    kFail,
  } kind = kWait;
  std::string line;
  bool login = false;  // kSend: inside a login exchange; give to trace_command()
  bool body = false;   // the reply to this line may open a body
  std::string data;    // body bytes for the output, written before acting on `kind`
  int result = 0;
};

class Pop3Client {
 public:
  explicit Pop3Client(Pop3Settings s);
  ~Pop3Client();

  Pop3Step start() { return Pop3Step{}; }
  Pop3Step on_item(const Pop3Item &item);
  Pop3Step tls_ready();
  // On a kept connection: the command at once, no greeting to wait for.
  Pop3Step resume(const Pop3Session &session);
  // Once done with `keep`: what the next client on the connection needs.
  Pop3Session session() const;

  const Capabilities &capabilities() const { return caps_; }
  // The text of the last "-ERR", for error messages.
  const std::string &last_error() const { return error_; }

 private:
  enum class State { kGreeting, kCapa, kCapaBody, kStls, kTlsWait, kAuth, kApop, kUser, kPass, kCommand,
                     kCommandBody, kQuit, kDone };

  Pop3Step send(State next, std::string line, bool login = false, bool body = false);
  Pop3Step fail(int result);
  Pop3Step after_capa();
  Pop3Step begin_login();
  Pop3Step auth_item(const Pop3Item &item);
  Pop3Step command();
  Pop3Step finish();

  Pop3Settings s_;
  State state_ = State::kGreeting;
  Capabilities caps_;
  std::string timestamp_;
  std::string capa_;
  std::string error_;
  std::string pass_line_;
  bool logged_in_ = false;
  std::unique_ptr<sasl::Mechanism> mech_;
};

}  // namespace vorp::mail
