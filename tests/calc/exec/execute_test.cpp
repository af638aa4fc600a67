/*
 * Runs code text and compiled programs through the executor and checks what they print, report and
 * leave behind in the special variables. Printed characters reach the shared `output` through a
 * hook, while messages are captured from stderr. Hand-written code goes through run(), source
 * programs through run_source(), and both can be executed on the fast path or on the reference
 * path, whose results must agree. Code text refers to functions, variables and arrays by number,
 * so the order of a test's lookup() calls decides what its code means. Globals changed for one
 * test, such as the step limit or the path choice, have to be put back before the next.
 */
#include "exec/execute.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compile/codegen.h"
#include "compile/scanner.h"
#include "exec/loader.h"
#include "main/front.h"
#include "number/number.h"
#include "number/number_hooks.h"
#include "util/storage.h"

namespace {

std::string output;

struct Result {
  std::string out;
  std::string err;
};

// The switch-dispatch build includes these tests with `Execute` defined as another name, so the
// fixture and its tests must keep using this one identifier.
class Execute : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_config = exec_settings{};
    init_storage();
    reset_loader();
    restart_main();
    number_hooks.write_char = [](int ch) { output += static_cast<char>(ch); };
    output_column = 0;
  }

  // Loads one unit of code text and runs it.
  static Result run(const std::string &code) {
    // Only the printed text is cleared. Names, variables and functions stay from one run to the
    // next, which lets a test define a function in one call and use it in a later one.
    output.clear();
    // Capturing starts before the code is loaded, so messages from loading are part of the result
    // too.
    testing::internal::CaptureStderr();
    load_text("@i");
    load_text(code);
    load_text("@r");
    return Result{output, testing::internal::GetCapturedStderr()};
  }

  // Compiles and runs a program from a fresh start, on the fast or the
  // reference path; output and messages in one text.
  static std::string run_source(const std::string &program, bool reference) {
    execute_reference_path = reference;
    exec_config = exec_settings{};
    // The "%s" keeps a '%' inside a message from being taken as a format directive.
    exec_config.report_error = [](const char *m) { report_error("%s", m); };
    exec_config.report_nonstandard = [](const char *m) { report_nonstandard("%s", m); };
    exec_config.unit_failed = [] { return unit_failed; };
    init_storage();
    reset_loader();
    restart_main();
    reset_inputs();
    opt_compile = false;
    line_number = 1;
    // Without a follow-up input, the end of the program text ends the compilation.
    main_scanner().set_next_input(nullptr);
    main_scanner().set_input(std::make_unique<TextInput>(program));
    reset_codegen();
    output.clear();
    testing::internal::CaptureStderr();
    compile_all();
    std::string err = testing::internal::GetCapturedStderr();
    // The path choice is global, so it goes back to the fast path for the tests that follow.
    execute_reference_path = false;
    // The divider keeps text that moved from the output to the messages from comparing as equal.
    return output + "--\n" + err;
  }

  // Runs code text on both paths; they must agree. Returns the fast one's.
  static Result run_both(const std::string &code) {
    // Storage and loader are reset before each of the two runs, so the second does not start from
    // variables or functions left by the first.
    init_storage();
    reset_loader();
    execute_reference_path = true;
    Result slow = run(code);
    init_storage();
    reset_loader();
    execute_reference_path = false;
    Result fast = run(code);
    EXPECT_EQ(fast.out, slow.out) << code;
    EXPECT_EQ(fast.err, slow.err) << code;
    return fast;
  }
};

// The reported address is the one after the failing instruction: in "10/W" the '/' stands at
// address 2, so the message says 3. Inside a function, addresses count from the start of its body.
TEST_F(Execute, ErrorsNameFunctionAndAddress) {
  EXPECT_EQ(run("10/W").err, "Runtime error (func=(main), adr=3): Divide by zero\n");
  // A later unit runs normally.
  EXPECT_EQ(run("K7:1+W").out, "8\n");
  lookup("f", NAME_FUNCTION);
  run("F1,.[10%R]");
  EXPECT_EQ(run("C1:W").err, "Runtime error (func=f, adr=3): Modulo by zero\n");
  // A failed call must leave nothing on either stack for the next unit.
  EXPECT_EQ(call_stack_size(), 0);
  EXPECT_EQ(value_stack_size(), 0);
}

