#include "engine/http2_session.h"

// Built only with nghttp2; without it no connection speaks HTTP/2.
#ifdef VORP_HAVE_NGHTTP2

#include <cerrno>

#include "engine/connection.h"

namespace vorp::engine {

bool Http2Session::flush_output(Connection &c, int *code) {
  *code = 0;
  if (!c.link.flush(code)) return false;
  for (int rounds = 0; rounds < 64; ++rounds) {
    if (!client.has_output() && client.produce() != 0) return false;
    if (!client.has_output()) return true;
    std::string &out = client.output();
    size_t &pos = client.output_pos();
    ssize_t n = c.link.send(out.data() + pos, out.size() - pos, code);
    if (n < 0) return *code == 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    pos += static_cast<size_t>(n);
  }
  return true;
}

bool Http2Session::idle_readable(Connection &c) {
  char buf[16 * 1024];
  for (int rounds = 0; rounds < 16; ++rounds) {
    int code = 0;
    ssize_t n = c.link.recv(buf, sizeof buf, &code);
    if (n == 0) return false;
    if (n < 0) {
      if (code != 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      break;
    }
    if (client.feed(buf, static_cast<size_t>(n)) != 0) return false;
  }
  int code = 0;
  // A ping is answered here; a GOAWAY ends the connection's use.
  return flush_output(c, &code) && client.alive();
}

}  // namespace vorp::engine

#endif  // VORP_HAVE_NGHTTP2
