// SMTP, IMAP and POP3, each with its implicit-TLS scheme (smtps, imaps,
// pop3s). The conversations are the mail cores' client objects, driven
// over the connection by a MailStream.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class MailHandler : public Handler {
 public:
  enum class Kind { kSmtp, kImap, kPop3 };
  MailHandler(Kind kind, bool tls) : kind_(kind), tls_(tls) {}
  std::string_view scheme() const override;
  int default_port() const override;
  int begin(Transfer &t) const override;
  std::unique_ptr<Session> attach(Connection &c, std::string_view alpn) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;

 private:
  Kind kind_;
  bool tls_;
};

// The streams, one per protocol (mail_smtp.cpp, mail_imap.cpp, mail_pop3.cpp).
// Each checks the URL and the settings first: `out` null only checks.
int smtp_stream(ProtoSink &sink, Connection *conn, bool tls, bool reused, std::unique_ptr<ProtoStream> *out);
// `reused`: the connection is a kept session, logged in.
int imap_stream(ProtoSink &sink, Connection *conn, bool tls, bool reused,
                std::unique_ptr<ProtoStream> *out);
int pop3_stream(ProtoSink &sink, Connection *conn, bool tls, bool reused, std::unique_ptr<ProtoStream> *out);

}  // namespace vorp::engine
