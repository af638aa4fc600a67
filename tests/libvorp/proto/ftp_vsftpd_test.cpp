// The control machine against a real vsftpd on loopback, through a small
// blocking driver written here: what the core sends is what a real server
// accepts, and what it reads from one is understood.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proto/ftp/control.h"

namespace {

using namespace vorp::ftp;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) close(fd);
    fd = f;
  }
};

bool wait_for(int fd, short events, int ms = 10000) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, ms) == 1;
}

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// The vsftpd fixture of the whole-program tests, started through its
// command-line form.
class Server {
 public:
  Server() {
    const char *src = std::getenv("TEST_SRCDIR");
    std::string script = std::string(src ? src : "tests") + "/e2e/ftpservers.py";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", script.c_str(), "vsftpd", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    std::string line;
    char c;
    while (wait_for(out[0], POLLIN, 20000) && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::istringstream is(line);
    is >> port >> anon_root >> user_root >> user >> password;
  }
  ~Server() {
    if (to_child_ >= 0) close(to_child_);  // the fixture stops at end of input
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool up() const { return port > 0; }

  int port = 0;
  std::string anon_root, user_root, user, password;

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
};

struct Outcome {
  int code = -1;  // 0 done, else the failure's code
  std::string data;
  std::vector<std::string> sent;
  std::vector<std::string> headers;
};

// A blocking session layer: one control connection, transfers in turn.
class Session {
 public:
  Session(int port, const FtpSettings &login) : control_(login, "127.0.0.1") {
    fd_.reset(connect_loopback(port));
  }
  ~Session() {
    Events ev;
    control_.quit(ev);
    Outcome ignored;
    act(ev, ignored);
    if (!closed_) pump(ignored);
  }

  Outcome transfer(const FtpSettings &s, const std::string &path, const std::string &upload = {}) {
    upload_ = upload;
    Outcome o;
    Events ev;
    control_.start_transfer(s, path, ev);
    act(ev, o);
    pump(o);
    return o;
  }
  bool reusable() const { return control_.reusable(); }

 private:
  // Reads replies until the transfer in hand has ended.
  void pump(Outcome &o) {
    char buf[4096];
    while (!finished_ && !closed_) {
      if (!pending_.empty()) {
        size_t used = 0;
        Reply r;
        ReplyStatus st = reader_.next(pending_, &used, &r);
        pending_.erase(0, used);
        if (st == ReplyStatus::kReply) {
          Events ev;
          control_.on_reply(r, ev);
          act(ev, o);
          continue;
        }
        if (st != ReplyStatus::kNeedMore) {
          o.code = reply_status_code(st);
          return;
        }
      }
      if (!wait_for(fd_.fd, POLLIN)) {
        o.code = 28;
        return;
      }
      ssize_t n = recv(fd_.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        Events ev;
        control_.closed(ev);
        act(ev, o);
        return;
      }
      pending_.append(buf, static_cast<size_t>(n));
    }
    finished_ = false;
  }

  void act(Events &ev, Outcome &o) {
    for (size_t i = 0; i < ev.size(); ++i) {
      const Event &e = ev[i];
      Events more;
      switch (e.kind) {
        case Event::kSend:
          o.sent.push_back(e.trace);
          send_all(fd_.fd, e.text);
          break;
        case Event::kConnectData:
          ASSERT_EQ(e.host, "127.0.0.1");
          data_.reset(connect_loopback(e.port));
          if (data_.fd < 0) {
            control_.data_failed(7, more);
          } else {
            control_.data_connected(more);
          }
          break;
        case Event::kListen: {
          listener_.reset(socket(AF_INET, SOCK_STREAM, 0));
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          socklen_t len = sizeof a;
          ASSERT_EQ(bind(listener_.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
          ASSERT_EQ(listen(listener_.fd, 1), 0);
          getsockname(listener_.fd, reinterpret_cast<sockaddr *>(&a), &len);
          control_.listening("127.0.0.1", ntohs(a.sin_port), more);
          break;
        }
        case Event::kAcceptData:
          if (!wait_for(listener_.fd, POLLIN, 5000)) {
            o.code = 12;
            finished_ = true;
            return;
          }
          data_.reset(accept(listener_.fd, nullptr, nullptr));
          listener_.reset();
          break;
        case Event::kTransferBegin:
          move_data(e, o);
          control_.data_done(more);
          break;
        case Event::kHeader: o.headers.push_back(e.text); break;
        case Event::kTransferDone:
          o.code = 0;
          finished_ = true;
          break;
        case Event::kFailed:
          o.code = e.code;
          finished_ = true;
          data_.reset();
          break;
        case Event::kClose: closed_ = true; break;
        default: break;
      }
      act(more, o);
    }
  }

  void move_data(const Event &e, Outcome &o) {
    if (e.upload) {
      send_all(data_.fd, upload_.substr(static_cast<size_t>(e.skip)));
      data_.reset();
      return;
    }
    char buf[65536];
    while (e.limit < 0 || static_cast<int64_t>(o.data.size()) < e.limit) {
      if (!wait_for(data_.fd, POLLIN)) break;
      ssize_t n = recv(data_.fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      o.data.append(buf, static_cast<size_t>(n));
    }
    if (e.limit >= 0 && static_cast<int64_t>(o.data.size()) > e.limit) o.data.resize(static_cast<size_t>(e.limit));
    data_.reset();
  }

  Control control_;
  Fd fd_, data_, listener_;
  ReplyReader reader_;
  std::string pending_;
  std::string upload_;
  bool finished_ = false;
  bool closed_ = false;
};

class FtpAgainstVsftpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    server_ = new Server();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->up()) GTEST_SKIP() << "vsftpd fixture did not start";
  }
  static Server *server_;
};

Server *FtpAgainstVsftpd::server_ = nullptr;

TEST_F(FtpAgainstVsftpd, AnonymousDownloadsInEveryDataMode) {
  struct Case {
    const char *name;
    bool epsv, eprt, active;
  } cases[] = {
      {"EPSV", true, true, false},
      {"PASV", false, true, false},
      {"EPRT", true, true, true},
      {"PORT", true, false, true},
  };
  for (const auto &c : cases) {
    FtpSettings s;
    s.use_epsv = c.epsv;
    s.use_eprt = c.eprt;
    if (c.active) s.port = "-";
    Session session(server_->port, s);
    Outcome o = session.transfer(s, "/hello.txt");
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(o.data, "hello, world\n") << c.name;
  }
}

TEST_F(FtpAgainstVsftpd, ListingsResumeRangesAndHead) {
  FtpSettings s;
  Session session(server_->port, s);
  Outcome list = session.transfer(s, "/");
  EXPECT_EQ(list.code, 0);
  EXPECT_NE(list.data.find("hello.txt\r\n"), std::string::npos) << list.data;

  FtpSettings nlst = s;
  nlst.list_only = true;
  Outcome names = session.transfer(nlst, "/");
  EXPECT_EQ(names.code, 0);
  EXPECT_NE(names.data.find("hello.txt\r\n"), std::string::npos);
  EXPECT_EQ(names.data.find("-r"), std::string::npos);  // names only

  FtpSettings resume = s;
  resume.resume_from = 7;
  EXPECT_EQ(session.transfer(resume, "/hello.txt").data, "world\n");

  FtpSettings range = s;
  range.range = "0-4";
  Outcome part = session.transfer(range, "/hello.txt");
  EXPECT_EQ(part.code, 0);
  EXPECT_EQ(part.data, "hello");

  FtpSettings head = s;
  head.no_body = true;
  Outcome h = session.transfer(head, "/hello.txt");
  EXPECT_EQ(h.code, 0);
  ASSERT_EQ(h.headers.size(), 3u);
  EXPECT_EQ(h.headers[1], "Content-Length: 13\r\n");

  EXPECT_EQ(session.transfer(s, "/missing.txt").code, 78);
  // After all that the same connection still serves a download.
  EXPECT_TRUE(session.reusable());
  EXPECT_EQ(session.transfer(s, "/hello.txt").data, "hello, world\n");
}

TEST_F(FtpAgainstVsftpd, QuoteCommands) {
  FtpSettings s;
  s.quote = {"*SITE NOSUCHTHING", "NOOP"};
  s.post_quote = {"NOOP"};
  Session session(server_->port, s);
  Outcome o = session.transfer(s, "/hello.txt");
  EXPECT_EQ(o.code, 0);
  FtpSettings bad = s;
  bad.quote = {"SITE NOSUCHTHING"};
  EXPECT_EQ(session.transfer(bad, "/hello.txt").code, 21);
}

TEST_F(FtpAgainstVsftpd, UserUploadsIntoNewDirectories) {
  if (server_->user_root == "-") GTEST_SKIP() << "a user login needs root";
  FtpSettings wrong;
  wrong.user = server_->user;
  wrong.password = "wrong";
  {
    Session session(server_->port, wrong);
    EXPECT_EQ(session.transfer(wrong, "/hello.txt").code, 67);
  }
  FtpSettings s;
  s.user = server_->user;
  s.password = server_->password;
  s.upload = true;
  s.create_dirs = 2;
  s.create_file_mode_set = true;
  s.create_file_mode = 0600;
  std::string body;
  for (int i = 0; i < 100000; ++i) body += static_cast<char>(i * 7);
  Session session(server_->port, s);
  EXPECT_EQ(session.transfer(s, "/a/b/up.bin", body).code, 0);
  std::string stored = server_->user_root + "/a/b/up.bin";
  std::ifstream f(stored, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, body);
  struct stat st {};
  ASSERT_EQ(stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The directories exist now: the walk goes straight through, and the
  // same connection reads the file back.
  EXPECT_EQ(session.transfer(s, "/a/b/up2.bin", "x").code, 0);
  FtpSettings get = s;
  get.upload = false;
  EXPECT_EQ(session.transfer(get, "/a/b/up.bin").data, body);

  FtpSettings nodirs = s;
  nodirs.create_dirs = 0;
  EXPECT_EQ(session.transfer(nodirs, "/c/up.bin", "x").code, 9);
}

}  // namespace
