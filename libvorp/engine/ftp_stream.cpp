#include "engine/ftp_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "engine/clock.h"
#include "engine/transfer.h"
#include "proto/ftp/codes.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr size_t kUploadQueue = 65536;  // queued upload bytes before waiting for the socket

// Puts back the CRLF of each line, so the trace and header_size count the line ends too: the
// single line "226 Done" gives 10 bytes.
std::string reply_text(const ftp::Reply &r) {
  std::string t;
  for (const std::string &l : r.lines) t += l + "\r\n";
  return t;
}

}  // namespace

FtpStream::FtpStream(ProtoSink &sink, Connection &conn, FtpSession &session,
                     const ftp::FtpSettings &login, ftp::FtpSettings transfer,
                     std::string url_path, bool ascii)
    : sink_(sink),
      conn_(conn),
      session_(session),
      control_(conn, sink),
      set_(std::move(transfer)),
      path_(std::move(url_path)),
      ascii_(ascii) {
  // The first transfer creates the control machine with the login settings; later ones find it in
  // place. The entry path normally reaches the info through a kEntryPath event, so a later
  // transfer copies the one already known.
  if (!session_.control) {
    // Behind a proxy the peer is the proxy: data connections go to the
    // server's name instead, through the same proxy.
    const Route &r = sink_.route();
    std::string host = r.use_proxy || r.use_pre ? r.name : conn.peer_ip;
    session_.control = std::make_unique<ftp::Control>(login, host);
  } else if (session_.control->entry_path_known()) {
    sink_.conn_info().ftp_entry_path = session_.control->entry_path();
  }
  ftp::Events ev;
  // This only fills the queue. Nothing is written to the connection until step() runs the events.
  session_.control->start_transfer(set_, path_, ev);
  feed(ev);
}

FtpStream::~FtpStream() = default;

// The control connection can be handed on only when this transfer has ended, its data connection
// is gone and the control machine still agrees.
bool FtpStream::reusable() const {
  return finished_ && !data_ && session_.control && session_.control->reusable();
}

int FtpStream::step() {
  // The bound keeps one busy transfer from holding the caller's loop. When the rounds run out with
  // events still queued, fill_poll() asks for a zero timeout, so the work resumes at once.
  for (int rounds = 0; rounds < 64; ++rounds) {
    int rc = control_.flush();
    if (rc != VORP_OK) return rc;
    if (wait_ != Wait::kNone) {
      rc = step_wait();
      if (rc != VORP_OK) return rc;
      continue;
    }
    if (!todo_.empty()) {
      ftp::Event e = std::move(todo_.front());
      todo_.pop_front();
      rc = act(e);
      if (rc != VORP_OK) return rc;
      continue;
    }
    // Reached only with the queue empty and no wait under way, so commands queued along with the
    // final event still go out before the result is returned.
    if (finished_) return control_.sending() ? kInProgress : result_;
    bool progressed = false;
    rc = read_replies(&progressed);
    if (rc != VORP_OK) return rc;
    if (!progressed) return kInProgress;
  }
  return kInProgress;
}

