// The peer's certificates as text.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "tls/openssl/native.h"

namespace vorp::tls {

namespace {

// Prints into a memory BIO. The pointer from BIO_get_mem_data belongs to the BIO, so the text is
// copied out before BIO_free.
std::string name_text(X509_NAME *name) {
  BIO *b = BIO_new(BIO_s_mem());
  // Taking ESC_MSB out of the one-line style leaves bytes above 127 as they are instead of writing
  // them as \XX escapes.
  X509_NAME_print_ex(b, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char *p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string time_text(const ASN1_TIME *t) {
  BIO *b = BIO_new(BIO_s_mem());
  ASN1_TIME_print(b, t);
  char *p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// "DNS:name" and "IP Address:addr" entries of the subject alternative names.
std::vector<std::string> alt_names(X509 *x) {
  std::vector<std::string> out;
  auto *names =
      static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  // names is null when the certificate has no such extension (or it does not parse); the loop is
  // then skipped and the result is empty.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); i++) {
    const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      const ASN1_IA5STRING *s = g->d.dNSName;
      // Built from pointer and length, so a zero byte inside the name does not cut it short.
      out.push_back("DNS:" + std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)),
                                         static_cast<size_t>(ASN1_STRING_length(s))));
    } else if (g->type == GEN_IPADD) {
      const ASN1_OCTET_STRING *s = g->d.iPAddress;
      const unsigned char *p = ASN1_STRING_get0_data(s);
      int n = ASN1_STRING_length(s);
      std::string text;
      char buf[8];
      if (n == 4) {
        for (int k = 0; k < 4; k++) text += (k ? "." : "") + std::to_string(p[k]);
      } else if (n == 16) {
        // Each pair of bytes makes one hex group without leading zeros, and runs of zero groups
        // are not shortened: loopback reads 0:0:0:0:0:0:0:1. The longest piece, ":FFFF" with its
        // terminator, takes 6 of the 8 bytes in buf.
        for (int k = 0; k < 16; k += 2) {
          std::snprintf(buf, sizeof buf, "%s%X", k ? ":" : "", (p[k] << 8) | p[k + 1]);
          text += buf;
        }
      }
      if (!text.empty()) out.push_back("IP Address:" + text);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

}  // namespace

namespace ossl {

std::string der_of(X509 *x) {
  // The first call only measures; the second writes. i2d_X509 moves the pointer it is given past
  // the output, hence the separate p.
  int len = i2d_X509(x, nullptr);
  if (len <= 0) return "";
  std::string der(static_cast<size_t>(len), '\0');
  unsigned char *p = reinterpret_cast<unsigned char *>(der.data());
  i2d_X509(x, &p);
  return der;
}

std::vector<std::string> cert_lines(X509 *x) {
  std::vector<std::string> out;
  out.push_back("Subject:" + name_text(X509_get_subject_name(x)));
  out.push_back("Issuer:" + name_text(X509_get_issuer_name(x)));
  // The encoded version counts from zero: 2 stands for an X.509 v3 certificate.
  out.push_back("Version:" + std::to_string(X509_get_version(x) + 1));
  std::string serial;
  // The number and its hex text are separate allocations, each freed by its own function. If
  // either step fails, the line is still written, with an empty serial.
  if (BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr)) {
    if (char *hex = BN_bn2hex(bn)) {
      serial = hex;
      OPENSSL_free(hex);
    }
    BN_free(bn);
  }
  out.push_back("Serial Number:" + serial);
  out.push_back(std::string("Signature Algorithm:") + OBJ_nid2ln(X509_get_signature_nid(x)));
  out.push_back("Start date:" + time_text(X509_get0_notBefore(x)));
  out.push_back("Expire date:" + time_text(X509_get0_notAfter(x)));
  // A borrowed pointer, not to be freed; null when the key cannot be decoded, which is reported as
  // "unknown".
  EVP_PKEY *pk = X509_get0_pubkey(x);
  std::string alg = pk ? OBJ_nid2ln(EVP_PKEY_get_base_id(pk)) : "unknown";
  if (pk) alg += " (" + std::to_string(EVP_PKEY_get_bits(pk)) + " bits)";
  out.push_back("Public Key Algorithm:" + alg);
  BIO *b = BIO_new(BIO_s_mem());
  // The last line holds the whole certificate in PEM form, line breaks included.
  PEM_write_bio_X509(b, x);
  char *p;
  long n = BIO_get_mem_data(b, &p);
  out.push_back("Cert:" + std::string(p, static_cast<size_t>(n)));
  BIO_free(b);
  return out;
}

}  // namespace ossl

void TlsSession::Engine::collect_chain(TlsSession &s) {
  s.certs_.clear();
  // The chain belongs to the SSL object. On the client side it starts with the peer's own
  // certificate, so the leaf is the first entry of certs_.
  STACK_OF(X509) *chain = SSL_get_peer_cert_chain(s.engine_->ssl);
  for (int i = 0; chain && i < sk_X509_num(chain); i++)
    s.certs_.push_back(ossl::cert_lines(sk_X509_value(chain, i)));
  // With no chain to list, the leaf alone is reported if the connection has one; otherwise certs_
  // stays empty.
  if (s.certs_.empty())
    if (X509 *leaf = SSL_get0_peer_certificate(s.engine_->ssl))
      s.certs_.push_back(ossl::cert_lines(leaf));
}

bool TlsSession::peer_certificate(CertSummary *out) const {
  // Without an SSL object or a peer certificate the answer is false and *out is left untouched.
  // The certificate is borrowed, so there is nothing to free.
  X509 *x = engine_->ssl ? SSL_get0_peer_certificate(engine_->ssl) : nullptr;
  if (!x) return false;
  out->subject = name_text(X509_get_subject_name(x));
  out->issuer = name_text(X509_get_issuer_name(x));
  out->not_before = time_text(X509_get0_notBefore(x));
  out->not_after = time_text(X509_get0_notAfter(x));
  out->alt_names = alt_names(x);
  return true;
}

}  // namespace vorp::tls
