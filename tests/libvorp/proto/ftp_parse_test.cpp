/*
 * Checks with tables of good and bad strings how FTP replies become values and how addresses
 * become command arguments. The functions report a refusal as an empty optional, and no state
 * passes from one call to the next. Where a table needs to mark a refusal it uses a value of its
 * own, such as a null host, port 0 or -1 seconds.
 */
#include "proto/ftp/parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace vorp::ftp;

TEST(FtpParse, PassiveReplies) {
  struct Case {
    const char *text;
    const char *host;  // nullptr: rejected
    // The last two numbers are the high and low byte of the port: 195,80 gives 195 * 256 + 80 =
    // 50000.
    int port;
  } cases[] = {
      {"Entering Passive Mode (127,0,0,1,195,80).", "127.0.0.1", 50000},
      {"Entering Passive Mode 192,0,2,7,0,21", "192.0.2.7", 21},
      {"=127,0,0,1,4,1", "127.0.0.1", 1025},
      {"Mode (1,2,3) then (10,20,30,40,1,2)", "10.20.30.40", 258},
      {"(256,0,0,1,1,1)", nullptr, 0},
      {"(127,0,0,1,1)", nullptr, 0},
      {"(127,0,0,1,0,0)", nullptr, 0},  // port 0
      {"(127,0,0,1,1,1000)", nullptr, 0},
      {"(0127,0,0,1,1,1)", nullptr, 0},
      {"no numbers", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto &c : cases) {
    auto hp = parse_pasv(c.text);
    if (!c.host) {
      EXPECT_FALSE(hp) << c.text;
      continue;
    }
    // Fatal, because the lines below read through hp and need it to hold a value.
    ASSERT_TRUE(hp) << c.text;
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
  }
}

// The delimiter may be another character than |, as the row with ! shows, but not a digit: in
// "(1111)" it could not be told from the port.
TEST(FtpParse, ExtendedPassiveReplies) {
  struct Case {
    const char *text;
    int port;  // 0: rejected
  } cases[] = {
      {"Entering Extended Passive Mode (|||6446|)", 6446},
      {"ok (!!!65535!)", 65535},
      {"(|||0|)", 0},
      {"(|||65536|)", 0},
      {"(|||123456|)", 0},
      {"(||1|6446|)", 0},
      {"(|||6446|", 0},
      {"(|||6446)", 0},
      {"(1111)", 0},
      {"(|||", 0},
      {"no bracket", 0},
  };
  for (const auto &c : cases) {
    auto hp = parse_epsv(c.text);
    EXPECT_EQ(hp ? hp->port : 0, c.port) << c.text;
    if (hp) {
      // This reply form carries no address, so the host stays empty and the caller has to supply
      // one.
      EXPECT_EQ(hp->host, "");
    }
  }
}

TEST(FtpParse, ActiveModeArguments) {
  // 5000 is 19 * 256 + 136, hence the ending 19,136. The comma form has room for an IPv4 address
  // only, and a host name is refused, not looked up.
  EXPECT_EQ(port_argument("127.0.0.1", 5000), "127,0,0,1,19,136");
  EXPECT_EQ(port_argument("192.0.2.255", 65535), "192,0,2,255,255,255");
  EXPECT_EQ(port_argument("::1", 5000), std::nullopt);
  EXPECT_EQ(port_argument("localhost", 5000), std::nullopt);
  EXPECT_EQ(port_argument("127.0.0.1", 0), std::nullopt);
  EXPECT_EQ(eprt_argument("127.0.0.1", 5000), "|1|127.0.0.1|5000|");
  EXPECT_EQ(eprt_argument("::1", 21), "|2|::1|21|");
  EXPECT_EQ(eprt_argument("fe80::1%eth0", 21), std::nullopt);
  EXPECT_EQ(eprt_argument("::1", 70000), std::nullopt);
}

TEST(FtpParse, ReplyValues) {
  EXPECT_EQ(parse_pwd("\"/home/ann\" is the current directory"), "/home/ann");
  // Within the quotes a doubled quote stands for one, and a single quote ends the path, so the
  // words after it are dropped.
  EXPECT_EQ(parse_pwd("\"/a \"\"b\"\"\" here"), "/a \"b\"");
  EXPECT_EQ(parse_pwd("\"\""), "");
  EXPECT_EQ(parse_pwd("\"/open"), std::nullopt);
  EXPECT_EQ(parse_pwd("/no/quotes"), std::nullopt);

  EXPECT_EQ(parse_size("0"), 0);
  EXPECT_EQ(parse_size("5000000000 "), 5000000000LL);  // beyond 32 bits
  EXPECT_EQ(parse_size("12x"), std::nullopt);
  EXPECT_EQ(parse_size(""), std::nullopt);
  EXPECT_EQ(parse_size("-1"), std::nullopt);
  // Larger than 9223372036854775807, the top of a signed 64-bit integer, so it is refused and not
  // wrapped.
  EXPECT_EQ(parse_size("9999999999999999999"), std::nullopt);

  EXPECT_EQ(parse_size_hint("Opening BINARY mode data connection for f (1234 bytes)."), 1234);
  EXPECT_EQ(parse_size_hint("Here (it comes) (77 bytes)"), 77);
  EXPECT_EQ(parse_size_hint("Opening data connection"), std::nullopt);
  EXPECT_EQ(parse_size_hint("(12 kbytes)"), std::nullopt);
}

TEST(FtpParse, ModificationTimes) {
  // Expected values computed independently (seconds since 1970 UTC).
  struct Case {
    const char *text;
    int64_t seconds;  // -1: rejected
  } cases[] = {
      {"19700101000000", 0},
      {"20000229123456", 951827696},
      {"20240102030405.123", 1704164645},
      {"19991231235959", 946684799},
      {"20380119031408", 2147483648LL},  // past a signed 32-bit time
      {"21060207062816", 4294967296LL},
      {"20230229000000", -1},  // not a leap year
      {"20231301000000", -1},
      {"20230100000000", -1},
      {"20230101240000", -1},
      {"2023010100000", -1},
      {"20230101000000x", -1},
      {"abcdefghijklmn", -1},
  };
  for (const auto &c : cases) {
    auto t = parse_mdtm(c.text);
    // A fraction after the 14 digits is cut off, not rounded, while other trailing text refuses
    // the whole value.
    EXPECT_EQ(t ? *t : -1, c.seconds) << c.text;
  }
}

}  // namespace
