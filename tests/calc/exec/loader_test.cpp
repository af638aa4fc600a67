/*
 * Feeds stored-program text to load_text and checks the code bytes, label tables, function records
 * and messages that result. The fixture gives each test fresh storage and an empty main function,
 * and points the hooks of exec_config at recorders here. Those recorders set failed_unit, which
 * the unit_failed hook hands back, so a reported error ends the storing of code.
 */
#include "exec/loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/storage.h"

namespace {

std::vector<std::string> errors;
std::vector<std::string> nonstandard;
bool failed_unit = false;

void record_error(const char *m) {
  errors.emplace_back(m);
  failed_unit = true;
}
// Fails the unit only in standard mode; with warn alone the message is kept and loading goes on.
void record_nonstandard(const char *m) {
  nonstandard.emplace_back(m);
  if (exec_config.standard) failed_unit = true;
}
bool unit_failed() { return failed_unit; }

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    exec_config = exec_settings{};
    exec_config.report_error = record_error;
    exec_config.report_nonstandard = record_nonstandard;
    exec_config.unit_failed = unit_failed;
    errors.clear();
    nonstandard.clear();
    failed_unit = false;
    init_storage();
    reset_loader();
    restart_main();
  }

  // The buffer can be longer than the code in it, so the copy stops at code_size.
  static std::vector<int> code(int function = 0) {
    const function_record &f = function_at(function);
    return std::vector<int>(f.code.begin(), f.code.begin() + f.code_size);
  }
};

// Operands up to 127 take one byte; larger ones take two, high part first with its top bit set, so
// l300 gives 0x81, 44. J stores two bytes low first: 300 = 1 * 256 + 44. A string loses its
// opening quote but keeps the closing one as its end mark.
TEST_F(Loader, StoresOperandsCompactly) {
  struct Case {
    const char *text;
    std::vector<int> bytes;
  } cases[] = {
      {"l6:1+s5:p", {'l', 6, '1', '+', 's', 5, 'p'}},
      {"K1.5:", {'K', 1, '.', 5, ':'}},
      {"J300:", {'J', 44, 1}},
      {"l300:", {'l', 0x81, 44}},
      {"l127:", {'l', 127}},
      {"l128:", {'l', 0x80, 0x80}},
      {"S32767:", {'S', 0xFF, 0xFF}},
      {"KAZ:", {'K', 10, 35, ':'}},
      {"C3,01:", {'C', 3, '0', '1', ':'}},
      {"C200:", {'C', 0x80, 200, ':'}},
      {"cRcL", {'c', 'R', 'c', 'L'}},
      {"w\"a\\qb\"W", {'w', 'a', '\\', 'q', 'b', '"', 'W'}},
      {"@x1\n2N2:", {'1', '2'}},
      {"K1\n2:", {'K', 1, 2, ':'}},
  };
  for (const Case &c : cases) {
    restart_main();
    load_text(c.text);
    EXPECT_EQ(code(), c.bytes) << c.text;
  }
}

TEST_F(Loader, ModesCarryAcrossPieces) {
  for (const char *piece : {"K", "1", "2:", "\"a", "b\"", "p"}) load_text(piece);
  EXPECT_EQ(code(), (std::vector<int>{'K', 1, 2, ':', 'a', 'b', '"', 'p'}));
}

// One byte of code follows each label, so label n has address n. A block holds 64 labels: 200
// lands in block 3, slot 8, while slot 63 there is label 255, never defined.
TEST_F(Loader, LabelsResolveThroughBlocks) {
  std::string text;
  for (int label = 0; label <= 200; ++label) text += "N" + std::to_string(label) + ":1";
  load_text(text);
  const function_record &f = function_at(0);
  ASSERT_EQ(f.label_table.size(), 4u);
  EXPECT_EQ(f.label_table[1].address[0], 64);
  EXPECT_EQ(f.label_table[3].address[200 % 64], 200);
  EXPECT_EQ(f.label_table[3].address[63], kLabelUndefined);
  EXPECT_EQ(f.code_size, 201);
}

