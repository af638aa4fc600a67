#include "exec/execute.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#ifdef QUIB_HAVE_READLINE
#include <readline/history.h>
#endif

#include "exec/decode.h"
#include "exec/native_lib.h"
#include "number/held.h"
#include "number/number.h"
#include "number/number_hooks.h"
#include "number/short_cache.h"
#include "util/storage.h"

volatile std::sig_atomic_t interrupted = 0;
unsigned long execute_step_limit = 0;
bool execute_reference_path = false;

namespace {

constexpr int kIntMax = 2147483647;

int pc_function = 0;
int pc_address = 0;
bool failed = false;
// Tested before every instruction: set by an error, by the interrupt and, for
// the whole run, by a step limit, so that the common case is one load.
volatile std::sig_atomic_t stop_check = 0;

void message_prefix(const char *kind) {
  std::fflush(stdout);
  std::fprintf(stderr, "Runtime %s (func=%s, adr=%d): ", kind, function_name(pc_function).c_str(),
               pc_address);
}

void number_error(const char *message) { runtime_error("%s", message); }
void number_warning(const char *message) { runtime_warning("%s", message); }

void set_history_limit(int entries) {
#ifdef QUIB_HAVE_READLINE
  if (entries < 0) {
    unstifle_history();
  } else {
    stifle_history(entries);
  }
#else
  (void)entries;
#endif
}

bool integer_part_zero(const quib_num *n) { return n->n_len == 1 && n->n_digits[0] == 0; }

// The integer value of `n`; too_large tells a true 0 from "does not fit".
long to_int(const quib_num *n, bool *too_large) {
  long t = quib_num_to_long(n);
  *too_large = (t == 0 && !integer_part_zero(n));
  return t;
}

void on_interrupt(int) {
  interrupted = 1;
  stop_check = 1;
  number_abandon = 1;  // a long operation stops too
}

// Reads code of the running function; past its end it yields 0 (such an
// address ends the run loop anyway).
struct machine {
  const unsigned char *code = nullptr;
  int size = 0;
  // The table does not grow while code runs, so the record stays put.
  function_record *record = nullptr;

