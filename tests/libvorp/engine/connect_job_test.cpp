// The connect job on its own: a plain connection first, TLS started on it
// later (as STARTTLS does), then a request through the connection's top
// transport.
#include "engine/connect_job.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/loop.h"
#include "engine/transfer.h"
#include "nginx_process.h"

namespace {

using vorp::engine::ConnectJob;
using vorp::engine::Connection;

// Drives a ConnectJob directly, without an easy handle: drive() alternates step() and poll() until
// the job ends, and Sink takes what the job reports. The test connects in plain to an nginx port
// that expects TLS, takes the connection out of the job, and hands it back through start_tls_later
// to have TLS put on it. A request through conn->link then shows that the top transport is the
// encrypted one. Sink keeps the last failure message for the assertions and owns the Info from
// which the verify result is read.
struct Sink : vorp::engine::ConnectSink {
  int fail(int code, const std::string &message) override {
    failure = message;
    return code;
  }
  void note(const std::string &text) override { notes += text; }
  void debug(int, const char *, size_t) override {}
  void debug_sent_head(std::string_view) override {}
  int header_out(std::string_view) override { return VORP_OK; }
  void hook_tls_debug(Connection &) override {}
  void enter_callback() override {}
  void leave_callback() override {}
  vorp::engine::Info &conn_info() override { return info; }
  int64_t elapsed_us() const override { return 0; }
  vorp::engine::Info info;
  std::string failure, notes;
};

// Steps a job that started until it is done or fails.
int drive(ConnectJob &job, int started) {
  // A start that failed at once gives back its own code and the job is never stepped.
  if (started != VORP_OK) return started;
  int rc = job.step();
  // At most 1000 rounds. A job still unfinished then returns kInProgress, which the callers'
  // comparison with VORP_OK turns into a test failure.
  for (int rounds = 0; rc == ConnectJob::kInProgress && rounds < 1000; ++rounds) {
    std::vector<pollfd> fds;
    int64_t timeout = -1;
    // The descriptors and the timeout are asked for anew each round, since a step may change what
    // the job waits for. A timeout left at -1 or above 1000 becomes 1000 ms, while 250 is used as
    // it is.
    job.fill_poll(&fds, vorp::engine::now_ms(), &timeout);
    ::poll(fds.data(), fds.size(), timeout < 0 || timeout > 1000 ? 1000 : static_cast<int>(timeout));
    rc = job.step();
  }
  return rc;
}

TEST(ConnectJob, StartsTlsLaterOnAConnectionItMade) {
  char tmpl[32] = "/tmp/vorp-job-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      dir + "/k.pem -out " + dir + "/c.pem >/dev/null 2>&1";
  // The key and certificate must exist before nginx starts, because its configuration names both
  // files.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int tls_port = nginxtest::free_port();
  NginxProcess nginx("    listen 127.0.0.1:" + std::to_string(tls_port) + " ssl;\n" +
                     "    ssl_certificate " + dir + "/c.pem;\n    ssl_certificate_key " + dir +
                     "/k.pem;\n");
  nginx.put("f", "through TLS");
  ASSERT_TRUE(nginxtest::port_answers(tls_port));

  vorp::engine::Settings set;
  set.tls.ca_file = dir + "/c.pem";
  vorp::engine::Loop loop;
  Sink sink;
  vorp::tls::TlsSessionStore sessions, proxy_sessions;
  int rounds = 0;
  ConnectJob job(set, &loop, sink, &sessions, &proxy_sessions, nullptr, &rounds);
  vorp::engine::Route route;
  route.host = route.name = "127.0.0.1";
  route.port = route.name_port = tls_port;
  route.tls = false;  // the protocol starts it later
  ASSERT_EQ(drive(job, job.start(route)), VORP_OK) << sink.failure;
  std::unique_ptr<Connection> conn = job.take();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->tls, nullptr);

  // Ownership moves into the job for the handshake and comes back through the second take(), so
  // conn must not be used in between.
  ASSERT_EQ(drive(job, job.start_tls_later(std::move(conn))), VORP_OK) << sink.failure;
  conn = job.take();
  ASSERT_TRUE(conn && conn->tls);
  EXPECT_EQ(sink.info.verify_result, 0);

  std::string req = "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  int code = 0;
  ASSERT_EQ(conn->link.send(req.data(), req.size(), &code), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  // Only idle waits are counted, so 100 waits of up to 100 ms bound the silence to about 10 s
  // however many reads succeed. The normal end is n == 0, which the Connection: close header
  // brings about; a negative n with code still 0 means nothing has arrived yet.
  for (int waits = 0; waits < 100;) {
    ssize_t n = conn->link.recv(buf, sizeof buf, &code);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || code) {
      break;
    } else {
      pollfd p{conn->fd, POLLIN, 0};
      ::poll(&p, 1, 100);
      ++waits;
    }
  }
  EXPECT_EQ(got.compare(0, 15, "HTTP/1.1 200 OK"), 0) << got;
  EXPECT_NE(got.find("\r\n\r\nthrough TLS"), std::string::npos);
  conn.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
