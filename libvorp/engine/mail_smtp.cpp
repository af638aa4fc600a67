// SMTP over a connection: the SmtpClient's steps acted on, the message
// dot-stuffed as it is read.
#include <algorithm>

#include "engine/mail_handlers.h"
#include "engine/mail_stream.h"
#include "engine/settings.h"
#include "proto/mail/codes.h"
#include "proto/mail/dotstuff.h"
#include "proto/mail/smtp_client.h"
#include "proto/mail/smtp_reply.h"
#include "vorp/url.h"

namespace vorp::engine {

namespace {

constexpr size_t kQueueRoom = 65536;  // message bytes queued ahead of the socket
// Message bytes read before MAIL FROM to see whether it needs 8BITMIME or
// SMTPUTF8. A longer message is declared 8-bit where the server allows it:
// 7-bit data under BODY=8BITMIME is still correct, 8-bit data without it not.
constexpr size_t kLookAhead = 65536;

bool has_8bit(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 0x7f) return true;
  return false;
}

// The header: up to the first empty line.
std::string_view header_of(std::string_view m) {
  size_t crlf = m.find("\r\n\r\n"), lf = m.find("\n\n");
  return m.substr(0, std::min(crlf, lf));
}

class SmtpStream : public MailStream {
 public:
  SmtpStream(Connection &conn, ProtoSink &sink, mail::SmtpSettings s, MailSession *session, bool reused)
      : MailStream(conn, sink, mail::Dialect::kSmtp),
        keep_(s.keep),
        ahead_done_(!s.custom.empty()),
        client_(std::move(s)),
        message_(sink),
        session_(session),
        resume_(reused && session) {}

  // Kept only when the conversation ended cleanly, ready for another.
  bool reusable() const override { return kept_; }

 private:
  int feed() override {
    if (!ahead_done_) {
      int rc = look_ahead();
      if (rc != VORP_OK) return rc;
    }
    if (resume_) {
      // A kept connection: no greeting comes, the first command goes now.
      resume_ = false;
      int rc = act(client_.resume(session_->smtp));
      if (rc != kInProgress || tls_started_) {
        tls_started_ = false;
        return rc;
      }
    }
    while (!sending_) {
      size_t used = 0;
      mail::SmtpReply reply;
      mail::ReplyStatus st = reader_.next(input(), &used, &reply);
      consume(used);
      if (st == mail::ReplyStatus::kNeedMore) return kInProgress;
      if (st != mail::ReplyStatus::kReply) return fail(mail::reply_status_code(st));
      for (size_t i = 0; i < reply.lines.size(); ++i) {
        std::string line = std::to_string(reply.code) + (i + 1 < reply.lines.size() ? "-" : " ") +
                           reply.lines[i] + "\r\n";
        trace_in(line);
      }
      int rc = act(client_.on_reply(reply));
      if (rc != kInProgress) return rc;
      if (tls_started_) {
        tls_started_ = false;
        return kInProgress;
      }
    }
    return kInProgress;
  }

  int tls_ready() override { return act(client_.tls_ready()); }

  // Reads the start of the message (all of a short one) before MAIL FROM.
  int look_ahead() {
    while (ahead_.size() < kLookAhead) {
      char buf[16384];
      size_t got = 0;
      int rc = message_.read(buf, std::min(sizeof buf, kLookAhead - ahead_.size()), &got);
      if (rc != VORP_OK) return rc;  // kInProgress: paused, asked again
      if (got == 0) {
        ahead_eof_ = true;
        break;
      }
      ahead_.append(buf, got);
    }
    ahead_done_ = true;
    client_.message_facts(!ahead_eof_ || has_8bit(ahead_), has_8bit(header_of(ahead_)));
    return VORP_OK;
  }

  // The message: what look_ahead() read, then the rest.
  int read_message(char *buf, size_t cap, size_t *got) {
    if (ahead_pos_ < ahead_.size()) {
      *got = std::min(cap, ahead_.size() - ahead_pos_);
      ahead_.copy(buf, *got, ahead_pos_);
      ahead_pos_ += *got;
      if (ahead_pos_ == ahead_.size()) {
        std::string().swap(ahead_);
        ahead_pos_ = 0;
      }
      return VORP_OK;
    }
    if (ahead_eof_) {
      *got = 0;
      return VORP_OK;
    }
    return message_.read(buf, cap, got);
  }

  bool pumping() const override { return sending_ && !paused_; }