int FtpStream::act(const ftp::Event &e) {
  using ftp::Event;
  Info &info = sink_.conn_info();
  ftp::Events ev;
  switch (e.kind) {
    case Event::kSend: {
      std::string trace = e.trace + "\r\n";
      sink_.debug(VORP_DEBUG_HEADER_OUT, trace.data(), trace.size());
      info.request_size += static_cast<long>(e.text.size());
      control_.queue(e.text);
      return VORP_OK;
    }
    case Event::kNote: sink_.note(e.text + "\n"); return VORP_OK;
    case Event::kStartTls: {
      // Anything the server sent after its 234 came in clear text: not ours to believe.
      session_.pending.clear();
      int rc = control_.flush();
      if (rc != VORP_OK) return rc;
      rc = sink_.start_tls();
      if (rc != VORP_OK) return rc;
      wait_ = Wait::kControlTls;
      return VORP_OK;
    }
    case Event::kStopTls: return stop_control_tls();
    case Event::kConnectData: {
      job_.reset();
      int rc = sink_.second_connection(e.host, e.port, false, &job_);
      if (rc != VORP_OK) {
        job_.reset();
        // A failed data connection does not end the transfer here. The control machine is told and
        // its events decide what follows; step_wait() does the same when the attempt fails later.
        session_.control->data_failed(rc, ev);
        feed(ev);
        return VORP_OK;
      }
      wait_ = Wait::kConnect;
      return VORP_OK;
    }
    case Event::kListen: {
      std::string address, error;
      int port = 0;
      int rc = listener_.open(set_.port, conn_, &address, &port, &error);
      if (rc != VORP_OK) return sink_.fail(rc, error);
      sink_.note("Listening on " + address + " port " + std::to_string(port) + "\n");
      session_.control->listening(address, port, ev);
      feed(ev);
      return VORP_OK;
    }
    case Event::kAcceptData: {
      // The connect timeout, when given, bounds the server's connecting back too.
      const Settings &set = sink_.settings();
      long ms = set.connect_timeout_ms > 0 ? set.connect_timeout_ms : set.ftp.accept_timeout_ms;
      // The first positive value wins: the connect timeout, then the accept timeout, then 60000
      // ms. With 0 and 5000 the deadline is 5 seconds from now.
      accept_deadline_ms_ = now_ms() + (ms > 0 ? ms : 60000);
      wait_ = Wait::kAccept;
      return VORP_OK;
    }
    case Event::kTransferBegin:
      upload_ = e.upload;
      protect_ = e.protect;
      skip_ = e.skip;
      limit_ = e.limit;
      // These flags describe a single data connection, so they start afresh with each one.
      source_done_ = cr_held_ = prev_cr_ = draining_ = half_closed_ = false;
      if (!upload_ && e.value >= 0) info.content_length_download = e.value;
      // An earlier connect or accept event must have filled data_ by now.
      if (!data_) return sink_.fail(ftp::rc::kAcceptFailed, "No data connection");
      if (protect_) {
        // Ownership of the connection passes to the job, so data_ is null until the handshake ends
        // and step_wait() takes it back.
        int rc = sink_.tls_on_connection(std::move(data_), &job_);
        if (rc != VORP_OK) return rc;
        wait_ = Wait::kDataTls;
        return VORP_OK;
      }
      return data_ready();
    case Event::kHeader: {
      // The caller's writer gets them too: for FTP they are the answer to -I.
      int rc = sink_.header_out(e.text);
      return rc != VORP_OK ? rc : sink_.write_body(e.text.data(), e.text.size());
    }
    case Event::kFileTime: info.file_time = e.value; return VORP_OK;
    case Event::kConditionUnmet: info.condition_unmet = 1; return VORP_OK;
    case Event::kEntryPath: info.ftp_entry_path = e.text; return VORP_OK;
    case Event::kTransferDone:
      finished_ = true;
      result_ = VORP_OK;
      return VORP_OK;
    // Returns VORP_OK although the transfer failed: the error is kept in result_, and step()
    // returns it once the queue and the control connection's output are drained.
    case Event::kFailed:
      finished_ = true;
      data_wire_.reset();
      data_.reset();
      result_ = sink_.fail(e.code, e.text);
      return VORP_OK;
    case Event::kClose: return VORP_OK;  // the control machine no longer offers reuse
  }
  return VORP_OK;
}

// Without TLS there is nothing to end and the queue simply goes on. Otherwise this only starts the
// close; the kControlClear wait sees it through and then drops the TLS layer.
int FtpStream::stop_control_tls() {
  if (!conn_.tls) return VORP_OK;
  conn_.tls->close();
  wait_ = Wait::kControlClear;
  return VORP_OK;
}