  void enter(int function) {
    function_record &f = function_at(function);
    pc_function = function;
    record = &f;
    code = f.code.data();
    size = f.code_size;
  }
  unsigned char next() {
    if (pc_address < size) return code[pc_address++];
    ++pc_address;
    return 0;
  }
  int storage_number() {
    int first = next();
    if (first < 128) return first;
    return ((first << 8) & 0x7F00) + next();
  }
  int label() {
    int low = next();
    return low + 256 * next();
  }
};

machine m;

// Deeper nesting than this is runaway recursion: depth 10^6 of a one-value
// function takes some 100 MB, and the stacks would grow until memory ends.
constexpr int kMaxCallDepth = 1 << 21;

// The special variables as the outermost running library function found
// them; `depth` is the call stack's size below its frame.
struct library_entry {
  bool active = false;
  int depth = 0;
  int scale = 0, ibase = 0, obase = 0;
} library_entered;

void note_call(const function_record &f) {
  if (!f.is_library || library_entered.active) return;
  library_entered = {true, call_stack_size(), result_scale, input_base, output_base};
}

void note_return() {
  if (library_entered.active && call_stack_size() <= library_entered.depth)
    library_entered.active = false;
}

// A run abandoned inside a library function (interrupt, error, step limit)
// leaves the specials as they were before it, not at its working values.
void give_back_specials() {
  if (!library_entered.active) return;
  result_scale = library_entered.scale;
  input_base = library_entered.ibase;
  output_base = library_entered.obase;
  library_entered.active = false;
}

void jump_to(int label) {
  const function_record &f = *m.record;
  std::size_t block = static_cast<std::size_t>(label) / kLabelBlockSize;
  int address = kLabelUndefined;
  if (block < f.label_table.size()) address = f.label_table[block].address[label % kLabelBlockSize];
  if (address == kLabelUndefined) {
    runtime_error("Internal error.");
    return;
  }
  pc_address = address;
}

void replace_top(quib_num *value) {
  quib_num_release(&stack_top());
  stack_top() = value;
  stack_entry_at(0).array_ref = -1;
}

// A subscript from a stacked value, or -1 after reporting it out of bounds.
long subscript_of(const quib_num *value, int array) {
  bool too_large;
  long t = to_int(value, &too_large);
  if (t < 0 || t > kMaxSubscript || too_large) {
    runtime_error("Array %s subscript out of bounds.", array_name(array).c_str());
    return -1;
  }
  return t;
}

void push_int_value(int value) {
  quib_num *n = nullptr;
  quib_num_from_int(&n, value);
  push_num(n);
}

void assign_special(int which, const quib_num *v) {
  if (quib_num_is_negative(v)) {
    switch (which) {
      case kVarIbase:
        runtime_warning("negative ibase, set to 2");
        input_base = 2;
        break;
      case kVarObase:
        runtime_warning("negative obase, set to 2");
        output_base = 2;
        break;
      case kVarScale:
        runtime_warning("negative scale, set to 0");
        result_scale = 0;
        break;
      default:
        history_size = -1;
        set_history_limit(-1);
        break;
    }
    return;
  }
  bool too_large;
  long t = to_int(v, &too_large);
  switch (which) {
    case kVarHistory:
      if (too_large) {
        runtime_warning("history too large, set to unlimited");
        history_size = -1;
      } else {
        history_size = static_cast<int>(t);
      }
      set_history_limit(history_size);
      break;
    case kVarObase:
      if (too_large) {
        output_base = kIntMax;
        runtime_warning("obase too large, set to %d", kIntMax);
      } else if (t >= 2) {
        output_base = static_cast<int>(t);
      } else {
        output_base = 2;
        runtime_warning("obase too small, set to 2");
      }
      break;
    case kVarScale:
      if (too_large) {
        result_scale = kIntMax;
        runtime_warning("scale too large, set to %d", kIntMax);
      } else {
        result_scale = static_cast<int>(t);
      }
      break;
    default:  // ibase
      if (!too_large && t < 2) {
        input_base = 2;
        runtime_warning("ibase too small, set to 2");
      } else if (!too_large && t <= 16) {
        input_base = static_cast<int>(t);
      } else if (exec_config.standard) {
        input_base = 16;
        runtime_warning("ibase too large, set to 16");
      } else if (!too_large && t <= 36) {
        input_base = static_cast<int>(t);
        if (exec_config.warn) runtime_warning("ibase larger than 16 is non-standard");
      } else {
        input_base = 36;
        runtime_warning("ibase too large, set to 36");
      }
      break;
  }
}

void step_special(int which, bool up) {
  switch (which) {
    case kVarIbase:
      if (up) {
        if (input_base >= 16) {
          runtime_warning("ibase too big in ++");
        } else {
          ++input_base;
        }
      } else if (input_base < 3) {
        runtime_warning("ibase too small in --");
      } else {
        --input_base;
      }
      break;
    case kVarObase:
      if (up) {
        if (output_base >= kIntMax) {
          runtime_warning("obase too big in ++");
        } else {
          ++output_base;
        }
      } else if (output_base < 3) {
        runtime_warning("obase too small in --");
      } else {
        --output_base;
      }
      break;
    case kVarScale:
      if (up) {
        if (result_scale >= kIntMax) {
          runtime_warning("Scale too big in ++");
        } else {
          ++result_scale;
        }
      } else if (result_scale <= 0) {
        runtime_warning("scale can not be negative in -- ");
      } else {
        --result_scale;
      }
      break;
    default:  // history
      if (up) {
        if (history_size < kIntMax) ++history_size;
        if (history_size < 1) {
          history_size = -1;
          runtime_warning("history set to unlimited");
        }
      } else {
        --history_size;
        if (history_size < 0) {
          history_size = -1;
          runtime_warning("history is negative, set to unlimited");
        }
      }
      set_history_limit(history_size);
      break;
  }
}

void print_string(bool escapes) {
  for (;;) {
    if (pc_address >= m.size) break;
    int c = m.next();
    if (c == '"') break;
    if (escapes && c == '\\') {
      if (pc_address >= m.size) break;
      c = m.next();
      if (c == '"') break;
      switch (c) {
        case 'a': c = 7; break;
        case 'b': c = 8; break;
        case 'f': c = 12; break;
        case 'n': c = '\n'; break;
        case 'q': c = '"'; break;
        case 'r': c = 13; break;
        case 't': c = '\t'; break;
        case '\\': break;
        default: c = -1; break;
      }
      if (c < 0) continue;
    }
    string_out_char(c);
  }
  flush_output();
}

// Pushes the constant at the current address (just past the 'K'). Beside
// the number, a digits-only constant keeps its decimal reading, so that an
// array argument (passed as the array's number) names its array whatever
// the input base. With a slot the converted value is kept there, as code
// cannot change while it runs.
void load_constant(cached_constant *slot) {
  int base = pc_function == 0 ? input_base : call_stack_top();
  int array_ref = -1;
  int end = pc_address;
  int value_read = 0;
  bool digits_only = true;
  while (end < m.size && m.code[end] != ':') {
    unsigned char d = m.code[end++];
    if (d > 9 || value_read > 3276) digits_only = false;
    if (digits_only) value_read = value_read * 10 + d;
  }
  if (digits_only && end > pc_address) array_ref = value_read;
  // A constant is always closed by ':'; code cut off inside one is refused.
  if (end >= m.size) {
    runtime_error("bad instruction: inst=%c", 'K');
    return;
  }
  quib_num *value = nullptr;
  int position = pc_address;
  if (base == 10) {
    convert_decimal_constant(m.code, &position, &value);
  } else {
    convert_code_constant(m.code, &position, base, &value);
  }
  if (slot != nullptr) {
    quib_num_release(&slot->value);
    *slot = cached_constant{pc_address - 1, base, position, array_ref, quib_num_share(value)};
  }
  pc_address = position;
  push_num(value, array_ref);
}

// Binds the arguments on the stack to f's parameters. Array arguments are
// resolved against the caller's instances before any parameter is pushed, so
// f(b[], a[]) for parameters (a[], b[]) passes each array, not the new copy.
// On any mismatch the instances pushed so far are dropped again and false is
// returned.
bool bind_parameters(const function_record &f) {
  // The kind characters, last argument first, up to ':'.
  int kinds_start = pc_address;
  int kinds_end = kinds_start;
  while (kinds_end < m.size && m.code[kinds_end] != ':') ++kinds_end;
  int count = kinds_end - kinds_start;

  // Calls are frequent and their argument lists short: no allocation then.
  constexpr int kShortList = 8;
  array_value *short_sources[kShortList] = {};
  std::vector<array_value *> long_sources;
  array_value **sources = short_sources;
  if (count > kShortList) {
    long_sources.assign(static_cast<std::size_t>(count), nullptr);
    sources = long_sources.data();
  }
  for (int i = 0; i < count && i < value_stack_size(); ++i) {
    if (m.code[kinds_start + i] != '1') continue;
    const stack_entry &arg = stack_entry_at(i);
    int k = arg.array_ref >= 0 ? arg.array_ref : static_cast<int>(quib_num_to_long(arg.num));
    if (k < 1 || k >= array_limit()) continue;
    element_slot(k, 0);  // the caller's array exists from now on
    sources[i] = array_top(k);
  }

  name_list_node short_bound[kShortList];
  std::vector<name_list_node> long_bound;
  int bound_count = 0;
  auto bind = [&](const name_list_node &p) {
    if (count > kShortList) {
      long_bound.push_back(p);
    } else {
      short_bound[bound_count] = p;
    }
    ++bound_count;
  };
  bool ok = true;
  auto param = f.parameters.rbegin();
  for (int i = 0; i < count; ++i) {
    int kind = m.code[kinds_start + i];
    pc_address = kinds_start + i + 1;
    if (param == f.parameters.rend()) {
      runtime_error("Parameter number mismatch");
      ok = false;
      break;
    }
    if (!check_stack(1)) {
      ok = false;
      break;
    }
    const name_list_node &p = *param++;
    if (kind == '0' && p.number > 0) {
      push_locals(p);
      bind(p);
      quib_num **slot = variable_slot(p.number);
      quib_num_release(slot);
      *slot = stack_top();
      stack_top() = quib_num_share(quib_zero);
    } else if (kind == '1' && p.number < 0) {
      int own = -p.number;
      if (sources[i] == nullptr) {
        runtime_error("Parameter type mismatch parameter %s.", array_name(own).c_str());
        ok = false;
      } else {
        push_locals(p);
        bind(p);
        if (p.by_reference) {
          set_array_top(own, sources[i], true);
        } else {
          set_array_top(own, copy_array(sources[i]), false);
        }
      }
    } else if (p.number < 0) {
      runtime_error("Parameter type mismatch parameter %s.", array_name(-p.number).c_str());
      ok = false;
    } else {
      runtime_error("Parameter type mismatch, parameter %s.", variable_name(p.number).c_str());
      ok = false;
    }
    pop_num();
  }
  if (ok) {
    pc_address = kinds_end < m.size ? kinds_end + 1 : kinds_end;
    if (param != f.parameters.rend()) {
      runtime_error("Parameter number mismatch");
      ok = false;
    }
  }
  if (!ok) {
    if (count <= kShortList) long_bound.assign(short_bound, short_bound + bound_count);
    pop_locals(long_bound);
  }
  return ok;
}

// A call of the math library's own e, l, ... with plain arguments may be
// answered natively; true when it was (or was abandoned on an interrupt).
bool call_native(const function_record &record) {
  int arity = record.native_math == 'j' ? 2 : 1;
  int start = pc_address;
  for (int i = 0; i < arity; ++i) {
    if (start + i >= m.size || m.code[start + i] != '0') return false;
  }
  if (start + arity >= m.size || m.code[start + arity] != ':') return false;
  if (value_stack_size() < arity) return false;
  const quib_num *args[2] = {};
  for (int i = 0; i < arity; ++i) args[i] = stack_top(arity - 1 - i);
  quib_num *value = nullptr;
  switch (native_math_call(record.native_math, args, result_scale, &value)) {
    case native_outcome::fallback: return false;
    case native_outcome::stopped: return true;
    case native_outcome::done: break;
  }
  for (int i = 0; i < arity; ++i) pop_num();
  push_num(value);
  pc_address = start + arity + 1;
  return true;
}

void call_function() {
  int f = m.storage_number();
  if (f >= function_limit() || !function_at(f).defined) {
    runtime_error("Function %s not defined.", function_name(f).c_str());
    return;
  }
  if (call_stack_size() >= 3 * kMaxCallDepth) {
    runtime_error("Function calls nested too deep (more than %d).", kMaxCallDepth);
    return;
  }
  const function_record &record = function_at(f);
  if (record.native_math != 0 && call_native(record)) return;
  if (!bind_parameters(record)) return;
  for (auto it = record.autos.rbegin(); it != record.autos.rend(); ++it) push_locals(*it);
  note_call(record);
  push_int(pc_function);
  push_int(pc_address);
  push_int(input_base);
  pc_address = 0;
  m.enter(f);
}

void return_from_function() {
  const function_record &f = function_at(pc_function);
  pop_locals(f.autos);
  pop_locals(f.parameters);
  pop_int();
  int address = pop_int();
  int function = pop_int();
  note_return();
  m.enter(function);
  pc_address = address;
}

int length_of(const quib_num *n) {
  if (n->n_scale > 0 && integer_part_zero(n)) return n->n_scale;
  return n->n_len + n->n_scale;
}

void binary_arith(unsigned char op) {
  quib_num *a = stack_top(1);
  quib_num *b = stack_top(0);
  held_num result;  // nothing is lost if a fatal exit is thrown past here
  switch (op) {
    case '+': quib_num_add(a, b, &result, 0); break;
    case '-': quib_num_sub(a, b, &result, 0); break;
    case '*': quib_num_mul(a, b, &result, result_scale); break;
    case '/':
      if (quib_num_div(a, b, &result, result_scale) != 0) {
        runtime_error("Divide by zero");
        return;
      }
      break;
    case '%':
      if (quib_num_mod(a, b, &result, result_scale) != 0) {
        runtime_error("Modulo by zero");
        return;
      }
      break;
    default: {  // '^'
      bool zero_base = quib_num_is_zero(a);
      bool negative_exponent = quib_num_is_negative(b);
      result.p = quib_num_share(a);
      quib_num_pow(a, b, &result, result_scale);
      pop_num();
      replace_top(result.take());
      if (zero_base && negative_exponent) runtime_error("divide by zero");
      return;
    }
  }
  pop_num();
  replace_top(result.take());
}

void compare(unsigned char op) {
  int c = quib_num_compare(stack_top(1), stack_top(0));
  bool r;
  switch (op) {
    case '=': r = c == 0; break;
    case '#': r = c != 0; break;
    case '<': r = c == -1; break;
    case '{': r = c <= 0; break;
    case '>': r = c == 1; break;
    default: r = c >= 0; break;  // '}'
  }
  pop_num();
  replace_top(quib_num_share(r ? quib_one : quib_zero));
}

void builtin(unsigned char which) {
  if (which == 'I') {
    quib_num *value = nullptr;
    convert_constant(input_char, nullptr, input_base, &value);
    push_num(value);
    return;
  }
  if (which == 'X') {
    quib_num *value = nullptr;
    quib_num_from_int(&value, random());
    push_num(value);
    return;
  }
  if (which != 'L' && which != 'S' && which != 'R') return;
  if (!check_stack(1)) return;
  quib_num *&top = stack_top();
  stack_entry_at(0).array_ref = -1;
  if (which == 'L') {
    int length = length_of(top);
    quib_num_from_int(&top, length);
  } else if (which == 'S') {
    int scale = top->n_scale;
    quib_num_from_int(&top, scale);
  } else if (!quib_num_sqrt(&top, result_scale)) {
    runtime_error("Square root of a negative number");
  }
}

void step() {
  unsigned char inst = m.next();
  switch (inst) {
    case '0': push_copy(quib_zero); break;
    case '1': push_copy(quib_one); break;
    case 'K': load_constant(nullptr); break;
    case 'l': {
      int n = m.storage_number();
      switch (n) {
        case kVarIbase: push_int_value(input_base); break;
        case kVarObase: push_int_value(output_base); break;
        case kVarScale: push_int_value(result_scale); break;
        case kVarHistory: push_int_value(history_size); break;
        default: {
          quib_num *v = variable_value(n);
          push_copy(v != nullptr ? v : quib_zero);
          break;
        }
      }
      break;
    }
    case 's': {
      int n = m.storage_number();
      if (!check_stack(1)) break;
      if (n <= kVarHistory) {
        assign_special(n, stack_top());
      } else {
        quib_num *v = quib_num_share(stack_top());
        quib_num **slot = variable_slot(n);
        quib_num_release(slot);
        *slot = v;
      }
      break;
    }
    case 'i':
    case 'd': {
      int n = m.storage_number();
      if (n <= kVarHistory) {
        step_special(n, inst == 'i');
      } else {
        quib_num **slot = variable_slot(n);
        if (inst == 'i') {
          quib_num_add(*slot, quib_one, slot, 0);
        } else {
          quib_num_sub(*slot, quib_one, slot, 0);
        }
      }
      break;
    }
    case 'L': {
      int k = m.storage_number();
      if (!check_stack(1)) break;
      long i = subscript_of(stack_top(), k);
      if (i < 0) break;
      quib_num *v = quib_num_share(*element_slot(k, i));
      replace_top(v);
      break;
    }
    case 'S': {
      int k = m.storage_number();
      if (!check_stack(2)) break;
      long i = subscript_of(stack_top(1), k);
      if (i < 0) break;
      quib_num **slot = element_slot(k, i);
      quib_num *v = quib_num_share(stack_top());
      quib_num_release(slot);
      *slot = v;
      quib_num *result = quib_num_share(stack_top());
      pop_num();
      replace_top(result);
      break;
    }
    case 'A':
    case 'M': {
      int k = m.storage_number();
      if (!check_stack(1)) break;
      long i = subscript_of(stack_top(), k);
      if (i < 0) break;
      pop_num();
      quib_num **slot = element_slot(k, i);
      if (inst == 'A') {
        quib_num_add(*slot, quib_one, slot, 0);
      } else {
        quib_num_sub(*slot, quib_one, slot, 0);
      }
      break;
    }
    case 'J': jump_to(m.label()); break;
    case 'B':
    case 'Z': {
      if (!check_stack(1)) break;
      bool zero = quib_num_is_zero(stack_top());
      pop_num();
      int label = m.label();
      if ((inst == 'B') != zero) jump_to(label);
      break;
    }
    case 'D':
      if (check_stack(1)) push_copy(stack_top());
      break;
    case 'x':
      if (check_stack(2)) std::swap(stack_entry_at(0), stack_entry_at(1));
      break;
    case 'p': pop_num(); break;
    case 'n':
      if (check_stack(1)) {
        quib_num *&top = stack_top();
        quib_num_sub(quib_zero, top, &top, 0);
        stack_entry_at(0).array_ref = -1;
      }
      break;
    case '!':
      if (check_stack(1))
        replace_top(quib_num_share(quib_num_is_zero(stack_top()) ? quib_one : quib_zero));
      break;
    case '=':
    case '#':
    case '<':
    case '{':
    case '>':
    case '}':
      if (check_stack(2)) compare(inst);
      break;
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '^':
      if (check_stack(2)) binary_arith(inst);
      break;
    case 'C': call_function(); break;
    case 'R':
      if (pc_function == 0) {
        runtime_error("Return from main program.");
      } else {
        return_from_function();
      }
      break;
    case 'O': print_string(true); break;
    case 'w': print_string(false); break;
    case 'P':
    case 'W': {
      if (!check_stack(1)) break;
      print_number(stack_top(), output_base, number_out_char);
      if (inst == 'W') number_out_char('\n');
      quib_num *v = quib_num_share(stack_top());
      quib_num **last = variable_slot(kVarLast);
      quib_num_release(last);
      *last = v;
      flush_output();
      pop_num();
      break;
    }
    case 'c': builtin(m.next()); break;
    case 'h': flush_output(); std::exit(0);
    default: runtime_error("bad instruction: inst=%c", inst); break;
  }
}

// ---- The decoded run loop ------------------------------------------------

inline quib_num *share(quib_num *n) {
  ++n->n_refcount;
  return n;
}

inline void drop(quib_num *n) {
  if (n->n_refcount > 1) {
    --n->n_refcount;
  } else {
    quib_num_release(&n);
  }
}

// Replaces the top entry's number (its reference goes) with `value`.
inline void set_top(quib_num *value) {
  stack_entry &e = value_stack.back();
  drop(e.num);
  e.num = value;
  e.array_ref = -1;
}

// Integers of up to this many digits are added here, digit by digit as the
// number library does, without its general scale handling.
constexpr int kSmallDigits = 40;

inline bool small_integer(const quib_num *n) { return n->n_scale == 0 && n->n_len <= kSmallDigits; }

// The library's magnitude order of two small integers: length, then digits.
int small_magnitude_compare(const quib_num *a, const quib_num *b) {
  if (a->n_len != b->n_len) return a->n_len > b->n_len ? 1 : -1;
  for (int i = 0; i < a->n_len; ++i) {
    if (a->n_digits[i] != b->n_digits[i]) return a->n_digits[i] > b->n_digits[i] ? 1 : -1;
  }
  return 0;
}

inline void strip_leading_zeros(quib_num *r) {
  while (r->n_len > 1 && r->n_digits[0] == 0) {
    r->n_digits++;
    r->n_len--;
  }
}

// |a| + |b| as the library adds them: one digit longer than the longer
// operand, leading zeros stripped. The longer one is copied and the shorter
// added into it, so that the carry runs only as far as it must.
quib_num *small_magnitude_add(const quib_num *a, const quib_num *b) {
  if (a->n_len < b->n_len) std::swap(a, b);
  int la = a->n_len;
  quib_num *r = quib_num_new(la + 1, 0);
  unsigned char *first = r->n_digits + 1;
  std::memcpy(first, a->n_digits, static_cast<std::size_t>(la));
  unsigned char *out = first + la - 1;
  const unsigned char *pb = b->n_digits + b->n_len - 1;
  int carry = 0;
  for (int i = b->n_len; i > 0; --i) {
    int d = *out + *pb-- + carry;
    carry = d >= 10;
    *out-- = static_cast<unsigned char>(carry ? d - 10 : d);
  }
  for (; carry && out >= first; --out) {
    carry = *out == 9;
    *out = static_cast<unsigned char>(carry ? 0 : *out + 1);
  }
  if (carry) r->n_digits[0] = 1;
  strip_leading_zeros(r);
  return r;
}

// |a| - |b| for |a| > |b|, as long as a, leading zeros stripped; b is taken
// from a copy of a in the same way.
quib_num *small_magnitude_sub(const quib_num *a, const quib_num *b) {
  int la = a->n_len;
  quib_num *r = quib_num_new(la, 0);
  unsigned char *first = r->n_digits;
  std::memcpy(first, a->n_digits, static_cast<std::size_t>(la));
  unsigned char *out = first + la - 1;
  const unsigned char *pb = b->n_digits + b->n_len - 1;
  int borrow = 0;
  for (int i = b->n_len; i > 0; --i) {
    int d = *out - *pb-- - borrow;
    borrow = d < 0;
    *out-- = static_cast<unsigned char>(borrow ? d + 10 : d);
  }
  for (; borrow && out >= first; --out) {
    borrow = *out == 0;
    *out = static_cast<unsigned char>(borrow ? 9 : *out - 1);
  }
  strip_leading_zeros(r);
  return r;
}

// a + b, or a - b with `subtract`, of small integers: the record the
// library's sum or difference gives, signs included (a zero result is plus).
quib_num *small_sum(const quib_num *a, const quib_num *b, bool subtract) {
  int b_neg = b->n_neg ^ (subtract ? 1 : 0);
  quib_num *r;
  if (a->n_neg == b_neg) {
    r = small_magnitude_add(a, b);
    r->n_neg = a->n_neg;
    return r;
  }
  int cmp = small_magnitude_compare(a, b);
  if (cmp == 0) return quib_num_new(1, 0);
  if (cmp < 0) {
    r = small_magnitude_sub(b, a);
    r->n_neg = b_neg;
  } else {
    r = small_magnitude_sub(a, b);
    r->n_neg = a->n_neg;
  }
  return r;
}

// x + 1, or x - 1 with !up, for a plus small integer x (not zero when
// stepping down): the record of the library's sum or difference, made by
// copying x and carrying only through its trailing 9s (or 0s).
quib_num *small_step(const quib_num *x, bool up) {
  int len = x->n_len;
  // A sum is one digit longer than x before leading zeros go.
  quib_num *r = quib_num_new(up ? len + 1 : len, 0);
  unsigned char *digits = r->n_digits + (up ? 1 : 0);
  std::memcpy(digits, x->n_digits, static_cast<std::size_t>(len));
  unsigned char *p = digits + len - 1;
  if (up) {
    while (p >= digits && *p == 9) *p-- = 0;
    if (p >= digits) {
      *p += 1;
    } else {
      r->n_digits[0] = 1;
    }
  } else {
    while (p > digits && *p == 0) *p-- = 9;
    *p -= 1;
  }
  strip_leading_zeros(r);
  return r;
}

inline bool steps_alone(const quib_num *x, bool up) {
  return small_integer(x) && x->n_neg == 0 && (up || !quib_num_is_zero(x));
}

// x + 1 or x - 1 written into x itself when nothing else holds it and no
// carry or borrow leaves its last digit (the common step of a counter).
inline bool step_in_place(quib_num *x, bool up) {
  if (x->n_refcount != 1 || x->n_buffer == nullptr || x->n_digits == nullptr) return false;
  unsigned char &last = x->n_digits[x->n_len - 1];
  if (up ? last == 9 : last == 0) return false;
  short_product_forget(x);  // places kept for it would no longer be right
  last = static_cast<unsigned char>(up ? last + 1 : last - 1);
  return true;
}

// x + 1 or x - 1 into the slot. A shared record is never changed: others
// may read it later.
inline void step_slot(quib_num **slot, bool up) {
  quib_num *x = *slot;
  if (steps_alone(x, up) && step_in_place(x, up)) return;
  if (steps_alone(x, up)) {
    *slot = small_step(x, up);
    drop(x);
  } else if (small_integer(x)) {
    *slot = small_sum(x, quib_one, !up);
    drop(x);
  } else if (up) {
    quib_num_add(x, quib_one, slot, 0);
  } else {
    quib_num_sub(x, quib_one, slot, 0);
  }
}

// Code of a function about to run: decoded first if it changed.
exec_op *ops_of(function_record &f) {
  decode_function(f, execute_reference_path);
  return f.ops.data();
}

void run_loop() {
#if defined(__GNUC__) && !defined(QUIB_SWITCH_DISPATCH)
#define QUIB_THREADED 1
  // Indexed by exec_op_code.
  static void *const kHandlers[OP_COUNT] = {
      &&op_end,   &&op_goto, &&op_slow,       &&op_zero,      &&op_one,
      &&op_const, &&op_load, &&op_store,      &&op_store_pop, &&op_inc,
      &&op_dec,   &&op_jump, &&op_branch,     &&op_compare,   &&op_compare_branch,
      &&op_arith, &&op_pop,  &&op_test_const, &&op_sum_store};
#define HANDLER(label, code) \
  label:
#define DISPATCH() goto *kHandlers[ip->code]
#else
#define HANDLER(label, code) case code:
#define DISPATCH() goto dispatch
#endif
// Before each instruction: stop on an error or interrupt, count steps.
#define NEXT()                                            \
  do {                                                    \
    if (__builtin_expect(stop_check, 0)) goto check_stop; \
    DISPATCH();                                           \
  } while (0)
// Continues at the op for `address` (and at the next op when that is it).
#define CONTINUE_AT(address)                         \
  do {                                               \
    int address_ = (address);                        \
    if (address_ == ip->end) {                       \
      ++ip;                                          \
    } else {                                         \
      int index_ = op_index_at(*m.record, address_); \
      ops = m.record->ops.data();                    \
      ip = ops + index_;                             \
    }                                                \
  } while (0)
#define JUMP_TO(op_, report_address)    \
  do {                                  \
    if ((op_)->target < 0) {            \
      pc_address = (report_address);    \
      runtime_error("Internal error."); \
      ++ip;                             \
    } else {                            \
      ip = ops + (op_)->target;         \
    }                                   \
  } while (0)

  exec_op *ops = ops_of(*m.record);
  exec_op *ip = ops + op_index_at(*m.record, pc_address);
  unsigned long steps = 0;
  NEXT();

check_stop:
  if (failed || interrupted) goto done;
  if (execute_step_limit != 0) {
    steps += ip->steps;
    if (steps > execute_step_limit) goto done;
  }
  DISPATCH();

#ifndef QUIB_THREADED
dispatch:
  switch (static_cast<exec_op_code>(ip->code)) {
#endif
    HANDLER(op_end, OP_END) {
      pc_address = ip->start;
      goto done;
    }
    HANDLER(op_goto, OP_GOTO) {
      ip = ops + ip->target;
      NEXT();
    }
    HANDLER(op_slow, OP_SLOW) {
      // The stored instruction as the byte reader runs it; a call or return
      // moves to another body.
      function_record *before = m.record;
      pc_address = ip->start;
      step();
      if (m.record != before) {
        ops = ops_of(*m.record);
        ip = ops + op_index_at(*m.record, pc_address);
      } else {
        CONTINUE_AT(pc_address);
      }
      NEXT();
    }
    HANDLER(op_zero, OP_ZERO) {
      push_num(share(quib_zero));
      ++ip;
      NEXT();
    }
    HANDLER(op_one, OP_ONE) {
      push_num(share(quib_one));
      ++ip;
      NEXT();
    }
    HANDLER(op_const, OP_CONST) {
      int base = pc_function == 0 ? input_base : call_stack_top();
      cached_constant &c = m.record->constants[ip->arg];
      if (c.value != nullptr && c.base == base) {
        push_num(share(c.value), c.array_ref);
        CONTINUE_AT(c.end);
      } else {
        pc_address = ip->start + 1;
        load_constant(&c);
        CONTINUE_AT(pc_address);
      }
      NEXT();
    }
    HANDLER(op_load, OP_LOAD) {
      quib_num *v = variable_value(ip->arg);
      push_num(share(v != nullptr ? v : quib_zero));
      ++ip;
      NEXT();
    }
    HANDLER(op_store, OP_STORE) {
      if (value_stack.empty()) {
        pc_address = ip->end;
        check_stack(1);
      } else {
        quib_num **slot = variable_slot(ip->arg);
        quib_num *old = *slot;
        *slot = share(value_stack.back().num);
        drop(old);
      }
      ++ip;
      NEXT();
    }
    HANDLER(op_store_pop, OP_STORE_POP) {
      if (value_stack.empty()) {
        pc_address = ip->end;
        check_stack(1);
      } else if (ip->arg <= kVarHistory) {
        pc_address = ip->end;
        assign_special(ip->arg, value_stack.back().num);
        pop_num();
      } else {
        // The stack's reference moves into the variable.
        quib_num **slot = variable_slot(ip->arg);
        quib_num *old = *slot;
        *slot = value_stack.back().num;
        value_stack.pop_back();
        drop(old);
      }
      ++ip;
      NEXT();
    }
    HANDLER(op_inc, OP_INC) {
      if (ip->arg <= kVarHistory) {
        pc_address = ip->end;
        step_special(ip->arg, true);
      } else {
        quib_num **slot = variable_slot(ip->arg);
        step_slot(slot, true);
      }
      ++ip;
      NEXT();
    }
    HANDLER(op_dec, OP_DEC) {
      if (ip->arg <= kVarHistory) {
        pc_address = ip->end;
        step_special(ip->arg, false);
      } else {
        quib_num **slot = variable_slot(ip->arg);
        step_slot(slot, false);
      }
      ++ip;
      NEXT();
    }
    HANDLER(op_jump, OP_JUMP) {
      JUMP_TO(ip, ip->end);
      NEXT();
    }
    HANDLER(op_branch, OP_BRANCH) {
      if (value_stack.empty()) {
        pc_address = ip->start + 1;
        check_stack(1);
        ++ip;
      } else {
        bool zero = quib_num_is_zero(value_stack.back().num);
        pop_num();
        if ((ip->kind == 'B') != zero) {
          JUMP_TO(ip, ip->end);
        } else {
          ++ip;
        }
      }
      NEXT();
    }
    HANDLER(op_compare, OP_COMPARE) {
      if (value_stack.size() < 2) {
        pc_address = ip->end;
        check_stack(2);
      } else {
        int c = quib_num_compare(stack_top(1), stack_top(0));
        bool r = (ip->kind >> (c + 1)) & 1;
        pop_num();
        set_top(share(r ? quib_one : quib_zero));
      }
      ++ip;
      NEXT();
    }
    HANDLER(op_compare_branch, OP_COMPARE_BRANCH) {
      if (value_stack.size() < 2) {
        pc_address = ip->end;
        check_stack(2);
        ++ip;
      } else {
        int c = quib_num_compare(stack_top(1), stack_top(0));
        pop_num();
        pop_num();
        if ((ip->kind >> (c + 1)) & 1) {
          JUMP_TO(ip, ip->end + 3);
        } else {
          ++ip;
        }
      }
      NEXT();
    }
    HANDLER(op_arith, OP_ARITH) {
      if (value_stack.size() < 2) {
        pc_address = ip->end;
        check_stack(2);
      } else {
        quib_num *a = stack_top(1);
        quib_num *b = stack_top(0);
        if ((ip->kind == '+' || ip->kind == '-') && small_integer(a) && small_integer(b)) {
          bool up = ip->kind == '+';
          quib_num *sum =
              b == quib_one && steps_alone(a, up) ? small_step(a, up) : small_sum(a, b, !up);
          pop_num();
          set_top(sum);
        } else {
          pc_address = ip->end;
          binary_arith(ip->kind);
        }
      }
      ++ip;
      NEXT();
    }
    HANDLER(op_pop, OP_POP) {
      pop_num();
      ++ip;
      NEXT();
    }
    HANDLER(op_test_const, OP_TEST_CONST) {
      int base = pc_function == 0 ? input_base : call_stack_top();
      cached_constant &c = m.record->constants[ip->slot];
      if (c.value == nullptr || c.base != base) {
        // Converted (and kept) as the constant instruction does it.
        pc_address = c.address + 1;
        load_constant(&c);
        pop_num();
      }
      quib_num *v = variable_value(ip->arg);
      int r = quib_num_compare(v != nullptr ? v : quib_zero, c.value);
      if ((ip->kind >> (r + 1)) & 1) {
        JUMP_TO(ip, ip->end);
      } else {
        ++ip;
      }
      NEXT();
    }
    HANDLER(op_sum_store, OP_SUM_STORE) {
      quib_num *a = variable_value(ip->arg);
      quib_num *b = variable_value(ip->slot);
      if (a == nullptr) a = quib_zero;
      if (b == nullptr) b = quib_zero;
      bool up = ip->kind == '+';
      quib_num *sum;
      if (small_integer(a) && small_integer(b)) {
        sum = b == quib_one && steps_alone(a, up) ? small_step(a, up) : small_sum(a, b, !up);
      } else {
        sum = nullptr;
        if (up) {
          quib_num_add(a, b, &sum, 0);
        } else {
          quib_num_sub(a, b, &sum, 0);
        }
      }
      quib_num **slot = variable_slot(ip->target);
      quib_num *old = *slot;
      *slot = sum;
      drop(old);
      ++ip;
      NEXT();
    }
#ifndef QUIB_THREADED
    case OP_COUNT: break;
  }
#endif
done:
  return;
#undef NEXT
#undef DISPATCH
#undef HANDLER
#undef CONTINUE_AT
#undef JUMP_TO
#undef QUIB_THREADED
}

}  // namespace

