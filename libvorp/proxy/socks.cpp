/*
 * Runs the client side of a SOCKS4 or SOCKS5 handshake as a state machine without I/O. start
 * checks the target and queues the first message; the caller sends what take_output returns and
 * passes the proxy's bytes to feed, which may queue the next one. SOCKS5 goes from kMethod,
 * through kAuth if the proxy picks a password login, to kReply, while the other versions start at
 * kReply. in_ holds a message that has arrived in part, and out_ holds bytes not yet taken. A
 * failure is final and its result is kept.
 */
#include "proxy/socks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace vorp::proxy {
namespace {

// SOCKS5 sends each of these lengths in one byte.
constexpr size_t kMaxName = 255;

// Network byte order: 443 goes out as 0x01 0xbb.
void put16(std::string *out, uint16_t v) {
  *out += char(v >> 8);
  *out += char(v & 0xff);
}

// A literal address in `host` (brackets allowed for IPv6): its length, or 0.
int literal(const std::string &host, uint8_t *addr) {
  // The copy gives inet_pton a NUL-terminated string once the brackets are cut off.
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (inet_pton(AF_INET, h.c_str(), addr) == 1) return 4;
  if (inet_pton(AF_INET6, h.c_str(), addr) == 1) return 16;
  return 0;
}

}  // namespace

const char *socks_result_text(SocksResult r) {
  switch (r) {
    case SocksResult::kPending: return "SOCKS handshake in progress";
    case SocksResult::kDone: return "SOCKS tunnel open";
    case SocksResult::kBadArgument:
      return "SOCKS: host name, user name or password too long, or no usable address";
    case SocksResult::kProtocolError: return "SOCKS: the proxy sent an invalid reply";
    case SocksResult::kNoAcceptableAuth: return "SOCKS5: no acceptable authentication method";
    case SocksResult::kAuthFailed: return "SOCKS5: user name or password rejected";
    case SocksResult::kRejected: return "SOCKS: request rejected or failed";
    case SocksResult::kIdentdUnreachable: return "SOCKS4: the proxy cannot reach our identd";
    case SocksResult::kIdentdMismatch: return "SOCKS4: identd reports a different user";
    case SocksResult::kNotAllowed: return "SOCKS5: connection not allowed by ruleset";
    case SocksResult::kNetUnreachable: return "SOCKS5: network unreachable";
    case SocksResult::kHostUnreachable: return "SOCKS5: host unreachable";
    case SocksResult::kConnectionRefused: return "SOCKS5: connection refused";
    case SocksResult::kTtlExpired: return "SOCKS5: TTL expired";
    case SocksResult::kCommandUnsupported: return "SOCKS5: command not supported";
    case SocksResult::kAddressUnsupported: return "SOCKS5: address type not supported";
    case SocksResult::kUnknownReply: return "SOCKS5: unknown reply code";
  }
  return "SOCKS: unknown error";
}

SocksClient::SocksClient(SocksVersion v, SocksTarget target, std::string user, std::string password,
                         bool offer_user_password)
    : version_(v),
      target_(std::move(target)),
      user_(std::move(user)),
      password_(std::move(password)),
      offer_user_password_(offer_user_password) {}

// Drops output not yet taken, so nothing more is sent after a failure, and keeps the reason for
// later calls of start and feed.
SocksResult SocksClient::fail(SocksResult r) {
  state_ = State::kFailed;
  result_ = r;
  out_.clear();
  return r;
}

