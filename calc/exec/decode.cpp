#include "exec/decode.h"

#include <utility>
#include <vector>

#include "number/number.h"
#include "util/storage.h"

namespace {

// Comparison results as a mask over c + 1 for c = -1, 0, 1.
int compare_mask(int op) {
  switch (op) {
    case '=': return 0b010;
    case '#': return 0b101;
    case '<': return 0b001;
    case '{': return 0b011;
    case '>': return 0b100;
    default: return 0b110;  // '}'
  }
}

bool is_compare(int op) {
  return op == '=' || op == '#' || op == '<' || op == '{' || op == '>' || op == '}';
}

bool is_arith(int op) {
  return op == '+' || op == '-' || op == '*' || op == '/' || op == '%' || op == '^';
}

bool is_storage_op(int op) {
  return op == 'A' || op == 'L' || op == 'M' || op == 'S' || op == 'd' || op == 'i' || op == 'l' ||
         op == 's';
}

class decoder {
 public:
  decoder(function_record &f, bool plain)
      : f_(f), code_(f.code.data()), size_(f.code_size), plain_(plain) {}

  int resolve(int address) {
    int index = address_index(address);
    while (!fixups_.empty()) {
      auto [i, label] = fixups_.back();
      fixups_.pop_back();
      int target = label_address(label);
      f_.ops[i].target = target < 0 ? -1 : address_index(target);
    }
    return index;
  }

 private:
  int at(int address) const { return address < size_ ? code_[address] : 0; }

  int storage_number(int address) const {
    int first = at(address);
    if (first < 128) return first;
    return ((first << 8) & 0x7F00) + at(address + 1);
  }

  int label_address(int label) const {
    std::size_t block = static_cast<std::size_t>(label) / kLabelBlockSize;
    if (block >= f_.label_table.size()) return -1;
    return f_.label_table[block].address[label % kLabelBlockSize];
  }

  int address_index(int address) {
    if (address >= size_) return 0;
    if (f_.op_at[address] >= 0) return f_.op_at[address];
    return decode_run(address);
  }

  // Ops from `address` on, up to the end or an address decoded already.
  int decode_run(int address) {
    int first = static_cast<int>(f_.ops.size());
    for (;;) {
      if (address >= size_) {
        f_.ops.push_back(exec_op{OP_END, 0, 0, 0, address, address, -1, 0});
        break;
      }
      if (f_.op_at[address] >= 0) {
        f_.ops.push_back(exec_op{OP_GOTO, 0, 0, 0, address, address, f_.op_at[address], 0});
        break;
      }
      f_.op_at.set(address, static_cast<int>(f_.ops.size()));
      address = decode_op(address);
    }
    return first;
  }

  // The start of the instruction after the one at `address` when it is
  // stored whole and is `op` with storage number n; else -1.
  int following(int address, int op, int n) const {
    if (address >= size_ || at(address) != op) return -1;
    if (n >= 0 && storage_number(address + 1) != n) return -1;
    int end = instruction_end(f_, address);
    return end <= size_ ? end : -1;
  }

  int label_at(int address) const { return at(address) + 256 * at(address + 1); }

  // A constant at `address` whose end is the same in every input base: stored
  // whole and with at most one point (a second point ends it early in bases
  // other than ten). Returns its end, or -1.
  int plain_constant_end(int address) const {
    if (address >= size_ || at(address) != 'K') return -1;
    int end = instruction_end(f_, address);
    if (end > size_ || at(end - 1) != ':') return -1;
    int points = 0;
    for (int a = address + 1; a < end - 1; ++a) points += at(a) == '.';
    return points <= 1 ? end : -1;
  }

