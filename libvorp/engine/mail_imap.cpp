// IMAP over a connection: the URL's target (LIST, SELECT, SEARCH, FETCH),
// a custom command, or APPEND of an upload; literals streamed both ways.
#include "engine/mail_handlers.h"
#include "engine/mail_stream.h"
#include "engine/settings.h"
#include "proto/mail/codes.h"
#include "proto/mail/imap_client.h"
#include "proto/mail/imap_reply.h"
#include "proto/mail/imap_url.h"
#include "vorp/url.h"

namespace vorp::engine {

namespace {

// Mark for the send queue: pump() adds a chunk only while less than this is queued. A chunk has up
// to 16384 bytes, so the upload can take the queue to 65535 + 16384 = 81919 at most.
constexpr size_t kQueueRoom = 65536;
// An upload of unknown size is read whole first, since APPEND announces
// the size; beyond this it is refused rather than filling the memory.
constexpr size_t kMaxSpool = 64u << 20;

// One IMAP conversation. feed() parses replies and act() carries out the client's answer to each;
// pump() supplies the upload. For an upload of unknown size the client is created only once the
// whole message is in spool_.
class ImapStream : public MailStream {
 public:
  ImapStream(Connection &conn, ProtoSink &sink, mail::ImapSettings s, bool spool,
             MailSession *session, bool reused)
      : MailStream(conn, sink, mail::Dialect::kImap),
        settings_(std::move(s)),
        message_(sink),
        append_size_(settings_.append_size),
        spooled_(spool),
        session_(session),
        resume_(reused && session) {
    // settings_ is moved into the client here, so append_size_ has taken its copy in the
    // initializer list, where settings_ must come first in declaration order.
    if (!spool) start_rc_ = start_client();
  }

  // Kept only when the conversation ended cleanly, ready for another.
  bool reusable() const override { return kept_; }

 private:
  int feed() override {
    if (start_rc_ != VORP_OK) return start_rc_;
    if (!client_) return kInProgress;  // the upload is still being read
    for (;;) {
      size_t used = 0;
      mail::ImapItem item;
      mail::ReplyStatus st = reader_.next(input(), &used, &item);
      // Consumed before the status is looked at: even an incomplete item may have used up input,
      // which must not be parsed twice.
      consume(used);
      if (st == mail::ReplyStatus::kNeedMore) return kInProgress;
      if (st != mail::ReplyStatus::kReply) return fail(mail::reply_status_code(st));
      if (item.kind != mail::ImapItem::kLiteral) trace(item);
      int rc = act(client_->on_item(item));
      // A started handshake also reports kInProgress, but the loop must stop there, as further
      // input belongs to TLS. The flag is cleared so that the next feed() runs normally.
      if (rc != kInProgress || tls_started_) {
        tls_started_ = false;
        return rc;
      }
    }
  }

  // Rebuilds the reply line from its parsed parts: tag "A1", status "OK" and text "done" give "A1
  // OK done". A piece that is not the first of its reply gets no prefix.
  void trace(const mail::ImapItem &item) {
    std::string line;
    if (item.first) {
      line = item.kind == mail::ImapItem::kContinuation ? "+"
             : item.kind == mail::ImapItem::kTagged     ? item.tag
                                                        : "*";
      if (!item.status.empty()) line += " " + item.status;
      if (!item.text.empty()) line += " ";
    }
    line += item.text + "\r\n";
    trace_in(line);
  }

  int tls_ready() override { return act(client_->tls_ready()); }

  // paused_ is set when the upload source has nothing yet, and pump() clears it on entry.
  bool pumping() const override { return (spooling() || uploading_) && !paused_; }
  bool spooling() const { return !client_; }

  int pump() override {
    paused_ = false;
    if (spooling()) {
      for (;;) {
        char buf[16384];
        size_t got = 0;
        int rc = message_.read(buf, sizeof buf, &got);
        if (rc == kInProgress) {
          paused_ = true;
          return VORP_OK;
        }
        if (rc != VORP_OK) return rc;
        // Zero bytes with VORP_OK mark the end of the upload.
        if (got == 0) break;
        if (spool_.size() + got > kMaxSpool)
          return sink_.fail(VORP_TOO_LARGE, "An upload of unknown size beyond 64 MB for APPEND");
        spool_.append(buf, got);
      }
      // The size must be in settings_ before start_client() moves them away; append_size_ keeps it
      // for kUpload.
      settings_.append_size = append_size_ = static_cast<int64_t>(spool_.size());
      return start_client();
    }
    while (uploading_ && wire_.queued() < kQueueRoom) {
      char buf[16384];
      size_t got = 0;
      // With left_ at 20000 the rounds take 16384 and then 3616 bytes. At 0, an empty upload,
      // nothing is read, yet the round still reaches upload_sent() below.
      uint64_t want = left_ < sizeof buf ? left_ : sizeof buf;
      int rc = VORP_OK;
      if (spooled_) {
        got = std::min<size_t>(want, spool_.size() - spool_pos_);
        spool_.copy(buf, got, spool_pos_);
        spool_pos_ += got;
      } else if (want > 0) {
        rc = message_.read(buf, want, &got);
      }
      if (rc == kInProgress) {
        paused_ = true;
        return VORP_OK;
      }
      if (rc != VORP_OK) return rc;
      // The size was announced in APPEND, so a short upload cannot be completed and is an error.
      if (got == 0 && left_ > 0)
        return sink_.fail(VORP_READ_ERROR, "The upload ended before its announced size");
      left_ -= got;
      sink_.debug(VORP_DEBUG_DATA_OUT, buf, got);
      wire_.queue({buf, got});
      if (left_ == 0) {
        uploading_ = false;
        spool_.clear();
        rc = act(client_->upload_sent());
        if (rc != kInProgress) return rc;
      }
    }
    return VORP_OK;
  }

