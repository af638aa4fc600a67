// Protocol, network, timing and limit options against the record fields they
// set and the codes of their parsers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_opts_net.h"
#include "core/tool_cfgable.h"
#include "section_fixture.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

// Gives options one at a time to opt() and compares the result code and the field of the last
// config section with a table row or a fixed value. Successive opt() calls work on the same
// section until reset(), which is how the tests show lists growing, flags adding up and one option
// overriding another. SetUp asks the library for its details first and then turns two feature
// flags on, so each test starts with both set. A failed query ends SetUp with a fatal failure, and
// the test body is then not run.
class NetOptions : public SectionTest {
 protected:
  void SetUp() override {
    SectionTest::SetUp();
    ASSERT_EQ(get_libvorp_info(), 0);
    feature_spnego = feature_libssh2 = true;
  }
  ToolConfig *cfg() { return global.last_config; }
};

// A text option, the field it fills and whether an empty argument is accepted. The accessor
// returns a reference, so the lambdas spell out their return type; without it they would return a
// copy, which cannot bind to the reference. Another test file has a TextCase with different
// members, and the unnamed namespace keeps the two apart.
struct TextCase {
  const char *flag;
  std::function<OptString &(ToolConfig *)> field;
  bool empty_allowed;
};

TEST_F(NetOptions, TextOptionsStoreTheirArgument) {
  const TextCase cases[] = {
      {"--ftp-account", [](ToolConfig *c) -> OptString & { return c->ftp_account; }, false},
      {"--ftp-alternative-to-user",
       [](ToolConfig *c) -> OptString & { return c->ftp_alternative_to_user; }, false},
      {"-P", [](ToolConfig *c) -> OptString & { return c->ftp_port; }, false},
      {"--krb", [](ToolConfig *c) -> OptString & { return c->krb; }, false},
      {"--service-name", [](ToolConfig *c) -> OptString & { return c->service_name; }, false},
      {"--pubkey", [](ToolConfig *c) -> OptString & { return c->pubkey; }, false},
      {"--hostpubsha256", [](ToolConfig *c) -> OptString & { return c->hostpubsha256; }, false},
      {"--mail-from", [](ToolConfig *c) -> OptString & { return c->mail_from; }, false},
      {"--mail-auth", [](ToolConfig *c) -> OptString & { return c->mail_auth; }, false},
      {"--sasl-authzid", [](ToolConfig *c) -> OptString & { return c->sasl_authzid; }, false},
      {"--login-options", [](ToolConfig *c) -> OptString & { return c->login_options; }, true},
      {"--interface", [](ToolConfig *c) -> OptString & { return c->interface; }, false},
  };
  // The first half checks that the argument is stored, the second that an empty one is refused
  // with PARAM_BLANK_ARGUMENT. Of these rows only --login-options takes an empty value.
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.flag);
    reset();
    ASSERT_EQ(opt(c.flag, "v1"), PARAM_OK);
    EXPECT_EQ(c.field(cfg()), "v1");
    reset();
    EXPECT_EQ(opt(c.flag, ""), c.empty_allowed ? PARAM_OK : PARAM_BLANK_ARGUMENT);
  }
}

TEST_F(NetOptions, ListsAppendInOrder) {
  ASSERT_EQ(opt("--mail-rcpt", "a@x"), PARAM_OK);
  ASSERT_EQ(opt("--mail-rcpt", "b@x"), PARAM_OK);
  EXPECT_EQ(cfg()->mail_rcpt, (StringList{"a@x", "b@x"}));
  ASSERT_EQ(opt("-t", "TTYPE=vt100"), PARAM_OK);
  EXPECT_EQ(cfg()->telnet_option, (StringList{"TTYPE=vt100"}));
  ASSERT_EQ(opt("--resolve", "h:80:127.0.0.1"), PARAM_OK);
  EXPECT_EQ(cfg()->resolve, (StringList{"h:80:127.0.0.1"}));
  ASSERT_EQ(opt("--connect-to", "a:80:b:81"), PARAM_OK);
  EXPECT_EQ(cfg()->connect_to, (StringList{"a:80:b:81"}));

  // The first character of a -Q command picks its list and is removed: none goes to quote, + to
  // pre_quote and - to post_quote. A command starting with - is still taken as the argument of -Q,
  // not as an option.
  ASSERT_EQ(opt("-Q", "NOOP"), PARAM_OK);
  ASSERT_EQ(opt("-Q", "+PWD"), PARAM_OK);
  ASSERT_EQ(opt("-Q", "-DELE x"), PARAM_OK);
  EXPECT_EQ(cfg()->quote, (StringList{"NOOP"}));
  EXPECT_EQ(cfg()->pre_quote, (StringList{"PWD"}));
  EXPECT_EQ(cfg()->post_quote, (StringList{"DELE x"}));
}

