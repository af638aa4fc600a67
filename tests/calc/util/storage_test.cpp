/*
 * Exercises the interpreter's storage through free functions that act on shared global state: name
 * tables, array element trees, stacked local instances, and the number and integer stacks. Before
 * each test the fixture resets the settings, empties the captured messages and then calls
 * init_storage, so a test can rely on exact numbers and depths. Within a test the order of calls
 * matters, since each new name takes the next number and each push hides the instance beneath it.
 */
#include "util/storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "number/number.h"

namespace {

// Kept at namespace scope so that the captureless lambdas in SetUp can append to them.
std::vector<std::string> errors;
std::vector<std::string> nonstandard;

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_config = exec_settings{};
    exec_config.report_error = [](const char *m) { errors.emplace_back(m); };
    exec_config.report_nonstandard = [](const char *m) { nonstandard.emplace_back(m); };
    errors.clear();
    nonstandard.clear();
    init_storage();
  }

  static std::string text(const quib_num *n) { return quib_num_to_text(n); }
  // Writes through the slot's address, so the element changes in whichever instance of the array
  // is on top at that moment.
  static void store(int array, long i, long value) {
    quib_num **slot = element_slot(array, i);
    quib_num_from_int(slot, value);
  }
};

TEST_F(Storage, NumberingPerKind) {
  // New variables count up from 5, new functions from 1 because 0 is "(main)", and arrays count
  // down from -1. The sign is what later tells an array from a variable in a name_list_node.
  EXPECT_EQ(lookup("a", NAME_VARIABLE), 5);
  EXPECT_EQ(lookup("a", NAME_ARRAY), -1);
  EXPECT_EQ(lookup("a", NAME_FUNCTION), 1);
  EXPECT_EQ(lookup("b", NAME_VARIABLE), 6);
  EXPECT_EQ(lookup("a", NAME_VARIABLE), 5);
  EXPECT_EQ(lookup("b", NAME_FUNCTION_DEF), 2);
  EXPECT_EQ(lookup("b", NAME_FUNCTION_DEF), 2);  // redefinition keeps the number
  EXPECT_EQ(variable_name(6), "b");
  EXPECT_EQ(array_name(1), "a");
  EXPECT_EQ(function_name(0), "(main)");
  EXPECT_EQ(function_name(2), "b");
  EXPECT_TRUE(nonstandard.empty());
  // The message comes with each lookup, not once per name, hence two equal entries.
  lookup("ab", NAME_VARIABLE);
  lookup("ab", NAME_VARIABLE);
  EXPECT_EQ(nonstandard,
            (std::vector<std::string>{"multiple letter name - ab", "multiple letter name - ab"}));
}

TEST_F(Storage, LibraryNamesGetNewNumbersWhenRedefined) {
  exec_config.mathlib = true;
  // These six names take 1 to 6, so "s" is 3 and the new "f" gets 7. Defining "s" then gives it 8
  // instead of reusing 3; later lookups find 8, while 3 still carries its name.
  for (const char *name : {"e", "l", "s", "a", "c", "j"}) lookup(name, NAME_FUNCTION);
  EXPECT_EQ(lookup("s", NAME_FUNCTION), 3);
  EXPECT_EQ(lookup("f", NAME_FUNCTION_DEF), 7);
  EXPECT_EQ(lookup("s", NAME_FUNCTION_DEF), 8);
  EXPECT_EQ(lookup("s", NAME_FUNCTION), 8);
  EXPECT_EQ(lookup("s", NAME_FUNCTION_DEF), 8);
  EXPECT_EQ(function_name(3), "s");
}

TEST_F(Storage, TableLimitsEndTheProgram) {
  exec_config.report_error = nullptr;  // plain message on standard error
  // EXPECT_EXIT runs its block in a child process, so the filled table and the exit don't reach
  // this process or the next check.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 40000; ++i) lookup("v" + std::to_string(i), NAME_VARIABLE);
      },
      ::testing::ExitedWithCode(1), "Too many variables");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 40000; ++i) lookup("v" + std::to_string(i), NAME_FUNCTION);
      },
      ::testing::ExitedWithCode(1), "Too many functions");
}