// A jump can fail in two ways, with no label defined at all ("J5:") or with only a neighbouring
// one defined ("N1:J2:"). The subscript cases are -1, one past the largest valid subscript of
// 16777215, and a number far too large.
TEST_F(Execute, MachineFaultsAreReported) {
  struct Case {
    const char *code;
    const char *message;
  } cases[] = {
      {"+", "Stack error."},
      {"1x", "Stack error."},
      {"J5:", "Internal error."},
      {"N1:J2:", "Internal error."},  // block exists, slot undefined
      {"?", "bad instruction: inst=?"},
      {"R", "Return from main program."},
      {"C9:", "Function  not defined."},
      {"1nL1:", "Array a subscript out of bounds."},
      {"K16777216:0S1:", "Array a subscript out of bounds."},
      {"K99999999999:L1:", "Array a subscript out of bounds."},
      {"1ncR", "Square root of a negative number"},
      {"0K2:n^W", "divide by zero"},
  };
  lookup("a", NAME_ARRAY);
  for (const Case &c : cases) {
    std::string err = run(c.code).err;
    std::string tail = std::string(c.message) + "\n";
    // The function and address in front of the message vary, so only the ending is compared. The
    // size test comes first because the subtraction would wrap around on a shorter text.
    EXPECT_TRUE(err.size() >= tail.size() &&
                err.compare(err.size() - tail.size(), tail.size(), tail) == 0)
        << c.code << " gave " << err;
  }
}

// Subscript 2.7 stores into element 2, which the later read with K2: finds, and .5 reads element
// 0, which was never set and gives 0.
TEST_F(Execute, SubscriptsTruncateAndStayInBounds) {
  lookup("a", NAME_ARRAY);
  Result r = run("K16777215:K5:S1:pK2.7:K9:S1:pK16777215:L1:WK2:L1:WK.5:L1:W");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "5\n9\n0\n");
}

// The number after 's', 'i' or 'd' selects the special variable: 0 is ibase, 1 obase, 2 scale and
// 3 history. Out-of-range assignments are clamped with a warning, while steps past a limit are
// refused. An ibase of 20 can be assigned directly, yet "i0:" will not go beyond 16.
TEST_F(Execute, SpecialVariableRules) {
  struct Case {
    const char *code;
    const char *message;  // "" for none
    int *variable;
    int value;
  } cases[] = {
      {"1s1:p", "obase too small, set to 2", &output_base, 2},
      {"K40:s0:p", "ibase too large, set to 36", &input_base, 36},
      {"K20:s0:p", "", &input_base, 20},
      {"1ns0:p", "negative ibase, set to 2", &input_base, 2},
      {"1ns1:p", "negative obase, set to 2", &output_base, 2},
      {"K1:ns2:p", "negative scale, set to 0", &result_scale, 0},
      {"K.5:s2:p", "", &result_scale, 0},
      {"K99999999999:s2:p", "scale too large, set to 2147483647", &result_scale, 2147483647},
      {"K99999999999:s1:p", "obase too large, set to 2147483647", &output_base, 2147483647},
      {"K99999999999:s0:p", "ibase too large, set to 36", &input_base, 36},
      {"0s0:p", "ibase too small, set to 2", &input_base, 2},
      {"K16:s0:pi0:", "ibase too big in ++", &input_base, 16},
      {"K2:s0:pd0:", "ibase too small in --", &input_base, 2},
      {"K2:s1:pd1:", "obase too small in --", &output_base, 2},
      {"0s2:pd2:", "scale can not be negative in -- ", &result_scale, 0},
      {"i2:i2:", "", &result_scale, 2},
      {"K5:s3:pd3:", "", &history_size, 4},
      {"0s3:pd3:", "history is negative, set to unlimited", &history_size, -1},
      {"1ns3:pi3:", "history set to unlimited", &history_size, -1},
      {"K99999999999:s3:p", "history too large, set to unlimited", &history_size, -1},
  };
  for (const Case &c : cases) {
    // An earlier case may have changed ibase, which would alter how the constants of the next one
    // are read.
    init_storage();
    Result r = run(c.code);
    if (*c.message == 0) {
      EXPECT_EQ(r.err, "") << c.code;
    } else {
      EXPECT_EQ(r.err.rfind("Runtime warning (func=(main), adr=", 0), 0u) << c.code;
      // The first "): " is the one after the address, since the parenthesis closing "(main)" is
      // followed by a comma. Adding 3 skips to the message text.
      EXPECT_EQ(r.err.substr(r.err.find("): ") + 3), std::string(c.message) + "\n") << c.code;
    }
    EXPECT_EQ(*c.variable, c.value) << c.code;
  }
}

