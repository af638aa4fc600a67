#pragma once

// Code generation state shared by the grammar's actions: messages, the
// emitted code pieces, labels and loop targets, and the unit lifecycle.

#include <string_view>

// Flags of a compiled expression.
constexpr int EXPR_VALUE = 1;
constexpr int EXPR_COMPARISON = 2;
constexpr int EXPR_PARENS = 4;
constexpr int EXPR_VOID = 8;
constexpr int EXPR_EMPTY = 16;

extern int label_counter;
extern int break_target;
extern int continue_target;
extern int false_target;
extern int defining_function;  // -1 outside a definition
extern bool defining_void;     // the function being defined is void
extern bool unit_failed;
extern bool unit_emitted;
extern int compile_column;

// "<input> <line>: message" on standard error; fails the current unit.
void report_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A non-standard construct: an error under -s, a warning under -w.
void report_nonstandard(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One piece of code: printed under -c (with line breaking), else loaded.
void emit(std::string_view text);
void emitf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Starts a new unit of code.
void reset_codegen();
// Runs (or, under -c, closes) the unit just compiled unless it failed.
void run_pending();

int next_label();

// Where pieces go when not printing; the loader by default. Tests replace it.
using code_sink_fn = void (*)(std::string_view text);
extern code_sink_fn code_sink;

// A parameter, auto or argument list cell; lists are built by prepending.
struct list_cell {
  int number;  // storage number, or the argument kind (0 value, 1 array)
  bool by_reference;
  list_cell *next;
};
list_cell *make_cell(int number, bool by_reference, list_cell *next);
void free_list(list_cell *list);

// The header of a definition, once its parameter and auto lists are read:
// checks the lists, names the function, emits "F..[" and marks it void or not.
// Takes ownership of the name and both lists.
void begin_function(char *name, bool is_void, list_cell *parameters, list_cell *autos);

// Runs the parser over all input; returns the parser's result.
int compile_all();