TEST_F(NetOptions, TogglesFollowTheNoPrefix) {
  // Names are given without their dashes. The disable-eprt and disable-epsv rows negate the field
  // because they share it with eprt and epsv, with the opposite sense.
  const FlagCase cases[] = {
      {"ftp-create-dirs", [](ToolConfig *c) { return c->ftp_create_dirs; }},
      {"ftp-pret", [](ToolConfig *c) { return c->ftp_pret; }},
      {"ftp-skip-pasv-ip", [](ToolConfig *c) { return c->ftp_skip_pasv_ip; }},
      {"eprt", [](ToolConfig *c) { return c->eprt; }},
      {"disable-eprt", [](ToolConfig *c) { return !c->eprt; }},
      {"epsv", [](ToolConfig *c) { return c->epsv; }},
      {"disable-epsv", [](ToolConfig *c) { return !c->epsv; }},
      {"list-only", [](ToolConfig *c) { return c->list_only; }},
      {"use-ascii", [](ToolConfig *c) { return c->use_ascii; }},
      {"append", [](ToolConfig *c) { return c->append; }},
      {"crlf", [](ToolConfig *c) { return c->crlf; }},
      {"compressed-ssh", [](ToolConfig *c) { return c->compressed_ssh; }},
      {"mail-rcpt-allowfails", [](ToolConfig *c) { return c->mail_rcpt_allowfails; }},
      {"sasl-ir", [](ToolConfig *c) { return c->sasl_ir; }},
      {"tftp-no-options", [](ToolConfig *c) { return c->tftp_no_options; }},
      {"tcp-fastopen", [](ToolConfig *c) { return c->tcp_fastopen; }},
      {"tcp-nodelay", [](ToolConfig *c) { return c->tcp_nodelay; }},
      {"keepalive", [](ToolConfig *c) { return c->keepalive; }},
      {"mptcp", [](ToolConfig *c) { return c->mptcp; }},
      {"retry-all-errors", [](ToolConfig *c) { return c->retry_all_errors; }},
      {"retry-connrefused", [](ToolConfig *c) { return c->retry_connrefused; }},
  };
  expect_flag_pairs(cases);
  // --ftp-pasv must drop the address stored by -P, so a port is set first to give it something to
  // clear.
  ASSERT_EQ(opt("-P", "-"), PARAM_OK);
  ASSERT_EQ(opt("--ftp-pasv"), PARAM_OK);
  EXPECT_FALSE(cfg()->ftp_port);
  ASSERT_EQ(opt("-4"), PARAM_OK);
  EXPECT_EQ(cfg()->ip_version, 1);
  // No reset separates -4 and -6, so this also shows that the later one wins.
  ASSERT_EQ(opt("-6"), PARAM_OK);
  EXPECT_EQ(cfg()->ip_version, 2);
  EXPECT_EQ(err(), "");
}

// One numeric option and its expected result. The accessors return int64_t so that fields of
// different widths fit one table; in failing rows value is only a filler.
struct NumberCase {
  const char *flag;
  const char *arg;
  int rc;
  int64_t value;  // checked when rc is 0
  std::function<int64_t(ToolConfig *)> field;
};

