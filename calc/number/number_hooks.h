// How the number library reports run-time problems and reaches the terminal.
// The executor installs its own routines at start-up; the defaults below let
// the library (and its tests) run on their own.
#pragma once

#include <csignal>

struct quib_number_hooks {
  // Receives the finished message text (no prefix, no newline).
  void (*runtime_error)(const char *message);
  void (*runtime_warning)(const char *message);
  // The next character of standard input for read(), or EOF (<0) at its end.
  int (*read_char)();
  // Writes one character of calculator output (numbers and strings).
  void (*write_char)(int ch);
  // Ends the program after a fatal message (out of memory); the default is
  // exit(). A replacement must not return (it may throw to its own caller).
  void (*fatal_exit)(int status);
};

// Numbers of more digits than this cannot be made: asking for one is the
// fatal out-of-memory exit. The int range by default; the fuzz targets set
// less, to stay inside their memory limit.
extern int number_digit_limit;

// Defaults: messages go to standard error as "Runtime error: <text>" and
// "Runtime warning: <text>"; characters come from stdin and go to stdout.
extern quib_number_hooks number_hooks;

// True while write_char is the default (standard output through stdio), when
// the library may write whole runs of characters with fwrite instead.
bool number_output_is_standard();

// Set (by the executor's interrupt handler) to have long operations stop
// early: their results are then valid numbers of no meaning, which the
// caller throws away before clearing the flag.
extern volatile std::sig_atomic_t number_abandon;
inline bool number_abandoned() { return number_abandon != 0; }

// Formats the message and passes it to the installed hook.
void quib_runtime_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void quib_runtime_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
