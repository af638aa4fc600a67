#include "core/tool_entry.h"

#include <cstdio>

#include "vorp/vorp.h"

int tool_entry(int argc, char **argv) {
  (void)argv;
  if (argc < 2) {
    std::fputs("vorp: try 'vorp --help' for more information\n", stderr);
    return 2;
  }
  // Options are not read yet: refuse honestly rather than pretend.
  std::fputs("vorp: option handling is not built yet\n", stderr);
  return 2;
}