TEST_F(NetOptions, NumbersAndLimits) {
  auto tos = [](ToolConfig *c) -> int64_t { return c->ip_tos; };
  auto vlan = [](ToolConfig *c) -> int64_t { return c->vlan_priority; };
  // The limit of 2147483 seconds is the most that still fits a signed 32-bit count of
  // milliseconds: 2147483000 is below 2147483647, 2147484000 is not. The field itself holds
  // seconds.
  auto delay = [](ToolConfig *c) -> int64_t { return c->retry_delay; };
  // Names for --ip-tos are case-sensitive: EF is 184, while ef falls through to number parsing and
  // fails. Plain numbers go up to 255, the largest value of one byte.
  const NumberCase cases[] = {
      {"--ip-tos", "EF", 0, 184, tos},
      {"--ip-tos", "AF11", 0, 40, tos},
      {"--ip-tos", "VOICE-ADMIT", 0, 176, tos},
      {"--ip-tos", "CS0", 0, 0, tos},
      {"--ip-tos", "ef", PARAM_NOT_A_NUMBER, 0, tos},
      {"--ip-tos", "255", 0, 255, tos},
      {"--ip-tos", "256", PARAM_NUMBER_TOO_LARGE, 0, tos},
      {"--vlan-priority", "7", 0, 7, vlan},
      {"--vlan-priority", "8", PARAM_NUMBER_TOO_LARGE, 0, vlan},
      {"--retry-delay", "2147483", 0, 2147483, delay},
      {"--retry-delay", "2147484", PARAM_NUMBER_TOO_LARGE, 0, delay},
      {"--retry-max-time", "60", 0, 60, [](ToolConfig *c) -> int64_t { return c->retry_max_time; }},
      {"--retry", "3", 0, 3, [](ToolConfig *c) -> int64_t { return c->retry; }},
      {"--retry", "-1", PARAM_NEGATIVE_NUMBER, 0,
       [](ToolConfig *c) -> int64_t { return c->retry; }},
      {"--tftp-blksize", "512", 0, 512, [](ToolConfig *c) -> int64_t { return c->tftp_blksize; }},
      {"--keepalive-time", "30", 0, 30, [](ToolConfig *c) -> int64_t { return c->keepalive_time; }},
      {"--keepalive-cnt", "4", 0, 4, [](ToolConfig *c) -> int64_t { return c->keepalive_cnt; }},
      {"--happy-eyeballs-timeout-ms", "150", 0, 150,
       [](ToolConfig *c) -> int64_t { return c->happy_eyeballs_timeout_ms; }},
      {"--connect-timeout", "2.5", 0, 2500,
       [](ToolConfig *c) -> int64_t { return c->connect_timeout; }},
      {"-m", "1", 0, 1000, [](ToolConfig *c) -> int64_t { return c->max_time; }},
      {"--max-filesize", "2k", 0, 2048, [](ToolConfig *c) -> int64_t { return c->max_filesize; }},
  };
  // The timeouts --connect-timeout and -m are stored in milliseconds, so 2.5 becomes 2500 and 1
  // becomes 1000, while --keepalive-time and --retry-max-time stay in seconds. The suffix k
  // multiplies by 1024, so 2k is 2048.
  for (const NumberCase &c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " " + c.arg);
    reset();
    EXPECT_EQ(opt(c.flag, c.arg), c.rc);
    if (!c.rc) {
      EXPECT_EQ(c.field(cfg()), c.value);
    }
  }
}

// The AF and CS values follow the usual DSCP codes moved left by two bits: AF11 is code 10, hence
// 40, and CS7 is code 56, hence 224. That gives a way to check a row when the table changes.
TEST_F(NetOptions, TypeOfServiceTableIsSearchable) {
  // Every row must be found: a row out of order breaks the bisection.
  const std::pair<const char *, int> rows[] = {
      {"AF11", 40},         {"AF12", 48},     {"AF13", 56},   {"AF21", 72},       {"AF22", 80},
      {"AF23", 88},         {"AF31", 104},    {"AF32", 112},  {"AF33", 120},      {"AF41", 136},
      {"AF42", 144},        {"AF43", 152},    {"CE", 3},      {"CS0", 0},         {"CS1", 32},
      {"CS2", 64},          {"CS3", 96},      {"CS4", 128},   {"CS5", 160},       {"CS6", 192},
      {"CS7", 224},         {"ECT0", 2},      {"ECT1", 1},    {"EF", 184},        {"LE", 4},
      {"LOWCOST", 2},       {"LOWDELAY", 16}, {"MINCOST", 2}, {"RELIABILITY", 4}, {"THROUGHPUT", 8},
      {"VOICE-ADMIT", 176},
  };
  for (const auto &[name, value] : rows) EXPECT_EQ(ip_tos_value(name), value) << name;
  // A miss is -1, since 0 is a real value (CS0). AF1 is only the start of a stored name and must
  // not match; the empty name sorts before the first row and ZZ after the last.
  EXPECT_EQ(ip_tos_value("AF1"), -1);
  EXPECT_EQ(ip_tos_value(""), -1);
  EXPECT_EQ(ip_tos_value("ZZ"), -1);
}

