/*
 * Runs one LDAP search over a connection. begin() builds the settings from the URL and options to
 * choose the connection plan, and open_stream() builds them again for the stream, so both reach
 * the same verdict on a bad URL. In the stream, the client object turns input into events and
 * run() carries them out: bytes to send, body to write, StartTLS, the end. step() feeds it until
 * result_ leaves kInProgress.
 */
#include "engine/ldap_handler.h"

#include "engine/settings.h"
#include "engine/transfer.h"
#include "engine/wire.h"
#include "proto/ldap/client.h"
#include "proto/ldap/filter.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr size_t kReadChunk = 16384;

// The search and the login from the URL and the settings.
int ldap_settings(ProtoSink &sink, bool implicit_tls, ldap::LdapSettings *s) {
  std::string path, query, why;
  vorp_url_get(sink.url(), VORP_UPART_PATH, &path, 0);
  vorp_url_get(sink.url(), VORP_UPART_QUERY, &query, 0);
  if (ldap::parse_query(path, query, &s->query, &why) != 0)
    return sink.fail(VORP_URL_MALFORMAT, "Bad LDAP URL: " + why);
  // The encoded bytes are thrown away. Encoding here only proves the filter valid, so a bad one
  // fails in begin(), before a connection is asked for.
  ldap::BerWriter check;
  if (!ldap::encode_filter(s->query.filter, &check))
    return sink.fail(VORP_URL_MALFORMAT, "Bad LDAP filter: " + s->query.filter);
  Settings &set = sink.settings();
  // The same TLS level and text switch as for FTP and mail: -B shows
  // binary values as they are.
  long use = set.mail.use_tls;
  // Levels 1 and 2 try StartTLS, 3 and up require it. With implicit TLS the level is ignored and
  // starttls keeps its default.
  if (!implicit_tls && use > 0) s->starttls = use >= 3 ? ldap::StartTls::kRequired : ldap::StartTls::kTry;
  s->raw_values = set.ftp.transfer_text;
  std::optional<std::string> password;
  plain_login(sink, &s->user, &password);
  s->password = password.value_or("");
  return VORP_OK;
}

class LdapStream : public ProtoStream {
 public:
  LdapStream(Connection &conn, ProtoSink &sink, ldap::LdapSettings s)
      : wire_(conn, sink), sink_(sink), client_(std::move(s)) {
    // The client's opening events run here. A failure among them stays in result_, and the first
    // step() returns it.
    ldap::LdapEvents ev;
    client_.start(ev);
    run(ev);
  }

  int step() override {
    // A final result is sticky: later calls repeat it and leave the wire alone.
    if (result_ != kInProgress) return result_;
    if (tls_) {
      int rc = sink_.step_tls();
      if (rc != VORP_OK) return rc == kInProgress ? rc : result_ = rc;
      tls_ = false;
      ldap::LdapEvents ev;
      client_.tls_started(ev);
      if ((rc = run(ev)) != kInProgress) return rc;
    }
    int rc = wire_.flush();
    if (rc != VORP_OK) return result_ = rc;
    // The cap on rounds hands control back to the caller even if the server keeps sending.
    for (int rounds = 0; rounds < 32 && !done_ && sink_.may_deliver(); ++rounds) {
      in_.clear();
      size_t got = 0;
      rc = wire_.read(&in_, kReadChunk, &got);
      if (rc == kInProgress) break;
      if (rc != VORP_OK) return result_ = rc;
      ldap::LdapEvents ev;
      if (wire_.eof()) client_.closed(ev);
      else client_.on_bytes(in_, ev);
      if ((rc = run(ev)) != kInProgress) return rc;
      // Reading on would take handshake bytes for LDAP; the next step() drives the handshake
      // first.
      if (tls_) return kInProgress;
      if (wire_.eof()) break;
    }
    if ((rc = wire_.flush()) != VORP_OK) return result_ = rc;
    // The client being done is not enough: whatever is still queued must go out first.
    if (done_ && !wire_.sending()) return result_ = VORP_OK;
    return kInProgress;
  }

  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) override {
    if (tls_) return;  // the handshake's job polls
    // The last argument repeats the condition of the read loop in step().
    wire_.fill_poll(fds, now, timeout_ms, !done_ && sink_.may_deliver());
  }

 private:
  // Applies events in order. The first failure ends the stream and drops the events after it;
  // kDone only sets done_, so step() can still flush.
  int run(ldap::LdapEvents &ev) {
    for (ldap::LdapEvent &e : ev) {
      switch (e.kind) {
        case ldap::LdapEvent::kSend: wire_.queue(e.bytes); break;
        case ldap::LdapEvent::kWrite: {
          int rc = sink_.write_body(e.bytes.data(), e.bytes.size());
          if (rc != VORP_OK) return result_ = rc;
          break;
        }
        case ldap::LdapEvent::kStartTls: {
          // The request went out whole before the answer came: nothing of
          // ours is left to send in clear text.
          int rc = sink_.start_tls();
          if (rc != VORP_OK && rc != kInProgress) return result_ = rc;
          tls_ = true;
          break;
        }
        case ldap::LdapEvent::kDone: done_ = true; break;
        case ldap::LdapEvent::kFailed: return result_ = sink_.fail(e.code, e.message);
      }
    }
    return kInProgress;
  }

  Wire wire_;
  ProtoSink &sink_;
  ldap::Client client_;
  bool done_ = false;
  bool tls_ = false;  // the StartTLS handshake runs
  int result_ = kInProgress;
  std::string in_;
};

}  // namespace

int LdapHandler::begin(Transfer &t) const {
  ldap::LdapSettings s;
  int rc = ldap_settings(t.proto_sink(), tls_, &s);
  if (rc != VORP_OK) return rc;
  ConnPlan plan;
  // kLater covers both kTry and kRequired.
  plan.tls = tls_                                  ? TlsStart::kAtConnect
             : s.starttls != ldap::StartTls::kNo ? TlsStart::kLater
                                                 : TlsStart::kNever;
  plan.login = s.user.value_or("");
  return t.begin_connection(plan);
}

int LdapHandler::open_stream(ProtoSink &sink, Connection *conn, bool,
                             std::unique_ptr<ProtoStream> *out) const {
  ldap::LdapSettings s;
  int rc = ldap_settings(sink, tls_, &s);
  if (rc == VORP_OK) *out = std::make_unique<LdapStream>(*conn, sink, std::move(s));
  return rc;
}

}  // namespace vorp::engine
