// The groups of option setup after HTTP against a recording sink: what is
// passed, in which order, under which condition, and how the library's
// answers are treated. The socket callbacks run on real sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cmdline/tool_libinfo.h"
#include "core/tool_cfgable.h"
#include "core/tool_setopts_groups.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

// One option passed to the sink, with its value rendered as text. Numbers, strings, lists and
// pointers thus fit one vector and can be compared in order with a single equality.
struct Call {
  VorpOpt role;
  std::string value;
  bool operator==(const Call &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Call.
// It makes a failed comparison print "role=value" instead of raw bytes.
void PrintTo(const Call &c, std::ostream *os) { *os << c.role << "=" << c.value; }

// A fake library: it notes each option it is handed and replies 0, or the code stored in `answers`
// for that role. Tests fill `answers` before a run to play a refusal, and clear `calls` between
// runs to look at one run alone.
class Recorder : public SetoptSink {
 public:
  std::vector<Call> calls;
  std::map<VorpOpt, int> answers;  // roles the fake library refuses

  int num(VorpOpt role, int64_t value) override { return add(role, std::to_string(value)); }
  int text(VorpOpt role, const char *value) override {
    // Quotes keep a null pointer apart from the text "null" and from an empty string, which is
    // recorded as two quote characters.
    return add(role, value ? std::string("\"") + value + "\"" : "null");
  }
  int list(VorpOpt role, const StringList &list) override {
    std::string joined = "[";
    // The opening bracket makes the length 1 at the start, so a comma is added once something
    // follows it: a@x and b@x become "[a@x,b@x]", and an empty list stays "[]".
    for (const std::string &s : list) joined += (joined.size() > 1 ? "," : "") + s;
    return add(role, joined + "]");
  }
  int stream(VorpOpt role, FILE *stream) override {
    // The comparison uses tool_stderr as it is during the call, which in this fixture is the
    // memory stream and not the process's stderr.
    return add(role, stream == tool_stderr ? "stderr" : "stream");
  }
  // Addresses differ from run to run, so just the fact that a pointer was passed is kept.
  int pointer(VorpOpt role, void *) override { return add(role, "ptr"); }
  int sockopt(VorpSockoptFunction fn) override {
    // Any other function is recorded as "?", so a test expecting the callback's name fails if the
    // wrong one is installed.
    return add(VORPOPT_SOCKOPT_FUNCTION, fn == tool_sockopt_cb ? "sockopt_cb" : "?");
  }
  int opensocket(VorpOpenSocketFunction fn) override {
    return add(VORPOPT_OPENSOCKET_FUNCTION, fn == tool_socket_open_mptcp_cb ? "mptcp_cb" : "?");
  }

  // The value of the first call for `role`, or "absent".
  std::string get(VorpOpt role) const {
    // The first match wins. After a second run without clearing `calls`, this would still return
    // the value from the first run.
    for (const Call &c : calls)
      if (c.role == role) return c.value;
    return "absent";
  }
  size_t count(VorpOpt role) const {
    return std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.role == role; });
  }
  // The calls for the roles in `roles`, in the order they were made.
  std::vector<Call> only(std::initializer_list<VorpOpt> roles) const {
    // The result follows the order of the calls, not the order of `roles`, which is what lets
    // tests check sequence. Repeated calls for one role are all kept.
    std::vector<Call> out;
    for (const Call &c : calls)
      if (std::find(roles.begin(), roles.end(), c.role) != roles.end()) out.push_back(c);
    return out;
  }

 private:
  int add(VorpOpt role, std::string value) {
    // The call is recorded before the answer is looked up, so options the fake library refuses are
    // still visible to the tests.
    calls.push_back({role, std::move(value)});
    auto it = answers.find(role);
    return it == answers.end() ? 0 : it->second;
  }
};