TEST_F(Loader, LargeLabelIsFatal) {
  EXPECT_EXIT(load_text("J65536:"), ::testing::ExitedWithCode(1), "Program too big.");
  EXPECT_EXIT(load_text("N70000:"), ::testing::ExitedWithCode(1), "Program too big.");
}

TEST_F(Loader, HighDigitsDependOnMode) {
  load_text("K1G:");
  EXPECT_EQ(code(), (std::vector<int>{'K', 1, 16, ':'}));
  EXPECT_TRUE(errors.empty() && nonstandard.empty());

  exec_config.warn = true;
  restart_main();
  load_text("K1G:");
  EXPECT_EQ(nonstandard, std::vector<std::string>{"Non-standard base in numeric constant"});
  EXPECT_EQ(code().size(), 4u);

  // G is now refused after K and 1 are already stored, so those two bytes remain.
  exec_config.standard = true;
  restart_main();
  load_text("K1G:p");
  EXPECT_EQ(errors, std::vector<std::string>{"Error in numeric constant"});
  // The failed unit stores nothing more.
  EXPECT_EQ(code(), (std::vector<int>{'K', 1}));
}

// Parameters come before the dot and autos after it, with * marking a parameter passed by
// reference. The bracketed body goes to function 3, while the 1 before and the p after it go to
// main.
TEST_F(Loader, FunctionHeaderBuildsLists) {
  for (int i = 0; i < 8; ++i) lookup(std::string(1, static_cast<char>('a' + i)), NAME_FUNCTION);
  load_text("1F3,5,*-2,-3.6,7[l5:R]p");
  const function_record &f = function_at(3);
  ASSERT_EQ(f.parameters.size(), 3u);
  EXPECT_EQ(f.parameters[0].number, 5);
  EXPECT_EQ(f.parameters[1].number, -2);
  EXPECT_TRUE(f.parameters[1].by_reference);
  EXPECT_FALSE(f.parameters[2].by_reference);
  ASSERT_EQ(f.autos.size(), 2u);
  EXPECT_EQ(f.autos[1].number, 7);
  EXPECT_TRUE(f.defined);
  EXPECT_EQ(code(3), (std::vector<int>{'l', 5, 'R'}));
  EXPECT_EQ(code(0), (std::vector<int>{'1', 'p'}));

  load_text("F7,.[0R]");
  EXPECT_TRUE(function_at(7).parameters.empty());
  EXPECT_TRUE(function_at(7).autos.empty());
  EXPECT_TRUE(function_at(7).defined);

  load_text("F4,.5[");  // autos only
  EXPECT_TRUE(function_at(4).parameters.empty());
  ASSERT_EQ(function_at(4).autos.size(), 1u);
  EXPECT_EQ(function_at(4).autos[0].number, 5);
}

// The second body is left open on purpose: defined must stay false until the closing bracket,
// while is_void and the grown buffer survive the new header.
TEST_F(Loader, RedefinitionClearsBodyButKeepsBuffer) {
  lookup("f", NAME_FUNCTION);
  load_text("F1,5.[l5:N1:R]");
  function_record &f = function_at(1);
  f.is_void = true;
  std::size_t capacity = f.code.size();
  failed_unit = false;
  load_text("F1,.[");
  EXPECT_FALSE(f.defined);
  EXPECT_EQ(f.code_size, 0);
  EXPECT_TRUE(f.label_table.empty());
  EXPECT_TRUE(f.parameters.empty());
  EXPECT_TRUE(f.is_void);
  EXPECT_EQ(f.code.size(), capacity);
}

// 2048 bytes cannot hold 3000, so doubling ends at 4096, and restart_main keeps that buffer.
TEST_F(Loader, CodeGrowsByDoubling) {
  load_text(std::string(3000, '1'));
  const function_record &f = function_at(0);
  EXPECT_EQ(f.code_size, 3000);
  EXPECT_EQ(f.code.size(), 4096u);
  restart_main();
  EXPECT_EQ(function_at(0).code_size, 0);
  EXPECT_EQ(function_at(0).code.size(), 4096u);
}

}  // namespace
