/*
 * Runs the client side of an HTTP/2 connection on an nghttp2 session without doing I/O itself.
 * feed() hands received bytes to the session, which calls the callbacks below from inside that
 * call; they find the stream's StreamEvents through its user data and pass headers, data and the
 * close on. submit(), resume(), consume() and detach() act on the session, and frames they lead to
 * reach out_ only when produce() is called. A stream's window reopens only through consume(), so a
 * reader has to report what it took.
 */
#include "proto/http2/client.h"

// Built only with nghttp2; without it no connection speaks HTTP/2.
#ifdef VORP_HAVE_NGHTTP2

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <vector>

namespace vorp::http2 {

namespace {

// Null once a stream is detached or closed, or if nghttp2 does not know it, so each caller must
// check.
StreamEvents *events_of(nghttp2_session *s, int32_t stream) {
  return static_cast<StreamEvents *>(nghttp2_session_get_stream_user_data(s, stream));
}

// Takes response headers and trailers, which both come as HEADERS frames, and skips those of a
// push promise. The temporary failure makes nghttp2 reset this one stream and keep the session
// going.
int on_header(nghttp2_session *s, const nghttp2_frame *frame, const uint8_t *name, size_t namelen,
              const uint8_t *value, size_t valuelen, uint8_t, void *) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  StreamEvents *ev = events_of(s, frame->hd.stream_id);
  if (!ev) return 0;
  int rc = ev->on_field({reinterpret_cast<const char *>(name), namelen},
                        {reinterpret_cast<const char *>(value), valuelen});
  return rc == 0 ? 0 : NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
}

// Pushed streams are refused: nothing asked for what they would carry.
int on_begin_headers(nghttp2_session *s, const nghttp2_frame *frame, void *) {
  if (frame->hd.type != NGHTTP2_PUSH_PROMISE) return 0;
  // The reset is queued here to give the peer REFUSED_STREAM as the reason; the return value alone
  // would make nghttp2 send INTERNAL_ERROR.
  nghttp2_submit_rst_stream(s, NGHTTP2_FLAG_NONE, frame->push_promise.promised_stream_id,
                            NGHTTP2_REFUSED_STREAM);
  return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
}

int on_frame(nghttp2_session *s, const nghttp2_frame *frame, void *user) {
  auto *c = static_cast<Client *>(user);
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS: {
      StreamEvents *ev = events_of(s, frame->hd.stream_id);
      if (!ev) return 0;
      int rc = ev->on_block_end(frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
      if (rc != 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      return 0;
    }
    case NGHTTP2_DATA:
      if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
        StreamEvents *ev = events_of(s, frame->hd.stream_id);
        if (ev) ev->on_data_end();
      }
      return 0;
    case NGHTTP2_SETTINGS:
      // An ACK only confirms our own settings and tells nothing of the peer's.
      if (!(frame->hd.flags & NGHTTP2_FLAG_ACK)) c->settings_seen_ = true;
      return 0;
    case NGHTTP2_GOAWAY:
      c->goaway_ = true;
      // The peer has not processed streams above this id, so their requests can be sent again
      // elsewhere.
      c->goaway_last_ = frame->goaway.last_stream_id;
      c->goaway_error_ = frame->goaway.error_code;
      return 0;
    default:
      return 0;
  }
}

int on_data_chunk(nghttp2_session *s, uint8_t, int32_t stream, const uint8_t *data, size_t len,
                  void *) {
  // The connection's window reopens at once; a stream's only when its
  // reader took the bytes (Client::consume), so one paused stream holds
  // back itself and not its neighbours.
  nghttp2_session_consume_connection(s, len);
  StreamEvents *ev = events_of(s, stream);
  if (!ev) {
    // With no reader left nobody will call consume() for these bytes, so they are credited back
    // here.
    nghttp2_session_consume_stream(s, stream, len);
    return 0;
  }
  if (ev->on_data(reinterpret_cast<const char *>(data), len) != 0)
    nghttp2_submit_rst_stream(s, NGHTTP2_FLAG_NONE, stream, NGHTTP2_CANCEL);
  return 0;
}

int on_close(nghttp2_session *s, int32_t stream, uint32_t error, void *) {
  StreamEvents *ev = events_of(s, stream);
  if (ev) {
    // Unhooked first, so that a detach() from within on_close() finds nothing and queues no reset.
    nghttp2_session_set_stream_user_data(s, stream, nullptr);
    ev->on_close(error);
  }
  return 0;
}

ssize_t read_body(nghttp2_session *s, int32_t stream, uint8_t *buf, size_t len, uint32_t *flags,
                  nghttp2_data_source *, void *) {
  StreamEvents *ev = events_of(s, stream);
  if (!ev) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  bool eof = false;
  ssize_t n = ev->body(reinterpret_cast<char *>(buf), len, &eof);
  // Deferred means nghttp2 stops asking for this body until resume() is called.
  if (n == StreamEvents::kBodyLater) return NGHTTP2_ERR_DEFERRED;
  if (n < 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  if (eof) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return n;
}

int on_error(nghttp2_session *, int, const char *msg, size_t len, void *user) {
  auto *c = static_cast<Client *>(user);
  // The first message is kept, as later ones tend to be consequences. feed() and produce() fall
  // back to nghttp2's generic text only if there is none.
  if (c->error_.empty()) c->error_.assign(msg, len);
  return 0;
}

}  // namespace

Client::Client(uint32_t stream_window) {
  nghttp2_session_callbacks *cb = nullptr;
  if (nghttp2_session_callbacks_new(&cb) != 0) return;
  nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, on_begin_headers);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_close);
  nghttp2_session_callbacks_set_error_callback2(cb, on_error);
  nghttp2_option *opt = nullptr;
  if (nghttp2_option_new(&opt) != 0) {
    nghttp2_session_callbacks_del(cb);
    return;
  }
  // From here on nghttp2 sends no window updates for received data by itself; on_data_chunk() and
  // consume() have to report the bytes, or the sender stalls.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  // Until the peer's SETTINGS say otherwise, as many streams as a server
  // must allow at least.
  nghttp2_option_set_peer_max_concurrent_streams(opt, kAssumedStreams);
  int rc = nghttp2_session_client_new2(&session_, cb, this, opt);
  nghttp2_option_del(opt);
  // The session has copied the callbacks and options, so both objects can go whether or not it was
  // created.
  nghttp2_session_callbacks_del(cb);
  if (rc != 0) {
    session_ = nullptr;
    return;
  }
  // No pushed streams (and those sent before this is acknowledged are reset).
  stream_window_ = stream_window;
  nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                 {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, iv, 2);
  // The connection's window reopens as bytes arrive (streams hold back only
  // their own), so it costs no memory: wide, so that it never stalls a
  // stream's sender between our updates.
  int32_t extra = static_cast<int32_t>(kConnectionWindow) - NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE;
  if (extra > 0) nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, 0, extra);
}

