/*
 * Exercises host key lookup, fingerprint pins, quote command parsing and remote path building,
 * with no connection. The host key tests pass known_hosts text, a host and a port to known_keys,
 * then give the entries it returns to check_host_key together with a decoded key blob, or to
 * hostkey_methods. The remaining tests call one function per check and compare its result, so they
 * share no state apart from the key constants.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/sasl/base64.h"
#include "proto/ssh/known_hosts.h"
#include "proto/ssh/path.h"
#include "proto/ssh/quote.h"

namespace {

using vorp::ssh::HostCheck;

// Keys and hashed lines made with ssh-keygen (-H hashed the names
// "example.org" and "[127.0.0.1]:2222"); the fingerprints are what
// ssh-keygen -l prints for the first key.
const char kEd[] = "AAAAC3NzaC1lZDI1NTE5AAAAINoUN+lVOoB9A0jm5bFznJsUx3pbiQktcGdCEjadR3fF";
const char kEc[] =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBAudG2iys68xCgZcIrjmusCRL0/w1uBLfdPX29o3"
    "DdP23z5M9VlXesko/XJRS3acZV/4vTxnMcqtPoWB6EjigLw=";
// Each hashed line carries its own salt, so a lookup has to hash the wanted name once per line
// rather than compare text.
const char kHashed[] =
    "|1|crwPghtuniz0mzeiH6eFEYP4pXo=|5wfCqmthJkYtNrsBoq8Ox6qXwtw= ssh-ed25519 "
    "AAAAC3NzaC1lZDI1NTE5AAAAINoUN+lVOoB9A0jm5bFznJsUx3pbiQktcGdCEjadR3fF\n"
    "|1|UM91zv8+P+T/bRkf8GA48DTU7jM=|e7Y3ibz2FDhtXgK03Bb/K+lOwoQ= ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBAudG2iys68xCgZcIrjmusCRL0/w1uBLfdPX29o3"
    "DdP23z5M9VlXesko/XJRS3acZV/4vTxnMcqtPoWB6EjigLw=\n";

// The decode result is dereferenced unchecked, so pass valid base64 here.
std::string blob(const char *b64) { return *vorp::sasl::base64_decode(b64); }

TEST(KnownHosts, PlainAndHashedEntriesByNameAndPort) {
  std::string plain = std::string("# comment\n\nexample.org,other.net ssh-ed25519 ") + kEd +
                      "\n[127.0.0.1]:2222 ecdsa-sha2-nistp256 " + kEc + "\n";
  // Both texts list the same two hosts and keys, so one set of expectations must hold for plain
  // and hashed names alike.
  for (const std::string &text : {plain, std::string(kHashed)}) {
    SCOPED_TRACE(text);
    // The query is in mixed case while the entry is lower case. For the hashed text this works
    // only if the name is lowered before it is hashed.
    auto org = vorp::ssh::known_keys(text, "Example.ORG", 22);
    ASSERT_EQ(org.size(), 1u);
    EXPECT_EQ(org[0].type, "ssh-ed25519");
    EXPECT_EQ(check_host_key(org, blob(kEd)), HostCheck::kMatch);
    auto local = vorp::ssh::known_keys(text, "127.0.0.1", 2222);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(check_host_key(local, blob(kEc)), HostCheck::kMatch);
    // The same host on another port is another host.
    EXPECT_TRUE(vorp::ssh::known_keys(text, "127.0.0.1", 22).empty());
    EXPECT_TRUE(vorp::ssh::known_keys(text, "example.org", 2222).empty());
  }
}

TEST(KnownHosts, ChangedUnknownAndRevokedKeys) {
  std::string text = std::string("h1 ssh-ed25519 ") + kEd + "\n" +
                     "h2 ecdsa-sha2-nistp256 " + kEc + "\n" +
                     "@revoked h3 ssh-ed25519 " + kEd + "\n" + "h3 ecdsa-sha2-nistp256 " + kEc +
                     "\n";
  // A host listed with a key of the same type that differs: changed.
  std::string other_ed = blob(kEd);
  // Flips one bit at the end of the blob. The type name at the front stays intact, so the result
  // is a different key of the same type.
  other_ed.back() ^= 1;
  EXPECT_EQ(check_host_key(vorp::ssh::known_keys(text, "h1", 22), other_ed), HostCheck::kChanged);
  // Listed with another type only: not known (the server may have both).
  EXPECT_EQ(check_host_key(vorp::ssh::known_keys(text, "h2", 22), blob(kEd)), HostCheck::kUnknown);
  EXPECT_EQ(check_host_key(vorp::ssh::known_keys(text, "nowhere", 22), blob(kEd)),
            HostCheck::kUnknown);
  // h3 has a revoked Ed25519 key and a usable ECDSA key. The verdict depends on the key presented,
  // not on the host as a whole.
  EXPECT_EQ(check_host_key(vorp::ssh::known_keys(text, "h3", 22), blob(kEd)), HostCheck::kRevoked);
  EXPECT_EQ(check_host_key(vorp::ssh::known_keys(text, "h3", 22), blob(kEc)), HostCheck::kMatch);
}

TEST(KnownHosts, PatternsAndBrokenLines) {
  std::string key = std::string(" ssh-ed25519 ") + kEd + "\n";
  // One known_hosts line, the host looked up in it, and whether known_keys should return an entry.
  struct Case {
    std::string line;
    const char *host;
    bool listed;
  } cases[] = {
      {"*.example.org" + key, "a.example.org", true},
      {"*.example.org" + key, "example.org", false},
      {"host?" + key, "host1", true},
      {"*.example.org,!bad.example.org" + key, "bad.example.org", false},
      {"@cert-authority *" + key, "anything", false},
      {"h ssh-ed25519 not-base64!\n", "h", false},
      // The type named must be the key's own.
      {std::string("h ssh-rsa ") + kEd + "\n", "h", false},
      {"h ssh-ed25519\n", "h", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(!vorp::ssh::known_keys(c.line, c.host, 22).empty(), c.listed) << c.line;
}

TEST(KnownHosts, HostKeyMethodsFollowTheListedTypes) {
  std::string text = std::string("h ecdsa-sha2-nistp256 ") + kEc + "\nh ssh-ed25519 " + kEd + "\n";
  // The expected names stand in the same order as the lines of the text.
  EXPECT_EQ(vorp::ssh::hostkey_methods(vorp::ssh::known_keys(text, "h", 22)),
            "ecdsa-sha2-nistp256,ssh-ed25519");
  // With no entries there is no preference to express, so the result is empty.
  EXPECT_EQ(vorp::ssh::hostkey_methods({}), "");
}

TEST(Fingerprints, Sha256AndMd5Pins) {
  std::string k = blob(kEd);
  EXPECT_EQ(vorp::ssh::sha256_fingerprint(k), "SHA256:GrfQaG1cTNKZW91rOZmSaSXuN32E2sh/aMl/imzVhXU");
  EXPECT_TRUE(vorp::ssh::sha256_pin_matches("GrfQaG1cTNKZW91rOZmSaSXuN32E2sh/aMl/imzVhXU", k));
  // A pin may carry the "SHA256:" prefix and base64 padding, although the fingerprint above has no
  // padding.
  EXPECT_TRUE(vorp::ssh::sha256_pin_matches("SHA256:GrfQaG1cTNKZW91rOZmSaSXuN32E2sh/aMl/imzVhXU=", k));
  // 43 base64 characters hold 258 bits, two more than the digest. U (010100) and V (010101) differ
  // just in an unused bit, so a lenient decoder would yield the same digest, yet this pin must not
  // match.
  EXPECT_FALSE(vorp::ssh::sha256_pin_matches("GrfQaG1cTNKZW91rOZmSaSXuN32E2sh/aMl/imzVhXV", k));
  EXPECT_FALSE(vorp::ssh::sha256_pin_matches("", k));
  EXPECT_TRUE(vorp::ssh::md5_pin_matches("37e4438b44ac58a5c7f99d558a971211", k));
  EXPECT_TRUE(vorp::ssh::md5_pin_matches("37E4438B44AC58A5C7F99D558A971211", k));
  EXPECT_FALSE(vorp::ssh::md5_pin_matches("37e4438b44ac58a5c7f99d558a971210", k));
}

TEST(Quote, CommandsAndOperands) {
  std::string error;
  // Unescaped, the input is *rename "a b" "c\"d". The leading star sets may_fail and is not part
  // of the command name.
  auto c = vorp::ssh::parse_quote("*rename \"a b\" \"c\\\"d\"", &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->op, vorp::ssh::QuoteOp::kRename);
  EXPECT_TRUE(c->may_fail);
  ASSERT_EQ(c->args.size(), 2u);
  EXPECT_EQ(c->args[0], "a b");
  EXPECT_EQ(c->args[1], "c\"d");
  c = vorp::ssh::parse_quote("ln /t /l", &error);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->op, vorp::ssh::QuoteOp::kSymlink);
  EXPECT_TRUE(vorp::ssh::parse_quote("pwd", &error));
  // Repeated and trailing spaces must not count as empty operands, or rm would see too many.
  EXPECT_TRUE(vorp::ssh::parse_quote("rm  /x  ", &error));
  for (const char *bad : {"frobnicate x", "rm", "rm a b", "rename a", "mkdir \"open", "pwd x", ""}) {
    // Cleared on each round so that a message left by the previous case cannot satisfy the check
    // below.
    error.clear();
    EXPECT_FALSE(vorp::ssh::parse_quote(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(Quote, ModesAndIds) {
  // The digits are read as octal: "644" gives 0644, which is 420 in decimal.
  EXPECT_EQ(vorp::ssh::parse_mode("644"), 0644u);
  EXPECT_EQ(vorp::ssh::parse_mode("4755"), 04755u);
  for (const char *bad : {"", "8", "rwx", "77777", "-1"}) EXPECT_FALSE(vorp::ssh::parse_mode(bad));
  EXPECT_EQ(vorp::ssh::parse_id("1000"), 1000u);
  EXPECT_FALSE(vorp::ssh::parse_id("root"));
  // 4294967296 is 2^32, one more than 32 bits can hold; it must be refused, not wrapped to 0.
  EXPECT_FALSE(vorp::ssh::parse_id("4294967296"));
}

TEST(RemotePath, HomeAndParents) {
  EXPECT_EQ(vorp::ssh::remote_path("/~/f.txt", "/home/u"), "/home/u/f.txt");
  EXPECT_EQ(vorp::ssh::remote_path("/~/", "/home/u"), "/home/u/");
  // The home directory already ends in a slash here, and no second one is added.
  EXPECT_EQ(vorp::ssh::remote_path("/~", "/home/u/"), "/home/u/");
  EXPECT_EQ(vorp::ssh::remote_path("/~/d/", "/home/u"), "/home/u/d/");
  // Without a known home the path becomes relative, leaving the server to resolve it.
  EXPECT_EQ(vorp::ssh::remote_path("/~/f.txt", ""), "f.txt");
  EXPECT_EQ(vorp::ssh::remote_path("/tmp/~/x", "/home/u"), "/tmp/~/x");
  EXPECT_EQ(vorp::ssh::remote_path("", "/h"), "/");
  // Parents come shallowest first, so they can be created in that order; the last component is
  // left out.
  EXPECT_EQ(vorp::ssh::parent_dirs("/a/b/f"), (std::vector<std::string>{"/a", "/a/b"}));
  // A doubled slash stays in the text but adds no extra directory.
  EXPECT_EQ(vorp::ssh::parent_dirs("a//b/f"), (std::vector<std::string>{"a", "a//b"}));
  EXPECT_TRUE(vorp::ssh::parent_dirs("/f").empty());
}

}  // namespace
