/*
 * Writes a CONNECT request for an HTTP proxy and reads the proxy's answer, leaving all I/O to the
 * caller. ConnectResponse passes its input to the HTTP/1 parser, which calls back into on_status,
 * on_header and on_head_end; their return values tell feed whether to go on, stop or fail. A 2xx
 * stops at the head, while a refusal's body is read up to a limit so that the connection may serve
 * another try. The result is final once feed returns kDone or kError.
 */
#include "proxy/connect.h"

#include <algorithm>

#include "util/ascii.h"

namespace vorp::proxy {
namespace {

using ascii::iequals;
using ascii::trim;

// Sink answers to the parser. kStop ends the response short of the parser's
// own idea: at a tunnel's head, or before a body not worth reading.
constexpr int kStop = -1;
// Any nonzero code other than kStop makes feed return kError.
constexpr int kRefuse = -2;

bool safe(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// True when a comma-separated header value lists `token`.
bool lists(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// Every check comes before the write to `*out`, so a false return leaves it untouched.
bool build_connect(const ConnectRequest &req, std::string *out) {
  std::string_view host = req.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || !safe(host) || host.find_first_of(" \t/") != std::string_view::npos)
    return false;
  if (req.port < 1 || req.port > 65535) return false;
  if (!safe(req.proxy_authorization) || !safe(req.user_agent)) return false;
  // "Name:" passes, as it asks for a removal, but a line that starts with the colon has no name
  // and is refused.
  for (const std::string &h : req.extra)
    if (!safe(h) || h.find(':') == std::string::npos || h.find(':') == 0) return false;

  // A colon in the host marks an IPv6 literal, which needs brackets to keep its colons apart from
  // the port's: "::1" and 443 give "[::1]:443".
  std::string authority =
      host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  authority += ":" + std::to_string(req.port);

  // Built-in headers, which a same-named extra header replaces or removes.
  std::vector<std::pair<std::string, std::string>> hdrs;
  hdrs.emplace_back("Host", authority);
  if (!req.proxy_authorization.empty())
    hdrs.emplace_back("Proxy-Authorization", std::string(req.proxy_authorization));
  if (!req.user_agent.empty()) hdrs.emplace_back("User-Agent", std::string(req.user_agent));
  hdrs.emplace_back("Proxy-Connection", "Keep-Alive");
  for (const std::string &h : req.extra) {
    size_t colon = h.find(':');
    std::string name(trim(std::string_view(h).substr(0, colon)));
    std::string value(trim(std::string_view(h).substr(colon + 1)));
    if (name.empty() || name.find_first_of(" \t") != std::string::npos) return false;
    // The search also covers extras added earlier in this loop, so of two with the same name the
    // later one wins, and an empty value removes what came before.
    auto it = std::find_if(hdrs.begin(), hdrs.end(),
                           [&](const auto &p) { return iequals(p.first, name); });
    if (it != hdrs.end()) {
      if (value.empty())
        hdrs.erase(it);
      else
        it->second = value;
    } else if (!value.empty()) {
      hdrs.emplace_back(name, value);
    }
  }
  std::string r = "CONNECT " + authority + (req.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  for (const auto &[k, v] : hdrs) r += k + ": " + v + "\r\n";
  r += "\r\n";
  *out = std::move(r);
  return true;
}

std::vector<std::string_view> ConnectResponse::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto &[k, v] : headers_)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

// One line may use up the whole head allowance, as both limits are the same.
ConnectResponse::ConnectResponse() {
  http1::ParserOptions o;
  o.max_head = kMaxConnectHead;
  o.max_line = kMaxConnectHead;
  parser_.reset(o);
}

// An interim response is followed by another status line, so the last code stays in status_ while
// head_ collects them all.
int ConnectResponse::on_status(int, int code, std::string_view line) {
  status_ = code;
  head_ += line;
  return 0;
}

int ConnectResponse::on_header(std::string_view name, std::string_view value,
                               std::string_view line) {
  // Folded lines, blanks in a name and endless header lists are refused.
  if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return kRefuse;
  if (headers_.size() >= kMaxConnectHeaders) return kRefuse;
  if (iequals(name, "transfer-encoding")) saw_transfer_encoding_ = true;
  headers_.emplace_back(name, value);
  head_ += line;
  return 0;
}

int ConnectResponse::on_head_end(std::string_view line, bool final) {
  head_ += line;
  if (!final) {
    // An interim response: the real one follows.
    headers_.clear();
    saw_transfer_encoding_ = false;
    return 0;
  }
  // HTTP/1.1 keeps the connection by default and older versions close it. The headers are applied
  // in order, so a later one overrides an earlier one.
  bool keep = parser_.version() >= 11;
  for (const auto &[k, v] : headers_) {
    if (iequals(k, "connection") || iequals(k, "proxy-connection")) {
      if (lists(v, "close")) keep = false;
      if (lists(v, "keep-alive")) keep = true;
    }
  }
  must_close_ = !keep;
  // This comes before any look at the body mode, because bytes after a 2xx head belong to the
  // tunnel even if the proxy sent a length.
  if (status_ / 100 == 2) return kStop;
  switch (parser_.body_mode()) {
    case http1::BodyMode::kNone: return 0;
    case http1::BodyMode::kChunked: return 0;
    case http1::BodyMode::kLength:
      if (saw_transfer_encoding_) must_close_ = true;  // a coding we cannot frame
      if (static_cast<uint64_t>(parser_.content_length()) <= kMaxConnectDrain) return 0;
      must_close_ = true;  // too much to read just to reuse the connection
      return kStop;
    case http1::BodyMode::kClose: must_close_ = true; return kStop;
  }
  return kStop;
}

// Sets the flags that make later feed calls return the same result without taking any bytes.
ConnectResponse::Result ConnectResponse::end(Result r) {
  done_ = r == Result::kDone;
  failed_ = r == Result::kError;
  return r;
}

ConnectResponse::Result ConnectResponse::feed(std::string_view in, size_t *used) {
  *used = 0;
  if (done_) return Result::kDone;
  if (failed_) return Result::kError;
  while (!in.empty()) {
    // One line at a time outside a body, so that each chunk's size is seen
    // before its data is read.
    const int64_t left = parser_.body_left();
    size_t piece = in.size();
    // Inside a body the piece is capped at what is left of it, so one parser call does not run
    // from the data into the next chunk's size line.
    if (left > 0) {
      piece = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(left), piece));
    } else if (size_t nl = in.find('\n'); nl != std::string_view::npos) {
      piece = nl + 1;
    }
    size_t consumed = 0;
    int rc = parser_.feed(in.data(), piece, &consumed, *this);
    *used += consumed;
    in.remove_prefix(consumed);
    if (rc == kStop) return end(Result::kDone);
    if (rc != 0) return end(Result::kError);
    if (parser_.done()) return end(Result::kDone);
    // `left` was 0 before the call and there is data to read after it, so a chunk size has just
    // been parsed. Sizes are summed before their data is read: two chunks of 600 KiB stop right
    // after the second size line, being over 1 MiB together.
    if (left == 0 && parser_.body_mode() == http1::BodyMode::kChunked && parser_.body_left() > 0) {
      drained_ += static_cast<uint64_t>(parser_.body_left());
      if (drained_ > kMaxConnectDrain) {
        must_close_ = true;
        return end(Result::kDone);
      }
    }
  }
  return Result::kNeedMore;
}

}  // namespace vorp::proxy
