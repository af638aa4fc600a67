// The connect job's CONNECT over HTTP/2: with a proxy that agreed to h2 in
// ALPN, the tunnel is one stream of that connection (Http2Tunnel), put in
// the chain under what it carries once the proxy answered 2xx.
#include "engine/connect_job.h"

#ifdef VORP_HAVE_NGHTTP2

#include <cctype>

#include "auth/flow.h"
#include "engine/http2_tunnel.h"
#include "engine/tls_link.h"
#include "engine/transfer.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

std::string authority(const std::string &host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Fields HTTP/2 forbids, or that the CONNECT's pseudo-headers already say.
// A value a proxy passing it on in HTTP/1 could not keep in one line.
bool unsafe_value(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != v.npos; }

bool dropped_field(const std::string &lower) {
  return lower == "host" || lower == "connection" || lower == "proxy-connection" ||
         lower == "keep-alive" || lower == "transfer-encoding" || lower == "upgrade" ||
         lower == "te";
}

}  // namespace

int ConnectJob::start_h2_connect() {
  std::string where = authority(target_host_, target_port_);
  sink_.note("Establishing an HTTP/2 tunnel to " + where + "\n");
  http2::HeaderList fields = {{":method", "CONNECT"}, {":authority", where}};
  if (proxy_auth_) {
    std::string authz = proxy_auth_->authorization("CONNECT", where);
    if (!authz.empty()) fields.emplace_back("proxy-authorization", authz);
  }
  bool agent_set = false;
  for (const std::string &h : set_.proxy_headers) {
    size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0) continue;  // "Name;" and removals: nothing to send
    std::string name = h.substr(0, colon);
    for (char &ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    size_t v = h.find_first_not_of(" \t", colon + 1);
    if (v == std::string::npos || dropped_field(name) || unsafe_value(h.substr(v))) continue;
    if (name == "user-agent") agent_set = true;
    fields.emplace_back(name, h.substr(v));
  }
  if (!agent_set && !set_.user_agent.empty() && !unsafe_value(set_.user_agent)) fields.emplace_back("user-agent", set_.user_agent);

  std::string shown = "CONNECT " + where + " HTTP/2\r\n";
  for (size_t i = 2; i < fields.size(); ++i)
    shown += fields[i].first + ": " + fields[i].second + "\r\n";
  shown += "\r\n";
  sink_.debug_sent_head(shown);

  // Asked again after a 407: a new stream on the same connection.
  auto *tunnel = static_cast<Http2Tunnel *>(conn_->proxy_stream.get());
  if (!tunnel) {
    conn_->proxy_stream = std::make_unique<Http2Tunnel>(*conn_);
    tunnel = static_cast<Http2Tunnel *>(conn_->proxy_stream.get());
  }
  if (!tunnel->ok() || !tunnel->open(fields))
    return sink_.fail(VORP_PROXY_HANDSHAKE, "Cannot open an HTTP/2 CONNECT stream to the proxy");
  h2_tunnel_ = tunnel;
  stage_ = Stage::kProxy;
  return step_h2_connect();
}

int ConnectJob::step_h2_connect() {
  int code = 0;
  if (!h2_tunnel_->pump(&code)) {
    if (code) return sink_.fail(code, link_error_text(*conn_));
    std::string why = h2_tunnel_->error_text();
    return sink_.fail(VORP_PROXY_HANDSHAKE,
                      "Lost the HTTP/2 connection to the proxy" + (why.empty() ? "" : ": " + why));
  }
  int status = h2_tunnel_->status();
  if (status == 0) {
    if (h2_tunnel_->ended())
      return sink_.fail(VORP_PROXY_HANDSHAKE, "The proxy ended the HTTP/2 CONNECT stream unanswered");
    return net::Connector::kInProgress;
  }
  std::string head = "HTTP/2 " + std::to_string(status) + "\r\n";
  for (const auto &[name, value] : h2_tunnel_->fields()) head += name + ": " + value + "\r\n";
  head += "\r\n";
  sink_.debug(VORP_DEBUG_HEADER_IN, head.data(), head.size());
  if (!set_.suppress_connect_headers) {
    size_t pos = 0;
    while (pos < head.size()) {
      size_t nl = head.find("\r\n", pos);
      int rc = sink_.header_out(std::string_view(head).substr(pos, nl + 2 - pos));
      if (rc != VORP_OK) return rc;
      pos = nl + 2;
    }
  }
  sink_.conn_info().connect_code = status;
  if (status == 407 && proxy_auth_ && *proxy_auth_rounds_ < 4) {
    std::vector<std::string_view> challenges;
    for (const auto &[name, value] : h2_tunnel_->fields())
      if (name == "proxy-authenticate") challenges.push_back(value);
    if (proxy_auth_->on_challenge(challenges) == auth::ChallengeResult::kRetry) {
      ++*proxy_auth_rounds_;
      if (h2_tunnel_->usable()) return start_h2_connect();
      // The proxy ends this connection: ask again on a new one.
      sink_.note("Proxy closes the connection; connecting again\n");
      h2_tunnel_ = nullptr;
      conn_.reset();
      int rc = start(Route(route_));
      return rc == VORP_OK ? net::Connector::kInProgress : rc;
    }
  }
  h2_tunnel_ = nullptr;
  if (status < 200 || status > 299)
    return sink_.fail(VORP_PROXY_HANDSHAKE, "CONNECT tunnel failed, response " + std::to_string(status));
  sink_.note("CONNECT tunnel established, response " + std::to_string(status) + "\n");
  tunnel_done_ = true;
  return next_hop();
}

}  // namespace vorp::engine

#endif  // VORP_HAVE_NGHTTP2
