// Variable and array instances, array element trees and the executor stacks.
#include <vector>

#include "exec/execute.h"
#include "number/number.h"
#include "util/storage.h"

namespace {

// A null value is an instance not yet given storage. A by_reference cell borrows its array_value,
// so releasing the cell must not free it.
struct array_cell {
  array_value *value = nullptr;
  bool by_reference = false;
};

// Per variable, the instances below the top one (variable_tops holds the
// top, null for none), so that a read is one index. Per array, the stack of
// instances (back is the top one). The tables are never destroyed: what they
// hold stays reachable until the process ends.
std::vector<std::vector<quib_num *>> &variables_below = *new std::vector<std::vector<quib_num *>>;
std::vector<std::vector<array_cell>> &arrays = *new std::vector<std::vector<array_cell>>;

std::vector<int> &call_stack = *new std::vector<int>;

// Each element starts as a shared zero, so a slot handed out by element_slot holds a number before
// its first assignment.
array_node *new_leaf() {
  array_node *node = new array_node;
  for (quib_num *&e : node->element) e = quib_num_share(quib_zero);
  return node;
}

// A null child stands for a subtree nobody has touched; free_node and copy_node stop there and
// element_slot fills it on demand.
array_node *new_inner() {
  array_node *node = new array_node;
  for (array_node *&c : node->child) c = nullptr;
  return node;
}

// The level, not the node, decides whether element or child is read: 1 is a leaf, more is an inner
// node. Call it on a root with the tree's own depth.
void free_node(array_node *node, int level) {
  if (node == nullptr) return;
  if (level == 1) {
    for (quib_num *&e : node->element) quib_num_release(&e);
  } else {
    for (array_node *c : node->child) free_node(c, level - 1);
  }
  delete node;
}

// Copies the nodes but shares the numbers in the leaves. Untouched subtrees stay null in the copy,
// so a sparse array stays sparse.
array_node *copy_node(const array_node *node, int level) {
  if (node == nullptr) return nullptr;
  array_node *copy = new array_node;
  if (level == 1) {
    for (int i = 0; i < kNodeWidth; ++i) copy->element[i] = quib_num_share(node->element[i]);
  } else {
    for (int i = 0; i < kNodeWidth; ++i) copy->child[i] = copy_node(node->child[i], level - 1);
  }
  return copy;
}

void release_array_cell(array_cell &cell) {
  if (!cell.by_reference && cell.value != nullptr) {
    free_array_tree(cell.value);
    delete cell.value;
  }
  cell.value = nullptr;
}

}  // namespace

// Must keep the same length as variables_below, because push_locals and pop_locals use one index
// for both; grow through grow_variables.
std::vector<quib_num *> &variable_tops = *new std::vector<quib_num *>;
std::vector<stack_entry> &value_stack = *new std::vector<stack_entry>;

void grow_variables(int number) {
  while (static_cast<int>(variable_tops.size()) <= number) {
    // Resizing may move the table, so addresses of slots taken earlier do not survive it.
    variable_tops.resize(variable_tops.size() + kTableStep, nullptr);
    variables_below.resize(variable_tops.size());
  }
}

void grow_arrays(int number) {
  while (static_cast<int>(arrays.size()) <= number) arrays.resize(arrays.size() + kTableStep);
}

void reset_values() {
  quib_num_init_constants();
  // The tables hold plain pointers, so the numbers have to be released before the clear calls drop
  // the last way to reach them.
  for (quib_num *&v : variable_tops) quib_num_release(&v);
  for (auto &cells : variables_below) {
    for (quib_num *&v : cells) quib_num_release(&v);
  }
  variable_tops.clear();
  variables_below.clear();
  for (auto &cells : arrays) {
    for (array_cell &cell : cells) release_array_cell(cell);
  }
  arrays.clear();
  clear_value_stack();
  call_stack.clear();
}

// Creates the variable as zero if it has no instance. The address points into variable_tops and is
// good only until that table grows or is cleared.
quib_num **variable_slot_create(int number) {
  grow_variables(number);
  quib_num *&top = variable_tops[number];
  if (top == nullptr) top = quib_num_share(quib_zero);
  return &top;
}

