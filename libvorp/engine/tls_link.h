// TLS between a transfer and its socket: settings to configuration, the
// contexts and session stores, and send/recv in the shape of the socket
// calls so that the exchange code stays the same for http and https.
#pragma once

#include <sys/types.h>

#include <string>

#include "engine/settings.h"
#include "tls/tls.h"

namespace vorp::share {
struct ShareState;
}

namespace vorp::engine {

struct Connection;

// Contexts live for the process: they depend on the configuration only.
tls::TlsContextCache &tls_contexts();
// The session store of a share handle (created on first use).
tls::TlsSessionStore &share_sessions(const share::ShareState *share);
// The same for sessions with HTTPS proxies, kept apart from the servers'
// (and so out of the session export).
tls::TlsSessionStore &share_proxy_sessions(const share::ShareState *share);
// Drops a share's stores when the share goes away.
void forget_share_sessions(const share::ShareState *share);

// Drives the handshake of the server's layer (or, with `proxy_side`, of the
// HTTPS proxy's): VORP_OK when done, -1 while waiting for the socket, or a
// result code (text in *error).
int tls_handshake_step(Connection &conn, std::string *error, bool proxy_side = false);

// Like ::send and ::recv: bytes moved, 0 at a clean end (recv), or -1 with
// errno (EAGAIN: try later). When *code is non-zero after -1, the TLS layer
// failed with that result code.
ssize_t link_send(Connection &conn, const char *data, size_t len, int *code);
ssize_t link_recv(Connection &conn, char *buf, size_t cap, int *code);
// Hands queued ciphertext to the socket; false on a socket error (*code
// non-zero when the TLS layer failed with that result code).
bool link_flush(Connection &conn, int *code);
// Whether queued ciphertext waits for the socket.
bool link_wants_write(const Connection &conn);
// The text of the TLS layer that failed, saying when it was the proxy's.
std::string link_error_text(const Connection &conn);

// The byte stream a proxy handshake (CONNECT, or SOCKS to a pre-proxy)
// runs on: inside the HTTPS proxy's TLS when there is one, else the socket.
// Same results as link_send and link_recv.
ssize_t tunnel_send(Connection &conn, const char *data, size_t len, int *code);
ssize_t tunnel_recv(Connection &conn, char *buf, size_t cap, int *code);
bool tunnel_wants_write(const Connection &conn);
// Hands the proxy layer's queued ciphertext to the socket; false on an error.
bool tunnel_flush(Connection &conn, int *code);

// The HTTPS proxy's TLS layer alone: what an HTTP/2 connection to the proxy
// (whose streams carry tunnels, `Connection::proxy_stream`) runs on.
ssize_t proxy_layer_send(Connection &conn, const char *data, size_t len, int *code);
ssize_t proxy_layer_recv(Connection &conn, char *buf, size_t cap, int *code);
bool proxy_layer_flush(Connection &conn, int *code);
bool proxy_layer_wants_write(const Connection &conn);

}  // namespace vorp::engine

namespace vorp::engine {

// The TLS roles of the handle layer; VORP_BAD_FUNCTION_ARGUMENT for a role
// that is not one of them.
int tls_number_setting(Settings &s, int role, long long v);
int tls_text_setting(Settings &s, int role, const std::string &text);

}  // namespace vorp::engine
