/*
 * Reads opcode characters one at a time and writes bytes through append_byte at a single load
 * position, a function number and an address kept in state between load_text calls. F moves that
 * position into a new body and ] moves it back, while @r runs the main program in the middle of
 * loading. Strings and constants switch load_text into a mode that lasts until their closing mark,
 * even across calls. Storing a byte or a label clears decoded, so stale decoded operations are not
 * reused.
 */
#include "exec/loader.h"

#include <cstdio>
#include <cstdlib>

#include "exec/execute.h"
#include "number/number.h"
#include "util/storage.h"

namespace {

struct load_state {
  int function = 0;
  int address = 0;
  int saved_function = 0;
  int saved_address = 0;
  bool in_string = false;
  bool in_constant = false;
};
load_state state;

bool unit_failed() { return exec_config.unit_failed != nullptr && exec_config.unit_failed(); }

void loader_error(const char *message) {
  if (exec_config.report_error != nullptr) {
    exec_config.report_error(message);
  } else {
    std::fprintf(stderr, "%s\n", message);
  }
}

void loader_nonstandard(const char *message) {
  if (exec_config.report_nonstandard != nullptr) {
    exec_config.report_nonstandard(message);
  } else if (exec_config.standard || exec_config.warn) {
    std::fprintf(stderr, "%s\n", message);
  }
}

[[noreturn]] void program_too_big() {
  std::fflush(stdout);
  std::fputs("Program too big.\n", stderr);
  std::exit(1);
}

// A cursor over one piece of text; reading past the end yields '\0'.
struct cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool at_end() const { return pos >= text.size(); }
  char peek() const { return at_end() ? '\0' : text[pos]; }
  char take() { return at_end() ? '\0' : text[pos++]; }
  void skip(char c) {
    if (peek() == c) ++pos;
  }
};