Client::~Client() {
  if (session_) nghttp2_session_del(session_);
}

// Returns the new stream's id or a negative nghttp2 error. With NV_FLAG_NONE nghttp2 copies names
// and values, so `headers` need only last for the call, whereas `events` must live until the
// stream closes or is detached.
int32_t Client::submit(const HeaderList &headers, bool has_body, StreamEvents *events) {
  std::vector<nghttp2_nv> nva;
  nva.reserve(headers.size());
  for (const auto &h : headers)
    nva.push_back({reinterpret_cast<uint8_t *>(const_cast<char *>(h.first.data())),
                   reinterpret_cast<uint8_t *>(const_cast<char *>(h.second.data())),
                   h.first.size(), h.second.size(), NGHTTP2_NV_FLAG_NONE});
  nghttp2_data_provider prov{};
  prov.read_callback = read_body;
  return nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                has_body ? &prov : nullptr, events);
}

// To be called once a body that answered kBodyLater has bytes again; the next produce() then asks
// for them.
void Client::resume(int32_t stream) { nghttp2_session_resume_data(session_, stream); }

// Must list the same entries as the constructor's SETTINGS. Two entries of 6 bytes make 12, well
// within the buffer; a failure gives an empty string.
std::string Client::upgrade_settings() const {
  nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                 {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window_}};
  uint8_t payload[32];
  ssize_t n = nghttp2_pack_settings_payload(payload, sizeof payload, iv, 2);
  if (n < 0) return {};
  return std::string(reinterpret_cast<const char *>(payload), static_cast<size_t>(n));
}

