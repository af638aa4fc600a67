// The retry policy of post-transfer handling, driven through the serial and
// parallel drivers against a canned HTTP server on loopback. The records are
// filled directly, as the option handlers would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmdline/tool_libinfo.h"
#include "core/tool_cfgable.h"
#include "core/tool_share.h"
#include "core/tool_stages.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

// Answers each connection with the next canned response (the last one
// repeats); an empty response means: accept, read, and never answer.
class CannedServer {
 public:
  // Needs at least one reply, because serve() falls back to the last element. The port is left at
  // 0 so that the system picks a free one, which getsockname then reports.
  explicit CannedServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket listens and port_ is known. A client may connect before the
    // thread reaches accept; it then waits in the backlog.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a thread blocked in accept, which then returns. held_ has no lock, so it is
  // touched here only after the join.
  ~CannedServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int c : held_) close(c);
  }
  std::string url(const char *path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return count_; }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string head;
      // Reads up to the blank line that ends the request head. A client that disconnects earlier
      // still counts as a request.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      // Counted before the answer is sent, so requests() is already correct when the client sees
      // the reply.
      size_t i = static_cast<size_t>(count_++);
      const std::string &reply = replies_[i < replies_.size() ? i : replies_.size() - 1];
      if (reply.empty()) {
        // Left open until destruction: closing it now would end the transfer at once and no
        // timeout would occur.
        held_.push_back(c);
        continue;
      }
      // Without MSG_NOSIGNAL a client that has already gone would raise SIGPIPE and end the whole
      // test program.
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::vector<std::string> replies_;
  std::vector<int> held_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Builds a complete response whose Content-Length matches the body. Each header line in extra must
// bring its own "\r\n", since the blank line follows it directly.
std::string reply(int status, const std::string &body, const std::string &extra = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra + "\r\n" + body;
}

class RetryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vorp_global_init();
    get_libvorp_info();
  }
  void SetUp() override {
    saved_ = tool_stderr;
    errors_ = std::tmpfile();
    tool_stderr = errors_;
    global.trace_type = 3;  // notes are shown in verbose mode only
    global.progress_meter = false;
    config = config_alloc(&global);
    global.first_config = global.last_config = global.current_config = config;
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char tmpl[] = "/tmp/vorp-retry-XXXXXX";
    dir_ = mkdtemp(tmpl);
    out_ = dir_ + "/out";
  }
  void TearDown() override {
    config_free(global.last_config);
    tool_stderr = saved_;
    std::fclose(errors_);
    // The output file goes first because rmdir removes only empty directories. A test that wrote
    // no output simply has nothing to remove.
    std::remove(out_.c_str());
    rmdir(dir_.c_str());
  }
  void add_url(const std::string &url, bool to_file = true) {
    getout *entry = new_getout(config);
    entry->url = url;
    if (to_file) entry->outfile = out_;
  }
  // A fresh URL list for a second run with the same section.
  void next_run(const std::string &url) {
    // Only the URL list is renewed. Options set for the first run, such as fail or retry, stay in
    // force unless the test changes them.
    clean_getout(config);
    global.current_config = config;
    add_url(url);
  }
  // Runs the chosen driver and drains what it left; the run's result.
  int run_all() {
    ToolShare *share = tool_share_create(!global.parallel);
    auto start = std::chrono::steady_clock::now();
    int rc =
        global.parallel ? parallel_transfers(&global, share) : serial_transfers(&global, share);
    // Finishes each remaining transfer with the run's result. The retry answer is ignored because
    // no driver is left to act on it, and remove_transfer supplies the next node.
    for (PerTransfer *per = transfers.head; per;) {
      bool retry;
      int64_t delay;
      finish_transfer(&global, per, rc, &retry, &delay);
      per = remove_transfer(per);
    }
    elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    tool_share_free(share);
    return rc;
  }
  // Returns everything since SetUp, without clearing it. Reading to the end also puts the position
  // back there, so later messages are appended.
  std::string errors() {
    std::fflush(errors_);
    std::rewind(errors_);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, errors_)) > 0) all.append(buf, n);
    return all;
  }
  std::string output() {
    std::ifstream in(out_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  GlobalSettings global;
  ToolConfig *config = nullptr;
  int64_t elapsed_ms = 0;
  FILE *errors_ = nullptr;
  FILE *saved_ = nullptr;
  std::string dir_, out_;
};

}  // namespace