// Gives each test one configuration, a recording sink, a captured error stream and an empty
// private home folder. Feature flags, tool_stderr and the environment belong to the whole process,
// so SetUp puts them in a known state whatever ran before.
class SetoptsGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages are compared as whole lines, so the width is fixed here; the last argument replaces
    // any COLUMNS inherited from the caller.
    setenv("COLUMNS", "300", 1);
    config = config_alloc(&global);
    // The list of configurations has a single element, so it is both first and last.
    global.first_config = global.last_config = config;
    // The stream owns a growing buffer and updates errbuf and errlen only on a flush or a close.
    tool_stderr = open_memstream(&errbuf, &errlen);
    feature_ssl = true;
    feature_ech = feature_tls_srp = false;
    // One folder per process: ctest runs the cases of this fixture side by side.
    home = ::testing::TempDir() + "setopts_home." + std::to_string(getpid());
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    // Points the known-hosts search at the private folder, so a test decides whether a file is
    // found there.
    setenv("VORP_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    // The stream must be closed before its buffer is freed, since closing still writes to errbuf.
    // The global pointer is then reset so that it does not refer to a closed stream.
    std::fclose(tool_stderr);
    tool_stderr = stderr;
    std::free(errbuf);
    // A successful SSH run leaves the found file name here, and it outlives the run, so the
    // fixture releases it.
    std::free(global.known_hosts);
    config_free(config);
    feature_ssl = false;
    unsetenv("VORP_HOME");
    std::filesystem::remove_all(home);
  }
  // Tests that do not depend on the scheme use "http", which leaves the FTP and SSH groups out.
  int run(const char *scheme = "http") { return setopts_groups(config, &rec, scheme); }
  std::string err() {
    // Without the flush, errbuf and errlen would lag behind what was printed. The text is not
    // cleared, so a second call also returns the earlier messages.
    std::fflush(tool_stderr);
    return std::string(errbuf, errlen);
  }
  // The backend name is looked up at run time, so the expected warning matches whichever TLS
  // library the build uses.
  std::string ignoring(const char *option) {
    return std::string("Warning: ignoring ") + option + ", not supported by libvorp with " +
           tls_backend_name() + "\n";
  }
  void make_known_hosts() {
    std::filesystem::create_directories(home + "/.ssh");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the search looks for it.
    std::ofstream(home + "/.ssh/known_hosts") << "host ssh-ed25519 AAAA\n";
  }
  // Whether the account's own home holds a known-hosts file, which the
  // search finds last.
  static bool account_has_known_hosts() {
    const char *h = std::getenv("HOME");
    return h && std::filesystem::exists(std::string(h) + "/.ssh/known_hosts");
  }

  GlobalSettings global;
  ToolConfig *config = nullptr;
  Recorder rec;
  std::string home;
  char *errbuf = nullptr;
  size_t errlen = 0;
};

// The FTP options come first and in a fixed order, and are passed for ftp and FTPS but not for
// https. The upper-case scheme shows that letter case does not matter.
TEST_F(SetoptsGroups, FtpGroupOnlyForFtpSchemesInOrder) {
  config->ftp_port = "-";
  config->epsv = false;
  config->ftp_ssl_ccc = true;
  // The recorded value is the mode, 2, and not the flag that switches the setting on.
  config->ftp_ssl_ccc_mode = 2;
  config->ftp_method = 3;
  config->ftp_pret = true;
  ASSERT_EQ(run("ftp"), 0);
  const std::vector<Call> ftp = {
      {VORPOPT_FTP_PORT, "\"-\""},
      {VORPOPT_FTP_USE_EPSV, "0"},
      {VORPOPT_FTP_SSL_CCC, "2"},
      {VORPOPT_FTP_ACCOUNT, "null"},
      {VORPOPT_FTP_SKIP_PASV_IP, "1"},
      {VORPOPT_FTP_FILE_METHOD, "3"},
      {VORPOPT_FTP_ALTERNATIVE_TO_USER, "null"},
      {VORPOPT_FTP_USE_PRET, "1"},
  };
  // Guards the next line: forming an iterator beyond the end of a shorter vector would be
  // undefined.
  ASSERT_GE(rec.calls.size(), ftp.size());
  EXPECT_EQ(std::vector<Call>(rec.calls.begin(), rec.calls.begin() + ftp.size()), ftp);
  // EPRT was left at its default, so no call is made for it, whereas the missing FTP account above
  // is still passed as null.
  EXPECT_EQ(rec.get(VORPOPT_FTP_USE_EPRT), "absent");

  rec.calls.clear();
  ASSERT_EQ(run("https"), 0);
  EXPECT_EQ(rec.get(VORPOPT_FTP_PORT), "absent");
  rec.calls.clear();
  ASSERT_EQ(run("FTPS"), 0);
  EXPECT_EQ(rec.get(VORPOPT_FTP_PORT), "\"-\"");
}

