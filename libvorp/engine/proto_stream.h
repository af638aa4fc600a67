// The request of a protocol other than HTTP, run on the connection its
// handler asked for: what the transfer drives (ProtoStream) and what the
// stream reaches of the transfer (ProtoSink). HTTP has its own stream
// interface (http_stream.h) because its meaning (redirects, auth rounds,
// decoding) lives in the transfer.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connect_job.h"
#include "util/rate.h"

struct VorpUrl;

namespace vorp::auth {
struct Credentials;
}

namespace vorp::engine {

class Loop;
struct Info;
struct Settings;

class ProtoStream {
 public:
  virtual ~ProtoStream() = default;
  // Does what it can without blocking: kInProgress while under way,
  // VORP_OK when the request is done, else a result code (reported through
  // the sink's fail first, so the caller sees why).
  virtual int step() = 0;
  virtual void fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) = 0;
  // Once done: may the connection carry the next transfer of this scheme?
  virtual bool reusable() const { return false; }
  // Is a job of its own (a second connection) waiting for the resolver?
  virtual bool waits_for_resolver() const { return false; }

  static constexpr int kInProgress = net::Connector::kInProgress;
};

class ProtoSink {
 public:
  virtual ~ProtoSink() = default;
  virtual Settings &settings() = 0;
  virtual Info &conn_info() = 0;
  // The request's URL (parts read with vorp_url_get).
  virtual VorpUrl *url() = 0;
  // The user, password and bearer token the transfer picked (settings, the
  // URL, .netrc), or null when it has none.
  virtual const auth::Credentials *credentials() const { return nullptr; }

  // Received data for the caller's writer; counts toward the size limits
  // and the download figures. While the writer is paused the data waits in
  // the transfer; a stream then stops reading (may_deliver says when to go on).
  virtual int write_body(const char *data, size_t len) = 0;
  virtual bool may_deliver() const = 0;
  // A header line (CRLF-ended) for the header callback.
  virtual int header_out(std::string_view line) = 0;
  // The caller's upload data: VORP_OK with *got bytes (0 at its end),
  // kInProgress when the reader paused, or a failure.
  virtual int read_upload(char *buf, size_t cap, size_t *got) = 0;
  virtual int paused() const = 0;

  virtual void debug(int kind, const char *data, size_t len) = 0;
  virtual void note(const std::string &text) = 0;
  virtual int fail(int code, const std::string &message) = 0;
  // Bytes moved on the wire, for the speed checks and the progress meter.
  virtual void received(size_t n) = 0;
  virtual void sent(size_t n) = 0;
  virtual util::RateLimit &send_limit() = 0;
  virtual util::RateLimit &recv_limit() = 0;
  virtual int64_t elapsed_us() const = 0;

  // Another connection along the route the first one took (through the
  // same proxies): FTP's data connection. `host` and `port` replace the
  // server's; `tls` starts TLS to it at connect. The job, started, reports
  // through the transfer; the stream steps and polls it. Results as for
  // ConnectJob::start.
  virtual int second_connection(const std::string &host, int port, bool tls,
                                std::unique_ptr<ConnectJob> *job) = 0;
  // The route of the transfer's connection (hops, key, TLS).
  virtual const Route &route() const = 0;
  // TLS on the transfer's connection once the protocol agreed (STARTTLS,
  // AUTH TLS): start_tls once, then step_tls from step() until it answers
  // VORP_OK (kInProgress meanwhile; the transfer polls for it). The
  // Connection object stays the same.
  virtual int start_tls() = 0;
  virtual int step_tls() = 0;
  // TLS, along the transfer's route, on a connection the stream holds (a
  // data connection, made plain by second_connection or accepted by the
  // stream): the job runs the handshake as for start_tls_later and hands
  // the connection back through take(). Results as for ConnectJob::start.
  virtual int tls_on_connection(std::unique_ptr<Connection> conn,
                                std::unique_ptr<ConnectJob> *job) = 0;
  virtual Loop *loop() = 0;
  // Has the loop step the transfer again soon: another transfer's stream
  // on a shared session took in what this one waits for.
  virtual void wake() {}
};

// A login for protocols that take no .netrc: the user setting ("user[:pass]"),
// else the URL's user and password (decoded). Left unset what is not given.
void plain_login(ProtoSink &sink, std::optional<std::string> *user,
                 std::optional<std::string> *password);

}  // namespace vorp::engine
