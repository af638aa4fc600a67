// The OpenSSL side of the TLS layer: what its files share.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "tls/tls.h"

namespace vorp::tls {

struct TlsContext::Native {
  SSL_CTX *ctx = nullptr;
  ~Native() { SSL_CTX_free(ctx); }
};

struct TlsSession::Engine {
  SSL *ssl = nullptr;
  BIO *in = nullptr;   // owned by ssl; reads from the session's buffer
  BIO *out = nullptr;  // owned by ssl
  ~Engine() { SSL_free(ssl); }

  static int map_error(TlsSession &s, int ret, const char *what);
  static int after_handshake(TlsSession &s);
  static int check_ocsp(TlsSession &s);
  static void collect_chain(TlsSession &s);
  static int on_new_session(SSL *ssl, SSL_SESSION *session);
  static void on_message(int write_p, int version, int content_type, const void *buf, size_t len,
                         SSL *ssl, void *arg);
  static int bio_read(BIO *b, char *out, int len);
  static long bio_ctrl(BIO *b, int cmd, long num, void *ptr);
  static BIO_METHOD *input_bio_method();
};

namespace ossl {

// The queued OpenSSL errors as one line, and the queue emptied.
std::string errors();
// The certificate as text lines of "Name:value".
std::vector<std::string> cert_lines(X509 *x);
// The certificate as its DER bytes.
std::string der_of(X509 *x);

}  // namespace ossl

}  // namespace vorp::tls