// These settings are passed on a plain http run too. continue_at holds 500 from the start, but the
// library gets 0 until continue_at_set is true. The passphrase goes to the server key alone; the
// proxy's stays null.
TEST_F(SetoptsGroups, LimitsResumeAndPassPhrasesAlways) {
  config->speed_limit = 100;
  config->speed_time = 30;
  config->limit_rate_send = config->limit_rate_recv = 4096;
  config->continue_at = 500;  // ignored until set
  config->pass = "secret";
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.only({VORPOPT_LOW_SPEED_LIMIT, VORPOPT_LOW_SPEED_TIME, VORPOPT_MAX_SEND_SPEED,
                      VORPOPT_MAX_RECV_SPEED, VORPOPT_RESUME_FROM, VORPOPT_KEY_PASSWORD,
                      VORPOPT_PROXY_KEY_PASSWORD}),
            (std::vector<Call>{{VORPOPT_LOW_SPEED_LIMIT, "100"},
                               {VORPOPT_LOW_SPEED_TIME, "30"},
                               {VORPOPT_MAX_SEND_SPEED, "4096"},
                               {VORPOPT_MAX_RECV_SPEED, "4096"},
                               {VORPOPT_RESUME_FROM, "0"},
                               {VORPOPT_KEY_PASSWORD, "\"secret\""},
                               {VORPOPT_PROXY_KEY_PASSWORD, "null"}}));
  rec.calls.clear();
  config->continue_at_set = true;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.get(VORPOPT_RESUME_FROM), "500");
}

TEST_F(SetoptsGroups, SshWithoutKnownHosts) {
  // VORP_HOME cannot hide a file in the account's real home, and with one there the search would
  // succeed and the expected failure would not happen.
  if (account_has_known_hosts()) GTEST_SKIP() << "the account has its own known_hosts";
  // With neither a file nor a host key the run stops with an error, and the known-hosts option is
  // not passed at all.
  EXPECT_EQ(run("sftp"), VORP_FAILED_INIT);
  EXPECT_EQ(err(), "vorp: Couldn't find a known_hosts file\n");
  EXPECT_EQ(rec.get(VORPOPT_SSH_KNOWN_HOSTS), "absent");

  // A host key given turns the failure into a warning.
  config->hostpubsha256 = "abc";
  rec.calls.clear();
  ASSERT_EQ(run("scp"), 0);
  // The first line is left over from the failed sftp run, because the captured text accumulates.
  // Only the second line, with the Warning prefix, comes from this run.
  EXPECT_EQ(err(),
            "vorp: Couldn't find a known_hosts file\n"
            "Warning: Couldn't find a known_hosts file\n");
  EXPECT_EQ(rec.get(VORPOPT_SSH_HOST_KEY_SHA256), "\"abc\"");

  // -k skips the search.
  config->hostpubsha256.reset();
  config->insecure = true;
  ASSERT_EQ(run("sftp"), 0);
}

// The first run searches the disk and stores the name in the global settings; the second takes it
// from there. Removing the folder in between proves that no new search is made.
TEST_F(SetoptsGroups, KnownHostsFoundOnceAndReused) {
  make_known_hosts();
  config->key = "id";
  config->compressed_ssh = true;
  ASSERT_EQ(run("sftp"), 0);
  // The recorder puts text in quotes, so the expected path needs them as well.
  std::string path = "\"" + home + "/.ssh/known_hosts\"";
  EXPECT_EQ(
      rec.only({VORPOPT_SSH_PRIVATE_KEY, VORPOPT_SSH_PUBLIC_KEY, VORPOPT_SSH_HOST_KEY_MD5,
                VORPOPT_SSH_HOST_KEY_SHA256, VORPOPT_SSH_COMPRESSION, VORPOPT_SSH_KNOWN_HOSTS}),
      (std::vector<Call>{{VORPOPT_SSH_PRIVATE_KEY, "\"id\""},
                         {VORPOPT_SSH_PUBLIC_KEY, "null"},
                         {VORPOPT_SSH_HOST_KEY_MD5, "null"},
                         {VORPOPT_SSH_HOST_KEY_SHA256, "null"},
                         {VORPOPT_SSH_COMPRESSION, "1"},
                         {VORPOPT_SSH_KNOWN_HOSTS, path}}));
  ASSERT_TRUE(global.known_hosts);
  // The second transfer keeps the name even when the file has gone.
  std::filesystem::remove_all(home + "/.ssh");
  rec.calls.clear();
  ASSERT_EQ(run("sftp"), 0);
  EXPECT_EQ(rec.get(VORPOPT_SSH_KNOWN_HOSTS), path);
  EXPECT_EQ(err(), "");
}

