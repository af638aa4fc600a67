/*
 * Exercises the top level of a run: turning parse results into exit codes, deciding whether the
 * default configuration file is read, and cleaning up the list of planned transfers. The fixture
 * supplies one section and catches messages in a temporary file, while the plain tests call their
 * function without it. The transfers list is shared by the whole process, so a test that adds to
 * it must leave it empty for the counts in later tests to hold.
 */
#include "core/tool_operate.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "core/tool_cfgable.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

class OperateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = tool_stderr;
    errors_ = std::tmpfile();
    tool_stderr = errors_;
    global.first_config = global.last_config = config_alloc(&global);
  }
  // Releases the chain from its last section. tool_stderr is restored before the capture file is
  // closed, so it never refers to a closed stream.
  void TearDown() override {
    config_free(global.last_config);
    tool_stderr = saved_;
    std::fclose(errors_);
  }
  // Returns the captured text, up to 1023 bytes, and empties the file. Truncating stops old text
  // from being read again; the second rewind makes the next message start at offset 0 and not
  // behind a gap.
  std::string errors() {
    std::fflush(errors_);
    std::rewind(errors_);
    char buf[1024] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, errors_);
    std::rewind(errors_);
    if (ftruncate(fileno(errors_), 0) != 0) ADD_FAILURE();
    return std::string(buf, n);
  }
  GlobalSettings global;
  FILE *errors_ = nullptr;
  FILE *saved_ = nullptr;
};

}  // namespace

// The last row, 99, shows that a value with no mapping of its own also gives exit code 2. The
// check after the loop shows that none of these results prints a message.
TEST_F(OperateTest, ExitCodeForEveryParseResult) {
  struct Case {
    int param;
    int want;
  } cases[] = {
      {PARAM_HELP_SHOWN, 0},
      {PARAM_ENGINES_WANTED, 0},
      {PARAM_CA_DUMP_WANTED, 0},
      {PARAM_UNKNOWN_PROTOCOL, VORP_UNSUPPORTED_PROTOCOL},
      {PARAM_READ_FAILED, VORP_READ_ERROR},
      {PARAM_UNKNOWN_OPTION, 2},
      {PARAM_MISSING_ARGUMENT, 2},
      {PARAM_BAD_USE, 2},
      {PARAM_TRAILING_GARBAGE, 2},
      {PARAM_NOT_A_NUMBER, 2},
      {PARAM_NOT_SUPPORTED, 2},
      {PARAM_OUT_OF_MEMORY, 2},
      {PARAM_NEXT_SECTION, 2},
      {PARAM_RESUME_WITH_HEADER_NAME, 2},
      {PARAM_BLANK_ARGUMENT, 2},
      {PARAM_VARIABLE_SYNTAX, 2},
      {99, 2},
  };
  for (const Case &c : cases) EXPECT_EQ(operate_param_result(&global, c.param), c.want) << c.param;
  EXPECT_EQ(errors(), "");
}

// Silent mode drops the warning but leaves the exit code at 0.
TEST_F(OperateTest, ManualRequestWarnsUnlessSilent) {
  EXPECT_EQ(operate_param_result(&global, PARAM_MANUAL_WANTED), 0);
  EXPECT_EQ(errors(), "Warning: built-in manual was disabled at build-time\n");
  global.silent = true;
  EXPECT_EQ(operate_param_result(&global, PARAM_MANUAL_WANTED), 0);
  EXPECT_EQ(errors(), "");
}

TEST_F(OperateTest, NoArgumentsAndNoUrlGiveTheUsageHint) {
  char prog[] = "vorp";
  char *argv[] = {prog, nullptr};
  EXPECT_EQ(operate(&global, 1, argv), 2);
  EXPECT_EQ(errors(), "vorp: try 'vorp --help' for more information\n");
}

TEST_F(OperateTest, TransfersLeftOnTheListAreDrained) {
  char prog[] = "vorp", url[] = "http://127.0.0.1:1/";
  char *argv[] = {prog, url, nullptr};
  ToolConfig *config = global.first_config;
  // As if a driver had stopped early with two transfers still planned.
  ASSERT_NE(add_transfer(config), nullptr);
  ASSERT_NE(add_transfer(config), nullptr);
  // These transfers were planned before the call, so operate itself has to finish and unlink them
  // whatever the driver returns.
  int rc = operate(&global, 2, argv);
  EXPECT_NE(rc, 0);  // no driver can succeed yet
  EXPECT_EQ(transfers.count, 0);
  EXPECT_EQ(transfers.head, nullptr);
  EXPECT_EQ(transfers.tail, nullptr);
  EXPECT_EQ(config->url_list, nullptr);  // entries released by the drain
}

// The short option matches by prefix, so "-qv" and "-qfoo" both count. The long one must match in
// full, which keeps "--disable-epsv" from being taken for it.
TEST(Operate, DefaultConfigurationFileUnlessDisabledFirst) {
  struct Case {
    std::vector<std::string> args;
    bool reads;
  } cases[] = {
      {{}, true},
      {{"-q"}, false},
      {{"-qv", "URL"}, false},
      {{"-qfoo"}, false},
      {{"--disable", "URL"}, false},
      {{"--disablex"}, true},
      {{"--disable-epsv"}, true},
      {{"-v", "-q"}, true},  // only the first argument counts
      {{"URL", "--disable"}, true},
      {{"-Q"}, true},
  };
  for (const Case &c : cases) {
    std::vector<char *> argv = {const_cast<char *>("vorp")};
    // Iterates by reference because argv borrows the characters of c.args; pointers into a loop
    // copy would dangle.
    for (const std::string &a : c.args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The count leaves out the terminating null pointer, as argc does.
    EXPECT_EQ(operate_reads_default_config(static_cast<int>(argv.size() - 1), argv.data()), c.reads)
        << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

// remove_transfer returns the node after the removed one, or null at the tail, which lets a loop
// drain the list while it walks it.
TEST(TransferList, RemoveKeepsTheLinks) {
  PerTransfer *a = add_transfer(nullptr);
  PerTransfer *b = add_transfer(nullptr);
  PerTransfer *c = add_transfer(nullptr);
  // Read after the additions, since the total may already include transfers made by earlier tests.
  int64_t all = transfers.all_xfers;
  EXPECT_EQ(transfers.count, 3);
  EXPECT_EQ(remove_transfer(b), c);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  EXPECT_EQ(remove_transfer(c), nullptr);
  EXPECT_EQ(transfers.tail, a);
  EXPECT_EQ(remove_transfer(a), nullptr);
  EXPECT_EQ(transfers.head, nullptr);
  EXPECT_EQ(transfers.count, 0);
  EXPECT_EQ(transfers.all_xfers, all);  // counts every transfer ever made
}
