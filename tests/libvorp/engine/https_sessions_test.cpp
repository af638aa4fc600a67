// TLS sessions through the share handle: a second connection resumes, and
// sessions moved out and back into a fresh share resume too.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "nginx_process.h"
#include "server_process.h"
#include "vorp/multi.h"
#include "vorp/easy.h"
#include "vorp/share.h"
#include "vorp/vorp.h"

namespace {

// Checks when TLS sessions are resumed by looking for "(resumed)" in the trace text of real
// transfers. Fixture runs an nginx with a fresh certificate, and its get() uses a new handle each
// time, so a session can pass from one call to the next only through the share handle. Sessions
// are also exported into Saved records, imported into a second share and used from there. The last
// test works with a multi handle instead and has a connection outlast the easy handle that opened
// it. loopback_port lets the system choose a free port by binding to port 0, then closes the
// socket so that nginx can listen there.
int loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A self-signed certificate for 127.0.0.1 made by the openssl command.
std::string make_cert(const std::string &dir) {
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      dir + "/k.pem -out " + dir + "/c.pem >/dev/null 2>&1";
  // An empty result stands for a failed openssl command, and the tests assert on it before they
  // use the path.
  return std::system(cmd.c_str()) == 0 ? dir + "/c.pem" : "";
}

size_t sink(char *, size_t size, size_t n, void *) { return size * n; }

int trace(VorpEasy *, int kind, char *data, size_t size, void *user) {
  // Only informational text is kept; headers and body data would merely clutter the string that is
  // searched for "(resumed)".
  if (kind == VORP_DEBUG_TEXT) static_cast<std::string *>(user)->append(data, size);
  return 0;
}

// The members initialise in the order they are declared, and each needs the ones before it: the
// directory comes from the template, the certificate from the directory, and nginx from the
// directory and the port. Reordering them would start nginx with unset values.
struct Fixture {
  char tmpl[32] = "/tmp/vorp-tls-XXXXXX";
  // mkdtemp writes the chosen name into tmpl itself, so tmpl has to be a writable array and not a
  // string literal.
  std::string dir = mkdtemp(tmpl);
  std::string cert = make_cert(dir);
  int port = loopback_port();
  // keepalive_timeout 0: every transfer needs a new connection.
  NginxProcess nginx{"    listen 127.0.0.1:" + std::to_string(port) +
                     " ssl;\n    ssl_certificate " + dir + "/c.pem;\n    ssl_certificate_key " +
                     dir + "/k.pem;\n    keepalive_timeout 0;\n"};
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/f"; }

  // One GET through `share`; returns the trace text.
  std::string get(VorpShare *share, int *rc) {
    std::string text;
    VorpEasy *h = vorp_easy_init();
    vorp_easy_setopt(h, VORPOPT_URL, url().c_str());
    vorp_easy_setopt(h, VORPOPT_CA_INFO, cert.c_str());
    vorp_easy_setopt(h, VORPOPT_SHARE, share);
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, sink);
    vorp_easy_setopt(h, VORPOPT_VERBOSE, 1L);
    vorp_easy_setopt(h, VORPOPT_DEBUG_FUNCTION, trace);
    vorp_easy_setopt(h, VORPOPT_DEBUG_DATA, static_cast<void *>(&text));
    *rc = vorp_easy_perform(h);
    // The debug callback holds a pointer to the local text, so the handle is ended while text
    // still exists.
    vorp_easy_cleanup(h);
    return text;
  }
};

// The kind of data must be named explicitly: a share without it refuses export and import, as
// NeedAShareThatKeepsThem shows.
VorpShare *tls_share() {
  VorpShare *s = vorp_share_init();
  vorp_share_share(s, VORP_SHARE_TLS_SESSIONS);
  return s;
}

// Holds copies of its own, so the records stay usable after the callback has returned and the
// share they came from is gone.
struct Saved {
  std::string peer, hash, data;
};

int collect(void *user, const VorpTlsSession *s) {
  // Hash and data are binary and may contain zero bytes, so the strings are built from pointer and
  // length.
  static_cast<std::vector<Saved> *>(user)->push_back(
      {s->peer, std::string(reinterpret_cast<const char *>(s->hash), s->hash_len),
       std::string(reinterpret_cast<const char *>(s->data), s->data_len)});
  return 0;
}

}  // namespace

