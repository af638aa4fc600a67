// The wolfSSL side of the TLS layer: what its files share.
#pragma once

// The library's build options first: its other headers depend on them.
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <string>
#include <vector>

#include "tls/tls.h"

namespace vorp::tls {

struct TlsContext::Native {
  WOLFSSL_CTX *ctx = nullptr;
  ~Native() { wolfSSL_CTX_free(ctx); }
};

struct TlsSession::Engine {
  WOLFSSL *ssl = nullptr;
  std::string out;  // ciphertext queued for the lower layer [out_head, size)
  size_t out_head = 0;
  long unenforced_result = 0;  // the first verification problem let pass
  ~Engine() { wolfSSL_free(ssl); }

  static int map_error(TlsSession &s, int ret, const char *what);
  static int after_handshake(TlsSession &s);
  static void collect_chain(TlsSession &s);
  static void note_alert(TlsSession &s);
  static int on_recv(WOLFSSL *ssl, char *buf, int size, void *user);
  static int on_send(WOLFSSL *ssl, char *buf, int size, void *user);
  static int on_verify_unenforced(int ok, WOLFSSL_X509_STORE_CTX *store);
  static int on_new_session(WOLFSSL *ssl, WOLFSSL_SESSION *session);
  static void on_message(int write_p, int version, int content_type, const void *buf, size_t len,
                         WOLFSSL *ssl, void *arg);
};

namespace wolf {

// The text of a wolfSSL error code.
std::string error_text(int code);
// The certificate as text lines of "Name:value".
std::vector<std::string> cert_lines(WOLFSSL_X509 *x);
// The DER bytes of the peer's own certificate; empty when there is none.
std::string peer_der(WOLFSSL *ssl);

}  // namespace wolf

}  // namespace vorp::tls
