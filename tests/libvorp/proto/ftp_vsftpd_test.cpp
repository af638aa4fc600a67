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
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proto/ftp/control.h"

#ifdef VORP_HAVE_OPENSSL
#include <openssl/ssl.h>
#endif

namespace {

using namespace vorp::ftp;

// A socket, with TLS over it once `start_tls` has run.
struct Conn {
  // Owned by this object; -1 means no connection.
  int fd = -1;
#ifdef VORP_HAVE_OPENSSL
  SSL *ssl = nullptr;
#endif
  Conn() = default;
  // Two copies would close one descriptor and free one SSL object twice.
  Conn(const Conn &) = delete;
  Conn &operator=(const Conn &) = delete;
  ~Conn() { reset(); }
  // Ends the connection in hand and takes ownership of f, or leaves the object empty without one.
  // TLS is shut down first because its closing message still needs the open descriptor.
  void reset(int f = -1) {
#ifdef VORP_HAVE_OPENSSL
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ssl = nullptr;
    }
#endif
    if (fd >= 0) close(fd);
    fd = f;
  }
  // Tells of bytes that OpenSSL has decrypted but not yet handed out. Poll cannot see them:
  // reading 4096 bytes of a 16384 byte record leaves 12288 here while the socket may stay silent.
  // Ask this before waiting.
  bool buffered() const {
#ifdef VORP_HAVE_OPENSSL
    return ssl && SSL_pending(ssl) > 0;
#else
    return false;
#endif
  }
  // Gives the number of bytes read, or zero or less at the end of the stream and on errors, which
  // callers treat alike.
  ssize_t read_some(char *buf, size_t n) {
#ifdef VORP_HAVE_OPENSSL
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : 0;
    }
#endif
    return recv(fd, buf, n, 0);
  }
  bool write_all(const std::string &s) {
    size_t off = 0;
    // One call may take only part of the data, so the rest is offered again from off.
    while (off < s.size()) {
      ssize_t n;
#ifdef VORP_HAVE_OPENSSL
      if (ssl) {
        n = SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off));
      } else
#endif
        n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
};

// True as soon as poll reports something, which includes a hang-up or an error; the read that
// follows then finds out which. False after ms milliseconds.
bool wait_for(int fd, short events, int ms = 10000) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, ms) == 1;
}

// The caller owns the descriptor returned; -1 means the connection was refused or failed.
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

// The vsftpd fixture of the whole-program tests, started through its
// command-line form.
class Server {
 public:
  // Starts the script with pipes as its input and output and reads one line that describes the
  // server. After any failure port is still 0, which is how up() knows.
  explicit Server(const char *tls = nullptr) {
    const char *src = std::getenv("TEST_SRCDIR");
    std::string script = std::string(src ? src : "tests") + "/e2e/ftpservers.py";
    int in[2], out[2];
    // Close-on-exec: a later fixture's process must not hold this one's input open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The copies made by dup2 do not inherit close-on-exec, so the script keeps its input and
      // output while the original pipe ends vanish.
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      // With no tls mode the null pointer itself ends the argument list, and the script gets only
      // "vsftpd".
      execlp("python3", "python3", script.c_str(), "vsftpd", tls, static_cast<char *>(nullptr));
      // The child is a copy of the test process, so it must leave without running that process's
      // exit handlers or flushing its buffers.
      _exit(127);
    }
    close(in[0]);
    // While the parent held this end too, a script that died early would not show as end of
    // output, and the loop below would sit out its timeout.
    close(out[1]);
    to_child_ = in[1];
    // Read byte by byte up to the line end, with up to 20 seconds for each byte. A timeout or
    // early end leaves the line short.
    std::string line;
    char c;
    while (wait_for(out[0], POLLIN, 20000) && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::istringstream is(line);
    is >> port >> anon_root >> user_root >> user >> password >> ca;
  }
  // Closing the pipe has to come before the wait, which would otherwise never return.
  ~Server() {
    if (to_child_ >= 0) close(to_child_);  // the fixture stops at end of input
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool up() const { return port > 0; }

  int port = 0;
  std::string anon_root, user_root, user, password, ca;

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
};

struct Outcome {
  // Stays -1 if the connection goes away without the control reporting an end.
  int code = -1;  // 0 done, else the failure's code
  std::string data;
  // The trace form of each command in the order sent, which tests search for entries such as "PROT
  // P".
  std::vector<std::string> sent;
  std::vector<std::string> headers;
};

// A blocking session layer: one control connection, transfers in turn.
class Session {
 public:
  // With implicit TLS the handshake comes before any reply is read, since the server expects it
  // from the first byte.
  Session(int port, const FtpSettings &login, const std::string &ca = {}) : control_(login, "127.0.0.1"), ca_(ca) {
    fd_.reset(connect_loopback(port));
    if (login.implicit_tls) start_tls(fd_);
  }
  // Says goodbye in order: the events of quit are carried out, then replies are read until the
  // control asks to close.
  ~Session() {
    Events ev;
    control_.quit(ev);
    Outcome ignored;
    act(ev, ignored);
    if (!closed_) pump(ignored);
#ifdef VORP_HAVE_OPENSSL
    SSL_CTX_free(ctx_);
#endif
  }

