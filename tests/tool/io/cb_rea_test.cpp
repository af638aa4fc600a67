/*
 * Drives the callbacks that supply upload data, with real descriptors behind them. A test puts a
 * temporary file or a pipe into per_.infd, then calls read_cb, which hands per_ to tool_read_cb as
 * its user pointer. The upload count, the measured size and the pause flag live in per_ and
 * config_ and carry over between calls, so the order of calls within a test matters. Warnings are
 * caught by pointing tool_stderr at a temporary file.
 */
#include "io/tool_cb_rea.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/tool_cfgable.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"

namespace {

class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = config_alloc(&global_);
    ASSERT_NE(config_, nullptr);
    per_.config = config_;
    // Pipes keep this -1, as their size is not known; use_file replaces it with the real size.
    per_.upload_size = -1;
    per_.start = vorpx_now();
    saved_stderr_ = tool_stderr;
    tool_stderr = std::tmpfile();
    // The expected warning is 81 characters long and is compared as one line, so the width is
    // fixed well above that.
    setenv("COLUMNS", "200", 1);
  }
  void TearDown() override {
    std::fclose(tool_stderr);
    tool_stderr = saved_stderr_;
    // Descriptor 0 is left open, and a test that is done with its own descriptor sets -1 to skip
    // the close.
    if (per_.infd > 0) close(per_.infd);
    if (other_fd_ >= 0) close(other_fd_);
    config_free(config_);
    unsetenv("COLUMNS");
  }
  // A regular file holding `data`, as the upload descriptor.
  void use_file(const std::string &data) {
    char name[] = "/tmp/readtestXXXXXX";
    per_.infd = mkstemp(name);
    ASSERT_GE(per_.infd, 0);
    // The unlinked file lives on until its descriptor is closed, so no cleanup is needed even if a
    // test fails.
    unlink(name);
    ASSERT_EQ(write(per_.infd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Writing left the offset at the end, where the first read would find nothing.
    lseek(per_.infd, 0, SEEK_SET);
    per_.upload_size = static_cast<int64_t>(data.size());
  }
  // A pipe whose write end stays open and idle.
  void use_pipe(bool nonblocking) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    per_.infd = fds[0];
    other_fd_ = fds[1];
    if (nonblocking) fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  }
  size_t read_cb(char *buf, size_t room) { return tool_read_cb(buf, 1, room, &per_); }
  std::string messages() {
    std::fflush(tool_stderr);
    std::rewind(tool_stderr);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, tool_stderr);
    return std::string(buf, n);
  }

  GlobalSettings global_;
  ToolConfig *config_ = nullptr;
  PerTransfer per_;
  int other_fd_ = -1;
  FILE *saved_stderr_ = nullptr;
};

TEST_F(ReadTest, FileIsReadToItsEnd) {
  use_file("abcdefgh");
  char buf[5];
  EXPECT_EQ(read_cb(buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(read_cb(buf, 5), 3u);
  EXPECT_EQ(read_cb(buf, 5), 0u);
  EXPECT_EQ(per_.uploaded, 8);
}

TEST_F(ReadTest, EmptyFileEndsWithoutReading) {
  use_file("");
  // Even a descriptor that would fail is not touched.
  close(per_.infd);
  per_.infd = 1000;
  char buf[4];
  EXPECT_EQ(read_cb(buf, 4), 0u);
  // Keeps TearDown from closing a number this test never opened.
  per_.infd = -1;
}

TEST_F(ReadTest, FileThatGrewIsCutAtItsMeasuredSize) {
  use_file("0123456789");
  // The file holds 10 bytes, so the first read delivers 4 and drops 6. The second call ends the
  // upload without repeating the warning.
  per_.upload_size = 4;  // measured before it grew
  char buf[16];
  EXPECT_EQ(read_cb(buf, sizeof buf), 4u);
  EXPECT_EQ(read_cb(buf, sizeof buf), 0u);
  EXPECT_EQ(messages(),
            "Warning: File size larger in the end than when started. Dropping at least 6 bytes\n");
}

TEST_F(ReadTest, RewindAndRetryStartOverFromTheFile) {
  use_file("abcdef");
  char buf[16];
  EXPECT_EQ(read_cb(buf, sizeof buf), 6u);
  // All 6 bytes have been counted as sent by now. The seek must set that count back along with the
  // file offset, or the next read would take the upload as complete instead of giving the last 4.
  EXPECT_EQ(tool_seek_cb(&per_, 2, SEEK_SET), VORP_SEEKFUNC_OK);
  EXPECT_EQ(read_cb(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // A later attempt reopens the file at its start without telling us.
  lseek(per_.infd, 0, SEEK_SET);
  EXPECT_EQ(read_cb(buf, sizeof buf), 6u);
}

TEST_F(ReadTest, SeekOnAPipeCannotSeek) {
  use_pipe(false);
  EXPECT_EQ(tool_seek_cb(&per_, 0, SEEK_SET), VORP_SEEKFUNC_CANTSEEK);
}

TEST_F(ReadTest, IdleNonBlockingInputPausesTheUpload) {
  use_pipe(true);
  char buf[8];
  // Returning 0 here would end the upload, so an input that is merely idle has to be reported
  // differently. Only the closed write end further down counts as the end.
  EXPECT_EQ(read_cb(buf, sizeof buf), VORP_READFUNC_PAUSE);
  EXPECT_TRUE(config_->upload_paused);
  ASSERT_EQ(write(other_fd_, "hi", 2), 2);
  EXPECT_EQ(read_cb(buf, sizeof buf), 2u);
  EXPECT_FALSE(config_->upload_paused);
  close(other_fd_);
  other_fd_ = -1;
  EXPECT_EQ(read_cb(buf, sizeof buf), 0u);
}

TEST_F(ReadTest, MaxTimeEndsAnIdleInput) {
  use_pipe(false);
  // In milliseconds, counted from per_.start. The pipe blocks and nobody writes to it, so a plain
  // read would hang; the bounds below leave room for timer inaccuracy.
  config_->max_time = 150;
  char buf[8];
  ToolTimestamp before = vorpx_now();
  EXPECT_EQ(read_cb(buf, sizeof buf), 0u);
  int64_t waited = vorpx_timediff(vorpx_now(), before);
  EXPECT_GE(waited, 100);
  EXPECT_LT(waited, 1000);
  // Already past the limit: no wait at all.
  per_.start.sec -= 10;
  before = vorpx_now();
  EXPECT_EQ(read_cb(buf, sizeof buf), 0u);
  EXPECT_LT(vorpx_timediff(vorpx_now(), before), 50);
}

TEST_F(ReadTest, BusyCallbackResumesAPausedUpload) {
  use_pipe(true);
  // Resuming works on the transfer's handle, so a real one is needed. TearDown does not release
  // it, hence the cleanup at the end of the test.
  per_.handle = vorp_easy_init();
  ASSERT_NE(per_.handle, nullptr);
  config_->upload_paused = true;
  EXPECT_EQ(tool_readbusy_cb(&per_, 0, 0, 0, 0), VORP_PROGRESSFUNC_CONTINUE);
  EXPECT_FALSE(config_->upload_paused);
  // With no_progress set the callback returns 0 rather than the continue code.
  per_.no_progress = true;
  EXPECT_EQ(tool_readbusy_cb(&per_, 0, 0, 0, 0), 0);
  vorp_easy_cleanup(per_.handle);
  per_.handle = nullptr;
}

}  // namespace
