// The client side of a QUIC connection carrying HTTP/3, without I/O:
// datagrams received are fed in with the time, datagrams to send are taken
// out, a deadline says when to call again; stream events go to the object
// each request was opened with (the same events as HTTP/2's, so the
// engine's stream above reads one shape). QUIC is ngtcp2's, its handshake
// GnuTLS's, the HTTP/3 framing nghttp3's.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "proto/http2/client.h"
#include "proto/http2/request.h"

namespace vorp::http3 {

// How the server is checked, as for every TLS connection.
struct TlsOptions {
  bool verify_peer = true;
  bool verify_host = true;
  std::string ca_file, ca_dir, crl_file;
  std::string cert, key, key_password;  // client certificate (PEM)
  std::string pinned_key;
  // What an earlier connection to the server left (ticket()); resumes the
  // handshake when the server still takes it.
  std::string resume;
  // With `resume`: requests go in 0-RTT, before the handshake is done.
  // Early data can be replayed by an attacker: only for requests that may
  // run twice (no body, a safe method).
  bool early_data = false;
};

// How early data went.
enum class Early { kNone, kSent, kAccepted, kRejected };

using StreamEvents = http2::StreamEvents;

// The largest datagram the peer may send us (a transport parameter); a
// reader needs buffers this big.
constexpr size_t kMaxDatagram = 2048;

class Client {
 public:
  Client();
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Sets up the handshake towards `host` (its name for SNI and the
  // certificate check); VORP_OK or a failure with error_text().
  int start(const sockaddr *local, socklen_t local_len, const sockaddr *remote,
            socklen_t remote_len, std::string_view host, const TlsOptions &tls, uint64_t now_ns);
  // One datagram from the peer. VORP_OK, or the connection's failure.
  int feed(const uint8_t *data, size_t len, uint64_t now_ns);
  // The next datagram due into `buf` (*len 0: nothing due). VORP_OK or a failure.
  int write(uint8_t *buf, size_t cap, size_t *len, uint64_t now_ns);
  // When to call on_timer; UINT64_MAX for never.
  uint64_t deadline() const;
  int on_timer(uint64_t now_ns);
  // A closing datagram (CONNECTION_CLOSE), for an orderly end; *len 0 when none.
  void close(uint8_t *buf, size_t cap, size_t *len, uint64_t now_ns);

  // Did the handshake finish, the peer checked and HTTP/3 set up?
  bool ready() const;
  // Requests may be submitted now, ahead of the handshake (0-RTT).
  bool early_ready() const;
  Early early() const;
  // Request bytes sent in 0-RTT.
  uint64_t early_bytes() const;
  bool resumed() const;
  // A ticket the server sent, packed with its transport parameters, for
  // TlsOptions::resume of a later connection: once per ticket. Secret:
  // never traced.
  bool ticket(std::string *data, int64_t *expires);
  // Not ended by either side, no failure.
  bool alive() const;
  // QUIC version agreed (1 for version 1).
  uint32_t version() const;
  // Streams the peer allows us to open now.
  uint64_t streams_left() const;
  size_t max_datagram() const;

  // Opens a request stream; its id, or -1 (error_text() says why).
  int64_t submit(const http2::HeaderList &headers, bool has_body, StreamEvents *events);
  // The body source may have more now.
  void resume(int64_t stream);
  // Forgets the stream's events; an open stream is reset.
  void detach(int64_t stream);
  // Forgets the stream's events and ends our sending side with a clean
  // reset (H3_NO_ERROR): the whole answer came while the request body was
  // still going, and a body ended short of its length would be malformed.
  void end_sending(int64_t stream);
  // While held, the stream's received bytes are not credited back to the
  // peer: its flow-control window closes (pause).
  void hold(int64_t stream, bool held);

  // The socket under it failed: the connection ends with this (unless it
  // failed before). Returns the code that stands.
  int fail(int code, const std::string &text);
  // The first failure: a result code and its text.
  int error_code() const;
  const std::string &error_text() const;

  struct Impl;  // the libraries' callbacks reach in here

 private:
  std::unique_ptr<Impl> impl_;
};

// The QUIC and HTTP/3 libraries with their versions: "ngtcp2/0.12.1",
// "nghttp3/0.8.0".
std::vector<std::string> library_versions();

}  // namespace vorp::http3