SocksResult SocksClient::start() {
  // A second call queues nothing and returns the current result.
  if (state_ != State::kIdle) return result_;
  // An address set by the caller takes precedence over the host text. If the length is still 0
  // after this, the proxy has to resolve the name.
  if (target_.addr_len == 0) target_.addr_len = literal(target_.host, target_.addr);
  if (target_.addr_len != 0 && target_.addr_len != 4 && target_.addr_len != 16)
    return fail(SocksResult::kBadArgument);
  if (version_ != SocksVersion::k5) {
    // The user id is a NUL-terminated string; SOCKS4 has IPv4 only.
    if (user_.size() > kMaxName || user_.find('\0') != std::string::npos)
      return fail(SocksResult::kBadArgument);
    // Plain SOCKS4 cannot carry a name, so k4 needs an IPv4 address here, while the version that
    // is neither k4 nor k5 may send the name.
    bool by_name = target_.addr_len == 0;
    if (target_.addr_len == 16 || (by_name && version_ == SocksVersion::k4))
      return fail(SocksResult::kBadArgument);
    if (by_name && (target_.host.empty() || target_.host.size() > kMaxName ||
                    target_.host.find('\0') != std::string::npos))
      return fail(SocksResult::kBadArgument);
    out_ += char(4);
    out_ += char(1);  // CONNECT
    put16(&out_, target_.port);
    // The length is passed explicitly, because the marker starts with NUL bytes that would end a C
    // string.
    if (by_name)
      out_.append("\0\0\0\1", 4);  // 0.0.0.1: the name follows
    else
      out_.append(reinterpret_cast<const char *>(target_.addr), 4);
    out_ += user_;
    // The NUL is sent even for an empty user id, since it tells the proxy where the field ends.
    out_ += '\0';
    if (by_name) {
      out_ += target_.host;
      out_ += '\0';
    }
    state_ = State::kReply;
    return SocksResult::kPending;
  }
  if (user_.size() > kMaxName || password_.size() > kMaxName)
    return fail(SocksResult::kBadArgument);
  // This limit is what lets queue_request write the name's length in one byte later.
  if (target_.addr_len == 0 && (target_.host.empty() || target_.host.size() > kMaxName))
    return fail(SocksResult::kBadArgument);
  out_ += char(5);
  // After the version come the number of methods and the methods themselves. Without a user name
  // only "no authentication" is offered.
  if (!user_.empty() && offer_user_password_) {
    out_ += char(2);
    out_ += char(0);  // no authentication
    out_ += char(2);  // user name and password
  } else {
    out_ += char(1);
    out_ += char(0);
  }
  state_ = State::kMethod;
  return SocksResult::kPending;
}

// Called once the proxy needs no further login, either straight after the method choice or after
// the password is accepted. The name, if used, was checked in start.
void SocksClient::queue_request() {
  out_ += char(5);
  out_ += char(1);  // CONNECT
  out_ += char(0);
  if (target_.addr_len == 4) {
    out_ += char(1);
    out_.append(reinterpret_cast<const char *>(target_.addr), 4);
  } else if (target_.addr_len == 16) {
    out_ += char(4);
    out_.append(reinterpret_cast<const char *>(target_.addr), 16);
  } else {
    out_ += char(3);
    out_ += char(target_.host.size());
    out_ += target_.host;
  }
  put16(&out_, target_.port);
  state_ = State::kReply;
}

// The swap leaves out_ empty, so the same bytes are not handed out twice.
std::string SocksClient::take_output() {
  std::string out;
  out.swap(out_);
  return out;
}

