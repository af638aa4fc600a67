/*
 * Runs the mail conversation that a protocol's own class steers through feed(), pump() and
 * tls_ready(). step() loops over one Wire: it flushes what is queued, lets the subclass queue
 * message bytes and digest in_, then reads more; tls_ hands the connection to the handshake, and
 * done_ marks the end, which is reported once the last output has left. mail_login() and
 * mail_login_key() turn the transfer's settings into login fields and a connection key, and
 * MessageSource yields the outgoing message from either the upload or a MIME body with its header
 * put first.
 */
#include "engine/mail_stream.h"

#include "auth/flow.h"
#include "auth/hash.h"
#include "engine/connection.h"
#include "engine/settings.h"
#include "engine/transfer.h"
#include "proto/mail/codes.h"
#include "vorp/url.h"

namespace vorp::engine {

namespace {

constexpr size_t kReadChunk = 16384;
constexpr int kRounds = 64;  // per step, so other transfers get their turn

const char *failure_text(int code) {
  switch (code) {
    case mail::kWeirdReply: return "The server's reply could not be understood";
    case mail::kAccessDenied: return "The server denied access";
    case mail::kUploadFailed: return "The server refused the message";
    case mail::kBadArgument: return "A command argument holds CR, LF or NUL, or is missing";
    case mail::kSendFailed: return "The server refused the sender or the recipients";
    case mail::kTlsRequired: return "The server does not offer TLS, which is required";
    case mail::kLoginDenied: return "The server refused the login";
    case mail::kNotFound: return "No such mailbox or message";
    case mail::kAuthFailed: return "No login mechanism agreed, or the server's challenge was bad";
    case mail::kTooLarge: return "A reply line or literal beyond its bound";
    default: return "Mail conversation failed";
  }
}

}  // namespace

MailSession::~MailSession() {
  if (!pop3_kept || !can_take_stream()) return;
  // The transfer that last pointed the TLS trace at itself is gone.
  if (conn_.tls) conn_.tls->set_debug({});
  if (conn_.proxy_tls) conn_.proxy_tls->set_debug({});
  static constexpr std::string_view kQuit = "QUIT\r\n";
  // The results are ignored: a destructor has no transfer left to report a failure to.
  int code = 0;
  conn_.link.send(kQuit.data(), kQuit.size(), &code);
  conn_.link.flush(&code);
}

// Each round handshakes, flushes, pumps, feeds and reads, in that order. feed() comes before the
// read because in_ may still hold bytes, and a stream on a kept connection may have to speak
// first.
int MailStream::step() {
  busy_ = false;
  for (int round = 0; round < kRounds; ++round) {
    if (tls_) {
      int rc = sink_.step_tls();
      if (rc != VORP_OK) return rc;
      tls_ = false;
      rc = tls_ready();
      if (rc == VORP_OK) done_ = true;
      else if (rc != kInProgress) return rc;
    }
    int rc = wire_.flush();
    if (rc != VORP_OK) return rc;
    // The last command may still be queued here, and VORP_OK now would leave it unsent.
    if (done_) return wire_.sending() ? kInProgress : VORP_OK;
    rc = pump();
    if (rc != VORP_OK) return rc;
    rc = feed();
    if (rc == VORP_OK) {
      done_ = true;
      continue;
    }
    if (rc != kInProgress) return rc;
    // feed() has begun TLS: the handshake must come before any read, or its bytes would land in
    // in_ as plain text.
    if (tls_) continue;
    if (!sink_.may_deliver()) return kInProgress;
    // The unread tail must survive, as a reply can span two reads. It is moved only after 16384
    // consumed bytes: with 20000 bytes and pos_ at 17000, 3000 move to the front; with pos_ at 500
    // nothing moves.
    if (pos_ == in_.size()) {
      in_.clear();
      pos_ = 0;
    } else if (pos_ >= kReadChunk) {
      in_.erase(0, pos_);
      pos_ = 0;
    }
    size_t got = 0;
    rc = wire_.read(&in_, kReadChunk, &got);
    if (rc == kInProgress) {
      // Nothing has arrived, but the subclass has more to send and the queue is empty, so waiting
      // for the server here could stall the message.
      if (pumping() && !wire_.sending()) continue;
      return kInProgress;
    }
    if (rc != VORP_OK) return rc;
    if (wire_.eof()) return sink_.fail(VORP_GOT_NOTHING, "The server closed the connection");
  }
  busy_ = true;
  return kInProgress;
}

// A zero timeout brings step() back at once after it used up its rounds. Reading is not asked for
// once done_ is set or while the receiver can take no more.
void MailStream::fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) {
  if (busy_) *timeout_ms = 0;
  if (tls_) return;  // the handshake's job polls
  wire_.fill_poll(fds, now_ms, timeout_ms, !done_ && sink_.may_deliver());
}

void MailStream::send(std::string_view line, bool login) {
  std::string shown = mail::trace_command(dialect_, line, login);
  sink_.debug(VORP_DEBUG_HEADER_OUT, shown.data(), shown.size());
  sink_.conn_info().request_size += static_cast<long>(line.size());
  wire_.queue(line);
}

void MailStream::trace_in(std::string_view line) {
  sink_.debug(VORP_DEBUG_HEADER_IN, line.data(), line.size());
}

