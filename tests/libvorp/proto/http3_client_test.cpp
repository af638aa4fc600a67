// The QUIC/HTTP/3 client against the scripted server in the same process:
// datagrams carried by hand, time moved by hand, no sockets.
#ifdef VORP_HAVE_HTTP3

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "h3_test_server.h"
#include "proto/http3/client.h"
#include "vorp/vorp.h"

namespace {

// A throwaway CA and a server certificate for 127.0.0.1 and "h3.test".
struct Certs {
  // mkdtemp() overwrites the X characters in place, so this must be a writable array, and it must
  // be declared before dir, whose initializer uses it.
  char tmpl[32] = "/tmp/vorp-h3-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  bool ok = false;
  Certs() {
    std::string d = dir;
    // The steps are chained with &&, so one failure fails the whole command. It leaves ca.pem,
    // which signs srv.pem, the public key srv.pub for the pinning tests, and other.pem, a CA that
    // signed nothing the server uses.
    std::string cmd =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=test-ca -keyout ca.key -out ca.pem"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj /CN=h3.test -keyout srv.key -out srv.csr"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:h3.test\\n' > ext"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
        " -extfile ext -out srv.pem"
        " && openssl x509 -in srv.pem -pubkey -noout > srv.pub"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=other-ca -keyout other.key -out other.pem) >/dev/null 2>&1";
    // Opens the subshell that the parenthesis near the end of the command closes; with it the
    // redirection silences every step and not just the last.
    cmd = "(" + cmd;
    ok = std::system(cmd.c_str()) == 0;
  }
  ~Certs() { std::filesystem::remove_all(dir); }
};

// Key generation runs once per process, on the first call, and the directory is removed when the
// static is destroyed at exit. Tests share the files, so none of them may change or delete one.
const Certs &certs() {
  static Certs c;
  return c;
}