TEST_F(NetOptions, SpeedPairSuppliesTheOtherHalf) {
  // Either half alone fills in the other: a time without a limit gets limit 1, and a limit without
  // a time gets 30 seconds.
  ASSERT_EQ(opt("-y", "10"), PARAM_OK);
  EXPECT_EQ(cfg()->speed_time, 10);
  EXPECT_EQ(cfg()->speed_limit, 1);
  reset();
  ASSERT_EQ(opt("-Y", "100"), PARAM_OK);
  EXPECT_EQ(cfg()->speed_limit, 100);
  EXPECT_EQ(cfg()->speed_time, 30);
  // The limit was given explicitly this time, so -y must leave 100 in place instead of putting its
  // 1 there.
  ASSERT_EQ(opt("-y", "5"), PARAM_OK);
  EXPECT_EQ(cfg()->speed_limit, 100);
}

TEST_F(NetOptions, LimitRateSetsBothDirections) {
  // The suffix M stands for 1024 * 1024, so 1M is 1048576 in each direction.
  ASSERT_EQ(opt("--limit-rate", "1M"), PARAM_OK);
  EXPECT_EQ(cfg()->limit_rate_send, 1048576);
  EXPECT_EQ(cfg()->limit_rate_recv, 1048576);
}

TEST_F(NetOptions, LocalPortForms) {
  // The range counts ports including both ends: 4000-4010 is 4010 - 4000 + 1 = 11, and a single
  // port is 1. At most one blank or tab may stand on either side of the dash. A falling range,
  // trailing text or a port above 65535 is refused.
  const struct {
    const char *arg;
    int rc;
    int port;
    int range;
  } cases[] = {
      {"4000", 0, 4000, 1},           {"4000-4010", 0, 4000, 11},
      {"4000 - 4010", 0, 4000, 11},   {"4000\t-\t4010", 0, 4000, 11},
      {"4000-4000", 0, 4000, 1},      {"4010-4000", PARAM_BAD_USE, 0, 0},
      {"4000x", PARAM_BAD_USE, 0, 0}, {"x", PARAM_BAD_USE, 0, 0},
      {"70000", PARAM_BAD_USE, 0, 0}, {"4000  -4010", PARAM_BAD_USE, 0, 0},
      {"4000-", PARAM_BAD_USE, 0, 0}, {"4000-70000", PARAM_BAD_USE, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    reset();
    EXPECT_EQ(opt("--local-port", c.arg), c.rc);
    if (!c.rc) {
      EXPECT_EQ(cfg()->local_port, c.port);
      EXPECT_EQ(cfg()->local_port_range, c.range);
    } else {
      // Nothing is stored on failure, not even the valid first port of 4000-70000.
      EXPECT_EQ(cfg()->local_port, 0);
    }
  }
}

TEST_F(NetOptions, UploadFlags) {
  // Items are applied from left to right and a leading - clears a flag, so seen is gone again and
  // only flagged remains.
  ASSERT_EQ(opt("--upload-flags", "seen,-seen,flagged"), PARAM_OK);
  EXPECT_EQ(cfg()->upload_flags, UPLOAD_FLAG_FLAGGED);
  ASSERT_EQ(opt("--upload-flags", "answered,deleted,draft"), PARAM_OK);
  // The three new flags join the flagged bit of the call before: four bits, 0x0f, none of which is
  // seen.
  EXPECT_EQ(cfg()->upload_flags, 0x0f);
  reset();
  EXPECT_EQ(opt("--upload-flags", "-seen,Seen"), PARAM_UNKNOWN_OPTION);
  EXPECT_EQ(cfg()->upload_flags, 0);  // the first item stays applied
  reset();
  // Items are compared exactly: the blank before draft makes it unknown, just as the capital in
  // Seen does above.
  EXPECT_EQ(opt("--upload-flags", "seen, draft"), PARAM_UNKNOWN_OPTION);
}

TEST_F(NetOptions, SshHostKeys) {
  // An MD5 digest written in hexadecimal has 32 digits. With 31 characters the option is refused
  // and the field stays unset.
  EXPECT_EQ(opt("--hostpubmd5", std::string(31, 'a').c_str()), PARAM_BAD_USE);
  EXPECT_FALSE(cfg()->hostpubmd5);
  ASSERT_EQ(opt("--hostpubmd5", std::string(32, 'a').c_str()), PARAM_OK);
  EXPECT_EQ(cfg()->hostpubmd5, std::string(32, 'a'));
  feature_libssh2 = false;
  EXPECT_EQ(opt("--hostpubsha256", "x"), PARAM_NOT_SUPPORTED);
  feature_spnego = false;
  EXPECT_EQ(opt("--krb", "clear"), PARAM_NOT_SUPPORTED);
  EXPECT_FALSE(cfg()->hostpubsha256 || cfg()->krb);
  // Works even with feature_spnego off, unlike --krb just above.
  EXPECT_EQ(opt("--krb4", "x"), PARAM_OK);
}

TEST_F(NetOptions, KeywordOptionsOnlyWarn) {
  ASSERT_EQ(opt("--ftp-method", "nocwd"), PARAM_OK);
  EXPECT_EQ(cfg()->ftp_method, 2);
  ASSERT_EQ(opt("--delegation", "always"), PARAM_OK);
  EXPECT_EQ(cfg()->delegation, 2);
  // An unknown keyword still returns PARAM_OK but replaces the earlier 2 with 0, so the old
  // setting does not survive a typing error.
  ASSERT_EQ(opt("--delegation", "sometimes"), PARAM_OK);
  EXPECT_EQ(cfg()->delegation, 0);
  EXPECT_EQ(err(), "Warning: unrecognized delegation method 'sometimes', using none\n");
}

TEST_F(NetOptions, Protocols) {
  // Starting with -all empties the set, so the result is just http whatever the library supports.
  // With = the list replaces the set, here by file alone.
  ASSERT_EQ(opt("--proto", "-all,http"), PARAM_OK);
  EXPECT_TRUE(cfg()->proto_set);
  EXPECT_EQ(cfg()->proto, "http");
  ASSERT_EQ(opt("--proto-redir", "=file"), PARAM_OK);
  EXPECT_TRUE(cfg()->proto_redir_set);
  EXPECT_EQ(cfg()->proto_redir, "file");
  ASSERT_EQ(opt("--proto-default", "http"), PARAM_OK);
  EXPECT_EQ(cfg()->proto_default, "http");
  EXPECT_EQ(opt("--proto-default", "gopherx"), PARAM_UNKNOWN_PROTOCOL);
}

TEST_F(NetOptions, SocketsAndDoh) {
  ASSERT_EQ(opt("--unix-socket", "/run/s"), PARAM_OK);
  EXPECT_EQ(cfg()->unix_socket, "/run/s");
  EXPECT_FALSE(cfg()->abstract_unix_socket);
  ASSERT_EQ(opt("--abstract-unix-socket", "name"), PARAM_OK);
  EXPECT_EQ(cfg()->unix_socket, "name");
  EXPECT_TRUE(cfg()->abstract_unix_socket);
  // Both options write unix_socket, and the flag tells which kind of name it holds. The plain form
  // must clear the flag, or /run/t would be taken as an abstract name.
  ASSERT_EQ(opt("--unix-socket", "/run/t"), PARAM_OK);
  EXPECT_FALSE(cfg()->abstract_unix_socket);

  ASSERT_EQ(opt("--doh-url", "https://doh.example/q"), PARAM_OK);
  EXPECT_EQ(cfg()->doh_url, "https://doh.example/q");
  ASSERT_EQ(opt("--doh-url", ""), PARAM_OK);  // empty turns it off again
  EXPECT_FALSE(cfg()->doh_url);
}

TEST_F(NetOptions, ResolverSettingsFollowTheLibrary) {
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  ASSERT_TRUE(info);
  // The expected code comes from the library itself: with ares_num at zero these four options are
  // refused. PARAM_OK is zero, which is why expected can serve as a condition below.
  const int expected = info->ares_num ? PARAM_OK : PARAM_NOT_SUPPORTED;
  for (const char *flag :
       {"--dns-servers", "--dns-interface", "--dns-ipv4-addr", "--dns-ipv6-addr"}) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(opt(flag, "v"), expected);
  }
  if (expected) {
    // A refused option must leave its field unset.
    EXPECT_FALSE(cfg()->dns_servers);
  }
}

}  // namespace
