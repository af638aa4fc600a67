// TLS and proxy options against the record fields they set, the features
// they need, and their exact warnings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_libinfo.h"
#include "core/tool_cfgable.h"
#include "section_fixture.h"
#include "support/tool_msgs.h"

namespace {

// Passes TLS and proxy options one by one to opt() and checks the last config section, the result
// code and the warnings. SetUp turns on the eight feature flags, so that options are accepted
// whatever the library was built with, and TearDown turns them off because they are shared by the
// whole process; a test of a missing feature clears the flag itself. Large tables cover plain text
// and on/off options, while separate tests cover options that split their argument, share a field
// or depend on earlier ones. Warnings pile up over several opt() calls and are compared as one
// text.
class TlsOptions : public SectionTest {
 protected:
  void SetUp() override {
    SectionTest::SetUp();
    set_features(true);
  }
  void TearDown() override {
    SectionTest::TearDown();
    set_features(false);
  }
  static void set_features(bool on) {
    feature_ssl = feature_ech = feature_ntlm = feature_spnego = on;
    feature_httpsproxy = feature_http2 = feature_tls_srp = feature_ssls_export = on;
  }
  ToolConfig *cfg() { return global.last_config; }
};

// One option with a sample argument. The accessor returns a reference to the field, so a single
// loop can check them all.
struct TextCase {
  const char *flag;
  const char *arg;
  std::function<OptString &(ToolConfig *)> field;
  bool empty_allowed;
};

TEST_F(TlsOptions, TextOptionsStoreTheirArgument) {
  // Whether an empty argument is allowed differs even between a TLS option and its proxy twin:
  // --pass refuses one and --proxy-pass takes it, while --tlspassword takes one and
  // --proxy-tlspassword refuses it. Check the row instead of copying the flag from its twin.
  const TextCase cases[] = {
      {"--cacert", "ca.pem", [](ToolConfig *c) -> OptString & { return c->cacert; }, false},
      {"--capath", "/etc/ca", [](ToolConfig *c) -> OptString & { return c->capath; }, false},
      {"--cert-type", "PEM", [](ToolConfig *c) -> OptString & { return c->cert_type; }, false},
      {"--key", "k.pem", [](ToolConfig *c) -> OptString & { return c->key; }, false},
      {"--key-type", "DER", [](ToolConfig *c) -> OptString & { return c->key_type; }, false},
      {"--pass", "pw", [](ToolConfig *c) -> OptString & { return c->pass; }, false},
      {"--ciphers", "A:B", [](ToolConfig *c) -> OptString & { return c->ciphers; }, false},
      {"--tls13-ciphers", "T", [](ToolConfig *c) -> OptString & { return c->tls13_ciphers; },
       false},
      {"--curves", "X25519", [](ToolConfig *c) -> OptString & { return c->curves; }, false},
      {"--sigalgs", "S", [](ToolConfig *c) -> OptString & { return c->sigalgs; }, false},
      {"--crlfile", "c.crl", [](ToolConfig *c) -> OptString & { return c->crlfile; }, false},
      {"--pinnedpubkey", "sha256//x", [](ToolConfig *c) -> OptString & { return c->pinnedpubkey; },
       false},
      {"--engine", "pkcs11", [](ToolConfig *c) -> OptString & { return c->engine; }, false},
      {"--tlsuser", "u", [](ToolConfig *c) -> OptString & { return c->tlsuser; }, false},
      {"--tlspassword", "p", [](ToolConfig *c) -> OptString & { return c->tlspassword; }, true},
      {"--proxy-cacert", "p.pem", [](ToolConfig *c) -> OptString & { return c->proxy_cacert; },
       false},
      {"--proxy-capath", "d", [](ToolConfig *c) -> OptString & { return c->proxy_capath; }, false},
      {"--proxy-cert-type", "P12", [](ToolConfig *c) -> OptString & { return c->proxy_cert_type; },
       false},
      {"--proxy-key", "pk", [](ToolConfig *c) -> OptString & { return c->proxy_key; }, true},
      {"--proxy-key-type", "PEM", [](ToolConfig *c) -> OptString & { return c->proxy_key_type; },
       false},
      {"--proxy-pass", "pp", [](ToolConfig *c) -> OptString & { return c->proxy_pass; }, true},
      {"--proxy-ciphers", "C", [](ToolConfig *c) -> OptString & { return c->proxy_ciphers; },
       false},
      {"--proxy-tls13-ciphers", "C",
       [](ToolConfig *c) -> OptString & { return c->proxy_tls13_ciphers; }, false},
      {"--proxy-crlfile", "f", [](ToolConfig *c) -> OptString & { return c->proxy_crlfile; },
       false},
      {"--proxy-pinnedpubkey", "k",
       [](ToolConfig *c) -> OptString & { return c->proxy_pinnedpubkey; }, false},
      {"--proxy-tlsuser", "u", [](ToolConfig *c) -> OptString & { return c->proxy_tlsuser; }, true},
      {"--proxy-tlspassword", "p",
       [](ToolConfig *c) -> OptString & { return c->proxy_tlspassword; }, false},
      {"--preproxy", "socks5://h", [](ToolConfig *c) -> OptString & { return c->preproxy; }, false},
      {"--noproxy", "a,b", [](ToolConfig *c) -> OptString & { return c->noproxy; }, true},
      {"-U", "u:p", [](ToolConfig *c) -> OptString & { return c->proxy_user; }, true},
      {"--proxy-service-name", "s",
       [](ToolConfig *c) -> OptString & { return c->proxy_service_name; }, false},
      {"--haproxy-clientip", "1.2.3.4",
       [](ToolConfig *c) -> OptString & { return c->haproxy_clientip; }, false},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.flag);
    reset();
    ASSERT_EQ(opt(c.flag, c.arg), PARAM_OK);
    EXPECT_EQ(c.field(cfg()), c.arg);
    reset();
    EXPECT_EQ(opt(c.flag, ""), c.empty_allowed ? PARAM_OK : PARAM_BLANK_ARGUMENT);
    // An accepted empty argument must be stored as an empty string; a field left unset would not
    // compare equal to "".
    if (c.empty_allowed) {
      EXPECT_EQ(c.field(cfg()), "");
    }
  }
}

