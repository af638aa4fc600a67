/*
 * Ties the mail URL schemes to their ports and streams. One class serves SMTP, IMAP and POP3, with
 * kind_ and tls_ picking the scheme, the port and the stream function. begin() makes a checking
 * call to open_stream() before planning the connection; the later call with a real connection
 * builds the stream.
 */
#include "engine/mail_handlers.h"

#include "engine/mail_stream.h"
#include "engine/settings.h"
#include "engine/transfer.h"

namespace vorp::engine {

std::string_view MailHandler::scheme() const {
  switch (kind_) {
    case Kind::kSmtp: return tls_ ? "smtps" : "smtp";
    case Kind::kImap: return tls_ ? "imaps" : "imap";
    // POP3 leaves the switch, so the return after it ends the function on every path.
    case Kind::kPop3: break;
  }
  return tls_ ? "pop3s" : "pop3";
}

int MailHandler::default_port() const {
  switch (kind_) {
    case Kind::kSmtp: return tls_ ? 465 : 25;
    case Kind::kImap: return tls_ ? 993 : 143;
    case Kind::kPop3: break;
  }
  return tls_ ? 995 : 110;
}

// A URL or a setting that cannot make a request is refused before anything
// connects.
int MailHandler::begin(Transfer &t) const {
  ProtoSink &sink = t.proto_sink();
  // With a null `out` the stream functions only check, which is why a null connection will do
  // here.
  int rc = open_stream(sink, nullptr, false, nullptr);
  if (rc != VORP_OK) return rc;
  ConnPlan plan;
  // Implicit TLS wins over the use_tls setting.
  plan.tls = tls_                              ? TlsStart::kAtConnect
             : sink.settings().mail.use_tls > 0 ? TlsStart::kLater
                                                : TlsStart::kNever;
  plan.login = mail_login_key(sink);
  return t.begin_connection(plan);
}

std::unique_ptr<Session> MailHandler::attach(Connection &c, std::string_view) const {
  return std::make_unique<MailSession>(c);
}

int MailHandler::open_stream(ProtoSink &sink, Connection *conn, bool reused,
                             std::unique_ptr<ProtoStream> *out) const {
  switch (kind_) {
    case Kind::kSmtp: return smtp_stream(sink, conn, tls_, reused, out);
    case Kind::kImap: return imap_stream(sink, conn, tls_, reused, out);
    case Kind::kPop3: break;
  }
  return pop3_stream(sink, conn, tls_, reused, out);
}

}  // namespace vorp::engine