TEST_F(Execute, IbaseRulesUnderOptions) {
  exec_config.standard = true;
  EXPECT_NE(run("K20:s0:p").err.find("ibase too large, set to 16"), std::string::npos);
  EXPECT_EQ(input_base, 16);
  exec_config.standard = false;
  exec_config.warn = true;
  // The first half left ibase at 16, in which "20" would be read as 32.
  input_base = 10;
  EXPECT_NE(run("K20:s0:p").err.find("ibase larger than 16 is non-standard"), std::string::npos);
  EXPECT_EQ(input_base, 20);
}

// Variable 4 holds the last printed value and starts at 0. 'O' interprets backslash escapes and
// drops unknown ones such as "\z", while 'w' prints its text unchanged. "cL" counts digits, so
// 123.45 gives 5 and .05 gives 2, and "cS" gives the scale, 3 for 1.250.
TEST_F(Execute, PrintingAndLast) {
  lookup("x", NAME_VARIABLE);
  EXPECT_EQ(run("K5:s5:p").out, "");
  EXPECT_EQ(run("l4:W").out, "0\n");
  EXPECT_EQ(run("l5:Wl4:W").out, "5\n5\n");
  EXPECT_EQ(run("O\"a\\tb\\qc\\n\\z\\\\\"").out, "a\tb\"c\n\\");
  EXPECT_EQ(run("w\"a\\tb\"").out, "a\\tb");
  EXPECT_EQ(run("K123.45:cLWK.05:cLW0cLWK1.250:cSW").out, "5\n2\n1\n3\n");
}

// In a definition a negative number is an array parameter and a '*' before it makes it a
// reference; names after the '.' are local. In a call, the mark 1 stands for an array and 0 for a
// value. So element 0 of array 1 is still 4 after f has written 9 to its copy, and becomes 9 after
// g.
TEST_F(Execute, CallsBindValuesAndArraysBothWays) {
  lookup("a", NAME_ARRAY);  // 1
  lookup("b", NAME_ARRAY);  // 2
  lookup("f", NAME_FUNCTION);
  lookup("g", NAME_FUNCTION);
  lookup("h", NAME_FUNCTION);
  // f(x[]): x[0] = 9 on a copy; g(*x[]): the same by reference; h(n): n*2.
  run("F1,-2.[0K9:S2:p0R]");
  run("F2,*-2.[0K9:S2:p0R]");
  run("F3,5.6[l5:K2:*s6:pl6:R]");
  EXPECT_EQ(run("0K4:S1:pK1:C1,1:p0L1:W").out, "4\n");
  EXPECT_EQ(run("K1:C2,1:p0L1:W").out, "9\n");
  EXPECT_EQ(run("K21:C3,0:W").out, "42\n");
  // Passing an array to itself reaches the caller's instance.
  EXPECT_EQ(run("0K3:S2:pK2:C2,1:p0L2:W").out, "9\n");
}