  int pump() override {
    paused_ = false;
    while (sending_ && wire_.queued() < kQueueRoom) {
      char buf[16384];
      size_t got = 0;
      int rc = read_message(buf, sizeof buf, &got);
      if (rc == kInProgress) {
        paused_ = true;
        return VORP_OK;
      }
      if (rc != VORP_OK) return rc;
      std::string out;
      if (got > 0) {
        stuffer_.write({buf, got}, &out);
      } else {
        stuffer_.finish(&out);
        sending_ = false;
      }
      sink_.debug(VORP_DEBUG_DATA_OUT, out.data(), out.size());
      wire_.queue(out);
      if (!sending_) {
        rc = act(client_.message_sent());
        if (rc != kInProgress) return rc;
      }
    }
    return VORP_OK;
  }

  int act(const mail::SmtpStep &st) {
    if (!st.output.empty()) {
      int rc = sink_.write_body(st.output.data(), st.output.size());
      if (rc != VORP_OK) return rc;
    }
    switch (st.kind) {
      case mail::SmtpStep::kWait: return kInProgress;
      case mail::SmtpStep::kSend: send(st.line, st.login); return kInProgress;
      case mail::SmtpStep::kStartTls: {
        int rc = begin_tls(reader_.pending());
        tls_started_ = rc == kInProgress;
        return rc;
      }
      case mail::SmtpStep::kSendMessage: sending_ = true; return kInProgress;
      case mail::SmtpStep::kDone:
        if (session_) session_->smtp = client_.session();
        kept_ = keep_;
        return VORP_OK;
      case mail::SmtpStep::kFail: break;
    }
    std::string said;
    const mail::SmtpReply &last = client_.last_reply();
    if (last.code && !last.lines.empty()) said = std::to_string(last.code) + " " + last.lines.back();
    return fail(st.result, said);
  }

  bool keep_;
  bool ahead_done_;  // look_ahead() has run (or there is no message)
  mail::SmtpClient client_;
  mail::SmtpReplyReader reader_;
  MessageSource message_;
  MailSession *session_;
  bool resume_;
  bool kept_ = false;
  std::string ahead_;  // read by look_ahead(), not sent yet
  size_t ahead_pos_ = 0;
  bool ahead_eof_ = false;
  mail::DotStuffer stuffer_;
  bool sending_ = false;
  bool paused_ = false;
  bool tls_started_ = false;
};

}  // namespace

int smtp_stream(ProtoSink &sink, Connection *conn, bool tls, bool reused, std::unique_ptr<ProtoStream> *out) {
  Settings &set = sink.settings();
  mail::SmtpSettings s;
  MailLogin login;
  int rc = mail_login(sink, "smtp", tls, &login);
  if (rc != VORP_OK) return rc;
  login.apply(&s);
  // The URL's path names the client in EHLO.
  std::string path;
  vorp_url_get(sink.url(), VORP_UPART_PATH, &path, VORP_UF_DECODE);
  s.ehlo_name = path.size() > 1 ? path.substr(1) : "localhost";
  if (s.ehlo_name.find_first_of("\r\n", 0) != std::string::npos || s.ehlo_name.find('\0') != std::string::npos)
    return sink.fail(VORP_URL_MALFORMAT, "The URL's EHLO name holds a line break");
  s.mail_from = set.mail.from;
  s.has_mail_auth = set.mail.auth_set;
  s.mail_auth = set.mail.auth;
  s.rcpt = set.mail.rcpt;
  s.rcpt_allowfails = set.mail.rcpt_allowfails;
  MessageSource message(sink);
  if (message.present()) {
    s.message_size = message.size();
    if (s.rcpt.empty()) return sink.fail(VORP_BAD_FUNCTION_ARGUMENT, "No recipient given for the message");
  } else {
    // No message: a command whose reply is the output (VRFY a recipient,
    // HELP without one, or what -X names, about the first recipient).
    s.custom = set.custom_request;
    if (s.custom.empty()) s.custom = s.rcpt.empty() ? "HELP" : "VRFY";
    if (!s.rcpt.empty()) s.custom += " " + s.rcpt.front();
  }
  s.utf8_addresses = has_8bit(s.mail_from);
  // A logged-in session stays for the next transfer to the same server and
  // login, unless reuse is off: nothing is lost if the server drops it idle.
  s.keep = !set.forbid_reuse;
  if (!out) return VORP_OK;
  auto *session = dynamic_cast<MailSession *>(conn->session.get());
  *out = std::make_unique<SmtpStream>(*conn, sink, std::move(s), session, reused);
  return VORP_OK;
}

}  // namespace vorp::engine
