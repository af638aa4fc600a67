#include "exec/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/storage.h"

namespace {

class Decode : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_config = exec_settings{};
    init_storage();
    reset_loader();
    restart_main();
  }

  // Loads code text into the main program and decodes it.
  static function_record &decoded(const std::string &code, bool plain = false) {
    restart_main();
    load_text(code);
    function_record &f = function_at(0);
    decode_function(f, plain);
    return f;
  }

  // The op codes of the run that starts at address 0.
  static std::vector<int> codes(const function_record &f) {
    std::vector<int> out;
    for (std::size_t i = 1; i < f.ops.size(); ++i) out.push_back(f.ops[i].code);
    return out;
  }
};

TEST_F(Decode, InstructionEndsFollowTheByteReader) {
  struct Case {
    const char *code;
    int end;
  } cases[] = {
      {"l5:", 2},   {"l300:", 3}, {"J300:", 3},      {"C1,01:", 5},   {"C200:", 4},
      {"K1.5:", 5}, {"K12", 3},   {"O\"a\\\\\"", 5}, {"O\"a\\\"", 4}, {"O\"ab", 3},
      {"cR", 2},    {"c", 2},     {"l", 2},          {"+", 1},
  };
  for (const Case &c : cases) {
    restart_main();
    load_text(c.code);
    EXPECT_EQ(instruction_end(function_at(0), 0), c.end) << c.code;
  }
}

TEST_F(Decode, HotSequencesBecomeOneOp) {
  struct Case {
    const char *code;
    std::vector<int> ops;
  } cases[] = {
      {"l5:i5:p", {OP_INC, OP_END}},
      {"i5:l5:p", {OP_INC, OP_END}},
      {"l5:d5:p", {OP_DEC, OP_END}},
      {"l5:i6:p", {OP_LOAD, OP_INC, OP_POP, OP_END}},  // not the same variable
      {"l5:i5:", {OP_LOAD, OP_INC, OP_END}},           // the pop is missing
      {"K3:s5:pl5:s6:", {OP_CONST, OP_STORE_POP, OP_LOAD, OP_STORE, OP_END}},
      {"l0:s2:l2:", {OP_SLOW, OP_SLOW, OP_SLOW, OP_END}},  // special variables
      {"01<B1:N1:", {OP_ZERO, OP_ONE, OP_COMPARE_BRANCH, OP_END}},
      {"01<W", {OP_ZERO, OP_ONE, OP_COMPARE, OP_SLOW, OP_END}},
      {"l5:K10:<B1:N1:", {OP_TEST_CONST, OP_END}},
      {"l5:l6:+s7:pl5:l5:-s5:p", {OP_SUM_STORE, OP_SUM_STORE, OP_END}},
      {"l5:l6:*s7:p", {OP_LOAD, OP_LOAD, OP_ARITH, OP_STORE_POP, OP_END}},
      {"l5:l6:+s2:p", {OP_LOAD, OP_LOAD, OP_ARITH, OP_STORE_POP, OP_END}},
      {"l5:K1.2.3:<B1:N1:", {OP_LOAD, OP_CONST, OP_COMPARE_BRANCH, OP_END}},  // base-dependent end
      {"l2:K10:<B1:N1:", {OP_SLOW, OP_CONST, OP_COMPARE_BRANCH, OP_END}},
      {"11+1-K2:*", {OP_ONE, OP_ONE, OP_ARITH, OP_ONE, OP_ARITH, OP_CONST, OP_ARITH, OP_END}},
      {"K12", {OP_SLOW, OP_END}},  // no ':': the reader reports it
  };
  for (const Case &c : cases) EXPECT_EQ(codes(decoded(c.code)), c.ops) << c.code;
  EXPECT_EQ(decoded("l5:i5:p").ops[1].steps, 3);
  EXPECT_EQ(codes(decoded("l5:i5:p", true)), (std::vector<int>{OP_SLOW, OP_SLOW, OP_SLOW, OP_END}));
}

TEST_F(Decode, JumpsResolveToOps) {
  // N1 at the loop head, N2 at the end, N3 undefined.
  function_record &f = decoded("N1:l5:K3:<Z2:l5:i5:pJ1:N2:J3:");
  ASSERT_EQ(codes(f), (std::vector<int>{OP_TEST_CONST, OP_INC, OP_JUMP, OP_JUMP, OP_END}));
  EXPECT_EQ(f.ops[1].target, 4);  // label 2 is the "J3:"
  EXPECT_EQ(f.ops[3].target, 1);
  EXPECT_EQ(f.ops[4].target, -1);
}

TEST_F(Decode, LabelInsideAFusedRunGetsItsOwnRun) {
  // Label 1 points at the "i5:" of "l5:i5:p": entering there must not push.
  function_record &f = decoded("J1:l5:N1:i5:pl5:W");
  int inner = f.ops[1].target;
  ASSERT_GT(inner, 4);
  EXPECT_EQ(f.ops[inner].code, OP_INC);
  EXPECT_EQ(f.ops[inner].steps, 1);
  EXPECT_EQ(f.ops[inner + 1].code, OP_POP);
  // The run joins the first one at "l5:".
  EXPECT_EQ(f.ops[inner + 2].code, OP_GOTO);
  EXPECT_EQ(f.ops[f.ops[inner + 2].target].code, OP_LOAD);
  // An address inside an op decodes on demand; past the end is the END op.
  int at_p = op_index_at(f, 7);
  EXPECT_EQ(f.ops[at_p].code, OP_POP);
  EXPECT_EQ(op_index_at(f, 100), 0);
}

TEST_F(Decode, ChangedCodeIsDecodedAgain) {
  function_record &f = decoded("K7:");
  ASSERT_EQ(f.constants.size(), 1u);
  append_byte('p');
  EXPECT_FALSE(f.decoded);
  decode_function(f, false);
  EXPECT_EQ(codes(f), (std::vector<int>{OP_CONST, OP_POP, OP_END}));
  EXPECT_EQ(f.constants.size(), 1u);
}

}  // namespace
