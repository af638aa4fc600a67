#include "tls/der.h"

#include <cstdint>

namespace vorp::tls {

namespace {

// One TLV at the front of `in`: its tag, its whole encoding and its content.
struct Tlv {
  uint8_t tag = 0;
  std::string_view whole, content;
};

bool next(std::string_view *in, Tlv *out) {
  const auto *p = reinterpret_cast<const uint8_t *>(in->data());
  size_t n = in->size();
  if (n < 2 || (p[0] & 0x1f) == 0x1f) return false;  // no multi-byte tags here
  size_t len = p[1], head = 2;
  if (len & 0x80) {
    size_t bytes = len & 0x7f;
    // DER: definite lengths only, at most four bytes of them.
    if (bytes == 0 || bytes > 4 || n < 2 + bytes) return false;
    len = 0;
    for (size_t i = 0; i < bytes; i++) len = (len << 8) | p[2 + i];
    head += bytes;
  }
  if (len > n - head) return false;
  out->tag = p[0];
  out->whole = in->substr(0, head + len);
  out->content = in->substr(head, len);
  in->remove_prefix(head + len);
  return true;
}

}  // namespace

std::optional<std::string_view> spki_of_certificate(std::string_view der) {
  Tlv cert, tbs, item;
  if (!next(&der, &cert) || cert.tag != 0x30) return std::nullopt;
  std::string_view c = cert.content;
  if (!next(&c, &tbs) || tbs.tag != 0x30) return std::nullopt;
  std::string_view t = tbs.content;
  // [0] version (optional), serial, signature, issuer, validity, subject, key.
  if (!next(&t, &item)) return std::nullopt;
  int skip = item.tag == 0xa0 ? 5 : 4;
  for (int i = 0; i < skip; i++)
    if (!next(&t, &item)) return std::nullopt;
  if (!next(&t, &item) || item.tag != 0x30) return std::nullopt;
  return item.whole;
}

}  // namespace vorp::tls
