/*
 * Describes a server certificate as lines of text and works out which of its alternative names
 * covers the host. peer_certificate_lines() copies the summary's fields, asks matching_name() for
 * the covering name, and ends with the verification verdict. matching_name() first decides whether
 * the host is an address literal, then compares only names of that kind. The result is only text
 * and a name; no transfer is stopped here.
 */
#include "engine/peer_cert.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

#include "util/ascii.h"

namespace vorp::engine {

namespace {

constexpr std::string_view kDns = "DNS:";
constexpr std::string_view kIp = "IP Address:";

// Address bytes of a literal, with their length (0 when not an address).
size_t address(const std::string &text, unsigned char out[16]) {
  // The length doubles as the address family, so an IPv4 and an IPv6 address never compare equal.
  if (inet_pton(AF_INET, text.c_str(), out) == 1) return 4;
  if (inet_pton(AF_INET6, text.c_str(), out) == 1) return 16;
  return 0;
}

bool dns_matches(std::string_view pattern, std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (!pattern.empty() && pattern.back() == '.') pattern.remove_suffix(1);
  if (pattern.size() > 2 && pattern.substr(0, 2) == "*.") {
    size_t dot = host.find('.');
    // "*.example" never covers "example" itself, nor a bare label.
    if (dot == std::string_view::npos || dot == 0) return false;
    return ascii::iequals(pattern.substr(1), host.substr(dot));
  }
  return ascii::iequals(pattern, host);
}

}  // namespace

std::string matching_name(const std::vector<std::string> &alt_names, const std::string &host) {
  unsigned char want[16], have[16];
  size_t want_len = address(host, want);
  for (const std::string &n : alt_names) {
    std::string_view v(n);
    // Addresses are compared as bytes, so "::1" matches "0:0:0:0:0:0:0:1". A literal host never
    // falls back to the DNS names.
    if (want_len && v.substr(0, kIp.size()) == kIp) {
      if (address(std::string(v.substr(kIp.size())), have) == want_len &&
          std::memcmp(want, have, want_len) == 0)
        return n;
    } else if (!want_len && v.substr(0, kDns.size()) == kDns &&
               dns_matches(v.substr(kDns.size()), host)) {
      return n;
    }
  }
  return "";
}

std::vector<std::string> peer_certificate_lines(const tls::CertSummary &cert,
                                                const std::string &host, long verify_result,
                                                bool checked) {
  std::vector<std::string> out;
  out.push_back("Server certificate:");
  out.push_back("  subject: " + cert.subject);
  out.push_back("  issuer: " + cert.issuer);
  out.push_back("  valid from: " + cert.not_before);
  out.push_back("  valid until: " + cert.not_after);
  std::string names;
  for (const std::string &n : cert.alt_names) {
    std::string shown = n.compare(0, kIp.size(), kIp) == 0 ? "IP:" + n.substr(kIp.size()) : n;
    names += (names.empty() ? "" : ", ") + shown;
  }
  out.push_back("  subject alternative names: " + (names.empty() ? "none" : names));
  std::string matched = matching_name(cert.alt_names, host);
  // An empty match passes through unchanged, since it does not compare equal to the prefix.
  if (matched.compare(0, kIp.size(), kIp) == 0) matched = "IP:" + matched.substr(kIp.size());
  if (!matched.empty())
    out.push_back("  host \"" + host + "\" matched " + matched);
  else
    out.push_back("  host \"" + host + "\" matched no name of the certificate");
  std::string verdict = tls::verify_result_text(verify_result);
  if (checked)
    out.push_back("  verification: " + verdict);
  else
    out.push_back("  verification: not required (the check said: " + verdict + ")");
  return out;
}

}  // namespace vorp::engine
