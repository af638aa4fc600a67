#pragma once

// Everything the compiler and executor name or store: the name tree and
// `lookup`, the function, variable and array tables, stacked instances for
// autos and parameters, sparse array element trees, the special variables and
// the executor's two stacks.

#include <string>
#include <string_view>
#include <vector>

#include "exec/loader.h"
#include "number/number.h"

// What a name is looked up as.
enum name_kind { NAME_VARIABLE, NAME_ARRAY, NAME_FUNCTION, NAME_FUNCTION_DEF };

// Storage numbers of the special variables.
constexpr int kVarIbase = 0;
constexpr int kVarObase = 1;
constexpr int kVarScale = 2;
constexpr int kVarHistory = 3;
constexpr int kVarLast = 4;
constexpr int kFirstUserVariable = 5;

constexpr int kMaxVariableNumber = 32767;
constexpr int kMaxArrayNumber = 32766;
constexpr int kMaxFunctionNumber = 32766;
constexpr long kMaxSubscript = 16777215;
constexpr int kTableStep = 32;
constexpr int kMathLibraryFunctions = 6;

// Settings and compile-side callbacks the execution side needs; set by the
// front end before anything is compiled. Null callbacks fall back to plain
// messages on standard error.
struct exec_settings {
  bool standard = false;     // -s: non-standard constructs are errors
  bool warn = false;         // -w: non-standard constructs are warnings
  bool interactive = false;  // interrupts stop execution instead of the program
  bool mathlib = false;      // the math library was loaded (-l)
  // Compile-time messages, prefixed "%s %d: " by the compiler; sets unit_failed.
  void (*report_error)(const char *message) = nullptr;
  // Non-standard construct: error under -s, warning under -w, else silent.
  void (*report_nonstandard)(const char *message) = nullptr;
  // Whether an error was reported in the current compile unit.
  bool (*unit_failed)() = nullptr;
};
extern exec_settings exec_config;

// Special variables.
extern int input_base;
extern int output_base;
extern int result_scale;
extern int history_size;

// Creates the tables, names function 0 "(main)", empties the stacks, sets the
// special variables to their defaults and creates the shared number constants.
void init_storage();

// Empties the name tree (numbers already given stay valid in the tables).
void clear_names();

// Storage number of a name: > 0 variable or function, -k for array k.
// Ends the program (status 1) when a table is full.
int lookup(std::string_view name, name_kind kind);

// Names recorded at each number ("(main)" for function 0).
const std::string &function_name(int number);
const std::string &variable_name(int number);
const std::string &array_name(int number);

// Function records; `function_at` grows the table when needed.
function_record &function_at(int number);
int function_limit();  // numbers below this have a record
int array_limit();     // array numbers below this exist in the table
int variable_limit();

// Per variable number, the value of its top instance (null: none). Read
// through variable_value; instances come and go through variable_slot and
// push_locals/pop_locals.
extern std::vector<quib_num *> &variable_tops;
quib_num **variable_slot_create(int number);

// Variable n (>= 4): its top instance's value, or null when it has none.
inline quib_num *variable_value(int number) {
  if (number < 0 || number >= static_cast<int>(variable_tops.size())) return nullptr;
  return variable_tops[number];
}
// The value slot of variable n's top instance, created holding zero if missing.
inline quib_num **variable_slot(int number) {
  if (number < static_cast<int>(variable_tops.size()) && variable_tops[number] != nullptr) {
    return &variable_tops[number];
  }
  return variable_slot_create(number);
}

// Array storage.
constexpr int kNodeWidth = 64;
// In a leaf every entry is an element; in an inner node a child or null.
struct array_node {
  union {
    quib_num *element[kNodeWidth];
    array_node *child[kNodeWidth];
  };
};
struct array_value {
  array_node *root = nullptr;
  int depth = 0;  // 0: no tree yet; depth d covers subscripts below 64^d
};
// The value slot of element i of array k, building structure as needed.
// Subscript bounds are the caller's business.
quib_num **element_slot(int array, long subscript);
// The top instance of array k (null when none) and whether it is by reference.
array_value *array_top(int array);
// A new array value sharing every element of `source` (null gives an empty one).
array_value *copy_array(const array_value *source);
// Releases every element and node (not the array_value itself).
void free_array_tree(array_value *value);
// Binds array k's top instance to `value` (shared when by_reference).
void set_array_top(int array, array_value *value, bool by_reference);
// The instance just below the top of array k, or null.
array_value *array_below_top(int array);

// New instance for one parameter or auto entry.
void push_locals(const name_list_node &entry);
// Drops the top instance of every entry of the list.
void pop_locals(const std::vector<name_list_node> &list);

// The value stack. `array_ref` carries the decimal reading of a digits-only
// constant so array arguments name the right array in any input base.
struct stack_entry {
  quib_num *num;
  int array_ref;
};
extern std::vector<stack_entry> &value_stack;
// Takes over the reference.
inline void push_num(quib_num *num, int array_ref = -1) {
  value_stack.push_back(stack_entry{num, array_ref});
}
// Shares the number.
inline void push_copy(quib_num *num) {
  ++num->n_refcount;
  push_num(num);
}
// Nothing on an empty stack.
inline void pop_num() {
  if (value_stack.empty()) return;
  quib_num *&num = value_stack.back().num;
  if (num != nullptr && num->n_refcount > 1) {
    --num->n_refcount;
  } else {
    quib_num_release(&num);
  }
  value_stack.pop_back();
}
// 0 top, 1 second, ...
inline quib_num *&stack_top(int depth = 0) {
  return value_stack[value_stack.size() - 1 - depth].num;
}
inline stack_entry &stack_entry_at(int depth) {
  return value_stack[value_stack.size() - 1 - depth];
}
inline int value_stack_size() { return static_cast<int>(value_stack.size()); }
void clear_value_stack();
// Runtime error "Stack error." and false when fewer than n values are stacked.
bool check_stack(int n);

// The call stack of ints.
void push_int(int value);
// Runtime error "function stack underflow, contact maintainer." and 0 when empty.
int pop_int();
int call_stack_top();
int call_stack_size();
void clear_call_stack();
