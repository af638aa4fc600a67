#pragma once

// Standard base64 with "=" padding. Results are newly allocated with malloc
// and NUL-terminated; the caller frees them.

#include <cstddef>

// Result for malformed base64 input.
constexpr int VORPX_BAD_CONTENT_ENCODING = 61;

extern const char Vorp_base64encdec[];

// A `len` of 0 means `input` is a NUL-terminated text. 0, or 27 when memory
// runs out or the input is 1 GiB or larger.
int vorpx_base64_encode(const char *input, size_t len, char **out, size_t *outlen);
// 0, 27 out of memory, or 61 for malformed input (with *out null, *outlen 0).
int vorpx_base64_decode(const char *src, unsigned char **out, size_t *outlen);
