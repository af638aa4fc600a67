// HTTP proxy tunnels: the CONNECT request and the proxy's response, without
// I/O. Proxy headers stay here and never reach the origin server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/http1/response.h"

namespace vorp::proxy {

constexpr size_t kMaxConnectHead = 100 * 1024;  // status line and headers
constexpr size_t kMaxConnectHeaders = 100;
// A refusal body larger than this is not read: the connection is closed.
constexpr uint64_t kMaxConnectDrain = 1u << 20;

struct ConnectRequest {
  std::string_view host;  // target; IPv6 with or without brackets
  int port = 0;
  std::string_view proxy_authorization;  // header value, or empty
  std::string_view user_agent;           // or empty
  bool http10 = false;                   // an HTTP/1.0 proxy
  std::vector<std::string> extra;        // "Name: value" proxy headers; "Name:" removes one
};

// False when the request cannot be written safely (CR, LF or NUL in any
// part, an empty host, a port out of range).
bool build_connect(const ConnectRequest &req, std::string *out);

// Reads the proxy's answer with the HTTP/1 response parser: the head is
// kept, a refusal's body is drained so that the connection can carry the
// next try, and a 2xx ends the response at its head (a tunnel has no body).
class ConnectResponse : private http1::ResponseSink {
 public:
  enum class Result { kNeedMore, kDone, kError };

  ConnectResponse();

  // Takes bytes from the proxy; `*used` counts those that belong to the
  // response (after kDone on a 2xx, the rest is tunnel data).
  Result feed(std::string_view in, size_t *used);

  int status() const { return status_; }  // final status code
  bool tunnel_open() const { return done_ && status_ / 100 == 2; }
  // The connection cannot be reused for another try (the body runs to the
  // close, or the proxy said so).
  bool must_close() const { return must_close_; }
  const std::vector<std::pair<std::string, std::string>> &headers() const { return headers_; }
  // Values of every header with this name (case-insensitive), in order.
  std::vector<std::string_view> header_values(std::string_view name) const;
  // The raw status line and header lines, for traces (unless suppressed).
  const std::string &head() const { return head_; }

 private:
  int on_status(int version, int code, std::string_view line) override;
  int on_header(std::string_view name, std::string_view value, std::string_view line) override;
  int on_head_end(std::string_view line, bool final) override;
  int on_body(const char *, size_t) override { return 0; }
  int on_trailer(std::string_view, std::string_view, std::string_view) override { return 0; }
  Result end(Result r);

  http1::ResponseParser parser_;
  std::string head_;
  int status_ = 0;
  bool done_ = false;
  bool failed_ = false;
  bool must_close_ = false;
  bool saw_transfer_encoding_ = false;
  uint64_t drained_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace vorp::proxy