// Two retries after the first attempt make three requests, with waits of 1 and 2 seconds, hence at
// least 3000 ms. The 9 bytes thrown away are "busy-busy", and the file must end up with the last
// body alone.
TEST_F(RetryTest, HttpErrorOnSuccessRetriesWithGrowingDelayAndDropsPartialData) {
  CannedServer server({reply(503, "busy-busy"), reply(503, "busy"), reply(200, "done")});
  add_url(server.url());
  config->retry = 2;
  EXPECT_EQ(run_all(), 0);
  EXPECT_EQ(server.requests(), 3);
  std::string e = errors();
  EXPECT_NE(e.find("Warning: Problem : HTTP error. Will retry in 1 second. 2 retries left.\n"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("Warning: Problem : HTTP error. Will retry in 2 seconds. 1 retry left.\n"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("Note: Throwing away 9 bytes\n"), std::string::npos) << e;
  EXPECT_EQ(output(), "done");
  EXPECT_GE(elapsed_ms, 3000);
}

TEST_F(RetryTest, RetryAfterBeyondTheMaximumTimeIsNotWaitedFor) {
  CannedServer server({reply(503, "later", "Retry-After: 30\r\n")});
  add_url(server.url());
  config->retry = 1;
  config->retry_max_time = 10;
  // The server asks for 30 seconds but only 10 are allowed, so the 503 stands as the final answer.
  // Without the fail option that still counts as a completed transfer, hence 0.
  EXPECT_EQ(run_all(), 0);
  EXPECT_EQ(server.requests(), 1);
  // The warning is wrapped to the terminal width.
  EXPECT_NE(errors().find("Warning: The Retry-After: time would make this command line exceed"),
            std::string::npos)
      << errors();
  EXPECT_LT(elapsed_ms, 3000);
}

TEST_F(RetryTest, RetryAfterLengthensTheDelay) {
  CannedServer server({reply(503, "", "Retry-After: 2\r\n"), reply(200, "ok")});
  add_url(server.url());
  config->retry = 1;
  // The shorter configured delay gives way to the server's 2 seconds.
  config->retry_delay = 1;
  EXPECT_EQ(run_all(), 0);
  EXPECT_NE(errors().find("Will retry in 2 seconds. 1 retry left."), std::string::npos);
  EXPECT_GE(elapsed_ms, 2000);
}

TEST_F(RetryTest, ClientErrorsOnlyWithRetryAllErrors) {
  {
    CannedServer server({reply(404, "no")});
    add_url(server.url());
    config->retry = 3;
    config->fail = true;
    EXPECT_EQ(run_all(), VORP_HTTP_RETURNED_ERROR);
    // A 404 is not a passing condition, so none of the three allowed retries is used.
    EXPECT_EQ(server.requests(), 1);
  }
  CannedServer server({reply(404, "no")});
  next_run(server.url());
  config->retry = 1;
  config->retry_all_errors = true;
  // The fail option from the first part is still set, so the run ends with the same error, now
  // after two requests.
  EXPECT_EQ(run_all(), VORP_HTTP_RETURNED_ERROR);
  EXPECT_EQ(server.requests(), 2);
  EXPECT_NE(errors().find("Problem (retrying all errors). Will retry in 1 second. 1 retry left."),
            std::string::npos);
}

TEST_F(RetryTest, TimeoutAndRefusedKinds) {
  {
    CannedServer server({""});
    add_url(server.url());
    config->retry = 1;
    config->retry_delay = 1;
    config->max_time = 200;
    EXPECT_EQ(run_all(), VORP_OPERATION_TIMEDOUT);
    // The single empty reply repeats, so the retry times out as well.
    EXPECT_EQ(server.requests(), 2);
    EXPECT_NE(errors().find("Problem : timeout. Will retry in 1 second. 1 retry left."),
              std::string::npos);
  }
  // A port that was just free: nothing listens there.
  std::string url;
  {
    CannedServer gone({reply(200, "")});
    url = gone.url();
  }
  next_run(url);
  // Lifts the limit left from the first part, so that the refusal decides the outcome. The retry
  // count and delay of 1 are kept, which gives the wording expected below.
  config->max_time = 0;
  config->retry_connrefused = true;
  EXPECT_EQ(run_all(), VORP_COULDNT_CONNECT);
  EXPECT_NE(errors().find("Problem : connection refused. Will retry in 1 second. 1 retry left."),
            std::string::npos);
}

// Same policy through the parallel driver: the second request may not start before the one-second
// delay is over, and the "x" of the first answer must not remain in the file.
TEST_F(RetryTest, ParallelRetryWaitsForItsStartTime) {
  CannedServer server({reply(503, "x"), reply(200, "fine")});
  add_url(server.url());
  global.parallel = true;
  config->retry = 1;
  config->retry_delay = 1;
  EXPECT_EQ(run_all(), 0);
  EXPECT_EQ(server.requests(), 2);
  EXPECT_EQ(output(), "fine");
  EXPECT_GE(elapsed_ms, 1000);
}
