// One transfer's state machine: the scheme's handler starts it, a connect
// job brings a connection up (or a kept one is taken), a stream runs the
// request on it, HTTP's meaning decides what follows (redirects, auth
// rounds), then it finishes. Every step is non-blocking and returns to the
// loop. The parts live in transfer_*.cpp beside this file (README.md).
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "altsvc/altsvc.h"
#include "auth/flow.h"
#include "auth/sigv4.h"
#include "conn/key.h"
#include "conn/set.h"
#include "cookie/cookie.h"
#include "engine/connect_job.h"
#include "engine/buffer.h"
#include "engine/connection.h"
#include "engine/http1_stream.h"
#include "engine/meter.h"
#include "engine/protocol.h"
#include "engine/proto_stream.h"
#include "engine/settings.h"
#include "hsts/hsts.h"
#include "proto/file/file.h"
#include "proto/http1/decode.h"
#include "proto/http1/request.h"
#include "proto/http1/response.h"
#include "proxy/select.h"
#include "share/state.h"
#include "tls/tls.h"
#include "util/rate.h"

struct VorpUrl;

namespace vorp::engine {

class Loop;

struct StoredHeader {
  std::string name;
  std::string value;
  unsigned origin;  // VORP_HEADER_* bit
};

// What a transfer found out; read through the information items.
struct Info {
  long response_code = 0;
  long os_errno = 0;
  long condition_unmet = 0;
  long redirect_count = 0;
  long num_connects = 0;
  long local_port = 0;
  long remote_port = 0;
  long header_size = 0;
  long request_size = 0;
  long http_version = 0;
  long proxy_used = 0;    // a proxy took part
  long connect_code = 0;  // the proxy's answer to CONNECT
  VorpOff retry_after = 0;
  VorpOff file_time = -1;
  VorpOff size_download = 0;
  VorpOff size_upload = 0;
  VorpOff content_length_download = -1;
  VorpOff content_length_upload = -1;
  VorpOff conn_id = -1;
  VorpOff xfer_id = -1;
  VorpOff early_data_sent = 0;  // request bytes in TLS early data (0-RTT)
  int64_t t_queue = 0, t_namelookup = 0, t_connect = 0, t_appconnect = 0, t_pretransfer = 0,
          t_posttransfer = 0, t_starttransfer = 0, t_redirect = 0, t_total = 0;
  std::string effective_url, scheme, redirect_url, content_type, local_ip, remote_ip, method,
      referer;
  std::string ftp_entry_path;  // "" when unknown
  // Response headers per request of a redirect chain.
  std::vector<std::vector<StoredHeader>> headers;
  // The last TLS peer's verification result and chain (when asked for).
  long verify_result = 0;
  tls::CertChain certs;
  long proxy_verify_result = 0;  // the same for an HTTPS proxy
};

class Transfer : private HttpStreamSink, private ConnectSink, private ProtoSink {
  friend class HttpHandler;
  friend class FileHandler;

 public:
  explicit Transfer(VorpEasy *owner) : owner_(owner) {}
  ~Transfer() override;

  Settings set;
  Info info;

  // Called when added to a loop.
  void start(Loop *loop, int64_t queued_at_us);
  // Moves on as far as possible; true when finished (see result()).
  bool step();
  void fill_poll(std::vector<pollfd> *fds, int64_t *timeout_ms);
  int result() const { return result_; }
  bool finished() const { return phase_ == Phase::kDone; }
  // Ends the transfer now with `code` (the loop is going away or removing it).
  void abandon();
  int pause(int bits);
  VorpEasy *owner() const { return owner_; }
  bool in_callback() const { return in_callback_ > 0; }
  // Is it waiting for the loop's resolver?
  bool waits_for_resolver() const;
  // A protocol other than HTTP starts its request (its handler's begin):
  // the route, the key, then a kept connection, a wait or a connect job;
  // once connected the handler's open_stream runs the request.
  int begin_connection(const ConnPlan &plan);
  // What the handler's stream will see of the transfer, for its begin too.
  ProtoSink &proto_sink() { return *this; }
  // Writes the cookie jar and the HSTS and alt-svc files that are named;
  // warns when one cannot be written.
  void save_caches();

 private:
  // kWaitReuse: the connection set tells it of a change; kConnect: job_
  // runs; kExchange: stream_ runs; kProto: proto_ runs.
  enum class Phase { kIdle, kWaitReuse, kConnect, kExchange, kProto, kFile, kDone };