// When the library refuses the file name, its code is returned without a message and the stored
// name is dropped, so a later transfer does not reuse it.
TEST_F(SetoptsGroups, RefusedKnownHostsIsForgottenAndReturned) {
  make_known_hosts();
  rec.answers[VORPOPT_SSH_KNOWN_HOSTS] = VORP_NOT_BUILT_IN;
  EXPECT_EQ(run("sftp"), VORP_NOT_BUILT_IN);
  EXPECT_FALSE(global.known_hosts);
  EXPECT_EQ(err(), "");
}

// The scheme is https and two TLS settings are given, yet no TLS option is passed: the feature
// flag decides, not the scheme or the configuration.
TEST_F(SetoptsGroups, TlsGroupSkippedWithoutTls) {
  feature_ssl = false;
  config->cacert = "ca.pem";
  config->insecure = true;
  ASSERT_EQ(run("https"), 0);
  EXPECT_EQ(rec.get(VORPOPT_CA_INFO), "absent");
  EXPECT_EQ(rec.get(VORPOPT_TLS_VERSION), "absent");
  EXPECT_EQ(rec.get(VORPOPT_VERIFY_PEER), "absent");
}

// The same refusal is treated in three ways: silent when the proxy merely inherits --capath, a
// warning when --proxy-capath was given, and an error for the server's own directory.
TEST_F(SetoptsGroups, CaDirectories) {
  // --capath alone serves the proxy too, silently when the proxy refuses.
  config->capath = "/etc/ca";
  rec.answers[VORPOPT_PROXY_CA_PATH] = VORP_NOT_BUILT_IN;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.get(VORPOPT_PROXY_CA_PATH), "\"/etc/ca\"");
  EXPECT_EQ(err(), "");

  // Its own value warns on 4 and 48 and fails on anything else.
  config->proxy_capath = "/etc/pca";
  for (int answer : {VORP_NOT_BUILT_IN, VORP_UNKNOWN_OPTION}) {
    rec.answers[VORPOPT_PROXY_CA_PATH] = answer;
    EXPECT_EQ(run(), 0);
  }
  // One warning for each of the two answers in the loop; the captured text was still empty before
  // it.
  EXPECT_EQ(err(), ignoring("--proxy-capath") + ignoring("--proxy-capath"));
  rec.answers[VORPOPT_PROXY_CA_PATH] = VORP_OUT_OF_MEMORY;
  EXPECT_EQ(run(), VORP_OUT_OF_MEMORY);

  // The server's CA directory is never survivable.
  rec.answers.clear();
  // capath is still set from the start of the test, so this refusal hits the server's directory.
  rec.answers[VORPOPT_CA_PATH] = VORP_NOT_BUILT_IN;
  EXPECT_EQ(run(), VORP_NOT_BUILT_IN);
}

// Each setting is given alone and refused twice. VORP_NOT_BUILT_IN produces one warning and
// VORP_UNKNOWN_OPTION none, and the run succeeds both times. Messages are compared once at the
// end, so an extra warning from a silent case would show up there.
TEST_F(SetoptsGroups, OptionalTlsSettingsWarnOnlyOnNotBuiltIn) {
  struct Case {
    // A pointer to member lets one loop set a different field of the configuration for each row.
    OptString ToolConfig::*field;
    VorpOpt role;
    const char *option;
  };
  const Case cases[] = {
      {&ToolConfig::pinnedpubkey, VORPOPT_PINNED_PUBLIC_KEY, "--pinnedpubkey"},
      {&ToolConfig::proxy_pinnedpubkey, VORPOPT_PROXY_PINNED_PUBLIC_KEY, "--proxy-pinnedpubkey"},
      {&ToolConfig::ciphers, VORPOPT_CIPHERS, "--ciphers"},
      {&ToolConfig::proxy_ciphers, VORPOPT_PROXY_CIPHERS, "--proxy-ciphers"},
      {&ToolConfig::tls13_ciphers, VORPOPT_TLS13_CIPHERS, "--tls13-ciphers"},
      {&ToolConfig::proxy_tls13_ciphers, VORPOPT_PROXY_TLS13_CIPHERS, "--proxy-tls13-ciphers"},
  };
  std::string expected;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    config->*c.field = "x";
    // Assigning the whole map also removes the answer left by the previous row.
    rec.answers = {{c.role, VORP_NOT_BUILT_IN}};
    EXPECT_EQ(run(), 0);
    expected += ignoring(c.option);
    rec.answers = {{c.role, VORP_UNKNOWN_OPTION}};  // other answers pass silently
    EXPECT_EQ(run(), 0);
    // Cleared so that the next row has just its own option set.
    config->*c.field = std::nullopt;
  }
  EXPECT_EQ(err(), expected);
}

