/*
 * Decodes base64 strictly, four characters at a time, and leaves encoding to the auth code. Wrong
 * length, foreign characters or misplaced padding give nullopt, while empty text decodes to an
 * empty string.
 */
#include "proto/sasl/base64.h"

#include "auth/hash.h"

namespace vorp::sasl {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    // The four sextets form 24 bits, first character on top. "QQ==" gives 0x410000 and decodes to
    // "A"; "QR==" gives 0x411000 and is refused for the bit left under the padding.
    unsigned n = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    // Bits under the padding must be zero, or two texts decode alike.
    if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return std::nullopt;
    out.push_back(char(n >> 16));
    if (pad < 2) out.push_back(char((n >> 8) & 0xff));
    if (pad < 1) out.push_back(char(n & 0xff));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return auth::base64_encode(bytes); }

}  // namespace vorp::sasl