// Returns kPending after each step that queues output, even if `in` has bytes left. The caller
// then sends take_output and passes the bytes beyond `*used` again.
SocksResult SocksClient::feed(std::string_view in, size_t *used) {
  *used = 0;
  if (state_ == State::kDone || state_ == State::kFailed || state_ == State::kIdle) return result_;
  // Take bytes one message at a time, so that nothing past the handshake
  // is swallowed.
  auto need = [this]() -> size_t {
    // SOCKS4 replies have a fixed size; only the reply to a SOCKS5 request varies.
    if (version_ != SocksVersion::k5) return 8;
    if (state_ == State::kMethod || state_ == State::kAuth) return 2;
    // A failure is known from the first two bytes; the rest may never come.
    if (in_.size() < 2) return 2;
    // Returning the current size ends the wait at once, and the checks further down turn these two
    // bytes into an error.
    if (in_[0] != 5 || in_[1] != 0) return in_.size();
    if (in_.size() < 4) return 4;
    switch (uint8_t(in_[3])) {
      case 1: return 4 + 4 + 2;
      case 4: return 4 + 16 + 2;
      // The fifth byte is the name's length: for 9 the reply is 4 + 1 + 9 + 2 = 16 bytes.
      case 3: return in_.size() < 5 ? 5 : 4 + 1 + uint8_t(in_[4]) + 2;
      default: return 4;  // judged below
    }
  };
  for (;;) {
    // The reply length may grow as its header arrives.
    for (size_t n = need(); in_.size() < n; n = need()) {
      if (in.empty()) return SocksResult::kPending;
      size_t take = std::min(n - in_.size(), in.size());
      in_.append(in.substr(0, take));
      in.remove_prefix(take);
      *used += take;
    }
    // Emptied before the message is judged, so that the next one starts from nothing.
    const std::string msg = in_;
    in_.clear();
    if (version_ != SocksVersion::k5) {
      // A SOCKS4 reply starts with 0, not with the 4 of the request.
      if (msg[0] != 0) return fail(SocksResult::kProtocolError);
      switch (uint8_t(msg[1])) {
        // The address in the reply is not read, so the bound host and port are set for SOCKS5
        // only.
        case 90: state_ = State::kDone; return result_ = SocksResult::kDone;
        case 91: return fail(SocksResult::kRejected);
        case 92: return fail(SocksResult::kIdentdUnreachable);
        case 93: return fail(SocksResult::kIdentdMismatch);
        default: return fail(SocksResult::kProtocolError);
      }
    }
    if (state_ == State::kMethod) {
      if (msg[0] != 5) return fail(SocksResult::kProtocolError);
      uint8_t m = uint8_t(msg[1]);
      if (m == 0xff) return fail(SocksResult::kNoAcceptableAuth);
      if (m == 0) {
        queue_request();
      } else if (m == 2 && !user_.empty() && offer_user_password_) {
        out_ += char(1);
        out_ += char(user_.size());
        out_ += user_;
        out_ += char(password_.size());
        out_ += password_;
        state_ = State::kAuth;
      } else {
        return fail(SocksResult::kProtocolError);  // a method we did not offer
      }
      return SocksResult::kPending;
    }
    if (state_ == State::kAuth) {
      // The login exchange has a version number of its own, 1 rather than 5.
      if (msg[0] != 1) return fail(SocksResult::kProtocolError);
      if (msg[1] != 0) return fail(SocksResult::kAuthFailed);
      queue_request();
      return SocksResult::kPending;
    }
    // The reply to CONNECT.
    if (msg[0] != 5) return fail(SocksResult::kProtocolError);
    // Any code but 0 leaves from this switch, which matters because a failed reply may hold only
    // two bytes and the address type is the fourth.
    uint8_t rep = uint8_t(msg[1]);
    switch (rep) {
      case 0: break;
      case 1: return fail(SocksResult::kRejected);
      case 2: return fail(SocksResult::kNotAllowed);
      case 3: return fail(SocksResult::kNetUnreachable);
      case 4: return fail(SocksResult::kHostUnreachable);
      case 5: return fail(SocksResult::kConnectionRefused);
      case 6: return fail(SocksResult::kTtlExpired);
      case 7: return fail(SocksResult::kCommandUnsupported);
      case 8: return fail(SocksResult::kAddressUnsupported);
      default: return fail(SocksResult::kUnknownReply);
    }
    uint8_t atyp = uint8_t(msg[3]);
    char text[64];
    // The sizes match what need() asked for; an unknown type stopped at 4 bytes and ends in the
    // last branch.
    if (atyp == 1 && msg.size() == 10) {
      inet_ntop(AF_INET, msg.data() + 4, text, sizeof text);
      bound_host_ = text;
    } else if (atyp == 4 && msg.size() == 22) {
      inet_ntop(AF_INET6, msg.data() + 4, text, sizeof text);
      bound_host_ = text;
    } else if (atyp == 3 && msg.size() >= 7) {
      bound_host_ = msg.substr(5, uint8_t(msg[4]));
    } else {
      return fail(SocksResult::kProtocolError);
    }
    // The port is the last two bytes whatever the address type: 0x1f 0x90 is 8080. The casts keep
    // bytes from 0x80 up from turning negative where char is signed.
    bound_port_ = uint16_t(uint8_t(msg[msg.size() - 2]) << 8 | uint8_t(msg[msg.size() - 1]));
    state_ = State::kDone;
    return result_ = SocksResult::kDone;
  }
}

}  // namespace vorp::proxy
