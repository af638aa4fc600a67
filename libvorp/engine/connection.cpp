/*
 * Tears a connection down and forwards the two Transport classes to free functions, the link_ ones
 * for the top of the chain and the tunnel_ ones for a proxy handshake.
 */
#include "engine/connection.h"

#include <unistd.h>

#include "engine/tls_link.h"

namespace vorp::engine {

// Members are destroyed after this body, so without the explicit reset the session would end with
// its socket already closed.
Connection::~Connection() {
  // The session first: it may say goodbye on the socket.
  session.reset();
  if (fd >= 0) close(fd);
}

ssize_t LinkTransport::send(const char *data, size_t len, int *code) {
  return link_send(c_, data, len, code);
}
ssize_t LinkTransport::recv(char *buf, size_t cap, int *code) {
  return link_recv(c_, buf, cap, code);
}
bool LinkTransport::flush(int *code) { return link_flush(c_, code); }
bool LinkTransport::wants_write() const { return link_wants_write(c_); }

ssize_t TunnelTransport::send(const char *data, size_t len, int *code) {
  return tunnel_send(c_, data, len, code);
}
ssize_t TunnelTransport::recv(char *buf, size_t cap, int *code) {
  return tunnel_recv(c_, buf, cap, code);
}
bool TunnelTransport::flush(int *code) { return tunnel_flush(c_, code); }
bool TunnelTransport::wants_write() const { return tunnel_wants_write(c_); }

}  // namespace vorp::engine