TEST_F(TlsOptions, TogglesFollowTheNoPrefix) {
  // ssl-reqd and ftp-ssl-reqd are two names for one field. Options that warn, such as --ssl,
  // cannot join this table, because the test ends by requiring empty error output.
  const FlagCase cases[] = {
      {"ca-native", [](ToolConfig *c) { return c->ca_native; }},
      {"cert-status", [](ToolConfig *c) { return c->cert_status; }},
      {"doh-cert-status", [](ToolConfig *c) { return c->doh_cert_status; }},
      {"doh-insecure", [](ToolConfig *c) { return c->doh_insecure; }},
      {"insecure", [](ToolConfig *c) { return c->insecure; }},
      {"ssl-reqd", [](ToolConfig *c) { return c->ssl_reqd; }},
      {"ftp-ssl-reqd", [](ToolConfig *c) { return c->ssl_reqd; }},
      {"ftp-ssl-control", [](ToolConfig *c) { return c->ftp_ssl_control; }},
      {"ssl-allow-beast", [](ToolConfig *c) { return c->ssl_allow_beast; }},
      {"ssl-auto-client-cert", [](ToolConfig *c) { return c->ssl_auto_client_cert; }},
      {"ssl-no-revoke", [](ToolConfig *c) { return c->ssl_no_revoke; }},
      {"ssl-revoke-best-effort", [](ToolConfig *c) { return c->ssl_revoke_best_effort; }},
      {"tls-earlydata", [](ToolConfig *c) { return c->tls_earlydata; }},
      {"alpn", [](ToolConfig *c) { return c->alpn; }},
      {"sessionid", [](ToolConfig *c) { return c->sessionid; }},
      {"proxy-ca-native", [](ToolConfig *c) { return c->proxy_ca_native; }},
      {"proxy-insecure", [](ToolConfig *c) { return c->proxy_insecure; }},
      {"proxy-ssl-allow-beast", [](ToolConfig *c) { return c->proxy_ssl_allow_beast; }},
      {"proxy-ssl-auto-client-cert", [](ToolConfig *c) { return c->proxy_ssl_auto_client_cert; }},
      {"proxy-anyauth", [](ToolConfig *c) { return c->proxy_anyauth; }},
      {"proxy-basic", [](ToolConfig *c) { return c->proxy_basic; }},
      {"proxy-digest", [](ToolConfig *c) { return c->proxy_digest; }},
      {"proxy-ntlm", [](ToolConfig *c) { return c->proxy_ntlm; }},
      {"proxy-negotiate", [](ToolConfig *c) { return c->proxy_negotiate; }},
      {"proxytunnel", [](ToolConfig *c) { return c->proxytunnel; }},
      {"socks5-gssapi-nec", [](ToolConfig *c) { return c->socks5_gssapi_nec; }},
      {"haproxy-protocol", [](ToolConfig *c) { return c->haproxy_protocol; }},
      {"suppress-connect-headers", [](ToolConfig *c) { return c->suppress_connect_headers; }},
  };
  expect_flag_pairs(cases);
  EXPECT_EQ(err(), "");
}

