// SOCKS4, SOCKS4a and SOCKS5 client handshakes as byte machines: they say
// what to send, take what arrived, and end in success or a precise failure.
// The caller owns the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorp::proxy {

enum class SocksResult {
  kPending,             // send take_output(), then feed what arrives
  kDone,                // the tunnel is open
  kBadArgument,         // name, user or password too long, or no usable address
  kProtocolError,       // the proxy sent bytes that make no sense
  kNoAcceptableAuth,    // SOCKS5: the proxy accepts none of our methods
  kAuthFailed,          // SOCKS5: user name or password refused
  kRejected,            // SOCKS4 91; SOCKS5 1 (general failure)
  kIdentdUnreachable,   // SOCKS4 92
  kIdentdMismatch,      // SOCKS4 93
  kNotAllowed,          // SOCKS5 2
  kNetUnreachable,      // SOCKS5 3
  kHostUnreachable,     // SOCKS5 4
  kConnectionRefused,   // SOCKS5 5
  kTtlExpired,          // SOCKS5 6
  kCommandUnsupported,  // SOCKS5 7
  kAddressUnsupported,  // SOCKS5 8
  kUnknownReply,        // SOCKS5 9..255
};

// A short English text for error messages.
const char *socks_result_text(SocksResult r);

enum class SocksVersion { k4, k4a, k5 };

struct SocksTarget {
  std::string host;       // name or literal address, for proxy-side resolving
  uint8_t addr[16] = {};  // a locally resolved address (network order) ...
  int addr_len = 0;       // ... of 4 or 16 bytes; 0 to let the proxy resolve `host`
  uint16_t port = 0;
};

class SocksClient {
 public:
  // `user` / `password` are used by SOCKS5 (the user/password method, offered
  // when `user` is not empty and `offer_user_password` is set) and SOCKS4
  // (user id).
  SocksClient(SocksVersion v, SocksTarget target, std::string user = {}, std::string password = {},
              bool offer_user_password = true);

  // Checks the arguments and queues the first message.
  SocksResult start();
  // Bytes to write to the proxy now (the queue is emptied).
  std::string take_output();
  // Takes received bytes; `*used` tells how many belonged to the handshake
  // (the rest, after kDone, is tunnel data).
  SocksResult feed(std::string_view in, size_t *used);

  SocksResult result() const { return result_; }
  // The address and port the proxy reports (SOCKS5), as text.
  const std::string &bound_host() const { return bound_host_; }
  uint16_t bound_port() const { return bound_port_; }

 private:
  enum class State { kIdle, kMethod, kAuth, kReply, kDone, kFailed };
  SocksResult fail(SocksResult r);
  void queue_request();

  SocksVersion version_;
  SocksTarget target_;
  std::string user_, password_;
  bool offer_user_password_;
  State state_ = State::kIdle;
  SocksResult result_ = SocksResult::kPending;
  std::string out_;
  std::string in_;  // a partial reply
  std::string bound_host_;
  uint16_t bound_port_ = 0;
};

}  // namespace vorp::proxy
