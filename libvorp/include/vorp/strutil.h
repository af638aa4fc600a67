// libvorp: small string helpers shared by the library and the tool.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// Releases any text that a libvorp call returned as char*.
void vorp_free(void *p);

// ASCII case-insensitive equality, independent of the locale.
bool vorp_strequal(std::string_view a, std::string_view b);
// Equality of at most the first `n` bytes, without regard to case.
bool vorp_strnequal(std::string_view a, std::string_view b, size_t n);
// Whether `text` starts with `prefix`, without regard to case.
bool vorp_strprefix(std::string_view text, std::string_view prefix);
char vorp_tolower(char c);

// A copy of an environment variable's value (release with vorp_free), or
// null when unset or out of memory.
char *vorp_getenv(const char *name);

// printf-style formatting into a std::string.
std::string vorp_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vorp_vformat(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
// The same into a new text released with vorp_free(); null on failure.
char *vorp_mprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