  int begin_request();
  int begin_http_request();  // the HTTP handler's start: HSTS, then begin_http
  int begin_http();
  // Host, port, connect-to, proxies and the PROXY line: conn_key_ and
  // route_ for any protocol.
  int plan_route(int default_port, bool proxy_may_fetch);
  // A kept connection for conn_key_ and needs_, a wait, or a connect job.
  int obtain_connection();
  int begin_again();  // after a wait for the connection set
  int connected_proto(bool reused);
  int step_proto();
  // ProtoSink
  Settings &settings() override { return set; }
  VorpUrl *url() override { return url_; }
  const auth::Credentials *credentials() const override;
  int write_body(const char *data, size_t len) override;
  bool may_deliver() const override { return !(paused_ & VORP_PAUSE_RECV) && pending_.empty(); }
  int read_upload(char *buf, size_t cap, size_t *got) override;
  void sent(size_t n) override { sent_bytes_ += static_cast<VorpOff>(n); }
  int second_connection(const std::string &host, int port, bool tls,
                        std::unique_ptr<ConnectJob> *job) override;
  const Route &route() const override { return route_; }
  int start_tls() override;
  int step_tls() override;
  // A connection lent to job_ for STARTTLS goes back to the set (when a
  // transfer ends mid-handshake too).
  void return_lent_connection();
  bool tls_lent_ = false;
  int tls_on_connection(std::unique_ptr<Connection> conn,
                        std::unique_ptr<ConnectJob> *job) override;
  Loop *loop() override { return loop_; }
  // HTTP/3 (transfer_quic.cpp): asked for or announced by alt-svc; sets
  // the needs, the key and the route's QUIC fields.
  int choose_quic();
  void quic_route(Route *route) const;
  // The request goes over TCP after all (TCP won the race, or a TCP
  // connection to the origin is at hand): key and needs become TCP's.
  void quic_gave_way();
  // A kept connection for `key`, or one in use that takes another stream:
  // true when the transfer is on it (*rc: how that went).
  bool reuse_connection(const conn::Key &key, int *rc);
  // May a TCP connection to the origin that is already up carry it?
  bool quic_takes_tcp() const { return quic_.on && quic_.fallback && quic_.asked; }
  // Counts the connection being set up or used against the loop's limits.
  void claim_slot();
  // conn_ (with its session) now carries this transfer: counts, trace, info.
  void took_connection(bool reused);
  void drop_slot();
  int begin_file();
  int step_file();
  void hook_tls_debug(Connection &conn) override;
  int step_exchange();
  // A new or kept connection is up: the loop's set holds it from now on.
  int connected(std::unique_ptr<Connection> conn, bool reused);
  // The request on conn_ (new, kept, or shared with other transfers).
  int use_connection(bool reused);
  // This transfer is done with conn_: the connection, when it was the
  // last to use it (else null: others go on with it).
  std::unique_ptr<Connection> leave_connection();
  int response_done() override;
  // The server took the h2c upgrade (101): the response comes as HTTP/2.
  int switch_to_h2c();
  // HttpStreamSink
  int paused() const override { return paused_; }
  void pause_send() override { paused_ |= VORP_PAUSE_SEND; }
  void body_sent(size_t n) override {
    body_sent_ += static_cast<VorpOff>(n);
    sent_bytes_ += static_cast<VorpOff>(n);
  }
  void received(size_t n) override { recv_bytes_ += static_cast<VorpOff>(n); }
  void wake() override;
  util::RateLimit &send_limit() override { return send_limit_; }
  util::RateLimit &recv_limit() override { return recv_limit_; }
  int follow_redirect();
  void release_connection(bool keep);
  // Points a kept connection's TLS layers at this transfer's own session
  // stores (attach), or away from them before the connection is kept for
  // others. Shared stores stay as they are.
  void lend_sessions(Connection &c, bool attach);
  int fail(int code, const std::string &message) override;
  void finish(int code);
  int check_timers();
  void progress(bool force);
  void draw_meter(bool final);
  int deliver(const char *data, size_t len);
  // What the writer held back while paused: VORP_OK once all of it went
  // (or while still paused), kInProgress when it paused again, or a failure.
  int flush_pending();
  int deliver_decoded(const char *data, size_t len);  // counts toward the size limit
  int header_out(std::string_view line) override;
  void debug(int kind, const char *data, size_t len) override;
  void note(const std::string &text) override { debug(VORP_DEBUG_TEXT, text.data(), text.size()); }
  Info &conn_info() override { return info; }
  void enter_callback() override { ++in_callback_; }
  void leave_callback() override { --in_callback_; }
  int build_request(std::string *out);
  int sign_request(http1::RequestHead *head, const std::vector<std::string> &custom);
  int hash_body_for_signing();
  // Header lines for the trace, with credentials replaced.
  void debug_sent_head(std::string_view head) override;
  bool make_body(BodySource *body);
  bool skip_upload_to(VorpOff offset);
  int64_t elapsed_us() const override;
  cookie::CookieStore *cookie_store();
  bool cookies_on() const { return !set.cookie_files.empty() || !set.cookie_jar.empty(); }
  void load_cookie_files();
  hsts::Cache *hsts_cache();
  void load_caches();
  int hsts_upgrade();
  cookie::Origin cookie_origin() const;
  int setup_auth();
  int pick_proxy(const std::string &target_host);
  bool may_authorize() const;

  // ResponseSink
  int on_status(int version, int code, std::string_view line) override;
  int on_header(std::string_view name, std::string_view value, std::string_view line) override;
  int on_head_end(std::string_view line, bool final) override;
  int on_body(const char *data, size_t len) override;
  int on_trailer(std::string_view name, std::string_view value, std::string_view line) override;