// The array number needs two digits to show the difference: as an ordinary constant in base 16,
// "12" would be 18 and name no array of this test.
TEST_F(Execute, ArrayArgumentsIgnoreInputBase) {
  for (char c = 'a'; c <= 'm'; ++c) lookup(std::string(1, c), NAME_ARRAY);  // arrays 1..13
  lookup("f", NAME_FUNCTION);
  run("F1,-13.[0L13:R]");
  run("0K7:S12:p");
  input_base = 16;
  Result r = run("K12:C1,1:W");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "7\n");
}

// The calls pass too few arguments, too many, and an array where y expects a value. Marks are
// listed from the last argument to the first, so in "1K1:C1,10:" the leading 1 marks "K1:" as the
// array. After each failure x and y must still read 3 and 4.
TEST_F(Execute, BindingFailuresLeaveGlobalsAlone) {
  lookup("a", NAME_ARRAY);
  int x = lookup("x", NAME_VARIABLE);
  int y = lookup("y", NAME_VARIABLE);
  lookup("f", NAME_FUNCTION);
  ASSERT_EQ(x, 5);
  ASSERT_EQ(y, 6);
  run("F1,5,6.[l5:R]");
  run("K3:s5:pK4:s6:p");
  struct Case {
    const char *call;
    const char *message;
  } cases[] = {
      {"1C1,0:W", "Parameter number mismatch"},
      {"111C1,000:W", "Parameter number mismatch"},
      {"1K1:C1,10:W", "Parameter type mismatch, parameter y."},
  };
  for (const Case &c : cases) {
    Result r = run(c.call);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.call << r.err;
    EXPECT_EQ(run("l5:Wl6:W").out, "3\n4\n") << c.call;
  }
}

// The first call is made in base 10, so "10" is ten although ibase has just been set to 16 inside
// the function. That setting outlives the call, so the second call reads the same constant as
// sixteen.
TEST_F(Execute, ConstantsInsideFunctionsUseCallersBase) {
  lookup("f", NAME_FUNCTION);
  // f sets ibase to 16 and then reads "10".
  run("F1,.[K16:s0:pK10:R]");
  EXPECT_EQ(run("C1:W").out, "10\n");
  EXPECT_EQ(input_base, 16);
  EXPECT_EQ(run("C1:W").out, "16\n");
}

// Each level has its own n, or the multiplication after the inner call would use the wrong value.
// The result is 20 factorial, and the global n is still 5 afterwards.
TEST_F(Execute, RecursionStacksInstances) {
  lookup("f", NAME_FUNCTION);
  lookup("n", NAME_VARIABLE);
  // f(n) = n < 1 ? 1 : n * f(n - 1)
  run("F1,5.[l5:1<Z1:1RN1:l5:l5:1-C1,0:*R]");
  EXPECT_EQ(run("K5:s5:pK20:C1,0:Wl5:W").out, "2432902008176640000\n5\n");
}

TEST_F(Execute, StepLimitStopsEndlessLoops) {
  execute_step_limit = 1000;
  Result r = run("N1:J1:");
  // The limit is global and 0 turns it off; left at 1000, it would cut later tests short.
  execute_step_limit = 0;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(value_stack_size(), 0);
}

