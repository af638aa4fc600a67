/*
 * Takes code pieces and messages from the grammar's actions and steers each unit of code to its
 * end. Pieces go through emit to code_sink, or to standard output under opt_compile; run_pending
 * then executes or closes the unit. Two flags link these steps: the reporting functions set
 * unit_failed, emit sets unit_emitted, and run_pending reads both. A failure does not stop
 * emission, it only keeps the unit from being run.
 */
#include "compile/codegen.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compile/scanner.h"
#include "exec/execute.h"
#include "exec/loader.h"
#include "main/front.h"
#include "util/storage.h"

int label_counter = 1;
int break_target = 0;
int continue_target = 0;
int false_target = 0;
int defining_function = -1;
bool defining_void = false;
bool unit_failed = false;
bool unit_emitted = false;
int compile_column = 0;

code_sink_fn code_sink = [](std::string_view text) { load_text(text); };

namespace {

void vreport(const char *tag, const char *format, std::va_list args) {
  // Results already printed come first, as the user saw them.
  std::fflush(stdout);
  // The scanner counts a newline before returning its token, so a report made after that token
  // names the following line.
  std::fprintf(stderr, "%s %d: %s", input_name(), line_number, tag);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void report_error(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport("", format, args);
  va_end(args);
  unit_failed = true;
}

void report_nonstandard(const char *format, ...) {
  if (!opt_standard && !opt_warn) return;
  std::va_list args;
  va_start(args, format);
  // With both options on, the standard one wins: the construct is an error and fails the unit.
  vreport(opt_standard ? "Error: " : "(Warning) ", format, args);
  va_end(args);
  if (opt_standard) unit_failed = true;
}

void emit(std::string_view text) {
  unit_emitted = true;
  if (!opt_compile) {
    code_sink(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  compile_column += static_cast<int>(text.size());
  // A piece is not split, so a line can pass 60 by part of its last piece: at column 58 a piece of
  // 10 gives 68, and the break follows it.
  if (compile_column > 60) {
    std::fputc('\n', stdout);
    compile_column = 0;
  }
}

void emitf(const char *format, ...) {
  char piece[64];
  std::va_list args;
  va_start(args, format);
  int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  // Text past 63 characters is cut, since vsnprintf returns the full length: for n = 70 the piece
  // is 63 long. Longer code has to go to emit directly, as the header in begin_function does.
  emit(std::string_view(piece, n < 0 ? 0 : std::min<size_t>(n, sizeof piece - 1)));
}

void reset_codegen() {
  break_target = 0;
  continue_target = 0;
  label_counter = 1;
  // Counts the two characters of "@i".
  compile_column = 2;
  if (opt_compile) {
    std::fputs("@i", stdout);
  } else {
    restart_main();
  }
  unit_failed = false;
  unit_emitted = false;
}

void run_pending() {
  if (!unit_failed && unit_emitted) {
    if (opt_compile) {
      std::fputs("@r\n", stdout);
      compile_column = 0;
    } else {
      execute();
    }
  }
  // A failed unit that emitted code is reset too, so its pieces do not run with the next one. With
  // nothing emitted the fresh start still stands, and only the failure is cleared.
  if (unit_emitted) {
    reset_codegen();
  } else {
    unit_failed = false;
  }
}

int next_label() { return label_counter++; }

list_cell *make_cell(int number, bool by_reference, list_cell *next) {
  return new list_cell{number, by_reference, next};
}

void free_list(list_cell *list) {
  while (list != nullptr) {
    list_cell *next = list->next;
    delete list;
    list = next;
  }
}

namespace {

bool has_duplicate(const list_cell *list) {
  for (const list_cell *a = list; a != nullptr; a = a->next) {
    for (const list_cell *b = a->next; b != nullptr; b = b->next) {
      // Only the numbers count: cells with the same number clash even if just one is by reference.
      if (a->number == b->number) return true;
    }
  }
  return false;
}

// The storage numbers in the order written (the list holds them reversed).
std::string list_text(const list_cell *list) {
  std::vector<const list_cell *> cells;
  for (const list_cell *cell = list; cell != nullptr; cell = cell->next) cells.push_back(cell);
  // Appending (not inserting at the front) also keeps g++ 12 -O3 free of
  // false -Wrestrict reports.
  std::string text;
  // Walks from the last cell, the first one written: a list holding 3, *2, 1 gives "1,*2,3".
  for (size_t i = cells.size(); i-- > 0;) {
    if (i + 1 != cells.size()) text += ',';
    if (cells[i]->by_reference) text += '*';
    text += std::to_string(cells[i]->number);
  }
  return text;
}

}  // namespace

// Errors in the lists do not return early, so the name and both lists are still freed; unit_failed
// then keeps the unit from running.
void begin_function(char *name, bool is_void, list_cell *parameters, list_cell *autos) {
  if (has_duplicate(parameters)) report_error("duplicate parameter names");
  for (const list_cell *p = parameters; p != nullptr; p = p->next) {
    if (p->by_reference) report_nonstandard("Variable array parameter");
  }
  if (has_duplicate(autos)) report_error("duplicate auto variable names");
  for (const list_cell *a = autos; a != nullptr; a = a->next) {
    if (a->by_reference) report_error("* not allowed here");
  }
  bool both = false;
  for (const list_cell *a = autos; a != nullptr && !both; a = a->next) {
    for (const list_cell *p = parameters; p != nullptr && !both; p = p->next) {
      both = a->number == p->number;
    }
  }
  if (both) report_error("variable in both parameter and auto lists");

  int number = lookup(name, NAME_FUNCTION_DEF);
  std::free(name);
  defining_function = number;
  // Function 5 with parameters 1 and 2 and auto 3 gives "F5,1,2.3[".
  std::string header = "F";
  header += std::to_string(number);
  header += ',';
  header += list_text(parameters);
  header += '.';
  header += list_text(autos);
  header += '[';
  emit(header);
  free_list(parameters);
  free_list(autos);

  function_at(number).is_void = is_void;
  defining_void = is_void;
  if (is_void) report_nonstandard("void functions");
}
