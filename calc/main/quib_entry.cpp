/*
 * Starts the calculator: gathers settings from the terminal, the environment and the command line,
 * copies them into the execution and output settings, prepares storage and code generation, opens
 * the first input and runs compile_all. The words of QUIB_ENV_ARGS pass through the same
 * parse_args as the real arguments and go first, so their files are queued ahead. The options must
 * be final before they are copied to exec_config and before open_next_input, which reads
 * opt_mathlib and opt_interactive.
 */
#include "main/quib_entry.h"

#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "compile/codegen.h"
#include "compile/scanner.h"
#include "exec/execute.h"
#include "exec/loader.h"
#include "main/completion.h"
#include "main/front.h"
#include "number/number.h"
#include "util/storage.h"

#ifdef QUIB_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {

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

// Reads options from one word vector; every other word is a program file.
void parse_args(int argc, char **argv) {
  static const option kLong[] = {{"compile", no_argument, nullptr, 'c'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"interactive", no_argument, nullptr, 'i'},
                                 {"mathlib", no_argument, nullptr, 'l'},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"standard", no_argument, nullptr, 's'},
                                 {"version", no_argument, nullptr, 'v'},
                                 {"warn", no_argument, nullptr, 'w'},
                                 {nullptr, 0, nullptr, 0}};
  srandom(static_cast<unsigned>(std::time(nullptr)));
  optind = 0;  // a full restart, so a second vector is parsed from its start
  int c;
  while ((c = getopt_long(argc, argv, "chilqswv", kLong, nullptr)) != -1) {
    switch (c) {
      case 'c': opt_compile = true; break;
      case 'i': opt_interactive = true; break;
      case 'l': opt_mathlib = true; break;
      case 'q': opt_quiet = true; break;
      case 's': opt_standard = true; break;
      case 'w': opt_warn = true; break;
      case 'h': print_usage(argv[0]); std::exit(0);
      case 'v': print_version(); std::exit(0);
      default: print_usage(argv[0]); std::exit(1);
    }
  }
  // getopt_long moves words that are not options behind the options, so the files stand from
  // optind on. With POSIXLY_CORRECT set it stops at the first such word instead, and everything
  // after it counts as a file.
  for (int i = optind; i < argc; ++i) file_queue.emplace_back(argv[i]);
}

// QUIB_ENV_ARGS split at blanks, behind a stand-in program name.
void parse_env_args(const char *value) {
  // The words are cut in a private copy, since the environment's own string should not be changed.
  // The copy may die on return because parse_args stores file names as new strings.
  std::string text = value;
  std::vector<char *> words;
  static char kName[] = "QUIB_ENV_ARGS";
  words.push_back(kName);
  // Only the blank separates; runs of blanks are skipped; words are cut in place.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    words.push_back(&text[i]);
    while (i < text.size() && text[i] != ' ') ++i;
    // The last word may have no blank after it; it then ends at the string's own terminator. "-l
    // a.b" gives the words "-l" and "a.b".
    if (i < text.size()) text[i] = '\0';
  }
  // argv ends with a null pointer that argc does not count, hence the size less one below.
  words.push_back(nullptr);
  parse_args(static_cast<int>(words.size()) - 1, words.data());
}

// Unset gives 70. Zero is kept as 0, and text without a leading number also reads as 0. 1, 2 and
// negative values fall back to 70, while 80 stays 80.
int line_length_setting() {
  const char *value = std::getenv("QUIB_LINE_LENGTH");
  if (value == nullptr) return 70;
  // As atoi reads it, but out-of-range values saturate instead of wrapping.
  long n = std::strtol(value, nullptr, 10);
  if (n == 0) return 0;
  if (n > INT_MAX) return INT_MAX;
  return n >= 3 ? static_cast<int>(n) : 70;
}

// The message goes through "%s" so that a percent sign in it is not taken as a format.
void report_error_hook(const char *message) { report_error("%s", message); }
void report_nonstandard_hook(const char *message) { report_nonstandard("%s", message); }
bool unit_failed_hook() { return unit_failed; }

}  // namespace

int quib_entry(int argc, char **argv) {
  // This is only the starting value: -i can still turn interactive mode on, and no option turns it
  // off.
  opt_interactive = isatty(0) && isatty(1);
  // setvbuf has to come before any output on the stream, and parse_args may already print.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // Every way out (quit, halt, fatal errors, the end) passes here first.
  std::atexit(flush_output);

  if (const char *env = std::getenv("QUIB_ENV_ARGS")) parse_env_args(env);
  parse_args(argc, argv);
  if (std::getenv("POSIXLY_CORRECT") != nullptr) opt_standard = true;
  line_length = line_length_setting();
  string_out_standard = opt_standard;

  exec_config.standard = opt_standard;
  exec_config.warn = opt_warn;
  exec_config.interactive = opt_interactive;
  exec_config.mathlib = opt_mathlib;
  exec_config.report_error = report_error_hook;
  exec_config.report_nonstandard = report_nonstandard_hook;
  exec_config.unit_failed = unit_failed_hook;

  init_storage();
  restart_main();
  if (opt_interactive) std::signal(SIGINT, exit_on_interrupt);

  clear_names();
  reset_codegen();

  main_scanner().set_standard(opt_standard);
  main_scanner().set_next_input(open_next_input);
  // The first input is opened directly; a missing first file ends the program here, before
  // anything is compiled.
  open_next_input();

#ifdef QUIB_HAVE_READLINE
  if (opt_interactive) {
    rl_readline_name = "quib";
    rl_instream = stdin;
    using_history();
    install_completion();
  }
#endif

  compile_all();
  if (opt_compile) std::fputc('\n', stdout);
  flush_output();
  return 0;
}