// A loopback address in network byte order. No socket is bound to it; the ports only tell the two
// ends apart.
sockaddr_in addr(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Collects what a stream reports.
struct Recorder : vorp::http3::StreamEvents {
  std::vector<std::string> fields;  // "name: value", "--" at each block end
  std::string got;
  bool ended = false, closed = false;
  uint32_t error = 0;
  // The request body to send; upload_pos is the next byte not yet handed over by body().
  std::string upload;
  size_t upload_pos = 0;
  int on_field(std::string_view n, std::string_view v) override {
    fields.push_back(std::string(n) + ": " + std::string(v));
    return 0;
  }
  int on_block_end(bool) override {
    fields.push_back("--");
    return 0;
  }
  int on_data(const char *p, size_t n) override {
    got.append(p, n);
    return 0;
  }
  void on_data_end() override { ended = true; }
  void on_close(uint32_t e) override {
    closed = true;
    error = e;
  }
  // Called by the client for more upload bytes. It copies what fits and sets eof together with the
  // last bytes: with 5 bytes left and room for 3 it gives 3, then 2 with eof. An empty upload
  // gives 0 and eof at once.
  ssize_t body(char *out, size_t room, bool *eof) override {
    size_t n = std::min(room, upload.size() - upload_pos);
    std::memcpy(out, upload.data() + upload_pos, n);
    upload_pos += n;
    *eof = upload_pos == upload.size();
    return static_cast<ssize_t>(n);
  }
};

// The client and the server, with a clock and a wire between them.
struct Pair {
  // Outlives the client, so its counters and request log span all connections made within one
  // test.
  h3test::Server server;
  std::unique_ptr<vorp::http3::Client> client = std::make_unique<vorp::http3::Client>();
  sockaddr_in caddr = addr(40000), saddr = addr(443);
  uint64_t now = 1000000000;
  // The first error the client reported while running. round() and run_until() stop working once
  // it is set, so it keeps the cause for the test to compare.
  int rc = VORP_OK;
  size_t dropped_to_server = 0;  // datagrams lost on the way, when asked
  bool blackhole = false;
  bool clock_runs = true;  // jump to the next deadline when nothing moves

  explicit Pair(h3test::ServerOptions o = base()) : server(std::move(o)) {
    // Done in the constructor body because saddr is declared after server and has no value yet
    // while server is being initialised.
    server.set_local(reinterpret_cast<sockaddr *>(&saddr), sizeof saddr);
  }
  // A new client from another port, to the same server.
  void next_client() {
    // The old client is destroyed without another round, so nothing it might still send gets
    // delivered. The clock and the server carry on; only rc starts again.
    client = std::make_unique<vorp::http3::Client>();
    caddr = addr(ntohs(caddr.sin_port) + 1);
    rc = VORP_OK;
  }
  static h3test::ServerOptions base() {
    h3test::ServerOptions o;
    o.cert = certs().dir + "/srv.pem";
    o.key = certs().dir + "/srv.key";
    return o;
  }
  static vorp::http3::TlsOptions trusting() {
    vorp::http3::TlsOptions t;
    t.ca_file = certs().dir + "/ca.pem";
    return t;
  }
  // Sets the client up without moving a datagram; that begins with the first round(). The result
  // is returned and not stored in rc, so callers have to check it themselves.
  int start(const vorp::http3::TlsOptions &t = trusting(), const char *host = "127.0.0.1") {
    return client->start(reinterpret_cast<sockaddr *>(&caddr), sizeof caddr,
                        reinterpret_cast<sockaddr *>(&saddr), sizeof saddr, host, t, now);
  }
  // One round: client out → server, server out → client, timers.
  void round() {
    uint8_t buf[1500];
    // Drains the client until it has nothing to send. The cap keeps a client that never falls
    // quiet from hanging the test.
    for (int i = 0; i < 1000 && rc == VORP_OK; ++i) {
      size_t len = 0;
      rc = client->write(buf, sizeof buf, &len, now);
      // Tested ahead of rc: a write that fails but still produced a datagram has it delivered
      // before the loop condition ends the loop.
      if (len == 0) break;
      // Only this direction is cut; whatever the server sends still arrives.
      if (!blackhole)
        server.feed(reinterpret_cast<sockaddr *>(&caddr), sizeof caddr, buf, len, now);
      else
        ++dropped_to_server;
    }
    std::vector<std::string> back;
    // The datagrams are copied out first, so the client is fed after flush() has returned and not
    // from inside the server's callback.
    server.flush(now, [&](const sockaddr *, socklen_t, const uint8_t *p, size_t n) {
      back.emplace_back(reinterpret_cast<const char *>(p), n);
    });
    for (const std::string &d : back) {
      if (rc != VORP_OK) break;
      rc = client->feed(reinterpret_cast<const uint8_t *>(d.data()), d.size(), now);
    }
    // Time moves only when the server sent nothing this round, so a transfer under way uses up
    // rounds but no time.
    if (back.empty() && clock_runs) {
      // Nothing moved: jump to the next deadline.
      uint64_t next = std::min(client->deadline(), server.deadline());
      // UINT64_MAX stands for no deadline. A deadline already past leaves the clock where it is,
      // so time never runs backwards, and the timers below still fire.
      if (next != UINT64_MAX && next > now) now = next;
      if (rc == VORP_OK && client->deadline() <= now) rc = client->on_timer(now);
      server.on_timer(now);
    }
  }
  // Checks the condition before each round and once more at the end, so a condition met in the
  // last round, or in the one that set rc, still counts. A condition that is always false runs the
  // given number of rounds unless an error comes first.
  bool run_until(const std::function<bool()> &done, int rounds = 2000) {
    for (int i = 0; i < rounds && rc == VORP_OK; ++i) {
      if (done()) return true;
      round();
    }
    return done();
  }
};

vorp::http2::HeaderList get(const std::string &path, const char *method = "GET") {
  return {{":method", method}, {":scheme", "https"}, {":authority", "127.0.0.1"},
          {":path", path}, {"user-agent", "t/1"}};
}

// Without a working openssl command the tests are skipped and not failed; the first one to run
// pays for making the certificates.
class Http3Client : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!certs().ok) GTEST_SKIP() << "openssl could not make certificates";
  }
};

TEST_F(Http3Client, HandshakeThenResponseHeadBodyAndEnd) {
  Pair p;
  ASSERT_EQ(p.start(), VORP_OK);
  ASSERT_TRUE(p.run_until([&] { return p.client->ready(); })) << p.client->error_text();
  EXPECT_EQ(p.client->version(), 1u);
  Recorder r;
  ASSERT_GE(p.client->submit(get("/gen/100000"), false, &r), 0);
  // Waits for the close and not just the end of data, since the error code is only set there.
  ASSERT_TRUE(p.run_until([&] { return r.closed; })) << p.client->error_text();
  EXPECT_EQ(r.error, 0u);
  EXPECT_TRUE(r.ended);
  ASSERT_GE(r.fields.size(), 3u);
  EXPECT_EQ(r.fields[0], ":status: 200");
  EXPECT_EQ(r.got.size(), 100000u);
  EXPECT_EQ(r.got.substr(0, 12), "012345678901");
  EXPECT_EQ(p.server.requests, std::vector<std::string>{"GET /gen/100000"});
}

