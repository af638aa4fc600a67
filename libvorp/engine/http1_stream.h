// One request and its response on an HTTP/1 connection: the head and the
// body framed onto the wire (chunked or sized, after "100 Continue" when
// asked), the answer read through the HTTP/1 parser. HTTP's meaning sits
// above, behind HttpStreamSink, so another wire format can serve it too.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/buffer.h"
#include "engine/connection.h"
#include "engine/http_stream.h"
#include "engine/settings.h"
#include "proto/http1/response.h"
#include "util/rate.h"
#include "vorp/vorp.h"

namespace vorp::engine {

struct Info;

// What a stream reports to, and asks of, the transfer.
class HttpStreamSink : public http1::ResponseSink {
 public:
  virtual int fail(int code, const std::string &message) = 0;
  virtual void debug(int kind, const char *data, size_t len) = 0;
  virtual Info &conn_info() = 0;
  virtual int64_t elapsed_us() const = 0;
  // VORP_PAUSE_* bits the caller set; the stream decides what they mean
  // on its wire (for HTTP/1: no reading, no body sending).
  virtual int paused() const = 0;
  virtual void pause_send() = 0;  // the body source asked for a pause
  virtual void body_sent(size_t n) = 0;
  virtual void received(size_t n) = 0;
  // The response is complete; the stream is not touched after this call.
  virtual int response_done() = 0;
  // The stream has news to act on outside its own step (a session that
  // reads for several streams handed it bytes): step it soon.
  virtual void wake() {}
  // Limits per transfer, across its requests.
  virtual util::RateLimit &send_limit() = 0;
  virtual util::RateLimit &recv_limit() = 0;
};

// How the request goes out.
struct Http1Request {
  std::string head;  // the head as written on the wire
  BodySource *body = nullptr;  // kNone: no body
  bool chunked = false;
  bool expect_100 = false;  // wait for "100 Continue" before the body
  http1::ParserOptions parse;
  // A kept connection that may have died unseen: report VORP_GOT_NOTHING
  // instead of failing when it ends before any answer.
  bool may_find_dead = false;
  // The head asks to switch to HTTP/2 (h2c): a 101 ends this stream, and
  // the bytes after it are the new protocol's (take_rest()).
  bool upgrade = false;
};

class Http1Stream : public HttpStream {
 public:
  Http1Stream(Connection &conn, HttpStreamSink &sink, const Settings &set, ScratchBuffer &buf)
      : conn_(conn), sink_(sink), set_(set), buf_(buf) {}
  void start(Http1Request req);
  // Sends and reads what it can; VORP_OK while under way (and after the
  // response, from sink.response_done()), a failure, or VORP_GOT_NOTHING.
  int step() override;
  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) const override;

  // What the response head means for the sending side.
  void informational(long code) override;
  // A final answer arrived; one before the body went out stops it.
  void final_head(long code) override;
  const http1::ResponseParser &parser() const { return parser_; }
  // May the connection carry the next request?
  bool reusable() override;
  int64_t content_length() const override { return parser_.content_length(); }
  std::string transfer_codings() const override { return parser_.transfer_codings(); }
  bool length_framed() const override { return parser_.body_mode() == http1::BodyMode::kLength; }
  // After a 101 to an upgrade: what arrived behind its head.
  std::string take_rest() { return std::move(rest_); }
  bool switched() const { return switched_; }

 private:
  int fill_send_buffer();
  int send_some();
  int recv_some();

  Connection &conn_;
  HttpStreamSink &sink_;
  const Settings &set_;
  ScratchBuffer &buf_;
  Http1Request req_;
  std::string out_;
  size_t out_pos_ = 0;
  bool body_done_ = true;
  bool head_sent_ = false;
  bool expect_100_ = false;
  int64_t expect_deadline_ms_ = 0;
  bool stop_sending_ = false;
  VorpOff body_sent_ = 0;
  bool body_all_sent_ = true;
  http1::ResponseParser parser_;
  bool any_response_byte_ = false;
  bool again_ = false;  // stopped with work left that no socket will signal
  bool wrote_ = false;  // this step sent bytes
  bool rate_wait_ = false;
  int64_t rate_wake_ms_ = 0;
  bool switched_ = false;
  std::string rest_;
};

}  // namespace vorp::engine
