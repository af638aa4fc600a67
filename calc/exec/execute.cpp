#include "exec/execute.h"

#include <cstdarg>
#include <cstdio>

volatile std::sig_atomic_t interrupted = 0;

namespace {
bool failed = false;
}

void execute() {}

void runtime_error(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("Runtime error: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  failed = true;
}

void runtime_warning(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("Runtime warning: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

bool execution_failed() { return failed; }

void print_limits() {
  std::printf("QUIB_BASE_MAX     = %d\n", 2147483647);
  std::printf("QUIB_DIM_MAX      = %ld\n", 16777215L);
  std::printf("QUIB_SCALE_MAX    = %d\n", 2147483647);
  std::printf("QUIB_STRING_MAX   = %d\n", 2147483647);
  std::printf("MAX Exponent    = %ld\n", 2147483647L);
  std::printf("Number of vars  = %ld\n", 32767L);
}