// Unlike the optional TLS settings, a refused engine ends the setup with the library's own code
// and not with a warning.
TEST_F(SetoptsGroups, EngineRefusalIsReturned) {
  config->engine = "pkcs11";
  rec.answers[VORPOPT_CRYPTO_ENGINE] = VORP_NOT_BUILT_IN;
  EXPECT_EQ(run(), VORP_NOT_BUILT_IN);
}

// The first run fixes what is passed with nothing configured, the second what each setting adds.
// Many options are absent by default, so the library keeps its own choice until the user asks for
// something else.
TEST_F(SetoptsGroups, TlsValuesAndConditions) {
  ASSERT_EQ(run(), 0);
  // Nothing given: only the settings passed always.
  EXPECT_EQ(rec.get(VORPOPT_CLIENT_CERT), "null");
  EXPECT_EQ(rec.get(VORPOPT_TLS_VERSION), "0");
  for (VorpOpt role : {VORPOPT_CA_INFO, VORPOPT_PROXY_CA_PATH, VORPOPT_PROXY_CRL_FILE,
                       VORPOPT_CERT_INFO, VORPOPT_VERIFY_PEER, VORPOPT_PROXY_TLS_VERSION,
                       VORPOPT_TLS_OPTIONS, VORPOPT_PROXY_TLS_OPTIONS, VORPOPT_TLS_SESSION_CACHE,
                       VORPOPT_USE_TLS, VORPOPT_ALPN, VORPOPT_ECH})
    EXPECT_EQ(rec.get(role), "absent") << role;

  rec.calls.clear();
  // No separate proxy list is given; the one for the server is expected to serve the proxy too.
  config->crlfile = "c.crl";
  config->write_out = "";
  // Each of these flags turns off two checks, the peer's certificate and its host name, for the
  // server, the DoH server and the proxy respectively.
  config->insecure = config->doh_insecure = config->proxy_insecure = true;
  config->cert_status = config->doh_cert_status = true;
  config->tls_version = 6;
  // 458752 is 7 shifted left by 16 bits, so it shares no bits with the minimum of 6. Both travel
  // in one number: 6 | 458752 = 458758.
  config->tls_max = 458752;
  config->proxy = "p";
  config->proxy_tls_version = 1;
  config->ssl_no_revoke = config->tls_earlydata = true;
  config->proxy_ca_native = true;
  // Both are on by default and then not passed; only switching them off produces a call with 0.
  config->sessionid = config->alpn = false;
  // Three settings compete for one option. With ssl and ftp_ssl_control both on, ssl wins and
  // gives USETLS_TRY; adding ssl_reqd gives USETLS_ALL; with those two off, ftp_ssl_control gives
  // USETLS_CONTROL.
  config->ssl = config->ftp_ssl_control = true;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.get(VORPOPT_PROXY_CRL_FILE), "\"c.crl\"");
  EXPECT_EQ(rec.get(VORPOPT_CERT_INFO), "1");
  for (VorpOpt role :
       {VORPOPT_VERIFY_PEER, VORPOPT_VERIFY_HOST, VORPOPT_DOH_VERIFY_PEER, VORPOPT_DOH_VERIFY_HOST,
        VORPOPT_PROXY_VERIFY_PEER, VORPOPT_PROXY_VERIFY_HOST})
    EXPECT_EQ(rec.get(role), "0") << role;
  EXPECT_EQ(rec.get(VORPOPT_CERT_STATUS), "1");
  EXPECT_EQ(rec.get(VORPOPT_DOH_CERT_STATUS), "1");
  EXPECT_EQ(rec.get(VORPOPT_TLS_VERSION), std::to_string(6 | 458752));
  EXPECT_EQ(rec.get(VORPOPT_PROXY_TLS_VERSION), "1");
  EXPECT_EQ(rec.get(VORPOPT_TLS_OPTIONS), std::to_string(TLSOPT_NO_REVOKE | TLSOPT_EARLYDATA));
  EXPECT_EQ(rec.get(VORPOPT_PROXY_TLS_OPTIONS), std::to_string(TLSOPT_NATIVE_CA));
  EXPECT_EQ(rec.get(VORPOPT_TLS_SESSION_CACHE), "0");
  EXPECT_EQ(rec.get(VORPOPT_ALPN), "0");
  EXPECT_EQ(rec.get(VORPOPT_USE_TLS), std::to_string(USETLS_TRY));
  config->ssl_reqd = true;
  rec.calls.clear();
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.get(VORPOPT_USE_TLS), std::to_string(USETLS_ALL));
  config->ssl_reqd = config->ssl = false;
  rec.calls.clear();
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.get(VORPOPT_USE_TLS), std::to_string(USETLS_CONTROL));
}

