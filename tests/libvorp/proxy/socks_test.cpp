/*
 * Drives the SOCKS4, SOCKS4a and SOCKS5 client handshake without a network. SocksClient only turns
 * bytes into bytes: start() prepares the first message, take_output() hands over what is to be
 * written, and feed() consumes the proxy's reply until the result is no longer kPending. The
 * helper run plays the proxy with scripted replies and collects all client output, so tests can
 * compare the exact bytes on the wire.
 */
#include "proxy/socks.h"

#include <gtest/gtest.h>

using namespace vorp::proxy;
using namespace std::string_literals;

namespace {

// A target given as text, which may be a host name or an address literal; the raw address fields
// stay at their defaults.
SocksTarget name(std::string host, uint16_t port) {
  SocksTarget t;
  t.host = std::move(host);
  t.port = port;
  return t;
}

// A target given as raw address bytes in network order, with addr_len marking how many of them
// count.
SocksTarget ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  SocksTarget t;
  t.addr[0] = a, t.addr[1] = b, t.addr[2] = c, t.addr[3] = d;
  t.addr_len = 4;
  t.port = port;
  return t;
}

// Runs a handshake against scripted proxy replies, one per client message.
// Returns the result; `sent` collects what the client wrote.
SocksResult run(SocksClient &c, std::initializer_list<std::string> replies, std::string *sent,
                size_t *leftover = nullptr) {
  // The first message exists before any reply, so it is collected ahead of the loop. Bad arguments
  // also show up here, and then no reply is fed.
  SocksResult r = c.start();
  *sent = c.take_output();
  for (const std::string &reply : replies) {
    if (r != SocksResult::kPending) break;
    // Feed one byte at a time: partial replies must be fine.
    size_t pos = 0;
    while (pos < reply.size() && r == SocksResult::kPending) {
      size_t used = 0;
      r = c.feed(std::string_view(reply).substr(pos, 1), &used);
      pos += used;
      // Nothing consumed means no progress; stop instead of offering the same byte forever.
      if (used == 0) break;
    }
    // Overwritten for each reply, so in the end it holds the unread bytes of the last one fed.
    if (leftover) *leftover = reply.size() - pos;
    *sent += c.take_output();
  }
  return r;
}

}  // namespace

TEST(Socks4, RequestsAndReplies) {
  std::string sent;
  SocksClient a(SocksVersion::k4, ipv4(127, 0, 0, 1, 8080), "joe");
  // A SOCKS4 reply has 8 bytes: a zero, the result code (5a for granted) and six more.
  EXPECT_EQ(run(a, {"\0\x5a\0\0\0\0\0\0"s}, &sent), SocksResult::kDone);
  // Version 4, command 1 (connect), port 0x1f90 = 8080, the address, then the user id with its
  // closing zero.
  EXPECT_EQ(sent, "\x04\x01\x1f\x90\x7f\0\0\x01joe\0"s);

  SocksClient lit(SocksVersion::k4, name("10.1.2.3", 80));  // a literal needs no resolving
  EXPECT_EQ(run(lit, {"\0\x5a\0\0\0\0\0\0"s}, &sent), SocksResult::kDone);
  EXPECT_EQ(sent, "\x04\x01\x00\x50\x0a\x01\x02\x03\0"s);

  SocksClient b(SocksVersion::k4a, name("example.test", 443));
  EXPECT_EQ(run(b, {"\0\x5a\0\0\0\0\0\0"s}, &sent), SocksResult::kDone);
  EXPECT_EQ(sent, "\x04\x01\x01\xbb\0\0\0\x01\0example.test\0"s);

  struct Case {
    std::string reply;
    SocksResult want;
  } cases[] = {
      {"\0\x5b\0\0\0\0\0\0"s, SocksResult::kRejected},
      {"\0\x5c\0\0\0\0\0\0"s, SocksResult::kIdentdUnreachable},
      {"\0\x5d\0\0\0\0\0\0"s, SocksResult::kIdentdMismatch},
      {"\0\x01\0\0\0\0\0\0"s, SocksResult::kProtocolError},
      {"\x05\x5a\0\0\0\0\0\0"s, SocksResult::kProtocolError},
  };
  for (const Case &k : cases) {
    SocksClient c(SocksVersion::k4, ipv4(1, 2, 3, 4, 1));
    EXPECT_EQ(run(c, {k.reply}, &sent), k.want);
  }
  // Three of the eight bytes are no verdict yet, even though the result code is among them.
  SocksClient partial(SocksVersion::k4, ipv4(1, 2, 3, 4, 1));
  EXPECT_EQ(run(partial, {"\0\x5a\0"s}, &sent), SocksResult::kPending);
}