TEST_F(Http3Client, TrailersArriveAsASecondBlock) {
  Pair p;
  ASSERT_EQ(p.start(), VORP_OK);
  Recorder r;
  ASSERT_TRUE(p.run_until([&] { return p.client->ready(); }));
  ASSERT_GE(p.client->submit(get("/trailers"), false, &r), 0);
  ASSERT_TRUE(p.run_until([&] { return r.closed; }));
  EXPECT_EQ(r.got, "hello\n");
  ASSERT_GE(r.fields.size(), 2u);
  // Counted from the back, because the number of fields in the response head is not fixed here.
  // The last entry is the mark of the trailer block's end.
  EXPECT_EQ(r.fields[r.fields.size() - 2], "x-checksum: 42");
  EXPECT_EQ(r.fields.back(), "--");
}

TEST_F(Http3Client, RequestBodyReachesTheServer) {
  Pair p;
  ASSERT_EQ(p.start(), VORP_OK);
  ASSERT_TRUE(p.run_until([&] { return p.client->ready(); }));
  Recorder r;
  // Larger than one chunk and one datagram: kept until acknowledged.
  for (int i = 0; i < 5000; ++i) r.upload += "line " + std::to_string(i) + "\n";
  ASSERT_GE(p.client->submit(get("/echo", "POST"), true, &r), 0);
  ASSERT_TRUE(p.run_until([&] { return r.closed; }));
  EXPECT_EQ(r.error, 0u);
  // The reply repeats the request head, then a blank line, then the body. The first blank line is
  // the border, as no upload line is empty.
  size_t blank = r.got.find("\n\n");
  ASSERT_NE(blank, std::string::npos);
  EXPECT_EQ(r.got.substr(0, 11), "POST /echo\n");
  EXPECT_EQ(r.got.substr(blank + 2), r.upload);
}

TEST_F(Http3Client, ResetStreamClosesWithItsCodeAndTheConnectionStays) {
  Pair p;
  ASSERT_EQ(p.start(), VORP_OK);
  ASSERT_TRUE(p.run_until([&] { return p.client->ready(); }));
  Recorder r;
  ASSERT_GE(p.client->submit(get("/reset"), false, &r), 0);
  ASSERT_TRUE(p.run_until([&] { return r.closed; }));
  EXPECT_EQ(r.error, 0x102u);  // H3_INTERNAL_ERROR
  EXPECT_TRUE(p.client->alive());
  // A recorder of its own keeps the events of the second stream apart from those of the reset one.
  Recorder again;
  ASSERT_GE(p.client->submit(get("/status/204"), false, &again), 0);
  ASSERT_TRUE(p.run_until([&] { return again.closed; }));
  EXPECT_EQ(again.fields[0], ":status: 204");
}

TEST_F(Http3Client, AnAnswerBeforeTheBodyEndsOurSideWithACleanReset) {
  Pair p;
  ASSERT_EQ(p.start(), VORP_OK);
  ASSERT_TRUE(p.run_until([&] { return p.client->ready(); }));
  Recorder r;
  r.upload.assign(2000000, 'u');  // more than the stream credit /early ever gives
  vorp::http2::HeaderList head = get("/early", "POST");
  head.emplace_back("content-length", std::to_string(r.upload.size()));
  int64_t id = p.client->submit(head, true, &r);
  ASSERT_GE(id, 0);
  // Waits for ended and not closed: the answer is complete, but our sending side is still open
  // with most of the body unsent.
  ASSERT_TRUE(p.run_until([&] { return r.ended; })) << p.client->error_text();
  EXPECT_EQ(r.fields[0], ":status: 413");
  EXPECT_EQ(r.got, "no room for that");
  EXPECT_LT(r.upload_pos, r.upload.size());
  p.client->end_sending(id);
  // The server must see the request side reset, neither finished as if the body were whole
  // (early_fin) nor counted as cancelled.
  ASSERT_TRUE(p.run_until([&] { return p.server.early_reset == 1; })) << p.client->error_text();
  EXPECT_EQ(p.server.early_fin, 0u);
  EXPECT_EQ(p.server.cancelled, 0u);
  EXPECT_FALSE(r.closed);  // its events were forgotten
  EXPECT_TRUE(p.client->alive());
  Recorder again;
  ASSERT_GE(p.client->submit(get("/status/204"), false, &again), 0);
  ASSERT_TRUE(p.run_until([&] { return again.closed; }));
  EXPECT_EQ(again.fields[0], ":status: 204");
  EXPECT_EQ(p.server.connections_accepted, 1u);
}

