// Whether a transfer goes over QUIC: HTTP/3 asked for (only, or racing
// TCP), or an h3 alternative the origin announced (alt-svc).
#include <ctime>

#include "engine/connect_job.h"
#include "engine/transfer.h"
#include "util/ascii.h"

namespace vorp::engine {

int Transfer::choose_quic() {
  quic_ = QuicPlan();
#ifdef VORP_HAVE_HTTP3
  if (scheme_ != "https") return VORP_OK;  // HTTP/3 is always TLS
  bool only = set.http_version == VORP_HTTP_VERSION_3_ONLY;
  bool asked = only || set.http_version == VORP_HTTP_VERSION_3;
  const altsvc::Entry *alt = nullptr;
  // An announced alternative only when no version was chosen.
  if (!asked && set.altsvc_set && set.http_version == VORP_HTTP_VERSION_ANY)
    alt = altsvc_.lookup(ascii::lowered(host_), port_, {"h3"}, static_cast<int64_t>(time(nullptr)));
  if (!asked && !alt) return VORP_OK;
  if (use_proxy_ || use_pre_ || !set.unix_socket.empty()) {
    if (only)
      return fail(VORP_QUIC_CONNECT_ERROR,
                  "HTTP/3 needs a direct path to the server: QUIC does not go through proxies or "
                  "Unix sockets");
    return VORP_OK;  // TCP through the proxy, as without HTTP/3
  }
  quic_.on = true;
  quic_.fallback = !only;
  quic_.asked = asked;
  quic_.tcp_key = conn_key_;
  quic_.tcp_needs = needs_;
  if (alt) {
    std::string origin = host_;
    if (origin.size() > 2 && origin.front() == '[') origin = origin.substr(1, origin.size() - 2);
    altsvc::destination(*alt, origin, port_, &quic_.alt_host, &quic_.alt_port);
    note("Alt-svc: using h3 at " + quic_.alt_host + " port " + std::to_string(quic_.alt_port) + "\n");
    conn_key_.route += "@h3:" + quic_.alt_host + ":" + std::to_string(quic_.alt_port);
    if (quic_.alt_host == ascii::lowered(origin)) quic_.alt_host.clear();  // keeps connect-to
  }
  conn_key_.protocols = "h3";
  needs_.socket = SocketKind::kDatagram;
  needs_.alpn = {"h3"};
  needs_.may_multiplex = true;
#endif
  return VORP_OK;
}

void Transfer::quic_route(Route *route) const {
  if (!quic_.on) return;
  route->socket = SocketKind::kDatagram;
  route->tcp_fallback = quic_.fallback;
  route->fallback_alpn = quic_.tcp_needs.alpn;
  route->fallback_key = quic_.tcp_key;
  route->fallback_name = route->name;
  route->fallback_port = route->name_port;
  if (!quic_.alt_host.empty()) route->name = quic_.alt_host;
  if (quic_.alt_port > 0) route->name_port = quic_.alt_port;
  // Early data can be replayed by anyone who saw it: only a request
  // without a body and with a safe method goes in it.
  bool body = (set.upload || set.post || set.mime_set || set.post_fields_set) && next_body_;
  std::string method = !next_method_.empty() ? next_method_ : set.custom_request;
  route->quic_early = (set.tls.options & tls::kOptEarlyData) && !body &&
                      (method.empty() || method == "GET" || method == "HEAD");
}

void Transfer::quic_gave_way() {
  if (!quic_.on) return;
  conn_key_ = quic_.tcp_key;
  needs_ = quic_.tcp_needs;
  quic_.on = false;
}

}  // namespace vorp::engine
