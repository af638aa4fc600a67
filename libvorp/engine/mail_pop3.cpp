// POP3 over a connection: the URL's command (LIST, RETR n, LIST n with -l,
// TOP n 0 with -I) or the custom one, its body written dot-unstuffed.
#include <cctype>

#include "engine/mail_handlers.h"
#include "engine/mail_stream.h"
#include "engine/settings.h"
#include "proto/mail/codes.h"
#include "proto/mail/pop3_client.h"
#include "proto/mail/pop3_reply.h"
#include "util/ascii.h"
#include "vorp/url.h"

namespace vorp::engine {

namespace {

class Pop3Stream : public MailStream {
 public:
  Pop3Stream(Connection &conn, ProtoSink &sink, mail::Pop3Settings s, MailSession *session, bool reused)
      : MailStream(conn, sink, mail::Dialect::kPop3),
        keep_(s.keep),
        client_(std::move(s)),
        session_(session),
        resume_(reused && session) {}

  // Kept only when the conversation ended cleanly, ready for another.
  bool reusable() const override { return kept_; }

 private:
  int feed() override {
    if (resume_) {
      // A kept connection: no greeting comes, the command goes now.
      resume_ = false;
      int rc = act(client_.resume(session_->pop3));
      if (rc != kInProgress) return rc;
    }
    for (;;) {
      size_t used = 0;
      mail::Pop3Item item;
      bool in_body = reader_.in_body();
      mail::ReplyStatus st = reader_.next(input(), &used, &item);
      consume(used);
      if (st == mail::ReplyStatus::kNeedMore) return kInProgress;
      if (st != mail::ReplyStatus::kReply) return fail(mail::reply_status_code(st));
      if (!in_body && item.kind != mail::Pop3Item::kBody) {
        std::string line = item.kind == mail::Pop3Item::kOk    ? "+OK"
                           : item.kind == mail::Pop3Item::kErr ? "-ERR"
                                                               : "+";
        if (!item.text.empty()) line += " " + item.text;
        line += "\r\n";
        trace_in(line);
      }
      int rc = act(client_.on_item(item));
      if (rc != kInProgress || tls_started_) {
        tls_started_ = false;
        return rc;
      }
    }
  }

  int tls_ready() override { return act(client_.tls_ready()); }

  int act(const mail::Pop3Step &st) {
    if (!st.data.empty()) {
      int rc = sink_.write_body(st.data.data(), st.data.size());
      if (rc != VORP_OK) return rc;
    }
    switch (st.kind) {
      case mail::Pop3Step::kWait:
      case mail::Pop3Step::kBody: return kInProgress;
      case mail::Pop3Step::kSend:
        reader_.expect_body(st.body);
        send(st.line, st.login);
        return kInProgress;
      case mail::Pop3Step::kStartTls: {
        int rc = begin_tls(reader_.pending());
        tls_started_ = rc == kInProgress;
        return rc;
      }
      case mail::Pop3Step::kDone:
        if (keep_ && session_) {
          session_->pop3 = client_.session();
          session_->pop3_kept = true;
        }
        kept_ = keep_;
        return VORP_OK;
      case mail::Pop3Step::kFail: break;
    }
    return fail(st.result, client_.last_error());
  }

  bool keep_;
  mail::Pop3Client client_;
  mail::Pop3Reader reader_;
  MailSession *session_;
  bool resume_;
  bool kept_ = false;
  bool tls_started_ = false;
};

// Commands whose "+OK" opens a multi-line answer: RETR, TOP, CAPA, and LIST
// and UIDL without an argument.
bool has_body(std::string_view command) {
  std::string verb = ascii::lowered(std::string(command.substr(0, command.find(' '))));
  bool arg = command.find(' ') != std::string_view::npos;
  if (verb == "retr" || verb == "top" || verb == "capa") return true;
  return (verb == "list" || verb == "uidl") && !arg;
}

}  // namespace

int pop3_stream(ProtoSink &sink, Connection *conn, bool tls, bool reused, std::unique_ptr<ProtoStream> *out) {
  Settings &set = sink.settings();
  mail::Pop3Settings s;
  MailLogin login;
  int rc = mail_login(sink, "pop", tls, &login);
  if (rc != VORP_OK) return rc;
  login.apply(&s);
  std::string path;
  vorp_url_get(sink.url(), VORP_UPART_PATH, &path, VORP_UF_DECODE);
  std::string id = path.size() > 1 ? path.substr(1) : "";
  if (!id.empty() && id.find_first_not_of("0123456789") != std::string::npos)
    return sink.fail(VORP_URL_MALFORMAT, "A POP3 URL names a message by its number");
  if (!set.custom_request.empty()) {
    s.command = set.custom_request + (id.empty() ? "" : " " + id);
    s.command_body = !set.no_body && has_body(s.command);
  } else if (id.empty()) {
    s.command = "LIST";
  } else if (set.mail.list_only) {
    s.command = "LIST " + id;
    s.command_body = false;
  } else {
    // Without the body, the message's headers are what is left to show.
    s.command = (set.no_body ? "TOP " : "RETR ") + id + (set.no_body ? " 0" : "");
  }
  // A logged-in session stays for the next transfer to the same server and
  // login, unless reuse is off; the session says QUIT when it goes.
  s.keep = !set.forbid_reuse;
  if (!out) return VORP_OK;
  auto *session = dynamic_cast<MailSession *>(conn->session.get());
  *out = std::make_unique<Pop3Stream>(*conn, sink, std::move(s), session, reused);
  return VORP_OK;
}

}  // namespace vorp::engine
