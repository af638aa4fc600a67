#include "report/tool_xattr.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "vorp/easy.h"

namespace {

class XattrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/xattrtestXXXXXX";
    fd_ = mkstemp(name);
    ASSERT_GE(fd_, 0);
    path_ = name;
    if (fsetxattr(fd_, "user.probe", "1", 1, 0) != 0)
      GTEST_SKIP() << "/tmp does not support user extended attributes";
    fremovexattr(fd_, "user.probe");
    handle_ = vorp_easy_init();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (handle_) vorp_easy_cleanup(handle_);
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  std::string attr(const char *name) {
    char buf[512];
    ssize_t n = fgetxattr(fd_, name, buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
  }
  int fd_ = -1;
  std::string path_;
  VorpEasy *handle_ = nullptr;
};

TEST_F(XattrTest, OriginLosesCredentialsAndAbsentItemsAreSkipped) {
  ASSERT_EQ(fwrite_xattr(handle_, "http://user:secret@example.com:8080/a/b?q=1", fd_), 0);
  EXPECT_EQ(attr("user.creator"), "vorp");
  EXPECT_EQ(attr("user.xdg.origin.url"), "http://example.com:8080/a/b?q=1");
  // A handle that never ran has no referrer and no content type.
  EXPECT_EQ(attr("user.xdg.referrer.url"), "<none>");
  EXPECT_EQ(attr("user.mime_type"), "<none>");
}

TEST_F(XattrTest, SchemeIsGuessedForTheOrigin) {
  ASSERT_EQ(fwrite_xattr(handle_, "example.com/x", fd_), 0);
  EXPECT_EQ(attr("user.xdg.origin.url"), "http://example.com/x");
}

TEST_F(XattrTest, UnparsableUrlFailsAfterTheCreator) {
  EXPECT_EQ(fwrite_xattr(handle_, "http://[::1/", fd_), 1);
  EXPECT_EQ(attr("user.creator"), "vorp");
  EXPECT_EQ(attr("user.xdg.origin.url"), "<none>");
}

TEST_F(XattrTest, DescriptorWithoutAttributesFailsAtTheFirst) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  errno = 0;
  EXPECT_NE(fwrite_xattr(handle_, "http://example.com/", fds[1]), 0);
  EXPECT_NE(errno, 0);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