// Both forms go to the same option as separate calls, so their order matters: the configuration
// list must follow the mode. The first run made no ECH call, which is why the record need not be
// cleared before the second.
TEST_F(SetoptsGroups, EchOnlyWithTheFeatureLaterFormsLast) {
  config->ech = "hard";
  config->ech_config = "ecl:AAAA";
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.count(VORPOPT_ECH), 0u);
  feature_ech = true;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.only({VORPOPT_ECH}),
            (std::vector<Call>{{VORPOPT_ECH, "\"hard\""}, {VORPOPT_ECH, "\"ecl:AAAA\""}}));
}

// The first list is passed on every run, even as null, 0 or an empty list; the second must not be
// passed until something is configured. Keepalive is on by default, and the upload flags start at
// 16.
TEST_F(SetoptsGroups, RemainingSettingsDefaults) {
  ASSERT_EQ(run(), 0);
  const std::pair<VorpOpt, const char *> always[] = {
      {VORPOPT_CRLF, "0"},
      {VORPOPT_QUOTE, "[]"},
      {VORPOPT_TIME_CONDITION, "0"},
      {VORPOPT_CUSTOM_REQUEST, "null"},
      {VORPOPT_STDERR, "stderr"},
      {VORPOPT_INTERFACE, "null"},
      {VORPOPT_KRB_LEVEL, "null"},
      {VORPOPT_TELNET_OPTIONS, "[]"},
      {VORPOPT_CONNECT_TIMEOUT_MS, "0"},
      {VORPOPT_FTP_CREATE_DIRS, "0"},
      {VORPOPT_IP_RESOLVE, "0"},
      {VORPOPT_IGNORE_CONTENT_LENGTH, "0"},
      {VORPOPT_TCP_KEEPALIVE, "1"},
      {VORPOPT_MAIL_RCPT_ALLOW_FAILS, "0"},
      {VORPOPT_UPLOAD_FLAGS, "16"},
  };
  for (const auto &[role, value] : always) EXPECT_EQ(rec.get(role), value) << role;
  for (VorpOpt role : {VORPOPT_PATH_AS_IS, VORPOPT_FILE_TIME, VORPOPT_MAX_FILE_SIZE,
                       VORPOPT_LOCAL_PORT, VORPOPT_CONTENT_DECODING, VORPOPT_TCP_NODELAY,
                       VORPOPT_TCP_FASTOPEN, VORPOPT_OPENSOCKET_FUNCTION, VORPOPT_TCP_KEEPIDLE,
                       VORPOPT_TCP_KEEPCNT, VORPOPT_MAIL_RCPT, VORPOPT_ALLOWED_PROTOCOLS,
                       VORPOPT_RESOLVE, VORPOPT_HAPPY_EYEBALLS_TIMEOUT_MS, VORPOPT_SOCKOPT_FUNCTION,
                       VORPOPT_UNIX_SOCKET_PATH, VORPOPT_TLS_AUTH_USER, VORPOPT_DEFAULT_PROTOCOL})
    EXPECT_EQ(rec.get(role), "absent") << role;
}

