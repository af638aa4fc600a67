#include "support/tool_msgs.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Captures everything written to tool_stderr during one test.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = tool_stderr;
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    tool_stderr = file_;
    // Keep the terminal (if any) out of the width query.
    saved_stdin_ = dup(0);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(null_fd);
    unsetenv("COLUMNS");
  }
  void TearDown() override {
    tool_stderr = saved_;
    std::fclose(file_);
    dup2(saved_stdin_, 0);
    close(saved_stdin_);
    unsetenv("COLUMNS");
  }
  std::string output() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    std::rewind(file_);
    if (ftruncate(fileno(file_), 0) != 0) ADD_FAILURE();
    return text;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string text = output(), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    EXPECT_EQ(line, "") << "output must end with a newline";
    return out;
  }

  MessageSettings settings;
  FILE *file_ = nullptr;
  FILE *saved_ = nullptr;
  int saved_stdin_ = -1;
};

}  // namespace

TEST_F(MessagesTest, TerminalColumnsFromTheEnvironment) {
  struct Case {
    const char *columns;
    int want;
  } cases[] = {
      {"20", 79},  // below 21: the terminal is asked; here there is none
      {"21", 21}, {"80x", 80}, {"10000", 10000}, {"10001", 79}, {"-5", 79}, {"", 79},
  };
  for (const Case &c : cases) {
    setenv("COLUMNS", c.columns, 1);
    EXPECT_EQ(get_terminal_columns(), c.want) << c.columns;
  }
  unsetenv("COLUMNS");
  EXPECT_EQ(get_terminal_columns(), 79);
}

TEST_F(MessagesTest, PrefixesAndSilence) {
  struct Case {
    bool silent, show_error;
    int32_t trace_type;
    const char *want;
  } cases[] = {
      {false, false, 0, "Warning: w\nvorp: e\n"},
      {false, false, 3, "Note: n\nWarning: w\nvorp: e\n"},
      {true, false, 3, ""},
      {true, true, 3, "vorp: e\n"},  // -sS: errors only
      {false, true, 1, "Note: n\nWarning: w\nvorp: e\n"},
  };
  for (const Case &c : cases) {
    settings.silent = c.silent;
    settings.show_error = c.show_error;
    settings.trace_type = c.trace_type;
    notef(&settings, "%s", "n");
    warnf(&settings, "%c", 'w');
    errorf(&settings, "e");
    EXPECT_EQ(output(), c.want) << c.silent << c.show_error << c.trace_type;
  }
}

TEST_F(MessagesTest, LongWordIsSplitHardAtTheRoom) {
  // Width 79 and "Warning: " leave 70 characters per line.
  std::string text(200, 'a');
  for (int i = 0; i < 200; ++i) text[i] = static_cast<char>('a' + i % 26);
  warnf(&settings, "%s", text.c_str());
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "Warning: " + text.substr(0, 70));
  EXPECT_EQ(got[1], "Warning: " + text.substr(70, 70));
  EXPECT_EQ(got[2], "Warning: " + text.substr(140));
}

TEST_F(MessagesTest, BreaksAfterTheLastBlankThatFits) {
  setenv("COLUMNS", "30", 1);  // room 24 after "Warning: "
  warnf(&settings, "one two three four five six seven eight");
  std::vector<std::string> got = lines();
  // The blank at the break ends its line and does not start the next.
  std::vector<std::string> want = {"Warning: one two three four ", "Warning: five six seven eight"};
  EXPECT_EQ(got, want);
  for (const std::string &line : got) EXPECT_LE(line.size(), 30u + 1);

  // A tab counts as a blank too.
  warnf(&settings, "aaaaaaaaaaaaaaaaaaaa\tbbbbbbbbbb");
  want = {"Warning: aaaaaaaaaaaaaaaaaaaa\t", "Warning: bbbbbbbbbb"};
  EXPECT_EQ(lines(), want);
}

TEST_F(MessagesTest, BlankAtTheVeryStartDoesNotCountAsABreak) {
  setenv("COLUMNS", "26", 1);  // "vorp: " leaves 20
  errorf(&settings, " %s", std::string(30, 'x').c_str());
  std::vector<std::string> want = {"vorp:  " + std::string(19, 'x'),
                                   "vorp: " + std::string(11, 'x')};
  EXPECT_EQ(lines(), want);
}

// Puts a pseudo-terminal of the given width on standard input.
void attach_terminal(int cols, int *master) {
  int slave = -1;
  struct winsize ws {};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(cols);
  ASSERT_EQ(openpty(master, &slave, nullptr, nullptr, &ws), 0);
  dup2(slave, 0);
  close(slave);
}

TEST_F(MessagesTest, TerminalWidthWhenColumnsIsUnusable) {
  int master = -1;
  attach_terminal(100, &master);
  setenv("COLUMNS", "20", 1);
  EXPECT_EQ(get_terminal_columns(), 100);
  unsetenv("COLUMNS");
  EXPECT_EQ(get_terminal_columns(), 100);
  close(master);
}

TEST_F(MessagesTest, WidthNotBeyondThePrefixMeansOneLine) {
  int master = -1;
  attach_terminal(9, &master);  // exactly "Warning: "
  std::string text = "a long warning that would wrap on any real terminal width at all";
  warnf(&settings, "%s", text.c_str());
  EXPECT_EQ(output(), "Warning: " + text + "\n");
  close(master);
}

TEST_F(MessagesTest, HelpfIsNeitherWrappedNorSilenced) {
  setenv("COLUMNS", "21", 1);
  helpf(tool_stderr, "option %s: %s", "--bogus", "is unknown, and this text is long");
  helpf(tool_stderr, nullptr);
  EXPECT_EQ(output(),
            "vorp: option --bogus: is unknown, and this text is long\n"
            "vorp: try 'vorp --help' for more information\n"
            "vorp: try 'vorp --help' for more information\n");
}

TEST_F(MessagesTest, StderrFileThatCannotBeOpenedWarnsAndKeepsTheStream) {
  tool_set_stderr_file(&settings, nullptr);
  EXPECT_EQ(tool_stderr, file_);
  tool_set_stderr_file(&settings, "/nonexistent-dir/for/sure/log");
  EXPECT_EQ(tool_stderr, file_);
  EXPECT_EQ(output(), "Warning: Failed to open /nonexistent-dir/for/sure/log\n");
  tool_set_stderr_file(&settings, "-");
  EXPECT_EQ(tool_stderr, stdout);
}
