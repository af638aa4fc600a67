#pragma once

// Decoding of stored code into exec_op arrays (loader.h) for the executor.
// A body is decoded once, straight through from address 0; jump targets are
// resolved to op indexes, and an address that no op starts at (a label in
// the middle of a fused run, a constant read in another base) gets its own
// run of ops that joins the first one where their addresses meet again.

#include "exec/loader.h"

enum exec_op_code : unsigned char {
  OP_END,             // past the end of the body: the run stops
  OP_GOTO,            // no instruction: continue at op `target`
  OP_SLOW,            // run the stored instruction at `start` byte by byte
  OP_ZERO,            // '0'
  OP_ONE,             // '1'
  OP_CONST,           // 'K', converted value cached in constants[arg]
  OP_LOAD,            // 'l' of a variable (arg >= 4)
  OP_STORE,           // 's' of a variable (arg >= 4)
  OP_STORE_POP,       // 's' n then 'p'
  OP_INC,             // 'i' n; also "l n i n p" and "i n l n p"
  OP_DEC,             // 'd' n; also "l n d n p" and "d n l n p"
  OP_JUMP,            // 'J'
  OP_BRANCH,          // 'B' or 'Z' (kind)
  OP_COMPARE,         // '=', '#', '<', '{', '>', '}' (kind)
  OP_COMPARE_BRANCH,  // a comparison (kind) then 'B' or 'Z' (arg)
  OP_ARITH,           // '+', '-', '*', '/', '%', '^' (kind)
  OP_POP,             // 'p'
  OP_TEST_CONST,      // 'l' n, 'K' (constant slot), a comparison, 'B' or 'Z'
  OP_SUM_STORE,       // 'l' arg, 'l' slot, '+' or '-' (kind), 's' target, 'p'
  OP_COUNT
};

// Decodes f's body unless it is decoded already in this mode. With plain set
// every instruction becomes OP_SLOW (the reference path), without fusion.
void decode_function(function_record &f, bool plain);

// The op that starts at `address` of a decoded body, decoding a new run from
// there if none does; any address at or past the end gives an OP_END.
// May grow f.ops.
int op_index_at(function_record &f, int address);

// The address just past the instruction stored at `address`, read as the
// executor reads it (missing operand bytes past the end count as read).
int instruction_end(const function_record &f, int address);
