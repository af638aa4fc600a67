// HTTP proxy tunnels: the CONNECT request and the proxy's response, without
// I/O. Proxy headers stay here and never reach the origin server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

class ConnectResponse {
 public:
  enum class Result { kNeedMore, kDone, kError };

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
  enum class State {
    kStatus,
    kHeaders,
    kBody,
    kChunkSize,
    kChunkData,
    kChunkEnd,
    kTrailers,
    kDone,
    kError
  };
  Result line(std::string_view l);
  Result end_of_head();

  State state_ = State::kStatus;
  std::string partial_;
  std::string head_;
  int status_ = 0;
  int minor_ = 1;
  bool done_ = false;
  bool must_close_ = false;
  bool chunked_ = false;
  bool have_length_ = false;
  uint64_t remaining_ = 0;
  uint64_t drained_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace vorp::proxy
