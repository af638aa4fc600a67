// The pinned public key, checked against the peer certificate's key.
#include <cstdio>

#include "tls/backend.h"
#include "tls/der.h"
#include "tls/file.h"
#include "tls/tls.h"

namespace vorp::tls {

namespace {

// A character's index is its 6-bit value; base64() and unbase64() both rely on this order.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    // Three bytes make 24 bits, cut from the top into four 6-bit indexes: "Man" becomes "TWFu".
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=": "M" is "TQ==" and
  // "Ma" is "TWE=".
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Base64 text between PEM armour lines; blanks and line ends are skipped.
// False on any other character.
bool unbase64(std::string_view in, std::string *out) {
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    if (ch == '\n' || ch == '\r' || ch == ' ' || ch == '\t') continue;
    if (ch == '=') break;
    const char *p = ch ? std::char_traits<char>::find(kB64, 64, ch) : nullptr;
    if (!p) return false;
    acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    // At most 12 unread bits wait at a time, so older bits shifted out of acc do not matter.
    // "TWFu" yields a byte after W, F and u; spare bits at the end are dropped.
    if (bits >= 8) {
      bits -= 8;
      *out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return true;
}

// The DER key of a PEM "PUBLIC KEY" block; empty when there is none.
std::string pem_public_key(const std::string &file) {
  static constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  static constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  size_t b = file.find(kBegin);
  if (b == std::string::npos) return "";
  b += kBegin.size();
  size_t e = file.find(kEnd, b);
  std::string der;
  if (e == std::string::npos || !unbase64(std::string_view(file).substr(b, e - b), &der)) return "";
  return der;
}

}  // namespace

// The pin is either a list of "sha256//" hashes or the path of a key file; an empty pin passes.
// Only the public key is compared, so a renewed certificate with the same key still matches. *why
// is set whenever the result is not kTlsOk.
int pinned_key_matches(const std::string &pin, std::string_view leaf_der, std::string *why) {
  if (pin.empty()) return kTlsOk;
  std::optional<std::string_view> key = spki_of_certificate(leaf_der);
  if (!key) {
    *why = "TLS peer has no public key to check";
    return kTlsPinnedKeyMismatch;
  }
  if (pin.rfind("sha256//", 0) == 0) {
    std::string want = base64(backend::sha256(*key));
    std::string_view rest(pin);
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      // One match is enough, so "sha256//A; sha256//B" accepts either key. An item without the
      // prefix is skipped, and the hash must include its "=" padding.
      if (item.rfind("sha256//", 0) == 0 && item.substr(8) == want) return kTlsOk;
    }
    *why = "TLS public key does not match any pinned sha256 hash";
    return kTlsPinnedKeyMismatch;
  }
  bool ok;
  std::string file = read_file(pin, &ok);
  if (!ok) {
    *why = "could not read pinned public key file " + pin;
    return kTlsPinnedKeyMismatch;
  }
  // The file holds the key in PEM or DER form.
  std::string want = file.find("-----BEGIN") != std::string::npos ? pem_public_key(file) : file;
  // An empty want can mean a PEM file without a usable block, which must not count as a match.
  if (!want.empty() && want == *key) return kTlsOk;
  *why = "TLS public key does not match the pinned public key";
  return kTlsPinnedKeyMismatch;
}

int TlsSession::check_pin(std::string_view leaf_der) {
  std::string why;
  int rc = pinned_key_matches(ctx_->config().pinned_key, leaf_der, &why);
  // fail() makes the mismatch final and drops the stored session.
  return rc == kTlsOk ? rc : fail(rc, why);
}

// *ok is false when the file can't be opened or a read fails; an empty file is a success with an
// empty string.
std::string read_file(const std::string &path, bool *ok) {
  std::string out;
  *ok = false;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  *ok = !std::ferror(f);
  std::fclose(f);
  return out;
}

}  // namespace vorp::tls