TEST_F(Http3Client, HeldStreamStallsUntilReleased) {
  Pair p;
  ASSERT_EQ(p.start(), VORP_OK);
  ASSERT_TRUE(p.run_until([&] { return p.client->ready(); }));
  Recorder r;
  int64_t id = p.client->submit(get("/gen/20000000"), false, &r);
  ASSERT_GE(id, 0);
  // Held before the first round after submit(), so no response byte can earn credit beforehand.
  p.client->hold(id, true);
  // With the clock running, quiet rounds would jump from one deadline to the next; standing still,
  // the 300 rounds show flow control alone.
  p.clock_runs = false;
  p.run_until([&] { return false; }, 300);
  p.clock_runs = true;
  // No credit given back: the server stops at the initial window.
  EXPECT_LE(r.got.size(), size_t{8} << 20);
  EXPECT_FALSE(r.closed);
  p.client->hold(id, false);
  // Far more rounds than the default, as about 20 MB has to pass in datagrams of limited size.
  ASSERT_TRUE(p.run_until([&] { return r.closed; }, 200000)) << p.rc << " " << p.client->error_text() << " " << r.got.size();
  EXPECT_EQ(r.got.size(), 20000000u);
}

TEST_F(Http3Client, HandshakeFailuresNameTheirCause) {
  struct Case {
    const char *name;
    bool refuse;
    std::string ca;
    std::string pin;
    const char *host;
    int want;
  };
  const std::string d = certs().dir;
  const Case cases[] = {
      {"server refuses h3", true, d + "/ca.pem", "", "127.0.0.1", VORP_QUIC_CONNECT_ERROR},
      {"unknown issuer", false, d + "/other.pem", "", "127.0.0.1", VORP_PEER_FAILED_VERIFICATION},
      {"wrong name", false, d + "/ca.pem", "", "wrong.test", VORP_PEER_FAILED_VERIFICATION},
      {"pinned key differs", false, d + "/ca.pem", "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
       "127.0.0.1", VORP_TLS_PINNED_KEY_MISMATCH},
      {"pinned key file matches", false, d + "/ca.pem", d + "/srv.pub", "127.0.0.1", VORP_OK},
      {"name matches", false, d + "/ca.pem", "", "h3.test", VORP_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    h3test::ServerOptions o = Pair::base();
    o.refuse = c.refuse;
    Pair p(o);
    vorp::http3::TlsOptions t;
    t.ca_file = c.ca;
    t.pinned_key = c.pin;
    ASSERT_EQ(p.start(t, c.host), VORP_OK);
    // The result is not asserted because most cases never get ready; the loop then ends when rc is
    // set.
    p.run_until([&] { return p.client->ready(); });
    EXPECT_EQ(p.rc, c.want) << p.client->error_text();
    EXPECT_EQ(p.client->ready(), c.want == VORP_OK);
  }
}

TEST_F(Http3Client, UnreadableCaFileFailsAtStart) {
  Pair p;
  vorp::http3::TlsOptions t;
  t.ca_file = certs().dir + "/missing.pem";
  // The CA file is read within start(), so the error shows before any round.
  EXPECT_EQ(p.start(t), VORP_TLS_CA_FILE_ERROR);
}

TEST_F(Http3Client, SilentPeerTimesOutOnTheDeadline) {
  Pair p;
  p.blackhole = true;
  ASSERT_EQ(p.start(), VORP_OK);
  // The condition never holds, so only an error or the round limit ends this. As nothing comes
  // back, the clock steps from deadline to deadline until the client gives up.
  p.run_until([&] { return false; }, 5000);
  EXPECT_EQ(p.rc, VORP_QUIC_CONNECT_ERROR);
  EXPECT_GT(p.dropped_to_server, 1u);  // the Initial was sent again
}

TEST_F(Http3Client, ATicketResumesTheNextConnectionWithOrWithoutEarlyData) {
  using vorp::http3::Early;
  struct Case {
    const char *name;
    bool ask_early, server_takes;
    Early want;
  } cases[] = {
      {"resumed only", false, true, Early::kNone},
      {"early data taken", true, true, Early::kAccepted},
      {"early data refused", true, false, Early::kRejected},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    ASSERT_EQ(p.start(), VORP_OK);
    std::string ticket;
    int64_t expires = 0;
    // The ticket comes from the server after the handshake, so being ready is not enough to have
    // one.
    ASSERT_TRUE(p.run_until([&] { return p.client->ready() && p.client->ticket(&ticket, &expires); }));
    EXPECT_FALSE(p.client->resumed());
    EXPECT_GT(expires, 0);
    Recorder first;
    ASSERT_GE(p.client->submit(get("/gen/5000"), false, &first), 0);
    ASSERT_TRUE(p.run_until([&] { return first.closed; }));

    // Set between the connections: the server that issued the ticket now decides whether to take
    // early data with it.
    p.server.set_early(c.server_takes);
    p.next_client();
    vorp::http3::TlsOptions t = Pair::trusting();
    t.resume = ticket;
    t.early_data = c.ask_early;
    ASSERT_EQ(p.start(t), VORP_OK);
    Recorder r;
    if (c.ask_early) {
      // Ready for requests once the first flight is out (here lost, so
      // the request goes with the flight sent again), before the handshake.
      EXPECT_FALSE(p.client->early_ready());
      p.blackhole = true;
      p.round();
      p.blackhole = false;
      ASSERT_TRUE(p.client->early_ready());
      EXPECT_FALSE(p.client->ready());
      ASSERT_GE(p.client->submit(get("/gen/70000"), false, &r), 0);
    } else {
      ASSERT_TRUE(p.run_until([&] { return p.client->ready(); }));
      EXPECT_FALSE(p.client->early_ready());
      ASSERT_GE(p.client->submit(get("/gen/70000"), false, &r), 0);
    }
    ASSERT_TRUE(p.run_until([&] { return r.closed; })) << p.client->error_text();
    EXPECT_EQ(r.error, 0u);
    EXPECT_TRUE(p.client->resumed());
    EXPECT_EQ(p.client->early(), c.want);
    // Counts what was sent early, taken or not, so it is above zero in the refused case too.
    EXPECT_EQ(p.client->early_bytes() > 0, c.ask_early);
    // Whole, and once: a refused early request is not answered twice.
    EXPECT_EQ(r.got.size(), 70000u);
    EXPECT_EQ(std::count(r.fields.begin(), r.fields.end(), ":status: 200"), 1);
    // The server's log covers both connections. Exactly two entries mean that a refused early
    // request was sent again once and answered once.
    EXPECT_EQ(p.server.requests, (std::vector<std::string>{"GET /gen/5000", "GET /gen/70000"}));
    EXPECT_EQ(p.server.resumed, 1u);
    EXPECT_EQ(p.server.early_accepted, c.want == Early::kAccepted ? 1u : 0u);
    // The resumed connection brings a ticket of its own for the next one.
    EXPECT_TRUE(p.run_until([&] { return p.client->ticket(&ticket, &expires); }));
  }
}

TEST_F(Http3Client, NoResumptionFromDataThatIsNoTicketOrWithAPinnedKey) {
  Pair p;
  ASSERT_EQ(p.start(), VORP_OK);
  std::string ticket;
  int64_t expires = 0;
  ASSERT_TRUE(p.run_until([&] { return p.client->ready() && p.client->ticket(&ticket, &expires); }));
  std::string pin;
  {
    std::ifstream f(certs().dir + "/srv.pub");
    pin.assign(std::istreambuf_iterator<char>(f), {});
  }
  struct Case {
    const char *name;
    std::string resume, pin_file;
  } cases[] = {
      {"garbage", "VQS1 not a ticket", ""},
      {"cut short", ticket.substr(0, ticket.size() - 3), ""},
      // A resumed handshake shows no certificate to check the pin against.
      {"pinned", ticket, certs().dir + "/srv.pub"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    p.next_client();
    vorp::http3::TlsOptions t = Pair::trusting();
    t.resume = c.resume;
    t.early_data = true;
    t.pinned_key = c.pin_file;
    // A ticket that cannot be used is no error: start() succeeds and a full handshake follows.
    ASSERT_EQ(p.start(t), VORP_OK);
    // Early data was asked for, yet without a usable ticket there is nothing to protect it with,
    // so requests have to wait for the handshake.
    EXPECT_FALSE(p.client->early_ready());
    ASSERT_TRUE(p.run_until([&] { return p.client->ready(); })) << p.client->error_text();
    EXPECT_FALSE(p.client->resumed());
    EXPECT_EQ(p.client->early(), vorp::http3::Early::kNone);
  }
}

}  // namespace

#endif  // VORP_HAVE_HTTP3
