/*
 * Passes the start of a request back to the Transfer, and picks a connection's session by its ALPN
 * name.
 */
#include "engine/http_handler.h"

#include "engine/http2_session.h"
#include "engine/transfer.h"

namespace vorp::engine {

int HttpHandler::begin(Transfer &t) const { return t.begin_http_request(); }

std::unique_ptr<Session> HttpHandler::attach(Connection &, std::string_view alpn) const {
#ifdef VORP_HAVE_NGHTTP2
  if (alpn == "h2") {
    auto s = std::make_unique<Http2Session>();
    if (s->client.ok()) return s;
  }
#else
  (void)alpn;
#endif
  // Also reached when the HTTP/2 client is not ok, so the result is never null.
  return std::make_unique<Http1Session>();
}

int FileHandler::begin(Transfer &t) const { return t.begin_file(); }

}  // namespace vorp::engine