TEST_F(TlsOptions, VersionsAndLetters) {
  // Plain --tlsv1 is 1 and the exact versions run from 4 for 1.0 to 7 for 1.3. The rows share one
  // section, so each also shows that the later option replaces the earlier version.
  const std::pair<const char *, int> cases[] = {
      {"-1", 1},        {"--tlsv1", 1},   {"--tlsv1.0", 4},
      {"--tlsv1.1", 5}, {"--tlsv1.2", 6}, {"--tlsv1.3", 7},
  };
  for (const auto &[flag, version] : cases) {
    SCOPED_TRACE(flag);
    ASSERT_EQ(opt(flag), PARAM_OK);
    EXPECT_EQ(cfg()->tls_version, version);
  }
  ASSERT_EQ(opt("--proxy-tlsv1"), PARAM_OK);
  EXPECT_EQ(cfg()->proxy_tls_version, 1);
  ASSERT_EQ(opt("--tls-max", "1.2"), PARAM_OK);
  // This is the 6 of --tlsv1.2 moved up by 16 bits: 6 * 65536 = 393216. The low half stays free
  // for a minimum version.
  EXPECT_EQ(cfg()->tls_max, 393216);
  ASSERT_EQ(opt("-k"), PARAM_OK);
  EXPECT_TRUE(cfg()->insecure);
  // The argument is c\:1.pem:secret once C++ has read the literal. The backslash protects the
  // first colon, so the split happens at the second and the backslash is dropped from the file
  // name.
  ASSERT_EQ(opt("-E", "c\\:1.pem:secret"), PARAM_OK);
  EXPECT_EQ(cfg()->cert, "c:1.pem");
  EXPECT_EQ(cfg()->pass, "secret");
  ASSERT_EQ(opt("--proxy-cert", "p.pem:pw"), PARAM_OK);
  // The same split for the proxy fills proxy_cert and proxy_pass, leaving cert and pass alone.
  EXPECT_EQ(cfg()->proxy_cert, "p.pem");
  EXPECT_EQ(cfg()->proxy_pass, "pw");
  // An empty certificate clears it and keeps the pass phrase.
  ASSERT_EQ(opt("-E", ""), PARAM_OK);
  EXPECT_FALSE(cfg()->cert);
  EXPECT_EQ(cfg()->pass, "secret");
}

TEST_F(TlsOptions, WarningsNameTheOptionGiven) {
  ASSERT_EQ(opt("--ssl"), PARAM_OK);
  EXPECT_TRUE(cfg()->ssl);
  // --ftp-ssl is another spelling of --ssl, and its warning must quote the spelling used. --no-ssl
  // adds no warning, so four options produce three lines.
  ASSERT_EQ(opt("--ftp-ssl"), PARAM_OK);
  ASSERT_EQ(opt("--no-ssl"), PARAM_OK);
  EXPECT_FALSE(cfg()->ssl);
  ASSERT_EQ(opt("--false-start"), PARAM_OK);
  EXPECT_EQ(err(),
            "Warning: --ssl is an insecure option, consider --ssl-reqd instead\n"
            "Warning: --ftp-ssl is an insecure option, consider --ssl-reqd instead\n"
            "Warning: --false-start is deprecated and has no function anymore\n");
}

TEST_F(TlsOptions, CccModeAndCcc) {
  // Without a mode given before, --ftp-ssl-ccc picks mode 1.
  ASSERT_EQ(opt("--ftp-ssl-ccc"), PARAM_OK);
  EXPECT_TRUE(cfg()->ftp_ssl_ccc);
  EXPECT_EQ(cfg()->ftp_ssl_ccc_mode, 1);
  reset();
  // Setting a mode also turns the feature on, and a later --ftp-ssl-ccc must keep mode 2 instead
  // of going back to 1.
  ASSERT_EQ(opt("--ftp-ssl-ccc-mode", "active"), PARAM_OK);
  EXPECT_TRUE(cfg()->ftp_ssl_ccc);
  EXPECT_EQ(cfg()->ftp_ssl_ccc_mode, 2);
  ASSERT_EQ(opt("--ftp-ssl-ccc"), PARAM_OK);
  EXPECT_EQ(cfg()->ftp_ssl_ccc_mode, 2);
}

TEST_F(TlsOptions, RequestsStopParsing) {
  // The word list asks for the engines and comes back as a code of its own, for the caller to act
  // on. Only the lower-case word counts; List is taken as an engine name.
  EXPECT_EQ(opt("--engine", "list"), PARAM_ENGINES_WANTED);
  EXPECT_EQ(opt("--engine", "List"), PARAM_OK);
  EXPECT_EQ(opt("--dump-ca-embed"), PARAM_CA_DUMP_WANTED);
}