TEST_F(Execute, AbandonedLibraryFunctionGivesSpecialsBack) {
  // A library function (here one marked so) that sets scale, ibase and
  // obase and then never ends, called from a user function that set scale
  // itself: cut off, the specials are as the library function found them.
  lookup("g", NAME_FUNCTION);
  lookup("u", NAME_FUNCTION);
  run("F1,.[K99:s2:pK16:s0:pK8:s1:pN1:J1:0R]");
  function_at(1).is_library = true;
  run("F2,.[K7:s2:pC1,:R]");
  execute_step_limit = 1000;
  // u sets scale to 7 before it calls g, so 7 is what g found and what must come back, along with
  // the ibase of 12 set here and the default obase of 10.
  Result r = run("K12:s0:pC2,:p");
  execute_step_limit = 0;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ((std::vector<int>{result_scale, input_base, output_base}),
            (std::vector<int>{7, 12, 10}));
  // An error inside gives them back too; a user function's own settings stay.
  run("KA:s0:p");
  // ibase is 12 at this point, and the single digit A means ten in any base, so "KA:" restores
  // decimal input. The new body of g sets scale and then divides by zero.
  run("F1,.[K99:s2:p1K0:/R]");
  EXPECT_FALSE(function_at(1).is_library);  // a new definition is the user's own
  function_at(1).is_library = true;
  EXPECT_NE(run("C2,:p").err, "");
  EXPECT_EQ(result_scale, 7);
  // Without the library mark the same error leaves g's scale of 99 in place.
  function_at(1).is_library = false;
  run("C2,:p");
  EXPECT_EQ(result_scale, 99);
}

// In the first case the jump enters at "d5:" with 3 stored, so the loop prints 2, 1 and 0 before
// B2 sees zero. The addresses in messages follow the loaded form, in which a variable number takes
// one byte and a label two: "l5:" is 2 bytes, "K0:" 3, "=" 1 and "B9:" 3, which puts the undefined
// branch at address 9.
TEST_F(Execute, FastPathAgreesWithByteReaderOnOddCode) {
  lookup("a", NAME_ARRAY);
  struct Case {
    const char *code;
    const char *out;
    const char *err;  // a part of the messages
  } cases[] = {
      // Labels inside a fused "l5:d5:p": entering there must not push.
      {"K3:s5:pJ3:N2:l5:N3:d5:pl5:Wl5:B2:", "2\n1\n0\n", ""},
      {"K2:s5:pJ1:l5:N1:i5:pl5:W", "3\n", ""},
      // Increments across a carry, of fractions, negatives and specials.
      {"K9:s5:pl5:i5:pl5:WK1.5:s5:pi5:l5:pl5:WK1:ns5:pl5:i5:pl5:W", "10\n2.5\n0\n", ""},
      {"K10:s5:pl5:d5:pl5:W0s5:pd5:l5:W", "9\n-1\n", ""},
      {"l5:s6:pl6:i6:pl5:Wl6:W", "0\n1\n", ""},  // the shared zero is not changed
      {"l2:i2:pl2:W0s2:pl2:d2:p", "1\n", "scale can not be negative in -- "},
      // A constant read in base 16 ends at its second point.
      {"K16:s0:pK1.2.3:W", "", "bad instruction"},
      {"K1.2.3:W", "1.293\n", ""},
      // Sums of every sign and length, and past the small-number limit.
      {"K999:K1:+WK1:nK5:n+WK5:K7:n+WK99999999999999999999999999999999999999999999:1+W"
       "K0:K0:+WK.5:K1:+W",
       "1000\n-6\n-2\n100000000000000000000000000000000000000000000\n0\n1.5\n", ""},
      {"K5:K7:-WK7:K5:-WK5:K5:-WK5:nK7:-WK5:K7:n-WK5:nK7:n-WK100:K1:-WK1:K100:-WK0:K0:-W",
       "-2\n2\n0\n-12\n12\n2\n99\n-99\n0\n", ""},
      {"K99:1+WK100:1-WK1:1-W01-WK1:n1+WK.5:1+WK999:i5:", "100\n99\n0\n-1\n0\n1.5\n", ""},
      // Loop tests against a constant, read in the base of the moment.
      {"K3:s5:pN1:l5:K5:<Z2:l5:Wl5:i5:pJ1:N2:", "3\n4\n", ""},
      {"K16:s0:pKD:s5:pN1:l5:K10:<Z2:l5:Wl5:i5:pJ1:N2:", "13\n14\n15\n", ""},
      {"K16:s0:pl5:K1.2.3:<B1:N1:", "", "bad instruction"},
      {"l5:K0:=B9:", "", "adr=9): Internal error."},
      // Sum statements: fractions, missing instances, long numbers.
      {"K1.5:s5:pK2:s6:pl5:l6:+s7:pl7:Wl5:l6:-s5:pl5:Wl8:l9:+s8:pl8:W", "3.5\n-.5\n0\n", ""},
      {"K99999999999999999999999999999999999999999999:s5:p1s6:pl5:l6:+s5:pl5:W",
       "100000000000000000000000000000000000000000000\n", ""},
      // Faults in fused instructions report the byte reader's addresses.
      {"s5:p", "", "adr=2): Stack error."},
      {"1<B1:N1:", "", "adr=2): Stack error."},
      {"11=B9:", "", "adr=6): Internal error."},
      {"Z9:", "", "adr=1): Stack error."},
      {"0B9:K5:W", "5\n", ""},
      {"J7:", "", "adr=3): Internal error."},
      // Code cut short: missing operands read as zero.
      {"1c", "", ""},
      {"l", "", ""},
  };
  for (const Case &c : cases) {
    Result r = run_both(c.code);
    // run_both() has already compared the two paths with each other; the fixed text also catches a
    // mistake they share.
    EXPECT_EQ(r.out, c.out) << c.code;
    if (*c.err == 0) {
      EXPECT_EQ(r.err, "") << c.code;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.code << " gave " << r.err;
    }
  }
}