  // Runs one transfer to its end. The settings may differ from those of the login and from the
  // transfer before, but calls must not overlap, as upload_ and finished_ are shared.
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
      // Bytes already here go first. One read may bring two replies, and waiting on the socket for
      // the second would stall.
      if (!pending_.empty()) {
        size_t used = 0;
        Reply r;
        ReplyStatus st = reader_.next(pending_, &used, &r);
        pending_.erase(0, used);
        if (st == ReplyStatus::kReply) {
          Events ev;
          control_.on_reply(r, ev);
          // The events of a reply are carried out before the next one is parsed, because they may
          // change the connection, for instance by starting TLS.
          act(ev, o);
          continue;
        }
        if (st != ReplyStatus::kNeedMore) {
          o.code = reply_status_code(st);
          return;
        }
      }
      if (!fd_.buffered() && !wait_for(fd_.fd, POLLIN)) {
        o.code = 28;
        return;
      }
      ssize_t n = fd_.read_some(buf, sizeof buf);
      if (n <= 0) {
        Events ev;
        // The control decides what a closed connection means at this point and answers with
        // events.
        control_.closed(ev);
        act(ev, o);
        return;
      }
      pending_.append(buf, static_cast<size_t>(n));
    }
    // Cleared for the next transfer, whose pump would otherwise return at once.
    finished_ = false;
  }

  // Carries out events in order. Some steps report back to the control; its new events gather in a
  // list of their own and run by recursion before the next event of ev. The function returns void
  // because the fatal assertions of GoogleTest demand it.
  void act(Events &ev, Outcome &o) {
    for (size_t i = 0; i < ev.size(); ++i) {
      const Event &e = ev[i];
      Events more;
      switch (e.kind) {
        case Event::kSend:
          o.sent.push_back(e.trace);
          fd_.write_all(e.text);
          break;
        case Event::kConnectData:
          ASSERT_EQ(e.host, "127.0.0.1");
          data_.reset(connect_loopback(e.port));
          if (data_.fd < 0) {
            // A refused data connection is reported, not recorded as the outcome, so that the
            // control chooses what happens next.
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
          // The socket must be listening before the control learns the port, or the server could
          // connect too early.
          ASSERT_EQ(listen(listener_.fd, 1), 0);
          // Bind was given port 0 and took a free one; this asks which, as the server has to be
          // told.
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
          // One data connection is expected per transfer, so the listener goes as soon as it has
          // arrived.
          listener_.reset();
          break;
        case Event::kTransferBegin:
          // The handshake blocks this only thread. Started right at the connect, it would keep
          // further commands from being sent while the server may be waiting for them.
          if (e.protect) start_tls(data_);
          // Moves all the data and closes the data connection, so data_done is told only after the
          // server can see the end.
          move_data(e, o);
          control_.data_done(more);
          break;
        case Event::kStartTls: start_tls(fd_); break;
        case Event::kStopTls: o.sent.push_back("(tls stopped)"); break;
        case Event::kHeader: o.headers.push_back(e.text); break;
        case Event::kTransferDone:
          o.code = 0;
          finished_ = true;
          break;
        case Event::kFailed:
          o.code = e.code;
          finished_ = true;
          // Drops a half-used data connection, so that nothing of it reaches the next transfer.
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
      // Skip must not exceed the upload's size, or substr throws. Closing afterwards is what marks
      // the end of the file for the server.
      data_.write_all(upload_.substr(static_cast<size_t>(e.skip)));
      data_.reset();
      return;
    }
    char buf[65536];
    // A negative limit means reading until the server closes.
    while (e.limit < 0 || static_cast<int64_t>(o.data.size()) < e.limit) {
      if (!data_.buffered() && !wait_for(data_.fd, POLLIN)) break;
      ssize_t n = data_.read_some(buf, sizeof buf);
      if (n <= 0) break;
      o.data.append(buf, static_cast<size_t>(n));
    }
    // A read can overshoot: with a limit of 5, one call may bring all 13 bytes of a small file,
    // and the excess is cut here.
    if (e.limit >= 0 && static_cast<int64_t>(o.data.size()) > e.limit) o.data.resize(static_cast<size_t>(e.limit));
    data_.reset();
  }

  // A failed handshake leaves the connection closed.
  void start_tls(Conn &c) {
#ifdef VORP_HAVE_OPENSSL
    // Made at the first handshake and then shared by the control and data connections.
    if (!ctx_) {
      ctx_ = SSL_CTX_new(TLS_client_method());
      // No other authorities are loaded, so only a certificate that leads to the fixture's own is
      // accepted.
      SSL_CTX_load_verify_locations(ctx_, ca_.c_str(), nullptr);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    c.ssl = SSL_new(ctx_);
    SSL_set_fd(c.ssl, c.fd);
    SSL_set_tlsext_host_name(c.ssl, "localhost");
    // The connection is made by address, so the name to check must be given. The line above merely
    // sends it to the server; this one compares it with the certificate.
    SSL_set1_host(c.ssl, "localhost");
    if (SSL_connect(c.ssl) != 1) c.reset();
#else
    c.reset();
#endif
  }

  Control control_;
  std::string ca_;
#ifdef VORP_HAVE_OPENSSL
  SSL_CTX *ctx_ = nullptr;  // the connections hold references of their own
#endif
  Conn fd_, data_, listener_;
  ReplyReader reader_;
  // Bytes received but not yet used by reader_. They outlive a transfer, since a read may bring
  // more than its last reply.
  std::string pending_;
  std::string upload_;
  // Holds for the transfer in hand, while closed_ is final for the session.
  bool finished_ = false;
  bool closed_ = false;
};

// One server serves all tests of the suite, and each test opens sessions of its own. Uploaded
// files therefore remain for later tests.
class FtpAgainstVsftpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Writes through OpenSSL do not pass MSG_NOSIGNAL, so a closed peer could otherwise kill the
    // test process.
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
    // Setting a port asks for active mode, in which the server connects back to the listener
    // opened by act.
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
  // "hello, " takes offsets 0 to 6, so the rest from 7 is "world" and its line end.
  resume.resume_from = 7;
  EXPECT_EQ(session.transfer(resume, "/hello.txt").data, "world\n");

  FtpSettings range = s;
  // Both ends are included: 0-4 is five bytes.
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
  // The star lets a command fail without harm; the same command without it ends the transfer with
  // code 21 below.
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
  // Steps of 7 run through all 256 byte values, line ends and zero included, so any text
  // conversion would show. The length exceeds the 65536 byte read buffer, so reading back takes
  // several reads.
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
  // Directory /c was never made, and without create_dirs the failed change into it is final.
  EXPECT_EQ(session.transfer(nodirs, "/c/up.bin", "x").code, 9);
}

TEST_F(FtpAgainstVsftpd, TlsRequiredFromAServerWithoutIt) {
  FtpSettings s;
  s.tls_use = TlsUse::kAll;
  Session session(server_->port, s);
  // Required TLS must fail and not fall back to plain text; kTry below may go on without it.
  EXPECT_EQ(session.transfer(s, "/hello.txt").code, 64);
  FtpSettings maybe;
  maybe.tls_use = TlsUse::kTry;
  Session fallback(server_->port, maybe);
  EXPECT_EQ(fallback.transfer(maybe, "/hello.txt").data, "hello, world\n");
}

#ifdef VORP_HAVE_OPENSSL
// Does not use the shared fixture, because each row needs a server started in its own TLS mode.
TEST(FtpAgainstVsftpdTls, ExplicitAndImplicit) {
  struct Case {
    const char *name;
    const char *mode;
    TlsUse use;
    bool implicit;
    CccMode ccc;
    const char *prot;
  } cases[] = {
      {"explicit, everything", "explicit", TlsUse::kAll, false, CccMode::kNone, "PROT P"},
      {"explicit, control only", "explicit", TlsUse::kControl, false, CccMode::kNone, "PROT C"},
      {"explicit, tried", "explicit", TlsUse::kTry, false, CccMode::kNone, "PROT P"},
      {"explicit, clear command channel asked", "explicit", TlsUse::kAll, false, CccMode::kPassive, "PROT P"},
      {"implicit", "implicit", TlsUse::kNone, true, CccMode::kNone, "PROT P"},
  };
  signal(SIGPIPE, SIG_IGN);
  for (const auto &c : cases) {
    Server srv(c.mode);
    if (!srv.up()) GTEST_SKIP() << "vsftpd fixture did not start";
    FtpSettings s;
    s.tls_use = c.use;
    s.implicit_tls = c.implicit;
    s.ccc_mode = c.ccc;
    // Declared after srv and so destroyed first, while the server is still there to answer the
    // goodbye.
    Session session(srv.port, s, srv.ca);
    Outcome o = session.transfer(s, "/hello.txt");
    EXPECT_EQ(o.code, 0) << c.name;
    EXPECT_EQ(o.data, "hello, world\n") << c.name;
    EXPECT_NE(std::find(o.sent.begin(), o.sent.end(), c.prot), o.sent.end()) << c.name;
    // AUTH TLS must appear exactly when TLS is not implicit, where the connection is encrypted
    // from the start.
    EXPECT_EQ(std::find(o.sent.begin(), o.sent.end(), "AUTH TLS") != o.sent.end(), !c.implicit) << c.name;
    // Listings over a protected data connection too.
    EXPECT_NE(session.transfer(s, "/").data.find("hello.txt"), std::string::npos) << c.name;
  }
}
#endif

}  // namespace