// Finds an element by writing the subscript in base kNodeWidth, one digit per tree level, lowest
// digit for the leaf. If the width were 16, subscript 35 would give digits 3 and 2: child 2 of the
// root, then element 3. Missing nodes are created on the way, even when the caller only wants to
// read.
quib_num **element_slot(int array, long subscript) {
  grow_arrays(array);
  auto &cells = arrays[array];
  if (cells.empty()) cells.push_back(array_cell{});
  array_cell &cell = cells.back();
  if (cell.value == nullptr) cell.value = new array_value;
  array_value &a = *cell.value;

  int digits[8];
  int levels = 0;
  unsigned long rest = static_cast<unsigned long>(subscript);
  // Runs at least once, so subscript 0 has a digit, and pads with zero digits up to the present
  // depth, so that a small subscript in a deep tree still descends through every level.
  do {
    digits[levels++] = static_cast<int>(rest % kNodeWidth);
    rest /= kNodeWidth;
  } while ((rest > 0 || levels < a.depth) && levels < 8);

  // The tree grows at the root. The old root becomes child 0, since the subscripts it holds have a
  // zero as their new leading digit; element addresses handed out before stay valid.
  while (a.depth < levels) {
    array_node *root;
    if (a.depth == 0) {
      root = new_leaf();
    } else {
      root = new_inner();
      root->child[0] = a.root;
    }
    a.root = root;
    ++a.depth;
  }
  array_node *node = a.root;
  for (int level = levels; level >= 2; --level) {
    array_node *&next = node->child[digits[level - 1]];
    if (next == nullptr) next = (level == 2) ? new_leaf() : new_inner();
    node = next;
  }
  return &node->element[digits[0]];
}

// Null means an unknown number, an empty stack or a top instance without storage; nothing is
// created here.
array_value *array_top(int array) {
  if (array < 0 || array >= static_cast<int>(arrays.size()) || arrays[array].empty()) {
    return nullptr;
  }
  return arrays[array].back().value;
}

array_value *array_below_top(int array) {
  if (array < 0 || array >= static_cast<int>(arrays.size()) || arrays[array].size() < 2) {
    return nullptr;
  }
  auto &cells = arrays[array];
  return cells[cells.size() - 2].value;
}

// The cell takes over the value unless by_reference is set. The old value is released first, so do
// not pass the one this cell already owns.
void set_array_top(int array, array_value *value, bool by_reference) {
  grow_arrays(array);
  auto &cells = arrays[array];
  if (cells.empty()) cells.push_back(array_cell{});
  release_array_cell(cells.back());
  cells.back().value = value;
  cells.back().by_reference = by_reference;
}

// A null source gives an empty array rather than null. The caller owns the result.
array_value *copy_array(const array_value *source) {
  array_value *copy = new array_value;
  if (source != nullptr) {
    copy->depth = source->depth;
    copy->root = copy_node(source->root, source->depth);
  }
  return copy;
}

// Leaves the array_value itself in place as an empty array, which element_slot can fill again;
// release_array_cell deletes it separately.
void free_array_tree(array_value *value) {
  if (value == nullptr) return;
  free_node(value->root, value->depth);
  value->root = nullptr;
  value->depth = 0;
}

// The sign selects the table: 5 is variable 5, -5 is array 5, and 0 is skipped. The old variable
// top moves to the stack below without a new share, and the new instance starts at zero.
void push_locals(const name_list_node &entry) {
  if (entry.number > 0) {
    grow_variables(entry.number);
    // A variable without an instance gets one; the null below remembers that.
    variables_below[entry.number].push_back(variable_tops[entry.number]);
    variable_tops[entry.number] = quib_num_share(quib_zero);
  } else if (entry.number < 0) {
    int k = -entry.number;
    grow_arrays(k);
    arrays[k].push_back(array_cell{});
  }
}

// Undoes push_locals for the same list. If a variable held 7, the push put 7 below and 0 on top;
// here the 0 is released and 7 becomes the top again.
void pop_locals(const std::vector<name_list_node> &list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    int n = it->number;
    if (n > 0) {
      if (n < static_cast<int>(variable_tops.size()) && variable_tops[n] != nullptr) {
        quib_num_release(&variable_tops[n]);
        auto &below = variables_below[n];
        if (!below.empty()) {
          variable_tops[n] = below.back();
          below.pop_back();
        }
      }
    } else if (n < 0) {
      int k = -n;
      if (k < static_cast<int>(arrays.size()) && !arrays[k].empty()) {
        release_array_cell(arrays[k].back());
        arrays[k].pop_back();
      }
    }
  }
}

void clear_value_stack() {
  for (stack_entry &e : value_stack) quib_num_release(&e.num);
  value_stack.clear();
}

// Reports the error itself; a caller that gets false must not touch the missing entries.
bool check_stack(int n) {
  if (static_cast<int>(value_stack.size()) < n) {
    runtime_error("Stack error.");
    return false;
  }
  return true;
}

void push_int(int value) { call_stack.push_back(value); }

// An empty stack reports an error and yields 0, which the caller cannot tell from a stored 0.
int pop_int() {
  if (call_stack.empty()) {
    runtime_error("function stack underflow, contact maintainer.");
    return 0;
  }
  int v = call_stack.back();
  call_stack.pop_back();
  return v;
}

// Unlike pop_int, reading an empty stack is no error here and gives 10.
int call_stack_top() { return call_stack.empty() ? 10 : call_stack.back(); }
int call_stack_size() { return static_cast<int>(call_stack.size()); }
void clear_call_stack() { call_stack.clear(); }