TEST_F(SetoptsGroups, RemainingSettingsWhenGiven) {
  config->remote_time = true;
  config->quote = {"NOOP"};
  config->post_quote = {"DELE x"};
  config->ftp_create_dirs = true;
  // The tool's 2 becomes the library's 6, and further down 1 becomes 4; the default 0 goes through
  // as 0.
  config->ip_version = 2;
  config->local_port = 4000;
  config->local_port_range = 11;
  // Raw output switches off two things, content decoding and transfer decoding.
  config->raw = true;
  config->tcp_nodelay = false;
  config->mptcp = true;
  // One time serves two options: the idle time before the first probe and the interval between
  // probes both become 30.
  config->keepalive_time = 30;
  config->keepalive_cnt = 3;
  config->mail_rcpt = {"a@x", "b@x"};
  config->proto_set = true;
  config->proto = "http,https";
  config->resolve = {"h:80:127.0.0.1"};
  config->unix_socket = "name";
  // The flag moves the same name to VORPOPT_ABSTRACT_UNIX_SOCKET, and the ordinary socket path
  // must then stay absent.
  config->abstract_unix_socket = true;
  config->happy_eyeballs_timeout_ms = 150;
  // The type of service is not an option value of its own here. It makes the setup install the
  // socket callback, together with a data pointer for it.
  config->ip_tos = 184;
  config->upload_flags = 0;
  config->tlsuser = "u";
  ASSERT_EQ(run(), 0);
  const std::pair<VorpOpt, std::string> expected[] = {
      {VORPOPT_FILE_TIME, "1"},
      {VORPOPT_QUOTE, "[NOOP]"},
      {VORPOPT_POST_QUOTE, "[DELE x]"},
      {VORPOPT_FTP_CREATE_DIRS, std::to_string(FTP_CREATE_DIRS_RETRY)},
      {VORPOPT_IP_RESOLVE, "6"},
      {VORPOPT_LOCAL_PORT, "4000"},
      {VORPOPT_LOCAL_PORT_RANGE, "11"},
      {VORPOPT_CONTENT_DECODING, "0"},
      {VORPOPT_TRANSFER_DECODING, "0"},
      {VORPOPT_TCP_NODELAY, "0"},
      {VORPOPT_OPENSOCKET_FUNCTION, "mptcp_cb"},
      {VORPOPT_TCP_KEEPALIVE, "1"},
      {VORPOPT_TCP_KEEPIDLE, "30"},
      {VORPOPT_TCP_KEEPINTVL, "30"},
      {VORPOPT_TCP_KEEPCNT, "3"},
      {VORPOPT_MAIL_RCPT, "[a@x,b@x]"},
      {VORPOPT_ALLOWED_PROTOCOLS, "\"http,https\""},
      {VORPOPT_RESOLVE, "[h:80:127.0.0.1]"},
      {VORPOPT_ABSTRACT_UNIX_SOCKET, "\"name\""},
      {VORPOPT_HAPPY_EYEBALLS_TIMEOUT_MS, "150"},
      {VORPOPT_SOCKOPT_FUNCTION, "sockopt_cb"},
      {VORPOPT_SOCKOPT_DATA, "ptr"},
  };
  for (const auto &[role, value] : expected) EXPECT_EQ(rec.get(role), value) << role;
  EXPECT_EQ(rec.get(VORPOPT_UNIX_SOCKET_PATH), "absent");
  EXPECT_EQ(rec.get(VORPOPT_UPLOAD_FLAGS), "absent");
  EXPECT_EQ(rec.get(VORPOPT_TLS_AUTH_USER), "absent");  // the library has no TLS-SRP

  // The idle time and probe count are still configured, but with keepalive off they must not be
  // passed; the single call with 0 is all that remains.
  config->keepalive = false;
  config->ip_version = 1;
  rec.calls.clear();
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.only({VORPOPT_TCP_KEEPALIVE, VORPOPT_TCP_KEEPIDLE, VORPOPT_TCP_KEEPCNT}),
            (std::vector<Call>{{VORPOPT_TCP_KEEPALIVE, "0"}}));
  EXPECT_EQ(rec.get(VORPOPT_IP_RESOLVE), "4");
}

// The method is passed on unchanged and the run succeeds; choosing HEAD this way just prints a
// remark.
TEST_F(SetoptsGroups, CustomRequestIsCommentedOn) {
  config->request = "HEAD";
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(rec.get(VORPOPT_CUSTOM_REQUEST), "\"HEAD\"");
  EXPECT_NE(err().find("custom HTTP method to HEAD"), std::string::npos) << err();
}