TEST(HttpsSessions, ResumeThroughShareAndAfterExportImport) {
  Fixture f;
  ASSERT_FALSE(f.cert.empty());
  ASSERT_TRUE(f.nginx.ready());
  // The file must be in place before the first get(), whose URL ends in /f.
  f.nginx.put("f", "x");
  VorpShare *share = tls_share();
  int rc = -1;
  std::string first = f.get(share, &rc);
  ASSERT_EQ(rc, VORP_OK) << first;
  // The first connection has nothing to resume. Checking this gives the match in the second trace
  // its meaning.
  EXPECT_EQ(first.find("(resumed)"), std::string::npos) << first;
  std::string second = f.get(share, &rc);
  ASSERT_EQ(rc, VORP_OK) << second;
  EXPECT_NE(second.find("(resumed)"), std::string::npos) << second;

  // Out of this share, into a fresh one.
  VorpEasy *aux = vorp_easy_init();
  // This handle makes no transfer; it only gives the export call access to the share's sessions.
  vorp_easy_setopt(aux, VORPOPT_SHARE, share);
  std::vector<Saved> saved;
  ASSERT_EQ(vorp_easy_tls_sessions_export(aux, collect, &saved), VORP_OK);
  vorp_easy_cleanup(aux);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved[0].peer, "127.0.0.1:" + std::to_string(f.port));
  // The old share is gone before the new one is used, so a later resumption can rest only on the
  // imported copies.
  vorp_share_cleanup(share);

  VorpShare *fresh = tls_share();
  aux = vorp_easy_init();
  vorp_easy_setopt(aux, VORPOPT_SHARE, fresh);
  // Only hash and data are handed back. The saved peer text is not passed, so the hash has to be
  // enough to file the session.
  for (const Saved &s : saved)
    EXPECT_EQ(
        vorp_easy_tls_session_import(
            aux, nullptr, reinterpret_cast<const unsigned char *>(s.hash.data()), s.hash.size(),
            reinterpret_cast<const unsigned char *>(s.data.data()), s.data.size()),
        VORP_OK);
  // Junk is refused with its own code and changes nothing.
  const unsigned char junk[] = {1, 2, 3};
  EXPECT_EQ(vorp_easy_tls_session_import(aux, nullptr, junk, sizeof junk, junk, sizeof junk),
            VORP_TLS_SESSION_REJECTED);
  vorp_easy_cleanup(aux);
  // This runs after the junk import, so resuming here shows both that the real sessions arrived
  // and that the refused one did no harm to them.
  std::string third = f.get(fresh, &rc);
  ASSERT_EQ(rc, VORP_OK) << third;
  EXPECT_NE(third.find("(resumed)"), std::string::npos) << third;
  vorp_share_cleanup(fresh);
}

TEST(HttpsSessions, NeedAShareThatKeepsThem) {
  VorpEasy *h = vorp_easy_init();
  std::vector<Saved> saved;
  EXPECT_EQ(vorp_easy_tls_sessions_export(h, collect, &saved), VORP_BAD_FUNCTION_ARGUMENT);
  const unsigned char b[] = {0};
  EXPECT_EQ(vorp_easy_tls_session_import(h, nullptr, b, 1, b, 1), VORP_BAD_FUNCTION_ARGUMENT);
  // Here a share is set, but it was never told to keep TLS sessions. That must be refused just
  // like having no share at all.
  VorpShare *plain = vorp_share_init();
  vorp_easy_setopt(h, VORPOPT_SHARE, plain);
  EXPECT_EQ(vorp_easy_tls_sessions_export(h, collect, &saved), VORP_BAD_FUNCTION_ARGUMENT);
  vorp_easy_cleanup(h);
  vorp_share_cleanup(plain);
}

namespace {

size_t keep(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

// A kept connection outlives the handle that opened it: the next handle on
// the multi handle reuses it, and what its TLS layer does then (here: a
// record that fails, which drops the stored session) must not reach the
// first handle's session store, which went with it.
TEST(HttpsSessions, KeptConnectionOutlivesTheHandleThatOpenedIt) {
  char tmpl[32] = "/tmp/vorp-tls-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string cert = make_cert(dir);
  ASSERT_FALSE(cert.empty());
  ServerProcess server((dir + "/c.pem").c_str(), (dir + "/k.pem").c_str(),
                       "tls_garbage_server.py");
  // A port of 0 means that the server did not come up, and the URL below would be useless.
  ASSERT_NE(server.port(), 0);
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  VorpMulti *m = vorp_multi_init();
  // Performs one transfer with a new easy handle on the common multi handle and returns its
  // result. The multi handle stays alive between calls, and so can the connection.
  auto run = [&](std::string *body) {
    VorpEasy *h = vorp_easy_init();
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    vorp_easy_setopt(h, VORPOPT_CA_INFO, cert.c_str());
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, keep);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, static_cast<void *>(body));
    vorp_multi_add_handle(m, h);
    // Starting at 1 makes the loop call perform at least once, which also sets the real count.
    int running = 1;
    while (running) {
      vorp_multi_perform(m, &running);
      if (running) vorp_multi_poll(m, 100, nullptr);
    }
    // The message queue is read to its end, and rc stays -1 if no finished transfer is reported.
    int rc = -1, left = 0;
    while (VorpMsg *msg = vorp_multi_info_read(m, &left))
      if (msg->kind == VORPMSG_DONE) rc = msg->result;
    // The handle leaves the multi handle before it is destroyed. From here on the connection it
    // opened has lost its first owner, which is the state the second run needs.
    vorp_multi_remove_handle(m, h);
    vorp_easy_cleanup(h);
    return rc;
  };
  std::string first, second;
  EXPECT_EQ(run(&first), VORP_OK);
  EXPECT_EQ(first, "ok");
  // The second run is expected to end with an error code. What matters is that it ends in an
  // orderly way, although the first handle's session store no longer exists.
  EXPECT_NE(run(&second), VORP_OK);
  // Both easy handles were removed within run, so the multi handle has only its kept connections
  // left to close.
  vorp_multi_cleanup(m);
  std::filesystem::remove_all(dir);
}
