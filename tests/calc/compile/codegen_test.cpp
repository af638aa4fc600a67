// The grammar's actions, seen as the pieces handed to the loader one at a
// time (the -c line breaking follows these pieces).
#include "compile/codegen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compile/scanner.h"
#include "main/front.h"
#include "util/storage.h"

namespace {

std::vector<std::string> pieces;

std::vector<std::string> compile(const std::string &program) {
  static bool ready = [] {
    init_storage();
    return true;
  }();
  (void)ready;
  opt_compile = false;
  code_sink = [](std::string_view text) { pieces.emplace_back(text); };
  pieces.clear();
  clear_names();
  reset_inputs();
  line_number = 1;
  main_scanner().set_next_input(nullptr);
  main_scanner().set_input(std::make_unique<TextInput>(program));
  reset_codegen();
  testing::internal::CaptureStderr();
  compile_all();
  testing::internal::GetCapturedStderr();
  return pieces;
}

using Pieces = std::vector<std::string>;

TEST(Codegen, PiecesInEmitOrder) {
  // a is variable 5 and b variable 6; x is array 1.
  EXPECT_EQ(compile("a=b+1\n"), (Pieces{"l6:", "1", "+", "s5:", "p"}));
  compile("a=5\n");
  EXPECT_EQ(compile("x[2]+=3\n"), (Pieces{"K", "2", ":", "DL1:", "K", "3", ":", "+", "S1:", "p"}));
  EXPECT_EQ(compile("a[1]++\n"), (Pieces{"1", "DL1:x", "A1:", "W"}));
  EXPECT_EQ(compile("\"s\"\n"), (Pieces{"w", "\"s\""}));
  EXPECT_EQ(compile("for(;;)1\n"),
            (Pieces{"N2:", "1", "B3:J1:", "N4:", "J2:N3:", "1", "W", "J4:N1:"}));
  EXPECT_EQ(compile("f(a[],1)\n"), (Pieces{"K1:", "1", "C1,01:", "W"}));
}

TEST(Codegen, LabelsRestartAfterAFailedUnit) {
  compile("1 2\nwhile(1)1\n");
  // The second line's labels start at 1 again after the failed first line.
  Pieces second{"N1:", "1", "Z2:", "1", "W", "J1:N2:"};
  ASSERT_GE(pieces.size(), second.size());
  EXPECT_EQ(Pieces(pieces.end() - second.size(), pieces.end()), second);
}

}  // namespace
