/*
 * Checks lookups in netrc text, the line numbers reported for syntax errors, and the reading of
 * the file itself. Parsing works on a string and is separate from file access, so most cases need
 * no file. A lookup takes a host and an optional login, and tells apart found, not found and
 * malformed text.
 */
#include "auth/netrc.h"

#include <gtest/gtest.h>

#include "vorp/vorp.h"

#include <cstdio>
#include <fstream>

using namespace vorp::auth;

namespace {
// One host has two entries, so the login decides between them. The macro body ends at the blank
// line, which makes the evil.test line part of the macro. The default entry comes last and matches
// hosts that no earlier entry has.
constexpr const char *kFile =
    "machine example.com login alice password secret1\n"
    "machine example.com\n  login bob\n  password \"two words \\\"q\\\"\"\n"
    "macdef init\ncd /pub\nmachine evil.test login x password y\n\n"
    "machine nologin.test password onlypass\n"
    "machine acct.test login u account a password p\n"
    "default login anonymous password guest@\n";
}

TEST(Netrc, Lookups) {
  struct Case {
    const char *host;
    const char *login;
    NetrcResult want;
    const char *want_login;
    const char *want_password;
  } cases[] = {
      {"example.com", "", NetrcResult::kFound, "alice", "secret1"},
      {"EXAMPLE.com", "bob", NetrcResult::kFound, "bob", "two words \"q\""},
      {"example.com", "carol", NetrcResult::kNotFound, "", ""},  // default is for anonymous
      {"nologin.test", "anyone", NetrcResult::kFound, "", "onlypass"},
      {"acct.test", "", NetrcResult::kFound, "u", "p"},
      {"evil.test", "", NetrcResult::kFound, "anonymous",
       "guest@"},  // inside a macro: not an entry
      {"other.test", "", NetrcResult::kFound, "anonymous", "guest@"},
  };
  for (const Case &c : cases) {
    NetrcEntry e;
    ASSERT_EQ(netrc_lookup(kFile, c.host, c.login, &e), c.want) << c.host << " " << c.login;
    EXPECT_EQ(e.login, c.want_login) << c.host;
    EXPECT_EQ(e.password, c.want_password) << c.host;
  }
  NetrcEntry e;
  EXPECT_EQ(netrc_lookup("machine a.test login u password p", "b.test", "", &e),
            NetrcResult::kNotFound);
  EXPECT_EQ(netrc_lookup("", "b.test", "", &e), NetrcResult::kNotFound);
  // The host matches but the login differs, and there is no default entry to fall back on.
  EXPECT_EQ(netrc_lookup("machine a.test login u password p", "a.test", "v", &e),
            NetrcResult::kNotFound);
  // An entry without a password still counts as found. The two flags let the caller tell a missing
  // value from an empty one.
  ASSERT_EQ(netrc_lookup("machine a.test login u", "a.test", "", &e), NetrcResult::kFound);
  EXPECT_TRUE(e.has_login);
  EXPECT_FALSE(e.has_password);
}

TEST(Netrc, InternationalNamesMatchInEitherForm) {
  if (!(vorp_version_info(0)->features & VORP_FEATURE_IDN)) GTEST_SKIP() << "built without IDN";
  // The literal is split because the c after \xbc is itself a hex digit and would be read as part
  // of the escape.
  const std::string utf8 =
      "b\xc3\xbc"
      "cher.example";  // the u with two dots
  const std::string ascii = "xn--bcher-kva.example";
  for (const std::string &written : {utf8, ascii, std::string("XN--Bcher-KVA.example")}) {
    for (const std::string &asked : {utf8, ascii}) {
      NetrcEntry e;
      ASSERT_EQ(netrc_lookup("machine " + written + " login u password p", asked, "", &e),
                NetrcResult::kFound)
          << written << " asked as " << asked;
      EXPECT_EQ(e.password, "p");
    }
  }
  // Names are converted, not stripped of their accents, so a plain u does not match.
  NetrcEntry e;
  EXPECT_EQ(netrc_lookup("machine " + utf8 + " login u password p", "bucher.example", "", &e),
            NetrcResult::kNotFound);
}

TEST(Netrc, MalformedFilesAreErrorsWithALine) {
  // Lines count from 1. An unterminated quote is reported on the line where it opens, not where
  // the text ends.
  struct Case {
    const char *text;
    size_t line;
  } cases[] = {
      {"machine a.test login u password p\nmachine", 2},  // keyword without value
      {"machine a.test\nlogin u\npasswd p\n", 3},         // unknown keyword
      {"login u password p\n", 1},                        // outside an entry
      {"machine a.test password \"open\nmore\"", 1},      // unterminated quote
      {"machine a.test login u password", 1},
  };
  for (const Case &c : cases) {
    NetrcEntry e;
    size_t line = 0;
    EXPECT_EQ(netrc_lookup(c.text, "a.test", "", &e, &line), NetrcResult::kSyntaxError) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
  }
  // The error wins even when the host matched earlier.
  NetrcEntry e;
  EXPECT_EQ(netrc_lookup("machine a.test login u password p\nbogus", "a.test", "", &e),
            NetrcResult::kSyntaxError);
  // One character over the token limit is an error and is not cut short.
  EXPECT_EQ(netrc_lookup("machine a.test password " + std::string(kMaxNetrcToken + 1, 'x'),
                         "a.test", "", &e),
            NetrcResult::kSyntaxError);
}

TEST(Netrc, FilesAndDefaultPath) {
  std::string path = testing::TempDir() + "/netrc_test";
  { std::ofstream(path) << "machine h.test login u password p\n"; }
  std::string text;
  // For reading a file, kFound just means that the text was read.
  ASSERT_EQ(netrc_read_file(path, &text), NetrcResult::kFound);
  NetrcEntry e;
  EXPECT_EQ(netrc_lookup(text, "h.test", "", &e), NetrcResult::kFound);
  // With the file removed, the same path now gives the error for an unreadable file.
  std::remove(path.c_str());
  EXPECT_EQ(netrc_read_file(path, &text), NetrcResult::kFileError);
  // The home folder may end in a slash or not, and the result has a single one either way.
  EXPECT_EQ(netrc_default_path("/home/u"), "/home/u/.netrc");
  EXPECT_EQ(netrc_default_path("/home/u/"), "/home/u/.netrc");
  EXPECT_FALSE(netrc_default_path("").empty());  // from the password database
}
