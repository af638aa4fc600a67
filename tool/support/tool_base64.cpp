/*
 * Converts between bytes and base64 text, three bytes to four characters, by packing each group
 * into one 24-bit number. Both directions clear the outputs first and set them only on success, so
 * a failed call leaves nothing to free. Both allocate one byte more than the reported length for
 * the terminator.
 */
#include "support/tool_base64.h"

#include <cstdlib>
#include <cstring>

#include "vorp/vorp.h"

const char Vorp_base64encdec[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// 0..63, or -1 for a byte outside the alphabet (including '=').
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int vorpx_base64_encode(const char *input, size_t len, char **out, size_t *outlen) {
  *out = nullptr;
  *outlen = 0;
  // The input must be terminated when len is 0, even if it is meant to be empty. An empty text
  // gives an allocated empty string.
  if (!len) len = std::strlen(input);
  // Keeps 4 * ceil(len / 3) within a 32-bit size.
  if (len >= 1073741824u) return VORP_OUT_OF_MEMORY;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  size_t size = (len + 2) / 3 * 4;
  char *text = static_cast<char *>(std::malloc(size + 1));
  if (!text) return VORP_OUT_OF_MEMORY;
  const unsigned char *in = reinterpret_cast<const unsigned char *>(input);
  char *p = text;
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    unsigned long v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *p++ = Vorp_base64encdec[(v >> 18) & 0x3f];
    *p++ = Vorp_base64encdec[(v >> 12) & 0x3f];
    *p++ = Vorp_base64encdec[(v >> 6) & 0x3f];
    *p++ = Vorp_base64encdec[v & 0x3f];
  }
  // One byte left fills two characters: "M" becomes "TQ==".
  if (len - i == 1) {
    unsigned long v = in[i] << 16;
    *p++ = Vorp_base64encdec[(v >> 18) & 0x3f];
    *p++ = Vorp_base64encdec[(v >> 12) & 0x3f];
    *p++ = '=';
    *p++ = '=';
  } else if (len - i == 2) {
    // Two bytes left fill three characters: "Ma" becomes "TWE=".
    unsigned long v = (in[i] << 16) | (in[i + 1] << 8);
    *p++ = Vorp_base64encdec[(v >> 18) & 0x3f];
    *p++ = Vorp_base64encdec[(v >> 12) & 0x3f];
    *p++ = Vorp_base64encdec[(v >> 6) & 0x3f];
    *p++ = '=';
  }
  *p = 0;
  *out = text;
  *outlen = size;
  return VORP_OK;
}

int vorpx_base64_decode(const char *src, unsigned char **out, size_t *outlen) {
  *out = nullptr;
  *outlen = 0;
  size_t len = std::strlen(src);
  if (!len || len % 4) return VORPX_BAD_CONTENT_ENCODING;
  size_t pad = 0;
  while (pad < len && src[len - 1 - pad] == '=') ++pad;
  // A group needs at least two characters to carry one byte, so "A===" is malformed.
  if (pad > 2) return VORPX_BAD_CONTENT_ENCODING;

  // "TQ==" has length 4 and pad 2, which gives 1 byte.
  size_t size = len / 4 * 3 - pad;
  unsigned char *bytes = static_cast<unsigned char *>(std::malloc(size + 1));
  if (!bytes) return VORP_OUT_OF_MEMORY;
  unsigned char *p = bytes;
  const size_t groups = len / 4;
  for (size_t g = 0; g < groups; ++g) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(src) + g * 4;
    // Only the last group may hold padding, and only at its end.
    size_t data_chars = (g + 1 == groups) ? 4 - pad : 4;
    unsigned long v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padding adds zero bits, which keeps the data bits at the top of v. An '=' anywhere else
      // reaches sextet and is rejected.
      int s = 0;
      if (k < data_chars) {
        s = sextet(in[k]);
        if (s < 0) {
          std::free(bytes);
          return VORPX_BAD_CONTENT_ENCODING;
        }
      }
      v = (v << 6) | static_cast<unsigned long>(s);
    }
    *p++ = static_cast<unsigned char>(v >> 16);
    if (data_chars > 2) *p++ = static_cast<unsigned char>(v >> 8);
    if (data_chars > 3) *p++ = static_cast<unsigned char>(v);
  }
  *p = 0;
  *out = bytes;
  *outlen = size;
  return VORP_OK;
}