TEST(Socks4, BadArguments) {
  std::string sent;
  SocksClient v4name(SocksVersion::k4, name("example.test", 1));  // SOCKS4 has no names
  EXPECT_EQ(v4name.start(), SocksResult::kBadArgument);
  SocksClient v6(SocksVersion::k4a, name("::1", 1));
  EXPECT_EQ(v6.start(), SocksResult::kBadArgument);
  SocksClient longname(SocksVersion::k4a, name(std::string(256, 'a'), 1));
  EXPECT_EQ(longname.start(), SocksResult::kBadArgument);
  // The user id ends at the first zero byte, so one inside it would cut the field short and shift
  // what follows.
  SocksClient nul(SocksVersion::k4, ipv4(1, 2, 3, 4, 1), "a\0b"s);
  EXPECT_EQ(nul.start(), SocksResult::kBadArgument);
  // A refused start leaves nothing to send.
  EXPECT_TRUE(nul.take_output().empty());
}

TEST(Socks5, NoAuthWithNameIpv4AndIpv6) {
  std::string sent;
  size_t left = 0;
  SocksClient h(SocksVersion::k5, name("example.test", 443));
  EXPECT_EQ(run(h, {"\x05\x00"s, "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\xd2tunnel"s}, &sent, &left),
            SocksResult::kDone);
  // The greeting offers one method, 00. The request then gives the target as type 3, a name with a
  // length byte in front: 0c for the 12 characters of example.test.
  EXPECT_EQ(sent,
            "\x05\x01\x00"
            "\x05\x01\x00\x03\x0c"
            "example.test\x01\xbb"s);
  EXPECT_EQ(left, 6u);  // tunnel bytes are not swallowed
  EXPECT_EQ(h.bound_host(), "127.0.0.1");
  EXPECT_EQ(h.bound_port(), 1234);

  SocksClient v4(SocksVersion::k5, ipv4(192, 0, 2, 1, 80));
  EXPECT_EQ(run(v4, {"\x05\x00"s, "\x05\x00\x00\x03\x04host\x00\x50"s}, &sent), SocksResult::kDone);
  // Skips the 3-byte greeting; what remains is the request with address type 1, IPv4.
  EXPECT_EQ(sent.substr(3), "\x05\x01\x00\x01\xc0\x00\x02\x01\x00\x50"s);
  EXPECT_EQ(v4.bound_host(), "host");

  // A bracketed literal is sent as a raw IPv6 address, type 4, not as a name.
  SocksClient v6(SocksVersion::k5, name("[::1]", 80));
  std::string reply6 = "\x05\x00\x00\x04"s + std::string(15, '\0') + "\x01\x00\x50"s;
  EXPECT_EQ(run(v6, {"\x05\x00"s, reply6}, &sent), SocksResult::kDone);
  EXPECT_EQ(sent.substr(3, 4), "\x05\x01\x00\x04"s);
  EXPECT_EQ(v6.bound_host(), "::1");
}