TEST_F(Storage, SparseElementTree) {
  EXPECT_EQ(text(*element_slot(1, 5)), "0");
  ASSERT_NE(array_top(1), nullptr);
  EXPECT_EQ(array_top(1)->depth, 1);
  store(1, 3, 33);
  array_node *old_leaf = array_top(1)->root;
  // Subscript 64 doesn't fit in one level, so the old root becomes child 0 of a new one and
  // element 3 stays reachable. The depths fit nodes of 64 entries: 64 / 64 = 1 picks child 1, and
  // 1000000 lies between 64^3 = 262144 and 64^4 = 16777216, giving 4 levels.
  store(1, 64, 64);
  EXPECT_EQ(array_top(1)->depth, 2);
  EXPECT_EQ(text(*element_slot(1, 3)), "33");
  EXPECT_EQ(text(*element_slot(1, 64)), "64");
  EXPECT_EQ(text(*element_slot(1, 65)), "0");
  EXPECT_EQ(array_top(1)->root->child[0], old_leaf);
  EXPECT_NE(array_top(1)->root->child[1], nullptr);
  EXPECT_EQ(array_top(1)->root->child[2], nullptr);
  store(2, 1000000, 7);
  EXPECT_EQ(array_top(2)->depth, 4);
  store(2, kMaxSubscript, 9);
  EXPECT_EQ(array_top(2)->depth, 4);
  EXPECT_EQ(text(*element_slot(2, 1000000)), "7");
  EXPECT_EQ(text(*element_slot(2, kMaxSubscript)), "9");
  EXPECT_EQ(text(*element_slot(2, 0)), "0");
}

TEST_F(Storage, CopiesShareElementsButNotStructure) {
  store(1, 2, 20);
  store(1, 300, 3);
  array_value *copy = copy_array(array_top(1));
  EXPECT_EQ(copy->depth, 2);
  push_locals({-3, false});
  // The push comes first, so the copy goes into the new local instance and the pop removes it
  // again.
  set_array_top(3, copy, false);
  EXPECT_EQ(text(*element_slot(3, 300)), "3");
  store(3, 2, 99);
  EXPECT_EQ(text(*element_slot(1, 2)), "20");
  EXPECT_EQ(text(*element_slot(3, 2)), "99");
  pop_locals({{-3, false}});
  EXPECT_EQ(array_top(3), nullptr);
}

TEST_F(Storage, LocalsShadowAndRestore) {
  quib_num_from_int(variable_slot(5), 42);
  store(1, 0, 1);
  std::vector<name_list_node> locals = {{5, false}, {-1, false}};
  for (const auto &l : locals) push_locals(l);
  EXPECT_EQ(text(variable_value(5)), "0");
  EXPECT_EQ(array_top(1), nullptr);
  EXPECT_EQ(text(*element_slot(1, 0)), "0");
  // A by-reference instance shares the caller's value and leaves it alive.
  push_locals({-1, true});
  // Must follow the push: only then is the caller's instance the one just below the top. The 5
  // thus lands in the caller's local array, survives the first pop, and gives way to the outer 1
  // after the second.
  set_array_top(1, array_below_top(1), true);
  store(1, 0, 5);
  pop_locals({{-1, true}});
  EXPECT_EQ(text(*element_slot(1, 0)), "5");
  pop_locals(locals);
  EXPECT_EQ(text(variable_value(5)), "42");
  EXPECT_EQ(text(*element_slot(1, 0)), "1");
  EXPECT_EQ(variable_value(9), nullptr);
  pop_locals({{9, false}, {-9, false}});  // missing instances are skipped
}

TEST_F(Storage, StacksReportMisuse) {
  push_copy(quib_one);
  EXPECT_TRUE(check_stack(1));
  // Both complaints go straight to standard error rather than through the report_error hook, so
  // they are captured there.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(check_stack(2));
  EXPECT_EQ(pop_int(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Stack error."), std::string::npos);
  EXPECT_NE(err.find("function stack underflow, contact maintainer."), std::string::npos);
  pop_num();
  pop_num();  // an empty stack pops nothing
  EXPECT_EQ(value_stack_size(), 0);
  push_int(3);
  push_int(4);
  EXPECT_EQ(call_stack_top(), 4);
  EXPECT_EQ(pop_int(), 4);
  EXPECT_EQ(pop_int(), 3);
}

}  // namespace