  // "l n", a constant, a comparison and a branch, as one op: the loop test
  // of a counting loop. The op's end is past the branch (where a jump to an
  // undefined label reports).
  bool decode_test_const(exec_op &op, int end, int *next) {
    int k_end = plain_constant_end(end);
    if (k_end < 0 || k_end >= size_ || !is_compare(at(k_end))) return false;
    int branch = at(k_end + 1);
    if ((branch != 'B' && branch != 'Z') || following(k_end + 1, branch, -1) < 0) return false;
    int mask = compare_mask(at(k_end));
    op.code = OP_TEST_CONST;
    op.kind = static_cast<unsigned char>(branch == 'B' ? mask : mask ^ 0b111);
    op.steps = 4;
    op.slot = static_cast<int>(f_.constants.size());
    f_.constants.push_back(cached_constant{end, 0, k_end, -1, nullptr});
    op.end = k_end + 4;
    *next = k_end + 4;
    fixups_.emplace_back(static_cast<int>(f_.ops.size()), label_at(k_end + 2));
    return true;
  }

  // "l a", "l b", '+' or '-', "s c", 'p' for variables a, b and c: a sum
  // statement (c = a + b, c += b) as one op.
  bool decode_sum_store(exec_op &op, int end, int *next) {
    int b = storage_number(end + 1);
    int b_end = following(end, 'l', b);
    if (b_end < 0 || b <= kVarHistory || b_end >= size_) return false;
    int sign = at(b_end);
    if (sign != '+' && sign != '-') return false;
    int c = storage_number(b_end + 2);
    int c_end = following(b_end + 1, 's', c);
    if (c_end < 0 || c <= kVarHistory || following(c_end, 'p', -1) < 0) return false;
    op.code = OP_SUM_STORE;
    op.kind = static_cast<unsigned char>(sign);
    op.slot = b;
    op.target = c;
    op.steps = 5;
    op.end = b_end + 1;
    *next = c_end + 1;
    return true;
  }

  // "l n", '1', '+' or '-', "s n", 'p' for a variable n (n += 1, n = n - 1):
  // the same sum as stepping n by one, as one op.
  bool decode_step_by_one(exec_op &op, int n, int end, int *next) {
    if (at(end) != '1' || end + 1 >= size_) return false;
    int sign = at(end + 1);
    if (sign != '+' && sign != '-') return false;
    int s_end = following(end + 2, 's', n);
    if (s_end < 0 || following(s_end, 'p', -1) < 0) return false;
    op.code = sign == '+' ? OP_INC : OP_DEC;
    op.steps = 5;
    op.end = s_end;
    *next = s_end + 1;
    return true;
  }

