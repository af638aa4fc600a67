#pragma once

// Front-end state shared with the compiler: options, the input being read,
// and the texts printed for the banner and `warranty`.

#include <deque>
#include <string>

class Scanner;

extern bool opt_compile;
extern bool opt_interactive;
extern bool opt_mathlib;
extern bool opt_quiet;
extern bool opt_standard;
extern bool opt_warn;

// Program files still to read, in the order given.
extern std::deque<std::string> file_queue;

// The name used in messages: "(standard_in)" or the file as given.
const char *input_name();

// Opens the next program file, or standard input after the last one; false
// once standard input has been opened before. Exits when a file is missing.
bool open_next_input();

// Back to the state before the first input (tests).
void reset_inputs();

// The scanner fed by open_next_input.
Scanner &main_scanner();

void print_version();
void print_banner();
void print_warranty();

// SIGINT outside execution in interactive mode.
void exit_on_interrupt(int);