// For a request already sent over HTTP/1.1: HTTP/2 gives it stream 1, already closed on our side,
// so only the response is left to come.
int32_t Client::upgrade(bool head_request, StreamEvents *events) {
  std::string payload = upgrade_settings();
  int rv = nghttp2_session_upgrade2(session_, reinterpret_cast<const uint8_t *>(payload.data()),
                                    payload.size(), head_request ? 1 : 0, events);
  return rv == 0 ? 1 : rv;
}

void Client::consume(int32_t stream, size_t n) {
  if (n > 0) nghttp2_session_consume_stream(session_, stream, n);
}

// `size` must not exceed 2^31 - 1, the largest window HTTP/2 allows and the limit of the cast.
void Client::widen_window(int32_t stream, uint32_t size) {
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, stream,
                                        static_cast<int32_t>(size));
}

// After this `events` gets no more calls from the session. Ids of 0 or below, such as a failed
// submit(), are ignored, and so are closed streams. The user data is cleared before the reset, so
// on_close() finds no one to tell when the stream ends.
void Client::detach(int32_t stream, uint32_t error) {
  if (stream <= 0 || !nghttp2_session_get_stream_user_data(session_, stream)) return;
  nghttp2_session_set_stream_user_data(session_, stream, nullptr);
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, error);
}

int Client::feed(const char *data, size_t len) {
  ssize_t n = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t *>(data), len);
  if (n < 0) {
    if (error_.empty()) error_ = nghttp2_strerror(static_cast<int>(n));
    return static_cast<int>(n);
  }
  return 0;
}

// Appends frames behind the unsent part of out_ and starts the buffer afresh once everything was
// taken. The limit is tested before each piece, so the last one may overshoot it.
int Client::produce() {
  if (out_pos_ >= out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  // Bounded, so one busy upload cannot grow the buffer without end.
  while (out_.size() - out_pos_ < 64 * 1024) {
    const uint8_t *p = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &p);
    if (n < 0) {
      if (error_.empty()) error_ = nghttp2_strerror(static_cast<int>(n));
      return static_cast<int>(n);
    }
    if (n == 0) break;
    // Copied because nghttp2's pointer is valid only until its next send call.
    out_.append(reinterpret_cast<const char *>(p), static_cast<size_t>(n));
  }
  return 0;
}

// nghttp2 regards bytes moved to out_ as sent, so both places have to be asked.
bool Client::wants_write() const {
  return has_output() || (session_ && nghttp2_session_want_write(session_));
}

// Looks at the session only: a last GOAWAY may still wait in out_.
bool Client::terminated() const {
  return !session_ ||
         (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_));
}

// Stricter than !terminated(): after a GOAWAY running streams may finish, but the connection
// should take no new ones.
bool Client::alive() const {
  return session_ && !goaway_ &&
         (nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_));
}

// Starts as kAssumedStreams, from the constructor's option, until the peer's SETTINGS arrive.
uint32_t Client::max_streams() const {
  if (!session_) return 0;
  return nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

// Gives out 6 bits at a time and pads nothing: "a" (01100001) yields 011000 = 'Y', and the
// left-over 01 is shifted to 010000 = 'Q', so "YQ". Old bits falling off the top of acc do no
// harm, as fewer than 6 are still pending between bytes.
std::string base64url(std::string_view bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kDigits[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kDigits[(acc << (6 - bits)) & 63];
  return out;
}

const char *library_version() { return nghttp2_version(0)->version_str; }

const char *error_name(uint32_t code) { return nghttp2_http2_strerror(code); }

}  // namespace vorp::http2

#endif  // VORP_HAVE_NGHTTP2
