// Small string helpers: locale-free case folding, environment, formatting.
#include "vorp/strutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/ascii.h"

void vorp_free(void *p) { std::free(p); }

char vorp_tolower(char c) { return vorp::ascii::lower(c); }

bool vorp_strequal(std::string_view a, std::string_view b) { return vorp::ascii::iequals(a, b); }

// substr stops at the end of the text, so a large `n` compares whole strings: "ab" and "AB" match
// for n = 10, but "ab" and "abc" differ for n = 3.
bool vorp_strnequal(std::string_view a, std::string_view b, size_t n) {
  return vorp_strequal(a.substr(0, n), b.substr(0, n));
}

bool vorp_strprefix(std::string_view text, std::string_view prefix) {
  return vorp::ascii::istarts_with(text, prefix);
}

char *vorp_getenv(const char *name) {
  if (!name) return nullptr;
  const char *v = std::getenv(name);
  // The caller owns the copy and releases it with vorp_free; later changes to the environment do
  // not affect it.
  return v ? strdup(v) : nullptr;
}

std::string vorp_vformat(const char *fmt, va_list ap) {
  va_list copy;
  // Formatting uses up a va_list, so the first pass works on a copy and leaves `ap` for the
  // second.
  va_copy(copy, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  // `n` leaves out the terminator: 255 characters still fit in `small`, 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  return out;
}

std::string vorp_format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vorp_vformat(fmt, ap);
  va_end(ap);
  return s;
}

char *vorp_mprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  // With a null buffer and size 0 this only measures the text.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  char *out = n < 0 ? nullptr : static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
  if (out) std::vsnprintf(out, static_cast<size_t>(n) + 1, fmt, ap);
  va_end(ap);
  return out;
}
