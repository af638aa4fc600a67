// The executor built with the portable switch dispatch in place of computed
// gotos (for compilers without them), run through the executor's own tests.
// This file's copy of the executor stands in for the library's.
#define QUIB_SWITCH_DISPATCH 1
#include "exec/execute.cpp"

#define Execute ExecuteSwitch
#include "execute_test.cpp"