  VorpEasy *owner_;
  Loop *loop_ = nullptr;
  Phase phase_ = Phase::kIdle;
  int result_ = VORP_OK;
  int in_callback_ = 0;
  int paused_ = 0;
  int64_t start_us_ = 0;
  int64_t request_start_us_ = 0;

  // Current request.
  VorpUrl *url_ = nullptr;
  std::string scheme_, host_, path_, query_;
  int port_ = 0;
  std::string method_;
  std::string next_method_;  // chosen by a redirect
  bool next_body_ = true;    // whether the next request carries the body
  bool probing_ = false;     // a HEAD asking how much of a resumed upload is there
  bool probed_ = false;
  VorpOff upload_offset_ = 0;
  std::string origin_;        // scheme, host and port of the first request
  bool left_origin_ = false;  // a redirect went elsewhere
  conn::Key conn_key_;
  ConnNeeds needs_;
  Route route_;  // how conn_key_ is reached
  // The request of a protocol other than HTTP, from its handler.
  const Handler *proto_handler_ = nullptr;
  std::unique_ptr<ProtoStream> proto_;
  struct QuicPlan {
    bool on = false, fallback = false;
    std::string alt_host;  // alt-svc's host and port, when it names them
    int alt_port = 0;
    bool asked = false;  // --http3 itself, not an alt-svc entry
    conn::Key tcp_key;   // what the request needs over TCP
    ConnNeeds tcp_needs;
  } quic_;
  conn::ConnSet::Id slot_ = 0;
  bool retried_fresh_ = false;
  bool skip_kept_ = false;  // the retry takes no kept connection
  long long avoid_conn_ = -1;  // nor this one (it refused the request)
  bool h2c_asked_ = false;  // the request on the wire offers the h2c upgrade
  std::unique_ptr<ConnectJob> job_;  // while a connection is set up
  // The connection in use, held by the loop's set (slot_ is its id there).
  Connection *conn_ = nullptr;
  tls::TlsSessionStore own_sessions_;  // when no share keeps them
  tls::TlsSessionStore own_proxy_sessions_;
  bool reused_ = false;

  // The request on the wire; a stream that ended waits in retired_ until
  // the call stack that ended it has unwound.
  std::unique_ptr<HttpStream> stream_, retired_;

  // Sending.
  BodySource body_;
  bool body_chunked_ = false;  // the request as planned
  bool expect_100_ = false;
  VorpOff body_sent_ = 0;

  // Receiving.
  http1::DecoderChain decoders_;
  bool decoding_ = false;
  VorpOff decoded_bytes_ = 0;
  std::string content_encoding_;
  std::string location_;
  bool redirecting_ = false;
  std::string pending_;    // body held while the writer is paused
  bool complete_ = false;  // the response ended; only pending_ is left
  ScratchBuffer buf_;
  int64_t range_asked_ = 0;
  bool discard_body_ = false;  // a 416 said the resumed file is already whole

  // Speed, limits and progress.
  VorpOff recv_bytes_ = 0;
  VorpOff sent_bytes_ = 0;
  int64_t speed_sample_ms_ = 0;
  VorpOff speed_sample_bytes_ = 0;
  int64_t slow_since_ms_ = 0;
  int64_t last_progress_ms_ = 0;
  VorpOff last_progress_sum_ = -1;
  Meter meter_;
  util::RateLimit send_limit_, recv_limit_;

  // Cookies kept by this handle when no share holds them.
  cookie::CookieStore own_cookies_;
  std::vector<std::string> own_cookie_files_read_;

  bool ran_ = false;  // a transfer started: the caches hold what it read
  hsts::Cache own_hsts_;
  std::vector<std::string> own_hsts_read_;
  altsvc::Cache altsvc_;
  std::string altsvc_read_;  // the file read into altsvc_
  bool altsvc_loaded_ = false;

  // Authentication with the server.
  std::unique_ptr<auth::AuthFlow> auth_;
  // Request signing instead of an Authorization challenge method.
  std::optional<auth::SigV4Params> sigv4_;
  std::string sigv4_key_, sigv4_secret_;
  std::string sigv4_payload_hash_;  // of the body about to go out
  bool auth_retry_ = false;  // the 401 asks for another round
  int auth_rounds_ = 0;
  std::string origin_scheme_, origin_host_;
  int origin_port_ = 0;

  // Proxy for the current request.
  bool use_proxy_ = false;
  bool http_proxy_ = false;  // an HTTP proxy that sees plain requests (no tunnel)
  proxy::ProxyAddress proxy_;
  std::unique_ptr<auth::AuthFlow> proxy_auth_;
  int proxy_auth_rounds_ = 0;
  // The SOCKS pre-proxy in front of proxy_ (or of the server without one).
  bool use_pre_ = false;
  proxy::ProxyAddress pre_;

  // file://
  std::unique_ptr<file::Reader> file_reader_;
  std::unique_ptr<file::Writer> file_writer_;
};

}  // namespace vorp::engine
