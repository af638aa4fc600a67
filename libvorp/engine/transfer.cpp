// One transfer: start, the step and poll cycle, delivery to the caller,
// the connection it holds, finishing. The protocols' parts live beside it.

#include "engine/transfer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>

#include "auth/netrc.h"
#include "engine/clock.h"
#include "engine/http3_session.h"
#include "engine/http_handler.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "proto/http1/request.h"
#include "proxy/haproxy.h"
#include "util/ascii.h"
#include "vorp/date.h"
#include "vorp/url.h"

namespace vorp::engine {

namespace {

// Runs one transfer as a state machine. start() resets the state, parses the URL and lets
// begin_request() pass the request to the scheme's handler; from then on step() advances whatever
// phase_ says, and fill_poll() names the sockets and the longest wait until the next step.
// Received bytes go through deliver(), which holds them in pending_ during a pause. slot_ is the
// place in the loop's connection set and conn_ the connection occupying it, so the two are given
// up together. finish() ends a run and records its result, while abandon() drops one that has not
// ended.
constexpr size_t kMinBuffer = 1024;
constexpr size_t kMaxBuffer = 10 * 1024 * 1024;

}  // namespace

int64_t Transfer::elapsed_us() const { return now_us() - start_us_; }

Transfer::~Transfer() {
  if (url_) vorp_url_cleanup(url_);
}

// Without a debug callback only text and header lines are printed; the other kinds are dropped.
void Transfer::debug(int kind, const char *data, size_t len) {
  if (!set.verbose) return;
  // Trace text never continues the meter's line.
  meter_.before_trace(kind == VORP_DEBUG_TEXT || kind == VORP_DEBUG_HEADER_IN ||
                      kind == VORP_DEBUG_HEADER_OUT);
  if (set.debug_fn) {
    // A counter rather than a flag keeps the mark up when one callback runs inside another: the
    // inner decrement takes 2 back to 1, not to 0.
    ++in_callback_;
    set.debug_fn(owner_, kind, const_cast<char *>(data), len, set.debug_data);
    --in_callback_;
  } else if (kind == VORP_DEBUG_TEXT || kind == VORP_DEBUG_HEADER_IN ||
             kind == VORP_DEBUG_HEADER_OUT) {
    FILE *f = set.err_stream ? set.err_stream : stderr;
    const char *prefix = kind == VORP_DEBUG_TEXT        ? "* "
                         : kind == VORP_DEBUG_HEADER_IN ? "< "
                                                        : "> ";
    fputs(prefix, f);
    fwrite(data, 1, len, f);
  }
}

int Transfer::fail(int code, const std::string &message) {
  // The first message wins, as the buffer is written only while empty. The most specific text
  // usually comes first, and finish() adds the generic one only if nothing was stored.
  if (set.error_buffer && set.error_buffer[0] == '\0') {
    snprintf(set.error_buffer, VORP_ERROR_SIZE, "%s", message.c_str());
  }
  if (!message.empty()) note(message + "\n");
  return code;
}

// Errors are not returned from here: each one ends in finish(), which leaves the code in result_
// and the phase at kDone.
void Transfer::start(Loop *loop, int64_t queued_at_us) {
  loop_ = loop;
  info = Info();
  info.xfer_id = next_transfer_id();
  result_ = VORP_OK;
  phase_ = Phase::kIdle;
  paused_ = 0;
  pending_.clear();
  complete_ = false;
  next_method_.clear();
  next_body_ = true;
  probing_ = probed_ = false;
  left_origin_ = false;
  origin_.clear();
  upload_offset_ = 0;
  retried_fresh_ = false;
  recv_bytes_ = sent_bytes_ = 0;
  last_progress_sum_ = -1;
  meter_.start(set.err_stream ? set.err_stream : stderr, now_us() / 1000,
               !set.upload && set.resume_from > 0 ? set.resume_from : 0);
  slow_since_ms_ = 0;
  // The time base for elapsed_us(), the rate limits, the queue time and the speed sample, so it is
  // set before them and before the first possible finish().
  start_us_ = now_us();
  send_limit_ = util::RateLimit(set.max_send_speed, start_us_);
  recv_limit_ = util::RateLimit(set.max_recv_speed, start_us_);
  info.t_queue = start_us_ - queued_at_us;
  speed_sample_ms_ = start_us_ / 1000;
  speed_sample_bytes_ = 0;
  // fail() writes only into an empty buffer, so text left from an earlier run would hide this
  // run's error.
  if (set.error_buffer) set.error_buffer[0] = '\0';
  // Zero or less selects 102400; other sizes are clamped, so 100 becomes 1024 and 20 MiB becomes
  // 10 MiB.
  size_t b = set.buffer_size > 0 ? static_cast<size_t>(set.buffer_size) : 102400;
  if (b < kMinBuffer) b = kMinBuffer;
  if (b > kMaxBuffer) b = kMaxBuffer;
  buf_.resize(b);
  if (url_) vorp_url_cleanup(url_);
  url_ = vorp_url();
  if (!url_) return finish(VORP_OUT_OF_MEMORY);
  unsigned flags = VORP_UF_GUESS_SCHEME | VORP_UF_ANY_SCHEME;
  if (set.path_as_is) flags |= VORP_UF_PATH_AS_IS;
  if (set.disallow_username) flags |= VORP_UF_NO_USER;
  std::string text = set.url;
  if (!set.default_protocol.empty() && text.find("://") == std::string::npos)
    text = set.default_protocol + "://" + text;
  if (text.empty()) return finish(fail(VORP_URL_MALFORMAT, "No URL set"));
  VorpUrlCode uc = vorp_url_set(url_, VORP_UPART_URL, text.c_str(), flags);
  if (uc != VORP_URL_OK) {
    info.effective_url = set.url;
    return finish(fail(vorp_url_result(uc), std::string("URL rejected: ") + vorp_url_strerror(uc)));
  }
  auth_retry_ = false;
  auth_rounds_ = 0;
  proxy_auth_rounds_ = 0;
  proxy_auth_.reset();
  origin_scheme_.clear();
  if (cookies_on()) load_cookie_files();
  load_caches();
  ran_ = true;
  int rc = setup_auth();
  if (rc == VORP_OK) rc = begin_request();
  if (rc != VORP_OK) finish(rc);
}

int Transfer::begin_request() {
  retried_fresh_ = false;  // each request may find its kept connection dead once
  skip_kept_ = false;
  avoid_conn_ = -1;
  request_start_us_ = now_us();
  std::string s;
  vorp_url_get(url_, VORP_UPART_URL, &info.effective_url, 0);
  // Read back from the parsed URL rather than from set.url, so a scheme the parser guessed goes
  // through the same checks as a written one.
  if (vorp_url_get(url_, VORP_UPART_SCHEME, &s, 0) != VORP_URL_OK) return VORP_URL_MALFORMAT;
  scheme_ = ascii::lowered(s);
  info.scheme = scheme_;
  // Checked before the handler lookup, so a scheme outside the list is reported as disabled even
  // when no handler exists for it.
  if (set.allowed_protocols && !scheme_listed(*set.allowed_protocols, scheme_))
    return fail(VORP_UNSUPPORTED_PROTOCOL, "Protocol \"" + scheme_ + "\" disabled");
  const Handler *handler = find_handler(scheme_);
  proto_handler_ = nullptr;  // set by begin_connection
  if (!handler)
    return fail(VORP_UNSUPPORTED_PROTOCOL,
                "Protocol \"" + scheme_ + "\" not supported or disabled in libvorp");
  return handler->begin(*this);
}

int Transfer::header_out(std::string_view line) {
  info.header_size += static_cast<long>(line.size());
  if (!set.header_fn) return VORP_OK;
  ++in_callback_;
  size_t r = set.header_fn(const_cast<char *>(line.data()), 1, line.size(), set.header_data);
  --in_callback_;
  // Unlike deliver(), this has no pause: a callback must take the whole line or the transfer
  // fails.
  if (r != line.size()) return fail(VORP_WRITE_ERROR, "Failed writing header");
  return VORP_OK;
}

// Passes body bytes to the caller in order. Once anything is held, new data queues behind it even
// if the pause has been lifted, since writing it directly would overtake the older bytes.
int Transfer::deliver(const char *data, size_t len) {
  if (len == 0) return VORP_OK;
  if ((paused_ & VORP_PAUSE_RECV) || !pending_.empty()) {
    pending_.append(data, len);
    return VORP_OK;
  }
  size_t r;
  if (set.write_fn) {
    ++in_callback_;
    r = set.write_fn(const_cast<char *>(data), 1, len, set.write_data);
    --in_callback_;
  } else {
    FILE *f = set.write_data ? static_cast<FILE *>(set.write_data) : stdout;
    r = fwrite(data, 1, len, f);
  }
  // Tested before the length check, because the pause value is not a byte count. The caller took
  // nothing, so the whole chunk is held and will be offered again.
  if (r == VORP_WRITEFUNC_PAUSE) {
    paused_ |= VORP_PAUSE_RECV;
    pending_.append(data, len);
    return VORP_OK;
  }
  if (r != len) return fail(VORP_WRITE_ERROR, "Failure writing output to destination");
  return VORP_OK;
}

int Transfer::flush_pending() {
  if (pending_.empty() || (paused_ & VORP_PAUSE_RECV)) return VORP_OK;
  std::string held;
  // pending_ must be empty before deliver() runs, or deliver() would just append the bytes to it
  // again. If the callback pauses once more, deliver() puts them back and the result is
  // kInProgress.
  held.swap(pending_);
  int rc = deliver(held.data(), held.size());
  if (rc != VORP_OK) return rc;
  return pending_.empty() ? VORP_OK : net::Connector::kInProgress;
}

// Detaches this transfer from its connection, which must be set. The caller gets ownership only
// when no other transfer is still on it, and null otherwise; dropping a non-null result closes the
// connection.
std::unique_ptr<Connection> Transfer::leave_connection() {
  Connection *c = conn_;
  conn_ = nullptr;
  if (c->session) c->session->stream_closed();
  lend_sessions(*c, false);  // this transfer's stores may go before the connection
  // Traces of a connection others go on using must not reach this transfer.
  if (c->trace_owner == this) {
    if (c->tls) c->tls->set_debug(nullptr);
    if (c->proxy_tls) c->proxy_tls->set_debug(nullptr);
    c->trace_owner = nullptr;
  }
  conn::ConnSet::Id id = slot_;
  slot_ = 0;
  return std::unique_ptr<Connection>(static_cast<Connection *>(loop_->conns.leave(id).release()));
}

void Transfer::release_connection(bool keep) {
  // The stream is parked, not destroyed, so code of its own that is still on the call stack
  // returns into a live object. The next step() or finish() drops it.
  if (stream_) retired_ = std::move(stream_);
  proto_.reset();
  if (!conn_) return;
  // Read now, because leave_connection() clears conn_.
  long long id = conn_->id;
  std::unique_ptr<Connection> last = leave_connection();
  if (!last) return;  // other transfers still have streams on it
  // A connection that fails one of these tests is destroyed when `last` goes out of scope. One
  // that passes goes to the share's pool if the share covers connections, else to the loop's idle
  // ones.
  if (keep && !set.forbid_reuse && last->reusable) {
    note("Connection #" + std::to_string(id) + " to host " + host_ + " left intact\n");
    if (set.share && set.share->share_connections)
      set.share->pool.put(std::move(last), now_ms());
    else
      loop_->conns.put_idle(std::move(last), now_ms());
  } else {
    note("Closing connection\n");
  }
}

// Lends this transfer's own session stores to the TLS layers, or takes them back. Attaching fills
// only an empty place or refreshes our own store, and detaching removes only our own, so a store
// belonging to someone else, such as a share, stays put. With session reuse off, attaching sets
// null.
void Transfer::lend_sessions(Connection &c, bool attach) {
  if (c.tls && (c.tls->store() == &own_sessions_ || (attach && !c.tls->store())))
    c.tls->set_store(attach && set.tls.session_reuse ? &own_sessions_ : nullptr);
  if (c.proxy_tls &&
      (c.proxy_tls->store() == &own_proxy_sessions_ || (attach && !c.proxy_tls->store())))
    c.proxy_tls->set_store(attach && proxy_tls_config(set).session_reuse ? &own_proxy_sessions_
                                                                          : nullptr);
#ifdef VORP_HAVE_HTTP3
  // A QUIC connection's tickets likewise (one that never had a store keeps none).
  if (auto *h3 = dynamic_cast<Http3Session *>(c.session.get()))
    if (h3->store == &own_sessions_ || (attach && !h3->store && !h3->store_identity.empty()))
      h3->store = attach && set.tls.session_reuse ? &own_sessions_ : nullptr;
#endif
}

void Transfer::took_connection(bool reused) {
  conn_->session->stream_opened();
  // Now it is known whether others could share it.
  loop_->conns.set_sharing(slot_, conn_->session->multiplexes() ? conn::Sharing::kYes
                                                                 : conn::Sharing::kNo);
  if (reused) {
    note("Re-using existing connection with host " + host_ + "\n");
    hook_tls_debug(*conn_);  // its layers still spoke to the transfer that opened it
  }
  info.conn_id = conn_->id;
  info.remote_ip = conn_->peer_ip;
  info.remote_port = conn_->peer_port;
  info.local_ip = conn_->local_ip;
  info.local_port = conn_->local_port;
  if (!conn_->tls) info.t_appconnect = 0;
}

void Transfer::wake() {
  if (loop_) loop_->schedule(this);
}

// Reserves a place under conn_key_ before a connection exists; a second call changes nothing. When
// multiplexing is possible the sharing stays unknown until took_connection() settles it.
void Transfer::claim_slot() {
  if (!slot_)
    slot_ = loop_->conns.open(conn_key_,
                              needs_.may_multiplex ? conn::Sharing::kUnknown : conn::Sharing::kNo);
}

void Transfer::drop_slot() {
  // With a connection the slot is left, not closed, since others may use it. Only a bare
  // reservation reaches close() below.
  if (conn_) {
    leave_connection();  // a connection still held: others may go on with it
    return;
  }
  if (!slot_) return;
  conn::ConnSet::Id id = slot_;
  slot_ = 0;
  loop_->conns.close(id);
}

// The hooks capture `this`, so they must not outlive the transfer; trace_owner records whose they
// are, and leave_connection() removes them on that basis.
void Transfer::hook_tls_debug(Connection &conn) {
  auto hook = [this](bool proxy_side) {
    return [this, proxy_side](tls::DebugKind kind, const uint8_t *data, size_t len) {
      const char *p = reinterpret_cast<const char *>(data);
      if (kind != tls::DebugKind::kText) {
        debug(kind == tls::DebugKind::kDataIn ? VORP_DEBUG_TLS_DATA_IN : VORP_DEBUG_TLS_DATA_OUT, p,
              len);
        return;
      }
      std::string text(p, len);
      // Say which side a line is about when a proxy speaks TLS too.
      if (proxy_side) {
        // Six characters from offset 6 are exactly "server": "ALPN: server x" becomes "ALPN: proxy
        // x", and then "Proxy ALPN: proxy x".
        if (text.compare(0, 13, "ALPN: server ") == 0) text.replace(6, 6, "proxy");
        text = "Proxy " + text;
      }
      note(text + "\n");
    };
  };
  if (conn.tls) conn.tls->set_debug(hook(false));
  if (conn.proxy_tls) conn.proxy_tls->set_debug(hook(true));
  conn.trace_owner = this;
}

void Transfer::debug_sent_head(std::string_view head) {
  if (!set.verbose) return;
  // Only the trace gets the redacted string; the head that was sent is untouched.
  std::string shown = auth::redact_credentials(head);
  debug(VORP_DEBUG_HEADER_OUT, shown.data(), shown.size());
}

// Order matters here: the protocol goes before the connection it may still speak on, and the wait
// is cancelled while phase_ still says kWaitReuse. The phase turns to kDone only after the totals
// are set, so the last progress report sees final values.
void Transfer::finish(int code) {
  result_ = code;
  if (code != VORP_OK && set.error_buffer && set.error_buffer[0] == '\0')
    snprintf(set.error_buffer, VORP_ERROR_SIZE, "%s", vorp_easy_strerror(code));
  return_lent_connection();
  job_.reset();
  proto_.reset();  // may still speak on its connection (a goodbye)
  // A connection still held at this point is not kept for reuse. This call moves the stream into
  // retired_, which is why that is cleared afterwards.
  if (conn_) release_connection(false);
  stream_.reset();
  retired_.reset();
  if (phase_ == Phase::kWaitReuse) loop_->conns.unwait(this);
  drop_slot();
  file_reader_.reset();
  file_writer_.reset();
  info.t_total = elapsed_us();
  int64_t el = info.t_total > 0 ? info.t_total : 1;
  info.size_upload = scheme_ == "file" ? info.size_upload : body_sent_;
  (void)el;
  phase_ = Phase::kDone;
  progress(true);
}

// Ends a transfer without totals or a last progress report. It may never have been started, so
// loop_ can be null, and after finish() this does nothing.
void Transfer::abandon() {
  if (phase_ != Phase::kDone) {
    result_ = VORP_ABORTED_BY_CALLBACK;
    if (loop_) return_lent_connection();
    job_.reset();
    proto_.reset();
    stream_.reset();  // on a shared connection: only this stream is reset
    retired_.reset();
    if (conn_) leave_connection();
    if (loop_) {
      loop_->conns.unwait(this);
      drop_slot();
    }
    file_reader_.reset();
    file_writer_.reset();
    phase_ = Phase::kDone;
  }
}

bool Transfer::waits_for_resolver() const {
  if (phase_ == Phase::kProto && proto_ && proto_->waits_for_resolver()) return true;
  return (phase_ == Phase::kConnect || phase_ == Phase::kProto) && job_ &&
         job_->waits_for_resolver();
}

int Transfer::pause(int bits) {
  int was = paused_;
  // The bits replace the old state, so 0 resumes both directions. Held bytes are not delivered
  // here; the loop is woken, and fill_poll() then asks for no wait.
  paused_ = bits & VORP_PAUSE_ALL;
  (void)was;
  if (loop_) loop_->wake(this);
  return VORP_OK;
}

// Does one round of work and returns true once the transfer has ended. VORP_OK from a phase means
// only that the round went well; the end is marked by phase_ reaching kDone.
bool Transfer::step() {
  retired_.reset();
  if (phase_ == Phase::kDone) return true;
  // Timers come first: an error from them skips the phase's work and ends the transfer below.
  int rc = check_timers();
  if (rc == VORP_OK) {
    switch (phase_) {
      case Phase::kWaitReuse:
        // Woken by a change in the loop's connections (or a timer): look
        // again; the handler waits once more when nothing fits yet.
        loop_->conns.unwait(this);
        rc = begin_again();
        // Success here means the request has begun again, not that it has completed.
        if (rc == VORP_OK) rc = net::Connector::kInProgress;
        break;
      case Phase::kConnect:
        rc = job_->step();
        if (rc == VORP_OK) {
          std::unique_ptr<Connection> c = job_->take();
          job_.reset();
          if (!(c->key == conn_key_)) quic_gave_way();  // TCP won the race
          rc = connected(std::move(c), false);
        }
        break;
      case Phase::kExchange: rc = step_exchange(); break;
      case Phase::kProto: rc = step_proto(); break;
      case Phase::kFile:
        rc = step_file();
        if (rc == VORP_OK) {
          info.t_total = elapsed_us();
          phase_ = Phase::kDone;
        }
        break;
      case Phase::kIdle:
      case Phase::kDone: break;
    }
  }
  // The phase code only sets kDone; finish() still has to release the connection and fill in the
  // totals.
  if (phase_ == Phase::kDone && rc == VORP_OK) {
    finish(VORP_OK);
    return true;
  }
  if (rc != VORP_OK && rc != net::Connector::kInProgress) {
    finish(rc);
    return true;
  }
  progress(false);
  return phase_ == Phase::kDone;
}

void Transfer::fill_poll(std::vector<pollfd> *fds, int64_t *timeout_ms) {
  // Lowers the wait and never raises it; a negative *timeout_ms means no limit yet. From -1, 250
  // gives 250, a later 1000 leaves it, and an overdue -30 gives 0.
  auto at_most = [timeout_ms](int64_t ms) {
    if (ms < 0) ms = 0;
    if (*timeout_ms < 0 || ms < *timeout_ms) *timeout_ms = ms;
  };
  int64_t ms = now_ms();
  // What is left of the total time: started at 5000 ms with a limit of 3000, at 7400 this gives
  // 600.
  if (set.timeout_ms > 0) at_most(start_us_ / 1000 + set.timeout_ms - ms);
  // A stalled socket raises no event, so the speed check needs a wake-up of its own each second.
  if (set.low_speed_limit > 0 && set.low_speed_time > 0) at_most(1000);
  if (!set.no_progress) at_most(set.progress_fn && paused_ ? 1 : 1000);
  switch (phase_) {
    case Phase::kConnect:
      if (job_) job_->fill_poll(fds, ms, timeout_ms);
      break;
    case Phase::kExchange:
      // Held bytes that may now go out cause no socket event, so poll must not sleep on them.
      if (!pending_.empty() && !(paused_ & VORP_PAUSE_RECV)) at_most(0);
      if (stream_) stream_->fill_poll(fds, ms, timeout_ms);
      break;
    case Phase::kProto:
      if (!pending_.empty() && !(paused_ & VORP_PAUSE_RECV)) at_most(0);
      if (job_) job_->fill_poll(fds, ms, timeout_ms);  // TLS started by the protocol
      if (proto_) proto_->fill_poll(fds, ms, timeout_ms);
      break;
    case Phase::kWaitReuse: break;  // the connection set wakes it
    case Phase::kFile:
      // This phase adds no descriptor to wait on, so it runs again at once unless its own
      // direction is paused: sending when file_writer_ is set, receiving otherwise.
      if (!(paused_ & (file_writer_ ? VORP_PAUSE_SEND : VORP_PAUSE_RECV))) at_most(0);
      break;
    default: at_most(0); break;
  }
}

}  // namespace vorp::engine