void install_number_hooks() {
  number_hooks.runtime_error = number_error;
  number_hooks.runtime_warning = number_warning;
}

void execute() {
  install_number_hooks();
  pc_address = 0;
  m.enter(0);
  failed = false;
  library_entered.active = false;
  struct sigaction previous;
  bool catching = exec_config.interactive;
  if (catching) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    interrupted = 0;
  }
  stop_check = interrupted || execute_step_limit != 0;
  number_abandon = interrupted;
  run_loop();
  give_back_specials();
  while (pc_function != 0) {
    return_from_function();
  }
  clear_value_stack();
  clear_call_stack();
  number_abandon = 0;
  flush_output();
  if (catching) {
    sigaction(SIGINT, &previous, nullptr);
    if (interrupted) {
      clearerr(stdin);  // a read() cut short by the signal must not end input
      std::fputs("\ninterrupted execution.\n", stdout);
      std::fflush(stdout);
    }
  }
}

void runtime_error(const char *format, ...) {
  message_prefix("error");
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  failed = true;
  stop_check = 1;
}

void runtime_warning(const char *format, ...) {
  message_prefix("warning");
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

bool execution_failed() { return failed; }

void flush_output() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  int error = errno;
  if (interrupted) {
    // A write to the terminal cut short by the interrupt key: what it held
    // is lost, as the interrupted output should be, and nothing else.
    std::clearerr(stdout);
    return;
  }
  std::fprintf(stderr, "Fatal error: write to standard output failed: %s\n",
               std::strerror(error != 0 ? error : EIO));
  _exit(1);
}

void print_limits() {
  std::printf("QUIB_BASE_MAX     = %d\n", kIntMax);
  std::printf("QUIB_DIM_MAX      = %ld\n", kMaxSubscript);
  std::printf("QUIB_SCALE_MAX    = %d\n", kIntMax);
  std::printf("QUIB_STRING_MAX   = %d\n", kIntMax);
  std::printf("MAX Exponent    = %ld\n", 2147483647L);
  std::printf("Number of vars  = %ld\n", 32767L);
}