// Random programs of loops, increments, sums, comparisons, arrays, calls and
// base changes: the fast path must print and report exactly what the byte
// reader does.
class ProgramMaker {
 public:
  // A seed stands for one program, so a failure can be repeated from the seed alone. This holds
  // within one build, because several pick() calls in one expression may be evaluated in an order
  // the compiler chooses.
  explicit ProgramMaker(unsigned seed) : rng_(seed) {}

  std::string program() {
    std::string p =
        "define f(x) { auto t; t = x + 1; return (t * 2) }\n"
        "define g(n) { if (n < 1) return (0); return (n + g(n - 1)) }\n"
        "define h(v[], n) { v[n] += 1; return (v[n]) }\n";
    // Gives 4 to 11 lines after the three function definitions.
    int lines = 4 + pick(8);
    for (int i = 0; i < lines; ++i) p += statement(0) + "\n";
    return p;
  }

 private:
  // Returns 0 to n - 1, so `n` must be positive.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string number() {
    static const char *const kNumbers[] = {
        "0",    "1",    "2",         "9",  "10",
        "99",   "100",  "-1",        "-9", ".5",
        "1.25", "-2.5", "123456789", "8",  "999999999999999999999"};
    // The bound must equal the number of entries in the table. They include zero, carries such as
    // 9 and 99, fractions, negatives and one number too long for 64 bits.
    return kNumbers[pick(15)];
  }

  // With only three names, statements keep meeting the same variables, so values get shared,
  // stepped and overwritten in many combinations.
  std::string variable() { return std::string(1, "abc"[pick(3)]); }

  std::string expr(int depth) {
    // Beyond depth 2 only the first three choices remain, none of which calls expr() again, so the
    // recursion ends.
    int choice = pick(depth > 2 ? 3 : 14);
    std::string v = variable();
    switch (choice) {
      case 0: return number();
      case 1: return v;
      case 2: return "w[" + std::to_string(pick(4)) + "]";
      case 3: return v + "++";
      case 4: return "++" + v;
      case 5: return v + "--";
      case 6: return "--" + v;
      case 7: {
        static const char *const kOps[] = {"+", "-",  "*",  "/",  "%", "<",
                                           ">", "==", "!=", "<=", ">="};
        return "(" + expr(depth + 1) + kOps[pick(11)] + expr(depth + 1) + ")";
      }
      // Exponents of 0 to 2 keep nested powers from growing out of hand.
      case 8: return "(" + expr(depth + 1) + ")^" + std::to_string(pick(3));
      // The parentheses matter: in front of "-1" a bare minus would form "--", which scans as a
      // decrement.
      case 9: return "-(" + expr(depth + 1) + ")";
      case 10: return "f(" + expr(depth + 1) + ")";
      // g calls itself once per unit of its argument, so it gets a small literal and not a random
      // expression, which could reach 123456789 levels.
      case 11: return "g(" + std::to_string(pick(6)) + ")";
      case 12: return "h(w[], " + std::to_string(pick(4)) + ")";
      default: return "length(" + expr(depth + 1) + ")";
    }
  }

  std::string statement(int depth) {
    std::string v = variable();
    // Counters i and j are names that variable() never returns, so a loop body cannot change its
    // counter and each loop ends. The inner level takes j so as not to restart the outer count.
    std::string loop = depth == 0 ? "i" : "j";
    // From depth 2 on only simple statements are chosen, which limits nesting to two levels of
    // loops and conditions.
    switch (pick(depth > 1 ? 6 : 10)) {
      case 0: return v + "=" + expr(0);
      case 1: return v + "+=" + expr(0);
      case 2: return v + "-=" + expr(1);
      case 3: return "w[" + std::to_string(pick(4)) + "]=" + expr(0);
      case 4: return expr(0);
      case 5: return v + "++";
      case 6:
        return "for (" + loop + "=0; " + loop + "<" + std::to_string(pick(12)) + "; " + loop +
               "++) { " + statement(depth + 1) + "; " + statement(depth + 1) + " }";
      case 7:
        return "if (" + expr(1) + ") " + statement(depth + 1) + " else " + statement(depth + 1);
      case 8: return std::string("scale=") + "025"[pick(3)];
      // "ibase=A" gives ten whatever the current base, while "16" is itself read in that base and
      // means 22 if ibase is already 16.
      default: return pick(2) ? "ibase=16" : "ibase=A";
    }
  }

  std::mt19937 rng_;
};

