/*
 * Routes messages and characters through replaceable function pointers, which start out on the
 * standard C streams. The two reporting functions format their printf-style arguments into a local
 * buffer and call whichever hook is installed at that moment.
 */
#include "number/number_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void default_error(const char *message) { std::fprintf(stderr, "Runtime error: %s\n", message); }
void default_warning(const char *message) {
  std::fprintf(stderr, "Runtime warning: %s\n", message);
}
int default_read() { return std::getchar(); }
void default_write(int ch) { std::putchar(ch); }
void default_fatal(int status) { std::exit(status); }

}  // namespace

volatile std::sig_atomic_t number_abandon = 0;

quib_number_hooks number_hooks = {default_error, default_warning, default_read, default_write,
                                  default_fatal};
int number_digit_limit = 2147483647;

bool number_output_is_standard() { return number_hooks.write_char == default_write; }

void quib_runtime_error(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  // Cuts a message longer than 511 bytes and still ends it with a null, so the hook gets a
  // complete string.
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  number_hooks.runtime_error(text);
}

void quib_runtime_warning(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  number_hooks.runtime_warning(text);
}