int MailStream::begin_tls(bool reader_pending) {
  if (reader_pending || pos_ < in_.size())
    return sink_.fail(mail::kWeirdReply, "Bytes followed the server's agreement to start TLS");
  in_.clear();
  pos_ = 0;
  int rc = sink_.start_tls();
  if (rc != VORP_OK && rc != kInProgress) return rc;
  // Set even when start_tls() finished at once, so that step() still goes through step_tls() and
  // tls_ready().
  tls_ = true;
  return kInProgress;
}

// With kLoginDenied and "535 Bad login" the text is "The server refused the login: 535 Bad login".
int MailStream::fail(int code, std::string_view server_text) {
  std::string text = failure_text(code);
  if (!server_text.empty()) {
    text += ": ";
    text += server_text;
  }
  return sink_.fail(code, text);
}

namespace {

std::string url_part(ProtoSink &sink, VorpUrlPart part, unsigned flags = VORP_UF_DECODE) {
  std::string v;
  vorp_url_get(sink.url(), part, &v, flags);
  return v;
}

}  // namespace

int mail_login(ProtoSink &sink, std::string_view service, bool implicit_tls, MailLogin *out) {
  Settings &set = sink.settings();
  *out = MailLogin{};
  out->encrypted = implicit_tls;
  long use = set.mail.use_tls;
  out->starttls = use >= 3 ? mail::TlsUse::kRequired
                  : use > 0 ? mail::TlsUse::kTry
                            : mail::TlsUse::kNone;
  // The setting wins; the URL's options count only when it is empty.
  std::string options = set.mail.login_options;
  if (options.empty()) options = url_part(sink, VORP_UPART_OPTIONS);
  if (!options.empty() && sasl::parse_login_options(options, &out->login_options) != 0)
    return sink.fail(VORP_URL_MALFORMAT, "Unknown login option: " + options);
  if (const auth::Credentials *c = sink.credentials()) {
    out->creds.user = c->user;
    out->creds.password = c->password;
    out->creds.bearer = c->bearer;
    out->have_bearer = !c->bearer.empty();
    out->login = !c->user.empty() || out->have_bearer;
  }
  out->creds.authzid = set.mail.authzid;
  out->creds.host = url_part(sink, VORP_UPART_HOST, VORP_UF_PUNYCODE);
  out->creds.port = sink.route().port;
  out->creds.service = std::string(service);
  out->have_client_cert = !set.tls.cert.empty();
  out->sasl_ir = set.mail.sasl_ir;
  return VORP_OK;
}

// Empty without credentials. The line feed in the hashed text keeps pairs apart: password "ab"
// alone gives "ab\n", "a" with bearer "b" gives "a\nb".
std::string mail_login_key(ProtoSink &sink) {
  const auth::Credentials *c = sink.credentials();
  if (!c) return {};
  // The secret counts too (as a digest, not kept in the clear): a session
  // logged in by one password must not serve a transfer given another.
  std::string secret = auth::hex_digest(auth::Hash::kSha256, c->password + '\n' + c->bearer);
  return c->user + ";" + sink.settings().mail.authzid + ";" + secret;
}

// An upload takes precedence over a MIME body; with neither, present() is false and read() reports
// the end at once.
MessageSource::MessageSource(ProtoSink &sink) : sink_(sink) {
  Settings &set = sink.settings();
  if (set.upload) {
    upload_ = true;
  } else if (set.mime_set) {
    mime_ = &set.mime_body;
    // The custom headers (Subject, To...) lead the message, then what the
    // MIME body needs to be read.
    for (const std::string &h : set.headers) {
      size_t colon = h.find(':');
      if (colon == std::string::npos || colon + 1 == h.size()) continue;  // removals, empties
      head_ += h + "\r\n";
    }
    for (const std::string &h : set.mime_headers) head_ += h + "\r\n";
    // The second CRLF is the empty line that ends the header, so this must be added last.
    head_ += "MIME-Version: 1.0\r\n\r\n";
  }
}

int64_t MessageSource::size() const {
  if (upload_) return sink_.settings().upload_size;
  if (mime_ && mime_->size >= 0) return static_cast<int64_t>(head_.size()) + mime_->size;
  return -1;
}

// Header and body never share a call: with 120 header bytes and room for 16384, the first call
// gives 120 and the next starts the body. A short count is therefore not the end; VORP_OK with 0
// is.
int MessageSource::read(char *buf, size_t cap, size_t *got) {
  *got = 0;
  if (upload_) return sink_.read_upload(buf, cap, got);
  if (!mime_) return VORP_OK;
  if (head_pos_ < head_.size()) {
    size_t n = std::min(cap, head_.size() - head_pos_);
    head_.copy(buf, n, head_pos_);
    head_pos_ += n;
    *got = n;
    return VORP_OK;
  }
  size_t n = mime_->read(buf, cap);
  if (n == VORP_READFUNC_PAUSE) return ProtoStream::kInProgress;
  // A count above cap cannot be real data, and passing it on would send the caller past its
  // buffer.
  if (n == VORP_READFUNC_ABORT || n > cap) {
    std::string why = mime_->failure ? mime_->failure() : std::string();
    return sink_.fail(VORP_READ_ERROR, why.empty() ? "Reading the form data failed" : why);
  }
  *got = n;
  return VORP_OK;
}

}  // namespace vorp::engine
