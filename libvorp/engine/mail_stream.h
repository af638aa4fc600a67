// What the SMTP, IMAP and POP3 streams share: the conversation loop over a
// Wire (replies read into a buffer, fed to the protocol's client object,
// its commands queued), STARTTLS on the same connection, the traces, the
// login settings and the message an upload sends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/protocol.h"
#include "engine/proto_stream.h"
#include "engine/wire.h"
#include "proto/mail/command.h"
#include "proto/mail/imap_client.h"
#include "proto/mail/pop3_client.h"
#include "proto/mail/smtp_client.h"
#include "proto/sasl/choose.h"
#include "proto/sasl/mechanism.h"

namespace vorp::engine {

struct BodySource;

class MailStream : public ProtoStream {
 public:
  MailStream(Connection &conn, ProtoSink &sink, mail::Dialect dialect)
      : wire_(conn, sink), sink_(sink), dialect_(dialect) {}

  int step() override;
  void fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) override;

 protected:
  // Feeds the buffered input to the reader and the client: kInProgress when
  // more bytes are needed, VORP_OK when the conversation is over, else a
  // failure (reported).
  virtual int feed() = 0;
  // The handshake after STARTTLS/STLS is done.
  virtual int tls_ready() = 0;
  // Queues outgoing message bytes while the wire has room.
  virtual int pump() { return VORP_OK; }
  // Has pump() more to send right now (not waiting for the reader)?
  virtual bool pumping() const { return false; }

  std::string_view input() const { return {in_.data() + pos_, in_.size() - pos_}; }
  void consume(size_t n) { pos_ += n; }
  // A command line for the server, shown redacted in the trace.
  void send(std::string_view line, bool login);
  void trace_in(std::string_view line);
  // Starts TLS on the connection once the server agreed; `reader_pending`:
  // the reader holds part of a reply. Nothing may follow the agreement in
  // clear text: such bytes could be an attacker's, read as if encrypted.
  int begin_tls(bool reader_pending);
  // A failure of the client object, with the server's words when known.
  int fail(int code, std::string_view server_text = {});

  Wire wire_;
  ProtoSink &sink_;

 private:
  mail::Dialect dialect_;
  std::string in_;
  size_t pos_ = 0;
  bool tls_ = false;
  bool done_ = false;
  bool busy_ = false;  // stopped with work left: poll without waiting
};

// A kept connection: logged in, what it knows of the server (and IMAP's
// selected mailbox), for the next transfer on it.
class MailSession : public SerialSession {
 public:
  explicit MailSession(Connection &c) : conn_(c) {}
  // Says QUIT to a kept POP3 server (without waiting for the answer) when
  // the idle connection goes: the server deletes what DELE marked only then.
  ~MailSession() override;

  mail::ImapSession imap;
  mail::SmtpSession smtp;
  mail::Pop3Session pop3;
  bool pop3_kept = false;  // a POP3 stream ended logged in without QUIT

 private:
  Connection &conn_;
};

// The login and TLS fields the three clients' settings share.
struct MailLogin {
  bool encrypted = false;
  mail::TlsUse starttls = mail::TlsUse::kNone;
  bool login = false;
  bool have_bearer = false;
  bool have_client_cert = false;
  sasl::Credentials creds;
  sasl::LoginOptions login_options;
  bool sasl_ir = false;

  template <typename S>
  void apply(S *s) const {
    s->encrypted = encrypted;
    s->starttls = starttls;
    s->login = login;
    s->have_bearer = have_bearer;
    s->have_client_cert = have_client_cert;
    s->creds = creds;
    s->login_options = login_options;
    s->sasl_ir = sasl_ir;
  }
};

// The login from the transfer's credentials and the mail settings;
// `service` names the server's kind for the SASL mechanisms that need it.
int mail_login(ProtoSink &sink, std::string_view service, bool implicit_tls, MailLogin *out);
// Who the session logs in as, for the connection key.
std::string mail_login_key(ProtoSink &sink);

// The message an upload sends: the caller's data (-T), or a MIME body with
// its headers and the custom headers before it.
class MessageSource {
 public:
  explicit MessageSource(ProtoSink &sink);
  bool present() const { return upload_ || mime_; }
  // Total size, -1 when unknown.
  int64_t size() const;
  // VORP_OK with *got bytes (0 at the end), kInProgress while paused, or a
  // failure already reported.
  int read(char *buf, size_t cap, size_t *got);

 private:
  ProtoSink &sink_;
  bool upload_ = false;
  BodySource *mime_ = nullptr;
  std::string head_;  // the MIME body's headers
  size_t head_pos_ = 0;
};

}  // namespace vorp::engine