TEST_F(Execute, StepsLeaveEarlierRecordsAlone) {
  // A product's record is never written to afterwards, even when the
  // variable is its only holder (the for step is a fused "f++").
  std::string program =
      "f=1; for (i=1; i<=30; i++) f *= i; for (j=0; j<1; f++) j=1; f *= 7; f\n"
      "f=1; for (i=1; i<=30; i++) f *= i; for (j=0; j<1; f--) j=1; f *= 7; f\n"
      "f=12; f *= 3; for (j=0; j<1; f++) j=1; f *= 2; f\n"
      "x=36; y=x; x++; y; x; y*2\n"
      // Steps by one ("k += 1", fused into one op) change an unshared
      // counter's own record, never one another variable holds too.
      "k=36; m=k; k+=1; m; k; k-=1; k-=1; m; k; for (n=8; n<12; n+=1) n; n\n";
  // The first two values are 30 factorial plus one and minus one, each times 7, hence the endings
  // 07 and 93. In the third program 12 * 3 is stepped to 37 and doubled to 74. In the fourth, x++
  // prints the old 36 and y stays 36 while x becomes 37. The final "--" with nothing after it
  // means that no messages were reported.
  std::string want =
      "1856770018685337410454159360000007\n1856770018685337410454159359999993\n74\n"
      "36\n36\n37\n72\n36\n37\n36\n35\n8\n9\n10\n11\n12\n--\n";
  EXPECT_EQ(run_source(program, false), want);
  EXPECT_EQ(run_source(program, true), want);
}

TEST_F(Execute, FastPathAgreesWithByteReaderOnRandomPrograms) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::string program = ProgramMaker(seed).program();
    std::string fast = run_source(program, false);
    std::string slow = run_source(program, true);
    // Stops at the first difference and prints the seed and its program, since the outputs alone
    // would not show which statement caused it.
    ASSERT_EQ(fast, slow) << "seed " << seed << ":\n" << program;
  }
}

}  // namespace
