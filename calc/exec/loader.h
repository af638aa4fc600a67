#pragma once

// The loader: turns intermediate code text into stored byte code in function
// bodies, resolves labels, records parameter and auto lists, and obeys the
// "@i" (restart the main program) and "@r" (run it) markers.

#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

struct quib_num;

// One parameter or auto entry: a simple variable (number > 0) or array k
// (number == -k); by_reference only for "*" array parameters.
struct name_list_node {
  int number = 0;
  bool by_reference = false;
};

// 64 label addresses; label L lives in block L / 64 at slot L % 64.
constexpr int kLabelBlockSize = 64;
constexpr int kLabelUndefined = -1;
struct label_block {
  std::array<int, kLabelBlockSize> address;
  label_block() { address.fill(kLabelUndefined); }
};

// A constant already converted at one code address in one input base
// (value null until the first conversion).
struct cached_constant {
  int address;
  int base;
  int end;        // address past the constant's ':'
  int array_ref;  // decimal reading of a digits-only constant, else -1
  quib_num *value;
};

// One instruction (or a fused run of them) of a function body, decoded once
// so that the executor reads no operand bytes and resolves no label while
// it runs. Built by decode_function (exec/decode.h).
struct exec_op {
  unsigned char code;    // decoded operation (exec/decode.h)
  unsigned char kind;    // operator byte, comparison or branch variant
  unsigned short steps;  // stored instructions it stands for
  int arg;               // storage number, constant slot, builtin byte
  int start;             // address of its first byte
  int end;               // address past the bytes read when it reports
  int target;            // op index of a jump target; -1 when undefined
  int slot;              // constant slot of a fused comparison with a constant
};

// One function body (number 0 is the main program).
// The index of the op that starts at each code address, or -1. Dense for
// ordinary bodies; a long one (made long by long constants: most of its
// bytes are digits) keeps only the addresses ops start at, which saves four
// bytes per digit of every constant in it.
class op_index_table {
 public:
  void assign(int size) {
    sparse_ = size > kDenseLimit;
    std::vector<int>().swap(dense_);
    std::unordered_map<int, int>().swap(starts_);
    if (!sparse_) dense_.assign(static_cast<std::size_t>(size), -1);
  }
  int operator[](int address) const {
    if (!sparse_) return dense_[static_cast<std::size_t>(address)];
    auto it = starts_.find(address);
    return it == starts_.end() ? -1 : it->second;
  }
  void set(int address, int index) {
    if (sparse_) {
      starts_[address] = index;
    } else {
      dense_[static_cast<std::size_t>(address)] = index;
    }
  }

 private:
  static constexpr int kDenseLimit = 1 << 20;
  bool sparse_ = false;
  std::vector<int> dense_;
  std::unordered_map<int, int> starts_;
};

struct function_record {
  bool defined = false;
  bool is_void = false;
  // A math library function: a run abandoned inside it gives scale, ibase
  // and obase back the values they had when it was entered.
  bool is_library = false;
  std::vector<unsigned char> code;  // code.size() is the allocated capacity
  int code_size = 0;
  std::vector<label_block> label_table;  // empty until the first label
  // Stored in the order written; walk from the back for "last one first".
  std::vector<name_list_node> parameters;
  std::vector<name_list_node> autos;
  // Constants met while running, so loops do not convert them again.
  std::vector<cached_constant> constants;
  // The decoded body; rebuilt on the next run after any change to the code.
  std::vector<exec_op> ops;
  op_index_table op_at;  // per address: index of the op starting there, or -1
  bool decoded = false;
  bool decoded_plain = false;  // decoded for the reference path
  // The math library's name ('e', 'l', ...) while this is its own body, for
  // the native dispatch; 0 otherwise (a new definition clears it).
  int native_math = 0;

  int code_capacity() const { return static_cast<int>(code.size()); }
};

constexpr int kInitialCodeCapacity = 1024;
// Code room beyond this is freed when the body is cleared.
constexpr std::size_t kKeptCodeCapacity = std::size_t{1} << 16;
constexpr long kMaxLabel = 65535;

// Loads one piece of code text, keeping string/constant mode and the load
// position across calls so a construct may span pieces.
void load_text(std::string_view text);

// Clears the main program and puts the load position at its start.
void restart_main();

// Empties a function body (code buffer kept, is_void untouched).
void clear_function(int number);

// Appends one byte at the load position (nothing once the unit has failed).
void append_byte(unsigned char byte);

// Points label `label` of the function being loaded at the current address.
void define_label(long label);

// The loader's position and modes, reset to their start (for tests and start-up).
void reset_loader();

// The function currently receiving code and the next address there.
int load_function();
int load_address();