// An optional '-' and decimal digits; saturates instead of overflowing.
long read_decimal(cursor &in) {
  bool negative = false;
  if (in.peek() == '-') {
    negative = true;
    in.take();
  }
  long value = 0;
  while (in.peek() >= '0' && in.peek() <= '9') {
    int digit = in.take() - '0';
    // The guard caps the value at 999999999, which fits a 32-bit long. Later digits are still
    // consumed, so they are not taken for instructions.
    if (value < 100000000L) value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// Numbers below 128 take one byte; larger ones take two, high byte first with its top bit set as
// the mark. So 300 (0x12C) becomes 0x81 0x2C, and a number out of range becomes 0xFF 0xFF.
void append_storage_number(long v) {
  // Storage numbers are always below 32768; anything else is not ours to encode.
  if (v < 0 || v > 32767) v = 0x7FFF;
  if (v < 128) {
    append_byte(static_cast<unsigned char>(v));
  } else {
    append_byte(static_cast<unsigned char>((v >> 8) | 0x80));
    append_byte(static_cast<unsigned char>(v & 0xFF));
  }
}

void append_label(long label) {
  if (label < 0 || label > kMaxLabel) program_too_big();
  // Low byte first, the reverse of a two-byte storage number: label 300 becomes 0x2C 0x01.
  append_byte(static_cast<unsigned char>(label & 0xFF));
  append_byte(static_cast<unsigned char>((label >> 8) & 0xFF));
}

// Digits are stored by value, 0 to 35, so they cannot be confused with '.' (46) and ':' (58),
// which keep their character codes.
void load_constant_char(char c) {
  if (c == '\n') return;
  if (c == ':') {
    state.in_constant = false;
    append_byte(':');
  } else if (c == '.') {
    append_byte('.');
  } else if (c >= '0' && c <= '9') {
    append_byte(static_cast<unsigned char>(c - '0'));
  } else if (c >= 'A' && c <= 'Z') {
    if (c >= 'G') {
      if (exec_config.standard) {
        loader_error("Error in numeric constant");
      } else if (exec_config.warn) {
        loader_nonstandard("Non-standard base in numeric constant");
      }
    }
    append_byte(static_cast<unsigned char>(c - 'A' + 10));
  }
  // Anything else cannot be part of a constant and is dropped.
}

// Parses the text between F and the body: "1,5.6,7[" gives function 1 the parameter 5 and the
// autos 6 and 7. The old body is cleared first, so a redefinition starts empty.
void load_function_header(cursor &in) {
  long n = read_decimal(in);
  if (n < 0 || n > kMaxFunctionNumber) n = 0;
  int number = static_cast<int>(n);
  clear_function(number);
  function_record &f = function_at(number);
  // Parameters: ',' entries up to '.'.
  while (!in.at_end()) {
    if (in.peek() == '.') {
      in.take();
      break;
    }
    in.take();  // the ','
    if (in.peek() == '.') {
      in.take();
      break;
    }
    name_list_node node;
    if (in.peek() == '*') {
      in.take();
      node.by_reference = true;
    }
    node.number = static_cast<int>(read_decimal(in));
    f.parameters.push_back(node);
  }
  // Autos up to '['.
  while (!in.at_end() && in.peek() != '[') {
    in.skip(',');
    if (in.peek() == '[' || in.at_end()) break;
    std::size_t before = in.pos;
    name_list_node node;
    node.number = static_cast<int>(read_decimal(in));
    if (in.pos == before) in.take();  // not a number: step over it
    f.autos.push_back(node);
  }
  // Only one position is saved, so a body must be closed by ] before the next header, which would
  // overwrite the way back.
  state.saved_function = state.function;
  state.saved_address = state.address;
  state.function = number;
  state.address = 0;
  in.skip('[');
}

}  // namespace

int load_function() { return state.function; }
int load_address() { return state.address; }

void reset_loader() { state = load_state{}; }

void clear_function(int number) {
  function_record &f = function_at(number);
  f.defined = false;
  f.code_size = 0;
  // A body made long by long constants gives its room back.
  if (f.code.size() > kKeptCodeCapacity) {
    std::vector<unsigned char>().swap(f.code);
    std::vector<exec_op>().swap(f.ops);
    f.op_at.assign(0);
  }
  f.parameters.clear();
  f.autos.clear();
  f.label_table.clear();
  // The entries hold plain pointers, so the numbers must be released before the list is emptied.
  for (cached_constant &c : f.constants) quib_num_release(&c.value);
  f.constants.clear();
  f.decoded = false;
  f.native_math = 0;
  f.is_library = false;
}

void restart_main() {
  clear_function(0);
  state.function = 0;
  state.address = 0;
  state.in_string = false;
  state.in_constant = false;
}

void append_byte(unsigned char byte) {
  if (unit_failed()) return;
  function_record &f = function_at(state.function);
  if (state.address >= f.code_capacity()) {
    // The vector's size is the capacity and doubles from 1024; code_size tells how much of it is
    // real code.
    std::size_t grown = f.code.empty() ? kInitialCodeCapacity : f.code.size() * 2;
    while (grown <= static_cast<std::size_t>(state.address)) grown *= 2;
    f.code.resize(grown);
  }
  f.code[state.address++] = byte;
  f.decoded = false;
  if (state.address > f.code_size) f.code_size = state.address;
}

// Jumps store the label number, not an address, so a label may be defined after the jumps to it.
// Label 130 goes to block 2, slot 2; blocks created on the way start as kLabelUndefined.
void define_label(long label) {
  if (label < 0 || label > kMaxLabel) program_too_big();
  function_record &f = function_at(state.function);
  std::size_t block = static_cast<std::size_t>(label) / kLabelBlockSize;
  if (f.label_table.size() <= block) f.label_table.resize(block + 1);
  f.label_table[block].address[label % kLabelBlockSize] = state.address;
  // A label adds no byte, yet it changes where decoded jumps lead.
  f.decoded = false;
}

void load_text(std::string_view text) {
  cursor in{text};
  while (!in.at_end()) {
    if (unit_failed()) return;
    char c = in.take();
    if (state.in_string) {
      // The closing quote is stored as the end mark; the opening one is not.
      append_byte(static_cast<unsigned char>(c));
      if (c == '"') state.in_string = false;
      continue;
    }
    if (state.in_constant) {
      load_constant_char(c);
      continue;
    }
    switch (c) {
      case '@': {
        char what = in.take();
        if (what == 'i') {
          restart_main();
        } else if (what == 'r') {
          execute();
        }
        break;
      }
      case 'A':
      case 'L':
      case 'M':
      case 'S':
      case 'd':
      case 'i':
      case 'l':
      case 's':
        append_byte(static_cast<unsigned char>(c));
        append_storage_number(read_decimal(in));
        in.skip(':');
        break;
      case 'B':
      case 'J':
      case 'Z':
        append_byte(static_cast<unsigned char>(c));
        append_label(read_decimal(in));
        in.skip(':');
        break;
      case 'C':
        append_byte('C');
        append_storage_number(read_decimal(in));
        if (in.peek() == ',') {
          // The flags stay characters, and ':' is stored even if the text lacks it, so the list
          // has an end: "C4,0:" becomes 'C', 4, '0', ':'.
          in.take();
          while (in.peek() == '0' || in.peek() == '1')
            append_byte(static_cast<unsigned char>(in.take()));
        }
        in.skip(':');
        append_byte(':');
        break;
      case 'F': load_function_header(in); break;
      case 'K':
        append_byte('K');
        state.in_constant = true;
        break;
      case 'N':
        define_label(read_decimal(in));
        in.skip(':');
        break;
      case ']':
        // Set at the end, because the header cleared it: a half-loaded body stays undefined.
        function_at(state.function).defined = true;
        state.function = state.saved_function;
        state.address = state.saved_address;
        break;
      case 'c':
        append_byte('c');
        // Taken raw, because the letter may be an opcode itself: the S of cS would otherwise read
        // a storage number.
        if (!in.at_end()) append_byte(static_cast<unsigned char>(in.take()));
        break;
      case '"': state.in_string = true; break;
      case '\n': break;
      default: append_byte(static_cast<unsigned char>(c)); break;
    }
  }
}
