/*
 * Exercises the clock, descriptor, string comparison and file time helpers against the real
 * system. The clock and descriptor tests stand alone, while the file time tests share a fixture
 * that gives each one a temporary file and captures the messages written to tool_stderr. Failure
 * paths are checked by return value, by errno or by the exact warning text.
 */
#include "support/tool_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "support/tool_filetime.h"
#include "support/tool_msgs.h"

TEST(Clock, TimeDifferences) {
  struct Case {
    ToolTimestamp newer, older;
    // In milliseconds. The row {6, 0} against {5, 999999} wants 1 for a gap of one microsecond:
    // 1000 for the second plus -999 for the truncated microseconds. The extreme rows stop at the
    // int64_t limits, and one second below them the product is still exact.
    int64_t want;
  } cases[] = {
      {{5, 0}, {5, 0}, 0},
      {{5, 999000}, {5, 0}, 999},
      {{6, 0}, {5, 999999}, 1},
      {{5, 0}, {6, 0}, -1000},
      {{5, 0}, {5, 1500}, -1},  // truncates toward zero
      {{INT64_MAX / 1000, 0}, {0, 0}, INT64_MAX},
      {{0, 0}, {INT64_MAX / 1000, 0}, INT64_MIN},
      {{INT64_MAX / 1000 - 1, 0}, {0, 0}, (INT64_MAX / 1000 - 1) * 1000},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vorpx_timediff(c.newer, c.older), c.want) << c.newer.sec << "." << c.newer.usec;
}

TEST(Clock, NowIsMonotonicAndWaitsWait) {
  ToolTimestamp before = vorpx_now();
  EXPECT_GE(before.usec, 0);
  EXPECT_LE(before.usec, 999999);
  EXPECT_EQ(vorpx_wait_ms(30), 0);
  // One less than the 30 waited, because the difference drops fractions of a millisecond.
  EXPECT_GE(vorpx_timediff(vorpx_now(), before), 29);

  EXPECT_EQ(vorpx_wait_ms(0), 0);
  // Cleared first so that the EINVAL below can only come from the rejected negative wait.
  errno = 0;
  EXPECT_EQ(vorpx_wait_ms(-1), -1);
  EXPECT_EQ(errno, EINVAL);

  // The sevens are markers: a negative duration must return null and leave tv_sec as it was.
  struct timeval tv = {7, 7};
  EXPECT_EQ(vorpx_mstotv(&tv, -5), nullptr);
  EXPECT_EQ(tv.tv_sec, 7);
  ASSERT_EQ(vorpx_mstotv(&tv, 2345), &tv);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 345000);
}

TEST(Descriptors, NonBlockSwitch) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(vorpx_nonblock(fds[0], true), 0);
  EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(vorpx_nonblock(fds[0], true), 0);  // already so
  EXPECT_EQ(vorpx_nonblock(fds[0], false), 0);
  EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  close(fds[0]);
  close(fds[1]);
  // The descriptor is closed by now, so the switch has to report the failure.
  EXPECT_EQ(vorpx_nonblock(fds[0], true), -1);
}

TEST(Compare, CaseInsensitiveOrderWithNulls) {
  EXPECT_LT(struplocompare("apple", "BANANA"), 0);
  EXPECT_EQ(struplocompare("X", "x"), 0);
  EXPECT_EQ(struplocompare(nullptr, nullptr), 0);
  EXPECT_LT(struplocompare(nullptr, ""), 0);
  EXPECT_GT(struplocompare("", nullptr), 0);

  std::vector<const char *> words = {"pear", nullptr, "Apple", "banana", "APPLE"};
  // qsort is not stable, so "Apple" and "APPLE" may land in either order. The checks on both slots
  // therefore ignore case.
  std::qsort(words.data(), words.size(), sizeof(words[0]), struplocompare4sort);
  EXPECT_EQ(words[0], nullptr);
  EXPECT_EQ(struplocompare(words[1], "apple"), 0);
  EXPECT_EQ(struplocompare(words[2], "apple"), 0);
  EXPECT_STREQ(words[3], "banana");
  EXPECT_STREQ(words[4], "pear");
}

// Redirects the global tool_stderr to a temporary stream for one test. TearDown must put the saved
// stream back before closing the temporary one, or later messages would go to a closed file.
class FileTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/filetimeXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    saved_ = tool_stderr;
    errors_ = std::tmpfile();
    tool_stderr = errors_;
    // FailuresWarn expects an 84-character warning on a single line, which a usual 80-column width
    // would not hold.
    setenv("COLUMNS", "200", 1);
  }
  void TearDown() override {
    tool_stderr = saved_;
    std::fclose(errors_);
    unlink(path_.c_str());
    unsetenv("COLUMNS");
  }
  // Flushing and rewinding are required between writing to a stream and reading from it. Returns
  // at most 511 bytes.
  std::string errors() {
    std::fflush(errors_);
    std::rewind(errors_);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, errors_);
    return std::string(buf, n);
  }
  std::string path_;
  FILE *errors_ = nullptr;
  FILE *saved_ = nullptr;
  MessageSettings settings;
};

TEST_F(FileTimeTest, SetAndGet) {
  setfiletime(1000000000, path_.c_str(), &settings);
  int64_t stamp = 0;
  ASSERT_EQ(getfiletime(path_.c_str(), &settings, &stamp), 0);
  EXPECT_EQ(stamp, 1000000000);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1000000000);

  // Beyond 2038: 64-bit times must survive.
  setfiletime(4102444800, path_.c_str(), &settings);
  ASSERT_EQ(getfiletime(path_.c_str(), &settings, &stamp), 0);
  EXPECT_EQ(stamp, 4102444800);

  setfiletime(-1, path_.c_str(), &settings);  // leaves the file alone
  ASSERT_EQ(getfiletime(path_.c_str(), &settings, &stamp), 0);
  EXPECT_EQ(stamp, 4102444800);
  EXPECT_EQ(errors(), "");
}

TEST_F(FileTimeTest, FailuresWarn) {
  int64_t stamp = 5;
  EXPECT_EQ(getfiletime("/nonexistent/file", &settings, &stamp), 1);
  setfiletime(10, "/nonexistent/file", &settings);
  EXPECT_EQ(errors(),
            "Warning: Failed to get filetime: No such file or directory\n"
            "Warning: Failed to set filetime 10 on '/nonexistent/file': No such file or "
            "directory\n");
}
