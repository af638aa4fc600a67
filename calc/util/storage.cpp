/*
 * Gives names their storage numbers and keeps the tables reached by those numbers. `lookup` finds
 * or adds a name in the tree, draws a number from the counter for the requested kind, grows the
 * matching table and records the name there, so the number can later be turned back into text.
 * Variables, arrays and functions are counted separately, so one name can hold a number of each
 * kind. `init_storage` must run first, since it builds entry 0 of the tables and resets the
 * counters.
 */
#include "util/storage.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "number/number.h"

exec_settings exec_config;

int input_base = 10;
int output_base = 10;
int result_scale = 0;
int history_size = -1;

namespace {

// One name's three independent numbers (0 while unassigned).
struct name_entry {
  int array = 0;
  int function = 0;
  int variable = 0;
};

// Ordered by byte-wise comparison of the names. Like the tables below it is
// never destroyed, so nothing is torn down at exit.
std::map<std::string, name_entry, std::less<>> &name_tree =
    *new std::map<std::string, name_entry, std::less<>>;

// Numbers 0 to 4 belong to the special variables, so the first user variable gets 5.
int variable_counter = kFirstUserVariable;
// Starts at 1 because 0 in a `name_entry` means unassigned, and because -0 could not mark an
// array.
int array_counter = 1;
int function_counter = 1;

std::vector<function_record> &function_table = *new std::vector<function_record>;
std::vector<std::string> &function_names = *new std::vector<std::string>;
std::vector<std::string> &variable_names = *new std::vector<std::string>;
std::vector<std::string> &array_names = *new std::vector<std::string>;

// Lets the name accessors return a reference even for a number out of range.
const std::string &kNoName = *new std::string;

void storage_error(const char *message) {
  if (exec_config.report_error != nullptr) {
    exec_config.report_error(message);
  } else {
    std::fprintf(stderr, "%s\n", message);
  }
}

[[noreturn]] void table_full(const char *message) {
  // Pushes out pending program output before the message, as the process is about to end.
  std::fflush(stdout);
  storage_error(message);
  std::exit(1);
}

// Makes `number` a valid index, in steps of 32: number 31 fits the first block, number 32 grows
// both tables to 64. Growth may move the records, so references into either table don't survive
// it.
void grow_functions(int number) {
  while (static_cast<int>(function_table.size()) <= number) {
    std::size_t size = function_table.size() + kTableStep;
    // Code buffers come with a function's first byte (append_byte).
    function_table.resize(size);
    function_names.resize(size);
  }
}

int new_function(std::string_view name) {
  int number = function_counter++;
  if (number > kMaxFunctionNumber) table_full("Too many functions");
  grow_functions(number);
  function_names[number] = std::string(name);
  return number;
}

}  // namespace

void grow_variables(int number);
void grow_arrays(int number);
void reset_values();

void init_storage() {
  // Tables, stacks and element trees grow through operator new; running out
  // ends the program the same way as running out for digits.
  std::set_new_handler([] { out_of_memory_exit(); });
  // The numbers held by cached constants are released while their records still exist; `clear`
  // follows.
  for (function_record &f : function_table) {
    for (cached_constant &c : f.constants) quib_num_release(&c.value);
  }
  function_table.clear();
  function_names.clear();
  grow_functions(0);
  function_names[0] = "(main)";
  variable_names.clear();
  array_names.clear();
  reset_values();
  grow_variables(0);
  grow_arrays(0);
  input_base = 10;
  output_base = 10;
  result_scale = 0;
  history_size = -1;
  clear_names();
}

// Restarts the counters but leaves the tables alone, so names looked up afterwards reuse low
// numbers and overwrite the names recorded there.
void clear_names() {
  name_tree.clear();
  variable_counter = kFirstUserVariable;
  array_counter = 1;
  function_counter = 1;
}

int lookup(std::string_view name, name_kind kind) {
  if (name.size() > 1) {
    // A long name is only reported here; the lookup still goes ahead and gives it a number.
    std::string message = "multiple letter name - " + std::string(name);
    if (exec_config.report_nonstandard != nullptr) {
      exec_config.report_nonstandard(message.c_str());
    } else if (exec_config.standard || exec_config.warn) {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  }
  auto it = name_tree.find(name);
  if (it == name_tree.end()) it = name_tree.emplace(std::string(name), name_entry{}).first;
  name_entry &entry = it->second;
  switch (kind) {
    case NAME_VARIABLE:
      if (entry.variable == 0) {
        int number = variable_counter++;
        if (number > kMaxVariableNumber) table_full("Too many variables");
        grow_variables(number);
        // Sized just to fit: the first user variable, 5, makes six entries, with 0 to 4 left as
        // empty names.
        if (static_cast<int>(variable_names.size()) <= number) variable_names.resize(number + 1);
        variable_names[number] = std::string(name);
        entry.variable = number;
      }
      return entry.variable;
    case NAME_ARRAY:
      if (entry.array == 0) {
        int number = array_counter++;
        if (number > kMaxArrayNumber) table_full("Too many array variables");
        grow_arrays(number);
        if (static_cast<int>(array_names.size()) <= number) array_names.resize(number + 1);
        array_names[number] = std::string(name);
        entry.array = number;
      }
      // The entry keeps the positive number and only the result is negated, so the first array
      // yields -1.
      return -entry.array;
    case NAME_FUNCTION:
    case NAME_FUNCTION_DEF:
      // With the library loaded, defining a function numbered 3 moves the name to a fresh number
      // above 6. Later lookups return that one, and defining it again keeps it, as it no longer
      // counts as a library number.
      if (entry.function == 0) {
        entry.function = new_function(name);
      } else if (exec_config.mathlib && kind == NAME_FUNCTION_DEF &&
                 entry.function <= kMathLibraryFunctions) {
        // A user's own version of a library name; the library keeps its own.
        entry.function = new_function(name);
      }
      return entry.function;
  }
  // Reached only when `kind` is none of the enumerators; the call doesn't return, so no result is
  // needed.
  table_full("End of util/lookup() reached.  Please report this bug.");
}

const std::string &function_name(int number) {
  if (number < 0 || number >= static_cast<int>(function_names.size())) return kNoName;
  return function_names[number];
}

const std::string &variable_name(int number) {
  if (number < 0 || number >= static_cast<int>(variable_names.size())) return kNoName;
  return variable_names[number];
}

const std::string &array_name(int number) {
  if (number < 0 || number >= static_cast<int>(array_names.size())) return kNoName;
  return array_names[number];
}

// A negative number falls back to record 0, the main program. The reference holds only until the
// table next grows.
function_record &function_at(int number) {
  if (number < 0) number = 0;
  grow_functions(number);
  return function_table[number];
}

// The next number to be given out, one past the last used, not the table's size.
int function_limit() { return function_counter; }
int array_limit() { return array_counter; }
int variable_limit() { return variable_counter; }
