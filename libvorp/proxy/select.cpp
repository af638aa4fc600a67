/*
 * Decides whether a host needs a proxy, and takes a proxy address text apart. proxy_from_env asks
 * noproxy_match first and returns an empty string on a match; otherwise it returns the first
 * non-empty variable as raw text. parse_proxy turns such a text into a ProxyAddress. The functions
 * keep no state, and the environment is read only through the lookup the caller passes in.
 */
#include "proxy/select.h"

#include <arpa/inet.h>

#include <cstring>

#include "util/ascii.h"
#include "util/host.h"

namespace vorp::proxy {
namespace {

using ascii::lowered;

using util::bare_host;

// Parses an IPv4 or IPv6 literal: 4 or 16 bytes, 0 when not an address.
int parse_ip(std::string_view s, uint8_t *addr) {
  // Leaves room for the NUL that inet_pton needs. `addr` must have 16 bytes, whichever family is
  // expected.
  if (s.size() >= 64) return 0;
  char buf[64];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  if (inet_pton(AF_INET, buf, addr) == 1) return 4;
  if (inet_pton(AF_INET6, buf, addr) == 1) return 16;
  return 0;
}

// Compares whole bytes, then the high bits of the next one: 10 bits are one byte and a mask of
// 0xc0. A full-length prefix has no rest and returns before reading past the address.
bool prefix_equal(const uint8_t *a, const uint8_t *b, int bits) {
  int bytes = bits / 8;
  if (std::memcmp(a, b, size_t(bytes)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  uint8_t mask = uint8_t(0xff << (8 - rest));
  return (a[bytes] & mask) == (b[bytes] & mask);
}

bool percent_decode(std::string_view in, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // Both digits must be present: "%41" gives "A", while "%4" at the end fails.
    if (i + 2 >= in.size() || ascii::hex_value(in[i + 1]) < 0 || ascii::hex_value(in[i + 2]) < 0)
      return false;
    *out += char(ascii::hex_value(in[i + 1]) * 16 + ascii::hex_value(in[i + 2]));
    i += 2;
  }
  return true;
}

}  // namespace

bool noproxy_match(std::string_view list, std::string_view host_in) {
  std::string host = lowered(bare_host(host_in));
  if (host.empty()) return false;
  uint8_t haddr[16];
  int hlen = parse_ip(host, haddr);
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    size_t start = i;
    while (i < list.size() && list[i] != ',' && list[i] != ' ' && list[i] != '\t') ++i;
    std::string_view entry = list.substr(start, i - start);
    // Separators at the end of the list leave an empty entry here.
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (hlen) {
      // Addresses match addresses, exactly or by prefix.
      std::string_view addr = entry;
      // -1 means no prefix was given and later becomes the full length; -2 marks one that is not a
      // number.
      int bits = -1;
      size_t slash = entry.find('/');
      if (slash != std::string_view::npos) {
        addr = entry.substr(0, slash);
        std::string_view b = entry.substr(slash + 1);
        // Three digits at most keep the sum far from overflow; a value such as 999 is dropped by
        // the range check below.
        if (b.empty() || b.size() > 3) continue;
        bits = 0;
        for (char c : b) {
          if (c < '0' || c > '9') {
            bits = -2;
            break;
          }
          bits = bits * 10 + (c - '0');
        }
        if (bits < 0) continue;
      }
      uint8_t eaddr[16];
      int elen = parse_ip(bare_host(addr), eaddr);
      // Families do not mix: an IPv4 host is not matched by an IPv6 entry.
      if (elen != hlen) continue;
      if (bits < 0) bits = elen * 8;
      if (bits > elen * 8) continue;
      if (prefix_equal(haddr, eaddr, bits)) return true;
      continue;
    }
    std::string name = lowered(entry);
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) continue;
    if (host == name) return true;
    if (host.size() > name.size() &&
        host.compare(host.size() - name.size(), name.size(), name) == 0 &&
        host[host.size() - name.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string proxy_from_env(std::string_view scheme_in, std::string_view host,
                           const EnvLookup &env) {
  auto get = [&](const std::string &name) -> std::string {
    std::optional<std::string> v = env(name.c_str());
    return v ? *v : std::string();
  };
  std::string no = get("no_proxy");
  if (no.empty()) no = get("NO_PROXY");
  // The no-proxy list wins over every proxy variable, so it is tested before they are read.
  if (!no.empty() && noproxy_match(no, host)) return {};
  std::string scheme = lowered(scheme_in);
  std::string v = get(scheme + "_proxy");
  if (v.empty() && scheme != "http") {
    v = get(ascii::uppered(scheme) + "_PROXY");
  }
  if (v.empty()) v = get("all_proxy");
  if (v.empty()) v = get("ALL_PROXY");
  return v;
}

// Works on a local copy, so `*out` changes only on kOk.
ProxyParse parse_proxy(std::string_view text, ProxyType fallback, ProxyAddress *out) {
  ProxyAddress a;
  a.type = fallback;
  size_t sep = text.find("://");
  if (sep != std::string_view::npos) {
    std::string scheme = lowered(text.substr(0, sep));
    if (scheme == "http")
      a.type = fallback == ProxyType::kHttp10 ? ProxyType::kHttp10 : ProxyType::kHttp;
    else if (scheme == "https")
      a.type = fallback == ProxyType::kHttps2 ? ProxyType::kHttps2 : ProxyType::kHttps;
    else if (scheme == "socks4")
      a.type = ProxyType::kSocks4;
    else if (scheme == "socks4a")
      a.type = ProxyType::kSocks4a;
    else if (scheme == "socks5")
      a.type = ProxyType::kSocks5;
    else if (scheme == "socks5h")
      a.type = ProxyType::kSocks5h;
    else
      return ProxyParse::kBadScheme;
    text.remove_prefix(sep + 3);
  }
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return ProxyParse::kMalformed;
  size_t slash = text.find_first_of("/?#");
  if (slash != std::string_view::npos) {
    // Only a single closing slash may follow the address. The search runs before the credentials
    // are split off, so a "/", "?" or "#" in a password has to be percent-encoded.
    if (text.substr(slash) != "/") return ProxyParse::kMalformed;
    text = text.substr(0, slash);
  }
  // The last "@" ends the credentials, so "u:p@x@host" gives the password "p@x". The first colon
  // ends the user name.
  size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view cred = text.substr(0, at);
    size_t colon = cred.find(':');
    if (!percent_decode(cred.substr(0, colon), &a.user)) return ProxyParse::kMalformed;
    if (colon != std::string_view::npos && !percent_decode(cred.substr(colon + 1), &a.password))
      return ProxyParse::kMalformed;
    a.has_user = true;
    text.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return ProxyParse::kMalformed;
    a.host = std::string(text.substr(1, close - 1));
    uint8_t buf[16];
    if (parse_ip(a.host, buf) != 16) return ProxyParse::kMalformed;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return ProxyParse::kMalformed;
      port = rest.substr(1);
    }
  } else {
    // An IPv6 address without brackets fails: "::1" leaves an empty host, and "fe80::1" leaves the
    // port ":1", which is not a number.
    size_t colon = text.find(':');
    a.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  if (a.host.empty()) return ProxyParse::kMalformed;
  a.port = a.type == ProxyType::kHttps || a.type == ProxyType::kHttps2 ? 443 : 1080;
  // An empty port, as in "host:", keeps the default. Five digits are at most 99999, which fits an
  // int before the range check.
  if (!port.empty()) {
    if (port.size() > 5) return ProxyParse::kMalformed;
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return ProxyParse::kMalformed;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return ProxyParse::kMalformed;
    a.port = p;
  }
  *out = std::move(a);
  return ProxyParse::kOk;
}

}  // namespace vorp::proxy