  // On a kept connection the first command goes at once; a new one waits
  // for the greeting.
  int start_client() {
    client_ = std::make_unique<mail::ImapClient>(std::move(settings_));
    if (!resume_) return VORP_OK;
    int rc = act(client_->resume(session_->imap));
    // feed() takes any start_rc_ but VORP_OK as the end, so "in progress" is turned into VORP_OK
    // here.
    return rc == kInProgress ? VORP_OK : rc;
  }

  int act(const mail::ImapStep &st) {
    // A step can carry body data along with its kind, so the data is written first.
    if (!st.data.empty()) {
      int rc = sink_.write_body(st.data.data(), st.data.size());
      if (rc != VORP_OK) return rc;
    }
    switch (st.kind) {
      case mail::ImapStep::kWait: return kInProgress;
      case mail::ImapStep::kSend: send(st.line, st.login); return kInProgress;
      case mail::ImapStep::kStartTls: {
        int rc = begin_tls(reader_.pending());
        tls_started_ = rc == kInProgress;
        return rc;
      }
      case mail::ImapStep::kUpload:
        // Nothing is sent here: this makes pumping() true, and pump() then sends left_ bytes.
        uploading_ = true;
        left_ = static_cast<uint64_t>(append_size_);
        return kInProgress;
      case mail::ImapStep::kDone:
        // Saves the client's state for a later stream to resume from. kept_ is set only on this
        // path, so a failed conversation is never reusable.
        if (session_) session_->imap = client_->session();
        kept_ = keep_;
        return VORP_OK;
      case mail::ImapStep::kFail: break;
    }
    return fail(st.result, client_->last_error());
  }

 private:
  mail::ImapSettings settings_;
  std::unique_ptr<mail::ImapClient> client_;
  mail::ImapReader reader_;
  MessageSource message_;
  int64_t append_size_;
  bool spooled_;
  MailSession *session_;
  bool resume_;
  bool keep_ = false;
  bool kept_ = false;
  int start_rc_ = VORP_OK;

 public:
  void keep(bool on) { keep_ = on; }

 private:
  std::string spool_;
  size_t spool_pos_ = 0;
  uint64_t left_ = 0;
  bool uploading_ = false;
  bool paused_ = false;
  bool tls_started_ = false;
};

// Bit i selects kNames[i], so 17 (1 + 16) gives "\Answered \Seen". Higher bits are ignored.
std::string flag_list(long bits) {
  static const char *const kNames[] = {"\\Answered", "\\Deleted", "\\Draft", "\\Flagged", "\\Seen"};
  std::string out;
  for (int i = 0; i < 5; ++i) {
    if (!(bits & (1L << i))) continue;
    if (!out.empty()) out += ' ';
    out += kNames[i];
  }
  return out;
}

}  // namespace

int imap_stream(ProtoSink &sink, Connection *conn, bool tls, bool reused,
                std::unique_ptr<ProtoStream> *out) {
  Settings &set = sink.settings();
  mail::ImapSettings s;
  MailLogin login;
  int rc = mail_login(sink, "imap", tls, &login);
  if (rc != VORP_OK) return rc;
  login.apply(&s);
  std::string path, query;
  vorp_url_get(sink.url(), VORP_UPART_PATH, &path, 0);
  vorp_url_get(sink.url(), VORP_UPART_QUERY, &query, 0);
  if (mail::parse_imap_target(path, query, &s.target) != 0)
    return sink.fail(VORP_URL_MALFORMAT, "Bad IMAP URL: " + path + (query.empty() ? "" : "?" + query));
  s.custom = set.custom_request;
  MessageSource message(sink);
  bool spool = false;
  // A custom command takes precedence: with one set, the upload is not appended.
  if (message.present() && s.custom.empty()) {
    if (s.target.mailbox.empty())
      return sink.fail(VORP_URL_MALFORMAT, "An upload needs a mailbox in the URL");
    s.append_size = message.size();
    // A negative size means unknown, so the message has to be spooled.
    spool = s.append_size < 0;
    s.append_flags = flag_list(set.mail.upload_flags);
  }
  // A logged-in session stays for the next transfer to the same server and
  // login, unless reuse is off.
  s.keep = !set.forbid_reuse;
  // A checking call ends here, before conn, which may then be null, is used.
  if (!out) return VORP_OK;
  // Copied before s is moved into the stream.
  bool keep = s.keep;
  // Null if the connection holds no MailSession; the stream then neither resumes nor saves a
  // session.
  auto *session = dynamic_cast<MailSession *>(conn->session.get());
  auto stream = std::make_unique<ImapStream>(*conn, sink, std::move(s), spool, session, reused);
  stream->keep(keep);
  *out = std::move(stream);
  return VORP_OK;
}

}  // namespace vorp::engine