  // Appends the op for the instruction at `address`; returns where the next
  // instruction starts.
  int decode_op(int address) {
    int byte = code_[address];
    int end = instruction_end(f_, address);
    exec_op op{OP_SLOW, static_cast<unsigned char>(byte), 1, 0, address, end, -1, 0};
    int next = end;
    if (plain_) {
      f_.ops.push_back(op);
      return next;
    }
    int n = is_storage_op(byte) ? storage_number(address + 1) : 0;
    op.arg = n;
    switch (byte) {
      case '0': op.code = OP_ZERO; break;
      case '1': op.code = OP_ONE; break;
      case 'K':
        if (end <= size_ && at(end - 1) == ':') {
          op.code = OP_CONST;
          op.arg = static_cast<int>(f_.constants.size());
          f_.constants.push_back(cached_constant{address, 0, end, -1, nullptr});
        }
        break;
      case 'l': {
        if (n > kVarHistory && decode_test_const(op, end, &next)) break;
        if (n > kVarHistory && decode_sum_store(op, end, &next)) break;
        if (n > kVarHistory && decode_step_by_one(op, n, end, &next)) break;
        int step = end < size_ ? at(end) : 0;
        int after = (step == 'i' || step == 'd') ? following(end, step, n) : -1;
        if (after >= 0 && following(after, 'p', -1) >= 0) {
          op.code = step == 'i' ? OP_INC : OP_DEC;
          op.steps = 3;
          op.end = after;
          next = after + 1;
        } else if (n > kVarHistory) {
          op.code = OP_LOAD;
        }
        break;
      }
      case 'i':
      case 'd': {
        op.code = byte == 'i' ? OP_INC : OP_DEC;
        int after = following(end, 'l', n);
        if (after >= 0 && following(after, 'p', -1) >= 0) {
          op.steps = 3;
          next = after + 1;
        }
        break;
      }
      case 's':
        if (following(end, 'p', -1) >= 0) {
          op.code = OP_STORE_POP;
          op.steps = 2;
          next = end + 1;
        } else if (n > kVarHistory) {
          op.code = OP_STORE;
        }
        break;
      case 'J':
      case 'B':
      case 'Z':
        op.code = byte == 'J' ? OP_JUMP : OP_BRANCH;
        fixups_.emplace_back(static_cast<int>(f_.ops.size()), label_at(address + 1));
        break;
      case 'p': op.code = OP_POP; break;
      default:
        if (is_arith(byte)) {
          op.code = OP_ARITH;
        } else if (is_compare(byte)) {
          int mask = compare_mask(byte);
          int branch = end < size_ ? at(end) : 0;
          if ((branch == 'B' || branch == 'Z') && following(end, branch, -1) >= 0) {
            // 'B' jumps on a true comparison, 'Z' on a false one.
            op.code = OP_COMPARE_BRANCH;
            op.kind = static_cast<unsigned char>(branch == 'B' ? mask : mask ^ 0b111);
            op.steps = 2;
            next = end + 3;
            fixups_.emplace_back(static_cast<int>(f_.ops.size()), label_at(end + 1));
          } else {
            op.code = OP_COMPARE;
            op.kind = static_cast<unsigned char>(mask);
          }
        }
        break;
    }
    f_.ops.push_back(op);
    return next;
  }

  function_record &f_;
  const unsigned char *code_;
  int size_;
  bool plain_;
  // Jump ops whose label is not resolved yet, with the label.
  std::vector<std::pair<int, int>> fixups_;
};

}  // namespace

int instruction_end(const function_record &f, int address) {
  const unsigned char *code = f.code.data();
  int size = f.code_size;
  auto at = [&](int a) { return a < size ? code[a] : 0; };
  int byte = at(address);
  int a = address + 1;
  if (is_storage_op(byte)) return at(a) < 128 ? a + 1 : a + 2;
  switch (byte) {
    case 'B':
    case 'J':
    case 'Z': return address + 3;
    case 'c': return address + 2;
    case 'C':
      a = at(a) < 128 ? a + 1 : a + 2;
      while (a < size && code[a] != ':') ++a;
      return a < size ? a + 1 : a;
    case 'K':
      while (a < size && code[a] != ':') ++a;
      return a < size ? a + 1 : size;
    case 'O':
    case 'w':
      // As the string printer reads: up to the closing quote; with escapes a
      // backslash takes the next character along (a quote too).
      while (a < size) {
        int c = code[a++];
        if (c == '"') break;
        if (byte == 'O' && c == '\\') {
          if (a >= size) break;
          if (code[a++] == '"') break;
        }
      }
      return a;
    default: return a;
  }
}

void decode_function(function_record &f, bool plain) {
  if (f.decoded && f.decoded_plain == plain) return;
  for (cached_constant &c : f.constants) quib_num_release(&c.value);
  f.constants.clear();
  f.ops.clear();
  f.op_at.assign(f.code_size);
  // Op 0 ends the run: every address at or past the end leads there.
  f.ops.push_back(exec_op{OP_END, 0, 0, 0, f.code_size, f.code_size, -1, 0});
  f.decoded = true;
  f.decoded_plain = plain;
  if (f.code_size > 0) decoder(f, plain).resolve(0);
}

int op_index_at(function_record &f, int address) {
  if (address < 0) address = 0;
  if (address >= f.code_size) return 0;
  if (f.op_at[address] >= 0) return f.op_at[address];
  return decoder(f, f.decoded_plain).resolve(address);
}