int FtpStream::step_wait() {
  ftp::Events ev;
  switch (wait_) {
    case Wait::kNone: return VORP_OK;
    case Wait::kControlTls: {
      int rc = sink_.step_tls();
      if (rc != VORP_OK) return rc;
      wait_ = Wait::kNone;
      return VORP_OK;
    }
    case Wait::kControlClear: {
      // Our close_notify out, the server's in; then clear text again.
      int code = 0;
      if (!conn_.link.flush(&code)) return sink_.fail(code ? code : VORP_SEND_ERROR, "Ending TLS failed");
      if (conn_.link.wants_write()) return kInProgress;
      char c;
      ssize_t n = conn_.link.recv(&c, 1, &code);
      if (n < 0 && code == 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kInProgress;
      // Application data here would mean the server is still talking inside TLS, so the switch to
      // clear text cannot go ahead.
      if (n > 0) return sink_.fail(VORP_WEIRD_SERVER_REPLY, "Data in place of the end of TLS");
      conn_.tls.reset();
      // The end just read was taken as the end of TLS, not of the connection; left set, the flag
      // would make the control connection look closed.
      conn_.peer_eof = false;
      wait_ = Wait::kNone;
      return VORP_OK;
    }
    case Wait::kConnect: {
      int rc = job_->step();
      if (rc == kInProgress) return kInProgress;
      if (rc != VORP_OK) {
        job_.reset();
        wait_ = Wait::kNone;
        session_.control->data_failed(rc, ev);
        feed(ev);
        return VORP_OK;
      }
      data_ = job_->take();
      job_.reset();
      wait_ = Wait::kNone;
      session_.control->data_connected(ev);
      feed(ev);
      return VORP_OK;
    }
    case Wait::kAccept: {
      std::string error;
      int fd = -1;
      int rc = listener_.accept_one(&fd, &error);
      if (rc == kInProgress) {
        if (now_ms() < accept_deadline_ms_) return kInProgress;
        return sink_.fail(VORP_FTP_ACCEPT_TIMEOUT, "Accept timeout occurred while waiting server connect");
      }
      if (rc != VORP_OK) return sink_.fail(rc, error);
      // Unlike a finished connect, an accept feeds no event: clearing wait_ lets the events
      // already queued carry on with data_ filled.
      data_ = std::make_unique<Connection>();
      data_->fd = fd;
      wait_ = Wait::kNone;
      sink_.note("Connection accepted from server\n");
      return VORP_OK;
    }
    case Wait::kDataTls: {
      int rc = job_->step();
      if (rc != VORP_OK) return rc;
      data_ = job_->take();
      job_.reset();
      return data_ready();
    }
    case Wait::kData: return upload_ ? move_upload() : move_download();
  }
  return VORP_OK;
}

int FtpStream::data_ready() {
  data_wire_ = std::make_unique<Wire>(*data_, sink_);
  wait_ = Wait::kData;
  return VORP_OK;
}

int FtpStream::move_download() {
  for (int rounds = 0; rounds < 32; ++rounds) {
    // Asked before reading, so that while the caller takes no data the bytes stay unread and the
    // server is slowed down instead of buf_ growing.
    if (!sink_.may_deliver()) return kInProgress;
    buf_.clear();
    size_t got = 0;
    int rc = data_wire_->read(&buf_, 65536, &got);
    if (rc != VORP_OK) return rc;
    if (data_wire_->eof()) return end_data();
    size_t n = got;
    // Bytes past the wanted range are dropped. With limit_ at 100 and 65536 bytes read, 100 are
    // delivered, limit_ falls to 0 and the data connection is closed without waiting for the
    // server's end.
    if (limit_ >= 0 && static_cast<int64_t>(n) > limit_) n = static_cast<size_t>(limit_);
    if (limit_ >= 0) limit_ -= static_cast<int64_t>(n);
    if (ascii_) {
      // The server's CRLF line ends become this system's LF.
      std::string out;
      out.reserve(n + 1);
      for (size_t i = 0; i < n; ++i) {
        char c = buf_[i];
        // A CR is held until the next byte shows whether it belongs to a CRLF, even across two
        // reads: "a\r" then "\nb" gives "a" and "\nb", while "\rx" keeps its CR. The extra byte
        // reserved above is for a CR held over from the previous read.
        if (cr_held_ && c != '\n') out += '\r';
        cr_held_ = c == '\r';
        if (!cr_held_) out += c;
      }
      rc = sink_.write_body(out.data(), out.size());
    } else {
      rc = sink_.write_body(buf_.data(), n);
    }
    if (rc != VORP_OK) return rc;
    if (limit_ == 0) return end_data();
  }
  return kInProgress;
}

int FtpStream::move_upload() {
  char chunk[16384];
  for (int rounds = 0; rounds < 32; ++rounds) {
    int rc = data_wire_->flush();
    if (rc != VORP_OK) return rc;
    // Checked before reading, so the queue can pass the mark by one piece: up to 16384 bytes, or
    // twice that if each byte is a newline that gains a CR.
    if (data_wire_->queued() >= kUploadQueue) return kInProgress;
    if (source_done_) return data_wire_->sending() ? kInProgress : finish_upload();
    size_t got = 0;
    rc = sink_.read_upload(chunk, sizeof chunk, &got);
    if (rc != VORP_OK) return rc;
    if (got == 0) {
      source_done_ = true;
      continue;
    }
    size_t off = 0;
    if (skip_ > 0) {
      // Skipping reads the source and discards. With skip_ at 20000 and full reads, the first
      // 16384 bytes are dropped whole, then 3616 of the next, leaving 12768 to send.
      off = static_cast<size_t>(std::min<int64_t>(skip_, static_cast<int64_t>(got)));
      skip_ -= static_cast<int64_t>(off);
    }
    std::string_view part(chunk + off, got - off);
    if (set_.upload && sink_.settings().ftp.crlf) {
      std::string out;
      out.reserve(part.size() + part.size() / 8);
      for (char c : part) {
        // Only a bare LF gains a CR: "a\nb\r\n" becomes "a\r\nb\r\n". prev_cr_ outlives the chunk,
        // so a CRLF split between two reads is not doubled. size_upload counts the added bytes.
        if (c == '\n' && !prev_cr_) out += '\r';
        out += c;
        prev_cr_ = c == '\r';
      }
      data_wire_->queue(out);
      sink_.conn_info().size_upload += static_cast<VorpOff>(out.size());
    } else {
      data_wire_->queue(part);
      sink_.conn_info().size_upload += static_cast<VorpOff>(part.size());
    }
  }
  return kInProgress;
}

// All sent: end TLS cleanly, end our half, and wait for the server to close
// its own. Closing at once could reset the connection over bytes the server
// sent (TLS tickets, its close_notify) before it has read all of ours.
int FtpStream::finish_upload() {
  if (!draining_) {
    draining_ = true;
    if (data_->tls) data_->tls->close();
  }
  int code = 0;
  if (data_->link.flush(&code) && data_->link.wants_write()) return kInProgress;
  if (!half_closed_) {
    half_closed_ = true;
    ::shutdown(data_->fd, SHUT_WR);
  }
  char buf[4096];
  for (int rounds = 0; rounds < 64; ++rounds) {
    ssize_t n = ::recv(data_->fd, buf, sizeof buf, 0);
    // Whatever the server still sends on an upload's data connection is read and thrown away; only
    // its end matters.
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kInProgress;
    return end_data();  // the server's end, or a reset: either way over
  }
  return kInProgress;
}

int FtpStream::end_data() {
  // An ASCII download that ends in a lone CR still has it held back, so it is delivered now.
  if (cr_held_) {
    cr_held_ = false;
    int rc = sink_.write_body("\r", 1);
    if (rc != VORP_OK) return rc;
  }
  // The wire was built on *data_, so it goes first. Clearing wait_ then lets step() run the events
  // from data_done() and read replies again.
  data_wire_.reset();
  data_.reset();
  wait_ = Wait::kNone;
  ftp::Events ev;
  session_.control->data_done(ev);
  feed(ev);
  return VORP_OK;
}

// Handles at most one reply per call, so its events run before the next one is parsed. Bytes
// already in pending are tried before the socket is read, since poll would not report them.
int FtpStream::read_replies(bool *progressed) {
  *progressed = false;
  for (;;) {
    if (!session_.pending.empty()) {
      size_t used = 0;
      ftp::Reply r;
      ftp::ReplyStatus st = session_.reader.next(session_.pending, &used, &r);
      session_.pending.erase(0, used);
      if (st == ftp::ReplyStatus::kReply) {
        std::string text = reply_text(r);
        sink_.debug(VORP_DEBUG_HEADER_IN, text.data(), text.size());
        sink_.conn_info().header_size += static_cast<long>(text.size());
        sink_.conn_info().response_code = r.code;
        ftp::Events ev;
        session_.control->on_reply(r, ev);
        feed(ev);
        *progressed = true;
        return VORP_OK;
      }
      if (st != ftp::ReplyStatus::kNeedMore) {
        finished_ = true;
        return sink_.fail(ftp::reply_status_code(st), "Weird server reply");
      }
    }
    // The control machine has already been told of the close and its events have run, yet the
    // transfer still wants a reply that cannot come.
    if (eof_seen_) return sink_.fail(VORP_GOT_NOTHING, "The server closed the connection");
    size_t got = 0;
    int rc = control_.read(&session_.pending, 16384, &got);
    if (rc == kInProgress) return VORP_OK;
    if (rc != VORP_OK) return rc;
    if (control_.eof()) {
      eof_seen_ = true;
      ftp::Events ev;
      session_.control->closed(ev);
      feed(ev);
      *progressed = true;
      return VORP_OK;
    }
  }
}

void FtpStream::fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) {
  auto at_most = [timeout_ms](int64_t t) {
    // A negative timeout means none is set yet. Starting from -1, a wait of 500 gives 500, a later
    // 800 leaves it, and an overdue deadline counts as 0.
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  // Readable replies are of interest only when step() would read them. Polling for them during
  // another wait would wake the loop again and again with nothing consumed.
  bool waiting_reply = wait_ == Wait::kNone && todo_.empty() && !finished_;
  control_.fill_poll(fds, now, timeout_ms, waiting_reply || wait_ == Wait::kControlClear);
  if (wait_ == Wait::kNone && !todo_.empty()) at_most(0);
  switch (wait_) {
    case Wait::kConnect:
    case Wait::kDataTls: job_->fill_poll(fds, now, timeout_ms); break;
    case Wait::kAccept:
      fds->push_back({listener_.fd(), POLLIN, 0});
      at_most(accept_deadline_ms_ - now);
      break;
    case Wait::kData:
      // An upload looks for incoming data only after its own half is closed, when finish_upload()
      // waits for the server's end; a download looks only while the caller accepts data.
      data_wire_->fill_poll(fds, now, timeout_ms, upload_ ? half_closed_ : sink_.may_deliver());
      break;
    default: break;
  }
}

}  // namespace vorp::engine
