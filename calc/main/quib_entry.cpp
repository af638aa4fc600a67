#include "main/quib_entry.h"

#include <getopt.h>

#include <cstdio>

#include "main/version.h"

namespace {

void print_version() { std::printf("%s %s\n%s\n", kQuibName, kQuibVersion, kQuibVersionLine2); }

void print_usage(const char *name) {
  std::printf("usage: %s [options] [file ...]\n", name);
  std::printf("  -h  --help         print this usage and exit\n");
  std::printf("  -i  --interactive  force interactive mode\n");
  std::printf("  -l  --mathlib      use the predefined math routines\n");
  std::printf("  -q  --quiet        don't print initial banner\n");
  std::printf("  -s  --standard     non-standard quib constructs are errors\n");
  std::printf("  -w  --warn         warn about non-standard quib constructs\n");
  std::printf("  -v  --version      print version information and exit\n");
}

}  // namespace

int quib_entry(int argc, char **argv) {
  static const option kLong[] = {
      {"compile", no_argument, nullptr, 'c'}, {"help", no_argument, nullptr, 'h'},
      {"interactive", no_argument, nullptr, 'i'}, {"mathlib", no_argument, nullptr, 'l'},
      {"quiet", no_argument, nullptr, 'q'}, {"standard", no_argument, nullptr, 's'},
      {"version", no_argument, nullptr, 'v'}, {"warn", no_argument, nullptr, 'w'},
      {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "chilqswv", kLong, nullptr)) != -1) {
    switch (c) {
      case 'h': print_usage(argv[0]); return 0;
      case 'v': print_version(); return 0;
      case 'c': case 'i': case 'l': case 'q': case 's': case 'w': break;
      default: print_usage(argv[0]); return 1;
    }
  }
  // The language itself is not built yet.
  std::fputs("quib: the calculator is not built yet\n", stderr);
  return 1;
}
