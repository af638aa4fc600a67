/*
 * Checks the parsing of telnet option strings and the byte level behaviour of the negotiator. A
 * TelnetOptions value decides what a Negotiator agrees to; feed then takes server bytes and
 * appends user data to one string and protocol answers to another. The negotiator keeps its parser
 * and option state between calls, while the output strings accumulate, so tests clear them before
 * checking the next step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/telnet/codes.h"
#include "proto/telnet/negotiate.h"
#include "proto/telnet/options.h"

namespace {

using namespace vorp::telnet;
using namespace std::string_literals;

// Building from ints allows values above 127 and embedded zero bytes, which a plain C string would
// cut short.
std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int v : bytes) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TelnetOptions, ParsesAndRefusesMalformed) {
  TelnetOptions o;
  std::string bad;
  // Option names match in either case. NEW_ENV splits at its first comma, so "LANG,C,x" gives the
  // value "C,x", and "EMPTY," is valid with an empty value.
  ASSERT_EQ(parse_options({"TTYPE=vt100", "xdisploc=box:0", "NEW_ENV=USER,ann", "new_env=LANG,C,x", "WS=80x24",
                           "NEW_ENV=EMPTY,"},
                          &o, &bad),
            0);
  EXPECT_EQ(o.ttype, "vt100");
  EXPECT_EQ(o.xdisploc, "box:0");
  ASSERT_EQ(o.env.size(), 3u);
  EXPECT_EQ(o.env[1], std::make_pair("LANG"s, "C,x"s));
  EXPECT_EQ(o.env[2], std::make_pair("EMPTY"s, ""s));
  EXPECT_EQ(o.window, std::make_pair(uint16_t{80}, uint16_t{24}));

  for (std::string opt : {"TTYPE", "=vt100", "TTYPE=", "BOGUS=1", "NEW_ENV=novalue", "NEW_ENV=,v", "WS=80", "WS=80x",
                          "WS=x24", "WS=70000x1", "WS=-1x2", "WS=+1x2", "WS=1x2x3", "TTYPE vt100"}) {
    TelnetOptions t;
    // A valid option comes first, so the reported text must be that of the option that failed.
    EXPECT_EQ(parse_options({"TTYPE=ok", opt}, &t, &bad), rc::kBadOption) << opt;
    EXPECT_EQ(bad, opt);
  }
}

TelnetOptions full() {
  TelnetOptions o;
  o.ttype = "vt100";
  // The second variable holds byte 1 in its name and byte 255 in its value; both need escaping
  // inside a subnegotiation.
  o.env = {{"USER", "ann"}, {"X\x01Y", "v\xff"}};
  o.window = std::make_pair(uint16_t{80}, uint16_t{24});
  return o;
}

TEST(TelnetNegotiator, AnswersAtEverySplit) {
  // Mixes supported and unknown options, data with a doubled IAC, subnegotiations and a bare
  // command. The repeated DO TTYPE near the end must draw no second answer.
  const std::string in = b({kIac, kDo, kOptTtype, kIac, kDo, kOptNaws, kIac, kWill, kOptEcho, kIac, kDo, 99, kIac,
                            kWill, 88, kIac, kDo, kOptNewEnviron}) +
                         "hello" + b({kIac, kIac}) + b({kIac, kSb, kOptTtype, 1, kIac, kSe}) +
                         b({kIac, kSb, kOptNewEnviron, 1, kIac, kSe}) + b({kIac, 241}) + "world" +
                         b({kIac, kDo, kOptTtype, kIac, kDo, kOptXdisploc});
  // Agreeing to NAWS sends the size at once, as two big-endian pairs: 0 80 and 0 24. In the
  // environment answer USER has type 0 and the other variable type 3; its byte 1 is preceded by 2,
  // and 255 is doubled.
  const std::string want_reply =
      b({kIac, kWill, kOptTtype, kIac, kWill, kOptNaws, kIac, kSb, kOptNaws, 0, 80, 0, 24, kIac, kSe, kIac, kDo,
         kOptEcho, kIac, kWont, 99, kIac, kDont, 88, kIac, kWill, kOptNewEnviron}) +
      b({kIac, kSb, kOptTtype, 0}) + "vt100" + b({kIac, kSe}) +
      b({kIac, kSb, kOptNewEnviron, 0, 0}) + "USER" + b({1}) + "ann" + b({3}) + "X\x02\x01Y" + b({1}) +
      "v\xff\xff" + b({kIac, kSe}) + b({kIac, kWont, kOptXdisploc});
  // Cuts the stream at each position, both ends included, so a command broken in the middle must
  // resume in the second feed.
  for (size_t split = 0; split <= in.size(); ++split) {
    Negotiator n(full());
    std::string data, reply;
    n.feed(std::string_view(in).substr(0, split), &data, &reply);
    n.feed(std::string_view(in).substr(split), &data, &reply);
    ASSERT_EQ(data, "hello\xffworld") << split;
    ASSERT_EQ(reply, want_reply) << split;
  }
}

TEST(TelnetNegotiator, RefusesWhatIsNotConfiguredAndFollowsChanges) {
  Negotiator n(TelnetOptions{});
  std::string data, reply;
  n.feed(b({kIac, kDo, kOptTtype, kIac, kDo, kOptNaws, kIac, kDo, kOptNewEnviron, kIac, kSb, kOptTtype, 1, kIac, kSe}),
         &data, &reply);
  EXPECT_EQ(reply, b({kIac, kWont, kOptTtype, kIac, kWont, kOptNaws, kIac, kWont, kOptNewEnviron}));
  reply.clear();
  // SGA is accepted without being configured. Six commands give four answers: the second DONT and
  // second WONT change nothing and stay unanswered, which keeps two peers from answering each
  // other forever.
  n.feed(b({kIac, kDo, kOptSga, kIac, kDont, kOptSga, kIac, kDont, kOptSga, kIac, kWill, kOptSga, kIac, kWont, kOptSga,
            kIac, kWont, kOptSga}),
         &data, &reply);
  EXPECT_EQ(reply, b({kIac, kWill, kOptSga, kIac, kWont, kOptSga, kIac, kDo, kOptSga, kIac, kDont, kOptSga}));
  EXPECT_FALSE(n.local_enabled(kOptSga));
  EXPECT_TRUE(data.empty());
}

TEST(TelnetNegotiator, WindowSizesDoubleIacAndFollowResizes) {
  TelnetOptions o;
  o.window = std::make_pair(uint16_t{255}, uint16_t{511});
  Negotiator n(o);
  std::string data, reply;
  n.set_window(10, 10, &reply);  // not agreed yet: nothing
  EXPECT_TRUE(reply.empty());
  // The size set before agreement was remembered: 10x10 goes out, not the 255x511 given at
  // construction.
  n.feed(b({kIac, kDo, kOptNaws}), &data, &reply);
  EXPECT_EQ(reply, b({kIac, kWill, kOptNaws, kIac, kSb, kOptNaws, 0, 10, 0, 10, kIac, kSe}));
  reply.clear();
  n.set_window(255, 511, &reply);
  // 255 is sent as 0 255 and 511 as 1 255, with each 255 byte doubled so it cannot be read as IAC.
  EXPECT_EQ(reply, b({kIac, kSb, kOptNaws, 0, 255, 255, 1, 255, 255, kIac, kSe}));
}

TEST(TelnetNegotiator, SubnegotiationEdges) {
  TelnetOptions o = full();
  o.env.push_back({"DISPLAY", "d:0"});
  Negotiator n(o);
  std::string data, reply;
  n.feed(b({kIac, kDo, kOptNewEnviron}), &data, &reply);
  reply.clear();
  // Only the variables asked for; a USERVAR asked by name.
  n.feed(b({kIac, kSb, kOptNewEnviron, 1, 0}) + "DISPLAY" + b({3}) + "X\x02\x01Y" + b({kIac, kSe}), &data, &reply);
  // DISPLAY was asked for first, yet the answer keeps the configured order. USER was not asked for
  // and is left out.
  EXPECT_EQ(reply, b({kIac, kSb, kOptNewEnviron, 0, 3}) + "X\x02\x01Y" + b({1}) + "v\xff\xff" + b({0}) + "DISPLAY" +
                       b({1}) + "d:0" + b({kIac, kSe}));
  reply.clear();
  // TTYPE was never agreed: its SEND gets no answer.
  n.feed(b({kIac, kSb, kOptTtype, 1, kIac, kSe}), &data, &reply);
  EXPECT_TRUE(reply.empty());
  // An overlong subnegotiation is dropped whole.
  n.feed(b({kIac, kSb, kOptNewEnviron, 1}) + std::string(5000, 'z') + b({kIac, kSe}) + "after", &data, &reply);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(data, "after");
  // One cut short by another command: the command still counts.
  data.clear();
  // IAC DO inside the subnegotiation ends it, so parsing goes on with option 77 and the data after
  // it.
  n.feed(b({kIac, kSb, kOptTtype, 1, kIac, kDo, 77}) + "x", &data, &reply);
  EXPECT_EQ(reply, b({kIac, kWont, 77}));
  EXPECT_EQ(data, "x");
}

TEST(TelnetNegotiator, EscapeDoublesIac) {
  // The literals are split because b is a hex digit and would otherwise be taken into the \xff
  // escape.
  EXPECT_EQ(Negotiator::escape("a\xff" "b\xff\xff"), "a\xff\xff" "b\xff\xff\xff\xff");
  EXPECT_EQ(Negotiator::escape(""), "");
}

}  // namespace
