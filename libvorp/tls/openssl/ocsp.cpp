// The stapled OCSP answer: present, signed by a trusted responder, about
// the peer's certificate, current and "good".
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "tls/openssl/native.h"

namespace vorp::tls {

// Checks the staple in a fixed order: parsing, responder status, signature, then the entry for the
// leaf. The first failure puts its text in problem, so a single exit frees everything before
// fail() is called.
int TlsSession::Engine::check_ocsp(TlsSession &s) {
  SSL *ssl = s.engine_->ssl;
  const unsigned char *resp = nullptr;
  long len = SSL_get_tlsext_status_ocsp_resp(ssl, &resp);
  if (!resp || len <= 0) return s.fail(kTlsOcspFailed, "no OCSP response received");
  // d2i moves resp past what it parsed, hence the local pointer; the bytes themselves still belong
  // to ssl.
  OCSP_RESPONSE *r = d2i_OCSP_RESPONSE(nullptr, &resp, len);
  if (!r) return s.fail(kTlsOcspFailed, "invalid OCSP response");
  std::string problem;
  OCSP_BASICRESP *basic = nullptr;
  if (OCSP_response_status(r) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    problem =
        std::string("OCSP response error: ") + OCSP_response_status_str(OCSP_response_status(r));
  } else if (!(basic = OCSP_response_get1_basic(r))) {
    problem = "invalid OCSP response";
  } else {
    STACK_OF(X509) *chain = SSL_get_peer_cert_chain(ssl);
    X509_STORE *store = SSL_CTX_get_cert_store(s.ctx_->native()->ctx);
    X509 *leaf = SSL_get0_peer_certificate(ssl);
    X509 *issuer = nullptr;
    // The chain is only borrowed from ssl, so a certificate found here must not be freed. If
    // several match, the last one wins.
    for (int i = 0; chain && i < sk_X509_num(chain); i++) {
      X509 *cand = sk_X509_value(chain, i);
      if (leaf && X509_check_issued(cand, leaf) == X509_V_OK) issuer = cand;
    }
    if (!issuer && leaf) {
      // The issuer may be a trust anchor the server did not send.
      X509_STORE_CTX *sc = X509_STORE_CTX_new();
      if (sc && X509_STORE_CTX_init(sc, store, leaf, chain) == 1)
        X509_STORE_CTX_get1_issuer(&issuer, sc, leaf);
      X509_STORE_CTX_free(sc);
      if (issuer) X509_free(issuer);  // store keeps a reference
    }
    if (OCSP_basic_verify(basic, chain, store, 0) <= 0) {
      problem = "OCSP response verification failed";
    } else if (!leaf || !issuer) {
      problem = "no issuer for the OCSP check";
    } else {
      // The id is built from the issuer's name and key and the leaf's serial number, so both
      // certificates are needed.
      OCSP_CERTID *id = OCSP_cert_to_id(nullptr, leaf, issuer);
      int status = -1, reason = 0;
      ASN1_GENERALIZEDTIME *thisupd = nullptr, *nextupd = nullptr;
      if (!id || !OCSP_resp_find_status(basic, id, &status, &reason, nullptr, &thisupd, &nextupd)) {
        problem = "no OCSP status for the peer certificate";
      } else if (!OCSP_check_validity(thisupd, nextupd, 300, -1)) {
        // The clocks may differ by 300 seconds, and -1 sets no limit on the answer's age. With
        // nextupd at 1000, the answer passes until 1300.
        problem = "OCSP response has expired";
      } else if (status != V_OCSP_CERTSTATUS_GOOD) {
        problem = std::string("OCSP certificate status: ") + OCSP_cert_status_str(status);
      }
      OCSP_CERTID_free(id);
    }
  }
  OCSP_BASICRESP_free(basic);
  OCSP_RESPONSE_free(r);
  // Failed parses and checks leave entries in the OpenSSL queue, which would mislead a later
  // SSL_get_error.
  ERR_clear_error();
  if (!problem.empty()) return s.fail(kTlsOcspFailed, problem);
  return kTlsOk;
}

}  // namespace vorp::tls