TEST(Socks5, UserPassword) {
  std::string sent;
  SocksClient ok(SocksVersion::k5, name("h.test", 1), "user", "pw");
  EXPECT_EQ(run(ok, {"\x05\x02"s, "\x01\x00"s, "\x05\x00\x00\x01\0\0\0\0\0\0"s}, &sent),
            SocksResult::kDone);
  // With credentials the greeting offers two methods, 00 and 02. The login message has its own
  // version byte, 01, and a length byte before each field; the connect request goes out only after
  // the proxy accepts it.
  EXPECT_EQ(sent,
            "\x05\x02\x00\x02"
            "\x01\x04user\x02pw"
            "\x05\x01\x00\x03\x06h.test\x00\x01"s);

  SocksClient bad(SocksVersion::k5, name("h.test", 1), "user", "wrong");
  EXPECT_EQ(run(bad, {"\x05\x02"s, "\x01\x01"s}, &sent), SocksResult::kAuthFailed);
  // The proxy may still skip authentication.
  SocksClient skip(SocksVersion::k5, name("h.test", 1), "user", "pw");
  EXPECT_EQ(run(skip, {"\x05\x00"s, "\x05\x00\x00\x01\0\0\0\0\0\0"s}, &sent), SocksResult::kDone);
  // Choosing user/password when we offered none is a protocol error.
  SocksClient none(SocksVersion::k5, name("h.test", 1));
  EXPECT_EQ(run(none, {"\x05\x02"s}, &sent), SocksResult::kProtocolError);
  // With the user/password method switched off only "no authentication" is offered.
  SocksClient off(SocksVersion::k5, name("h.test", 1), "user", "pw", false);
  // The proxy picks a method that was not offered, although credentials were supplied.
  EXPECT_EQ(run(off, {"\x05\x02"s}, &sent), SocksResult::kProtocolError);
  EXPECT_EQ(sent, "\x05\x01\x00"s);
  // The length is sent as a single byte, so 255 is the longest possible user name.
  SocksClient toolong(SocksVersion::k5, name("h.test", 1), std::string(256, 'u'), "pw");
  EXPECT_EQ(toolong.start(), SocksResult::kBadArgument);
}

TEST(Socks5, EveryServerError) {
  struct Case {
    // The connect reply stays empty where the method reply already ends the handshake. The others
    // hold just 4 bytes, without address or port: the verdict must come from these, as a proxy may
    // close right after an error.
    std::string method_reply, reply;
    SocksResult want;
  } cases[] = {
      {"\x05\xff"s, "", SocksResult::kNoAcceptableAuth},
      {"\x04\x00"s, "", SocksResult::kProtocolError},
      {"\x05\x01"s, "", SocksResult::kProtocolError},  // GSS-API, not offered
      {"\x05\x00"s, "\x05\x01\x00\x01"s, SocksResult::kRejected},
      {"\x05\x00"s, "\x05\x02\x00\x01"s, SocksResult::kNotAllowed},
      {"\x05\x00"s, "\x05\x03\x00\x01"s, SocksResult::kNetUnreachable},
      {"\x05\x00"s, "\x05\x04\x00\x01"s, SocksResult::kHostUnreachable},
      {"\x05\x00"s, "\x05\x05\x00\x01"s, SocksResult::kConnectionRefused},
      {"\x05\x00"s, "\x05\x06\x00\x01"s, SocksResult::kTtlExpired},
      {"\x05\x00"s, "\x05\x07\x00\x01"s, SocksResult::kCommandUnsupported},
      {"\x05\x00"s, "\x05\x08\x00\x01"s, SocksResult::kAddressUnsupported},
      {"\x05\x00"s, "\x05\x09\x00\x01"s, SocksResult::kUnknownReply},
      {"\x05\x00"s, "\x04\x00\x00\x01"s, SocksResult::kProtocolError},
      {"\x05\x00"s, "\x05\x00\x00\x07"s, SocksResult::kProtocolError},  // unknown address type
  };
  for (const Case &k : cases) {
    std::string sent;
    SocksClient c(SocksVersion::k5, name("h.test", 1));
    // run feeds the connect reply only if the method reply left the handshake pending.
    EXPECT_EQ(run(c, {k.method_reply, k.reply}, &sent), k.want) << socks_result_text(k.want);
    EXPECT_NE(std::string(socks_result_text(k.want)), "");
  }
}