// Returns a TCP socket bound to the loopback address, or -1 if the family is not available; the
// caller closes it. The zeroed address leaves the port at 0, so the kernel picks a free one and
// parallel tests do not collide.
int bound_socket(int family) {
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_storage addr{};
  socklen_t len;
  if (family == AF_INET) {
    auto *a = reinterpret_cast<sockaddr_in *>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(*a);
  } else {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof(*a);
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len)) {
    // The descriptor would leak here, since the caller sees only -1.
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one integer socket option, or gives -1 on failure, which stays distinct from the 0 of an
// option that was never set.
int get_int(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof(value);
  return getsockopt(fd, level, name, &value, &len) ? -1 : value;
}

// The callback has to choose the option by the socket's address family: IP_TOS for IPv4,
// IPV6_TCLASS for IPv6. The two lowest bits of 184 are zero; Linux does not let a stream socket
// set those through IP_TOS, so a value using them would not read back equal.
TEST_F(SetoptsGroups, SockoptSetsTypeOfServicePerFamily) {
  config->ip_tos = 184;
  int v4 = bound_socket(AF_INET);
  ASSERT_GE(v4, 0);
  EXPECT_EQ(tool_sockopt_cb(config, v4, VORP_SOCKET_MAIN), VORP_SOCKOPT_OK);
  EXPECT_EQ(get_int(v4, IPPROTO_IP, IP_TOS), 184);
  close(v4);

  int v6 = bound_socket(AF_INET6);
  // By now the IPv4 half has been checked; only the rest is left out on hosts without IPv6.
  if (v6 < 0) GTEST_SKIP() << "no IPv6 loopback";
  // The system may report a value or an error here. Either way the same result afterwards shows
  // that the IPv4 option was left alone.
  int before = get_int(v6, IPPROTO_IP, IP_TOS);
  EXPECT_EQ(tool_sockopt_cb(config, v6, VORP_SOCKET_MAIN), VORP_SOCKOPT_OK);
  EXPECT_EQ(get_int(v6, IPPROTO_IPV6, IPV6_TCLASS), 184);
  EXPECT_EQ(get_int(v6, IPPROTO_IP, IP_TOS), before);
  close(v6);
  EXPECT_EQ(err(), "");
}

// An accepted connection gets neither setting, although both are configured. The same descriptor
// is then offered as the main socket and does get its priority, so the purpose argument alone
// makes the difference.
TEST_F(SetoptsGroups, SockoptLeavesOtherSocketsAlone) {
  config->ip_tos = 184;
  config->vlan_priority = 3;
  int fd = bound_socket(AF_INET);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tool_sockopt_cb(config, fd, VORP_SOCKET_ACCEPT), VORP_SOCKOPT_OK);
  EXPECT_EQ(get_int(fd, IPPROTO_IP, IP_TOS), 0);
  EXPECT_EQ(tool_sockopt_cb(config, fd, VORP_SOCKET_MAIN), VORP_SOCKOPT_OK);
  // Linux lets ordinary users set priorities 0 to 6, so this needs no special rights.
  EXPECT_EQ(get_int(fd, SOL_SOCKET, SO_PRIORITY), 3);
  close(fd);
}

// A pipe end is a valid descriptor but not a socket, so setting the option fails reliably with
// ENOTSOCK. The callback still answers OK, which lets the transfer go on.
TEST_F(SetoptsGroups, SockoptFailuresOnlyWarn) {
  config->vlan_priority = 5;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_EQ(tool_sockopt_cb(config, pipefd[0], VORP_SOCKET_MAIN), VORP_SOCKOPT_OK);
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_EQ(err(), "Warning: VLAN priority 5 failed with errno " + std::to_string(ENOTSOCK) + ": " +
                       std::strerror(ENOTSOCK) + ";\n");
}

// A TCP request is opened with protocol 262 in place of IPPROTO_TCP, while a UDP request keeps its
// own protocol.
TEST_F(SetoptsGroups, OpenSocketAsksForMultipathTcp) {
  VorpSocketRequest tcp{AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0};
  // Cleared so that an error seen below must come from this attempt.
  errno = 0;
  int fd = tool_socket_open_mptcp_cb(nullptr, 0, &tcp);
  if (fd >= 0) {
    EXPECT_EQ(get_int(fd, SOL_SOCKET, SO_PROTOCOL), 262);
    close(fd);
  } else {
    // A kernel without Multipath TCP refuses; the failure goes back as is.
    EXPECT_TRUE(errno == EPROTONOSUPPORT || errno == EINVAL || errno == ENOPROTOOPT) << errno;
  }
  VorpSocketRequest udp{AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0};
  fd = tool_socket_open_mptcp_cb(nullptr, 0, &udp);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(get_int(fd, SOL_SOCKET, SO_PROTOCOL), IPPROTO_UDP);
  close(fd);
}

}  // namespace