TEST_F(TlsOptions, SrpAuthTypeIsKeptButOnlySrpAccepted) {
  EXPECT_EQ(opt("--tlsauthtype", "SRP"), PARAM_OK);
  // The type is stored before it is checked, so the refused srp is still in the field afterwards.
  // The comparison is case-sensitive.
  EXPECT_EQ(opt("--tlsauthtype", "srp"), PARAM_NOT_SUPPORTED);
  EXPECT_EQ(cfg()->tlsauthtype, "srp");
  EXPECT_EQ(opt("--proxy-tlsauthtype", "SRP"), PARAM_OK);
  EXPECT_EQ(opt("--proxy-tlsauthtype", "TLS"), PARAM_NOT_SUPPORTED);
  EXPECT_EQ(cfg()->proxy_tlsauthtype, "TLS");
}

TEST_F(TlsOptions, MissingFeaturesGive13AndStoreNothing) {
  // The pointer names the global flag that the row clears, so one loop can cover options with
  // different needs.
  struct Case {
    const char *flag;
    const char *arg;
    bool *feature;
  };
  // The --no- forms of the proxy switches are refused too, unlike --no-ntlm for the server, which
  // works without the feature. The HTTP/2 pair is checked against two flags, feature_http2 and
  // feature_httpsproxy.
  const Case cases[] = {
      {"--tlsuser", "u", &feature_tls_srp},
      {"--tlspassword", "p", &feature_tls_srp},
      {"--proxy-tlsuser", "u", &feature_tls_srp},
      {"--proxy-tlspassword", "p", &feature_tls_srp},
      {"--ech", "true", &feature_ech},
      {"--ssl-sessions", "s.txt", &feature_ssls_export},
      {"--proxy-ntlm", nullptr, &feature_ntlm},
      {"--no-proxy-ntlm", nullptr, &feature_ntlm},
      {"--proxy-negotiate", nullptr, &feature_spnego},
      {"--no-proxy-negotiate", nullptr, &feature_spnego},
      {"--proxy-http2", nullptr, &feature_http2},
      {"--no-proxy-http2", nullptr, &feature_httpsproxy},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flag);
    reset();
    *c.feature = false;
    EXPECT_EQ(opt(c.flag, c.arg), PARAM_NOT_SUPPORTED);
    // One check covers the text fields of all rows: a refused option must not have stored its
    // argument first.
    EXPECT_FALSE(cfg()->tlsuser || cfg()->tlspassword || cfg()->proxy_tlsuser ||
                 cfg()->proxy_tlspassword || cfg()->ech || global.ssl_sessions);
    // PROXY_HTTP is the kind of a fresh section, so the refused HTTP/2 switches have not touched
    // it.
    EXPECT_EQ(cfg()->proxy_type, PROXY_HTTP);
  }
  // Every TLS-marked option is refused before its handler without TLS.
  reset();
  feature_ssl = false;
  EXPECT_EQ(opt("--cacert", "x"), PARAM_NOT_SUPPORTED);
  EXPECT_FALSE(cfg()->cacert);
}

TEST_F(TlsOptions, SessionFileIsGlobal) {
  ASSERT_EQ(opt("--ssl-sessions", "cache.txt"), PARAM_OK);
  // The name is kept in the global record and not in the section, so it does not belong to one set
  // of options.
  EXPECT_EQ(global.ssl_sessions, "cache.txt");
}

TEST_F(TlsOptions, EchForms) {
  // The prefix picks the field: pn: goes to ech_public, ecl: to ech_config and other words to ech.
  // Prefixes match in any case and stay in the stored text as typed.
  ASSERT_EQ(opt("--ech", "pn:example.org"), PARAM_OK);
  EXPECT_EQ(cfg()->ech_public, "pn:example.org");
  ASSERT_EQ(opt("--ech", "PN:"), PARAM_OK);  // too short for a public name
  EXPECT_EQ(cfg()->ech, "PN:");
  ASSERT_EQ(opt("--ech", "ECL:AAAA"), PARAM_OK);
  EXPECT_EQ(cfg()->ech_config, "ECL:AAAA");
  ASSERT_EQ(opt("--ech", "hard"), PARAM_OK);
  EXPECT_EQ(cfg()->ech, "hard");

  std::string path = ::testing::TempDir() + "ech_config.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // opt() reads it.
  std::ofstream(path) << "AEX+\r\nDQ==\n";
  ASSERT_EQ(opt("--ech", ("ecl:@" + path).c_str()), PARAM_OK);
  // The line ends are removed and the two lines joined, since the value has to be one unbroken
  // base64 text. The ecl: prefix stays and the @ with the file name is replaced by the content.
  EXPECT_EQ(cfg()->ech_config, "ecl:AEX+DQ==");
  std::remove(path.c_str());

  EXPECT_EQ(opt("--ech", "ecl:@/nonexistent/ech"), PARAM_BAD_USE);
  // Only the warning appears here: opt() returns the code without the option line and hint that a
  // full parse() adds.
  EXPECT_EQ(err(),
            "Warning: Couldn't read file \"/nonexistent/ech\" specified for \"--ech ecl:\" "
            "option\n");
}

