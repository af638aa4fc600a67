#include "engine/peer_cert.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vorp::engine {

namespace {

std::string name_text(const X509_NAME *name) {
  BIO *b = BIO_new(BIO_s_mem());
  if (!b) return "";
  X509_NAME_print_ex(b, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char *p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p ? p : "", n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(b);
  return out;
}

std::string time_text(const ASN1_TIME *t) {
  BIO *b = BIO_new(BIO_s_mem());
  if (!b) return "";
  ASN1_TIME_print(b, t);
  char *p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p ? p : "", n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(b);
  return out;
}

// One alternative name as "DNS:name" or "IP:address"; empty for other kinds.
std::string alt_name_text(const GENERAL_NAME *g) {
  int type = 0;
  const ASN1_STRING *s = static_cast<const ASN1_STRING *>(GENERAL_NAME_get0_value(g, &type));
  if (!s) return "";
  const unsigned char *d = ASN1_STRING_get0_data(s);
  int len = ASN1_STRING_length(s);
  if (type == GEN_DNS) return "DNS:" + std::string(reinterpret_cast<const char *>(d), len);
  if (type != GEN_IPADD) return "";
  char buf[64];
  if (len == 4) {
    snprintf(buf, sizeof buf, "IP:%u.%u.%u.%u", d[0], d[1], d[2], d[3]);
    return buf;
  }
  if (len != 16) return "";
  std::string out = "IP:";
  for (int i = 0; i < 16; i += 2) {
    snprintf(buf, sizeof buf, "%s%x", i ? ":" : "", (d[i] << 8) | d[i + 1]);
    out += buf;
  }
  return out;
}

bool is_ip(const std::string &host) {
  ASN1_OCTET_STRING *ip = a2i_IPADDRESS(host.c_str());
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

}  // namespace

std::vector<std::string> peer_certificate_lines(X509 *cert, const std::string &host,
                                                long verify_result, bool checked) {
  std::vector<std::string> out;
  if (!cert) return out;
  out.push_back("Server certificate:");
  out.push_back("  subject: " + name_text(X509_get_subject_name(cert)));
  out.push_back("  issuer: " + name_text(X509_get_issuer_name(cert)));
  out.push_back("  valid from: " + time_text(X509_get0_notBefore(cert)));
  out.push_back("  valid until: " + time_text(X509_get0_notAfter(cert)));
  std::string names;
  auto *sans =
      static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
    std::string n = alt_name_text(sk_GENERAL_NAME_value(sans, i));
    if (n.empty()) continue;
    names += (names.empty() ? "" : ", ") + n;
  }
  if (sans) GENERAL_NAMES_free(sans);
  out.push_back("  subject alternative names: " + (names.empty() ? "none" : names));
  // The same check the handshake made, to say which name stood for the host.
  char *peer = nullptr;
  bool matched = is_ip(host) ? X509_check_ip_asc(cert, host.c_str(), 0) == 1
                             : X509_check_host(cert, host.c_str(), host.size(), 0, &peer) == 1;
  if (matched)
    out.push_back("  host \"" + host + "\" matched " +
                  (peer ? "DNS:" + std::string(peer) : "IP:" + host));
  else
    out.push_back("  host \"" + host + "\" matched no name of the certificate");
  OPENSSL_free(peer);
  std::string verdict =
      verify_result == X509_V_OK ? "ok" : std::string(X509_verify_cert_error_string(verify_result));
  if (checked)
    out.push_back("  verification: " + verdict);
  else
    out.push_back("  verification: not required (the check said: " + verdict + ")");
  return out;
}

}  // namespace vorp::engine
