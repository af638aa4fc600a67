#include "core/tool_entry.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs `body` in a child process (descriptor surgery must not touch the test
// runner) and returns its exit status.
template <typename Body>
int in_child(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(Entry, ClosedStandardDescriptorsAreFilled) {
  struct Case {
    bool close0, close1, close2;
  } cases[] = {{true, false, false},
               {false, true, false},
               {false, false, true},
               {true, true, true},
               {true, false, true}};
  for (const Case &c : cases) {
    int status = in_child([&] {
      if (c.close0) close(0);
      if (c.close1) close(1);
      if (c.close2) close(2);
      if (!tool_repair_std_fds()) return 1;
      if (!is_open(0) || !is_open(1) || !is_open(2)) return 2;
      // The next file opened must not become one of the standard three.
      int fd = open("/dev/null", O_RDONLY);
      return fd > 2 ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << c.close0 << c.close1 << c.close2;
  }
}

TEST(Entry, FilledDescriptorsNeitherBlockNorLeak) {
  int status = in_child([] {
    int lowest_free = open("/dev/null", O_RDONLY);
    close(lowest_free);
    close(0);
    close(1);
    alarm(5);  // a hang ends the child with a signal, failing the test
    if (!tool_repair_std_fds()) return 1;
    char byte;
    if (read(0, &byte, 1) != 0) return 2;  // end of input at once
    static char block[1 << 17] = {};
    if (write(1, block, sizeof block) >= 0) return 3;  // fails, never blocks
    // Nothing beyond the three standard descriptors was left open.
    int fd = open("/dev/null", O_RDONLY);
    return fd == lowest_free ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

TEST(Entry, NoFreeDescriptorsIsReported) {
  int status = in_child([] {
    close(0);
    // Leave no room for a pipe's two ends.
    struct rlimit lim = {1, 1};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 4;
    return tool_repair_std_fds() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
}