TEST_F(TlsOptions, EchConfigFromStandardInput) {
  std::string path = ::testing::TempDir() + "ech_stdin.txt";
  std::ofstream(path) << "Zm9v\n";
  // This redirects stdin for the whole process, since @- reads from that stream. The file is
  // removed only after the option has read it.
  ASSERT_TRUE(std::freopen(path.c_str(), "r", stdin));
  ASSERT_EQ(opt("--ech", "ecl:@-"), PARAM_OK);
  EXPECT_EQ(cfg()->ech_config, "ecl:Zm9v");
  std::remove(path.c_str());
}

TEST_F(TlsOptions, ProxyKinds) {
  // These options all write the same proxy field and differ only in the kind. -x comes last, so it
  // must also replace the SOCKS kind left by the row before.
  const std::pair<const char *, ProxyKind> cases[] = {
      {"--proxy1.0", PROXY_HTTP_1_0},
      {"--socks4", PROXY_SOCKS4},
      {"--socks4a", PROXY_SOCKS4A},
      {"--socks5", PROXY_SOCKS5},
      {"--socks5-hostname", PROXY_SOCKS5_HOSTNAME},
      {"-x", PROXY_HTTP},
  };
  for (const auto &[flag, kind] : cases) {
    SCOPED_TRACE(flag);
    ASSERT_EQ(opt(flag, "h:1"), PARAM_OK);
    EXPECT_EQ(cfg()->proxy, "h:1");
    EXPECT_EQ(cfg()->proxy_type, kind);
  }
  // The SOCKS forms refuse an empty argument, while --proxy accepts one.
  EXPECT_EQ(opt("--socks5", ""), PARAM_BLANK_ARGUMENT);
  ASSERT_EQ(opt("--proxy", ""), PARAM_OK);  // an empty proxy turns proxies off
  EXPECT_EQ(cfg()->proxy, "");

  // HTTP/2 to the proxy survives a later --proxy; a SOCKS kind does not.
  ASSERT_EQ(opt("--socks5", "s"), PARAM_OK);
  ASSERT_EQ(opt("--proxy", "p"), PARAM_OK);
  EXPECT_EQ(cfg()->proxy_type, PROXY_HTTP);
  ASSERT_EQ(opt("--proxy-http2"), PARAM_OK);
  ASSERT_EQ(opt("--proxy", "p"), PARAM_OK);
  EXPECT_EQ(cfg()->proxy_type, PROXY_HTTPS_HTTP2);
  // Leaving HTTP/2 falls back to PROXY_HTTPS, not to PROXY_HTTP: the connection to the proxy stays
  // encrypted.
  ASSERT_EQ(opt("--no-proxy-http2"), PARAM_OK);
  EXPECT_EQ(cfg()->proxy_type, PROXY_HTTPS);
}

TEST_F(TlsOptions, Socks5AuthBits) {
  // Each option sets or clears its own bit, so the two methods add up and --no-socks5-basic leaves
  // GSSAPI on.
  ASSERT_EQ(opt("--socks5-basic"), PARAM_OK);
  ASSERT_EQ(opt("--socks5-gssapi"), PARAM_OK);
  EXPECT_EQ(cfg()->socks5_auth, SOCKS5_AUTH_BASIC | SOCKS5_AUTH_GSSAPI);
  ASSERT_EQ(opt("--no-socks5-basic"), PARAM_OK);
  EXPECT_EQ(cfg()->socks5_auth, SOCKS5_AUTH_GSSAPI);
  // The option is accepted with its argument but changes neither the bits nor proxy_service_name.
  ASSERT_EQ(opt("--socks5-gssapi-service", "x"), PARAM_OK);
  EXPECT_EQ(cfg()->socks5_auth, SOCKS5_AUTH_GSSAPI);
  EXPECT_FALSE(cfg()->proxy_service_name);
}

}  // namespace
