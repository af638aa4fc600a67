/*
 * Checks MQTT packet coding against literal bytes, then drives the client through whole sessions
 * without a network. The lower tests cover the length field, the encoders, and a reader that must
 * find the same packets however the stream is cut. For the client, a small harness feeds in server
 * bytes, timeouts and hang-ups and sorts the resulting events into packets sent, output written
 * and a final result. Its constructor starts the client, so the CONNECT or an early failure is
 * already there when a test goes on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/mqtt/client.h"
#include "proto/mqtt/codes.h"
#include "proto/mqtt/packet.h"

namespace {

using namespace vorp::mqtt;
using namespace std::string_literals;

std::string hex(std::string_view s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char, a byte from 0x80 up would shift to a negative
  // index into d.
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Each byte carries seven bits, lowest group first, and its top bit says that another follows: 128
// is 0x80 then 0x01. After 0, the cases pair the last value of one width with the first of the
// next, up to the largest that four bytes hold.
TEST(MqttLength, EncodesAndDecodesAtEachBoundary) {
  struct Case {
    uint32_t n;
    const char *wire;
  } cases[] = {{0, "00"},           {127, "7f"},           {128, "8001"},         {16383, "ff7f"},
               {16384, "808001"},   {2097151, "ffff7f"},   {2097152, "80808001"}, {268435455, "ffffff7f"}};
  for (const Case &c : cases) {
    std::string out;
    ASSERT_TRUE(encode_remaining_length(c.n, &out));
    EXPECT_EQ(hex(out), c.wire);
    uint32_t v = 0;
    size_t used = 0;
    // The extra 0x55 stands for the packet body; it must be neither read nor counted in used.
    EXPECT_EQ(decode_remaining_length(out + "\x55", &v, &used), Status::kOk);
    EXPECT_EQ(v, c.n);
    EXPECT_EQ(used, out.size());
    for (size_t cut = 0; cut < out.size(); ++cut)
      EXPECT_EQ(decode_remaining_length(out.substr(0, cut), &v, &used), Status::kNeedMore) << c.n << " " << cut;
  }
  std::string out;
  EXPECT_FALSE(encode_remaining_length(268435456, &out));
  uint32_t v;
  size_t used;
  // A fourth byte with its top bit set is already malformed. The second input ends right there, so
  // the decoder must not answer kNeedMore and wait for a fifth byte.
  EXPECT_EQ(decode_remaining_length("\xff\xff\xff\xff\x01"s, &v, &used), Status::kMalformed);
  EXPECT_EQ(decode_remaining_length("\x80\x80\x80\x80"s, &v, &used), Status::kMalformed);
}

TEST(MqttPacket, ConnectSubscribePublishBytes) {
  ConnectOptions o;
  o.client_id = "vorp1";
  o.user = "u";
  o.password = "p";
  std::string out;
  ASSERT_TRUE(encode_connect(o, &out));
  // The length 0x17 is 23: 10 bytes of protocol name, level, flags and keep-alive, 7 for the
  // client id, and 3 each for user and password. Flags 0xc2 are user (0x80), password (0x40) and
  // clean session (0x02).
  EXPECT_EQ(out, "\x10\x17\0\4MQTT\4\xc2\0\x3c\0\5vorp1\0\1u\0\1p"s);
  o.password.reset();
  ASSERT_TRUE(encode_connect(o, &out));
  // Byte 9 holds the connect flags, after 2 bytes of fixed header, 6 of protocol name and 1 of
  // level.
  EXPECT_EQ(out[9], '\x82');
  o.user.reset();
  o.password = "ignored without a user";
  ASSERT_TRUE(encode_connect(o, &out));
  EXPECT_EQ(out, "\x10\x11\0\4MQTT\4\x02\0\x3c\0\5vorp1"s);
  // Strings carry a two-byte length, so anything over 65535 bytes cannot be encoded.
  o.client_id = std::string(70000, 'c');
  EXPECT_FALSE(encode_connect(o, &out));

  ASSERT_TRUE(encode_subscribe(1, "a/b", 0, &out));
  EXPECT_EQ(out, "\x82\x08\0\1\0\3a/b\0"s);
  // MQTT reserves packet id 0, so a subscription cannot use it.
  EXPECT_FALSE(encode_subscribe(0, "a", 0, &out));
  ASSERT_TRUE(encode_publish("t", std::string(200, 'x'), &out));
  // The body is 2 + 1 + 200 = 203 bytes. 203 is 128 + 75, so the length goes out as 0xcb 0x01.
  EXPECT_EQ(out.substr(0, 6), "\x30\xcb\x01\0\1t"s);
  EXPECT_EQ(out.size(), 6u + 200);
  EXPECT_EQ(encode_simple(kPingreq), "\xc0\0"s);
  EXPECT_EQ(encode_simple(kDisconnect), "\xe0\0"s);
  EXPECT_EQ(encode_simple(kPuback, 0x1234), "\x40\x02\x12\x34"s);
}

TEST(MqttReader, SplitsStreamAtEveryPositionAndChecksFlags) {
  std::string pub;
  ASSERT_TRUE(encode_publish("news", std::string(300, 'n'), &pub));
  std::string in = "\x20\x02\0\0"s + "\x90\x03\0\1\0"s + pub + "\xd0\0"s;
  // The ends of the range give one empty part. The 306-byte PUBLISH body needs a two-byte length,
  // so some splits fall inside the length field as well.
  for (size_t split = 0; split <= in.size(); ++split) {
    Reader r;
    std::vector<Packet> got;
    for (std::string_view part : {std::string_view(in).substr(0, split), std::string_view(in).substr(split)}) {
      r.feed(part);
      Packet p;
      Status st;
      while ((st = r.next(&p)) == Status::kOk) got.push_back(p);
      // After each part the reader must be waiting for more, not in error, even when the part
      // ended exactly at a packet boundary.
      ASSERT_EQ(st, Status::kNeedMore);
    }
    ASSERT_EQ(got.size(), 4u) << split;
    Connack c;
    EXPECT_TRUE(parse_connack(got[0], &c));
    Suback s;
    ASSERT_TRUE(parse_suback(got[1], &s));
    EXPECT_EQ(s.packet_id, 1);
    Publish m;
    ASSERT_TRUE(parse_publish(got[2], &m));
    EXPECT_EQ(m.topic, "news");
    EXPECT_EQ(m.payload.size(), 300u);
    EXPECT_EQ(got[3].type, kPingresp);
  }
  struct Case {
    std::string in;
    Status st;
  } cases[] = {
      {"\x21\x02\0\0"s, Status::kMalformed},            // CONNACK with flags
      {"\x36\x03\0\1t"s, Status::kMalformed},           // PUBLISH QoS 3
      {"\x38\x03\0\1t"s, Status::kMalformed},           // DUP on QoS 0
      {"\x00\x00"s, Status::kMalformed},                // type 0
      {"\xf0\x00"s, Status::kMalformed},                // type 15
      {"\x30\xff\xff\xff\xff\x01"s, Status::kMalformed},
      {"\x30\x81\x08"s, Status::kTooLarge},             // 1025 bytes against a bound of 1024
      {"\x30\x80\x08"s, Status::kNeedMore},
  };
  for (const Case &c : cases) {
    // The bound applies to the announced length, before a body arrives: 0x81 0x08 is 1 + 8 * 128 =
    // 1025 and fails at once, while 0x80 0x08 is 1024 and still fits.
    Reader r(1024);
    r.feed(c.in);
    Packet p;
    EXPECT_EQ(r.next(&p), c.st) << hex(c.in);
  }
  Packet p;
  p.type = kPublish;
  // Flags of 2 mean QoS 1, so a packet id must follow the topic. The bodies below have half a
  // topic length, a topic shorter than announced, half a packet id, and a packet id of zero.
  p.flags = 2;
  Publish m;
  for (std::string body : {"\0"s, "\0\5abc"s, "\0\1t\0"s, "\0\1t\0\0"s}) {
    p.body = body;
    EXPECT_FALSE(parse_publish(p, &m)) << hex(body);
  }
  p.body = "\0\1t\0\7data"s;
  ASSERT_TRUE(parse_publish(p, &m));
  EXPECT_EQ(m.qos, 1);
  EXPECT_EQ(m.packet_id, 7);
  EXPECT_EQ(m.payload, "data");
}

// Collects what the client asks for. sent keeps packets apart, while out joins the written pieces;
// done and code keep their values across calls, and a code of 0 means no failure so far.
struct Session {
  // start() has to run in the constructor body: sent, out, done and code are declared after c, so
  // they are ready only once the initialisers have finished.
  explicit Session(MqttSettings s) : c(std::move(s)) { take([&](MqttEvents &ev) { c.start(ev); }); }
  template <class F>
  void take(F f) {
    MqttEvents ev;
    f(ev);
    for (MqttEvent &e : ev) {
      if (e.kind == MqttEvent::kSend) sent.push_back(e.bytes);
      if (e.kind == MqttEvent::kWrite) out += e.bytes;
      if (e.kind == MqttEvent::kDone) done = true;
      if (e.kind == MqttEvent::kFailed) code = e.code;
    }
  }
  void in(std::string_view b) { take([&](MqttEvents &ev) { c.on_bytes(b, ev); }); }
  void timeout() { take([&](MqttEvents &ev) { c.on_timeout(ev); }); }
  void closed() { take([&](MqttEvents &ev) { c.closed(ev); }); }
  Client c;
  std::vector<std::string> sent;
  std::string out;
  bool done = false;
  int code = 0;
};

MqttSettings sub_settings() {
  MqttSettings s;
  s.topic = "home/temp";
  s.client_id = "vorpabc";
  return s;
}

TEST(MqttClient, SubscribesAndWritesFirstMessageAtEverySplit) {
  std::string pub1, pub2;
  ASSERT_TRUE(encode_publish("home/temp", "21.5", &pub1));
  ASSERT_TRUE(encode_publish("home/temp", "second", &pub2));
  std::string in = "\x20\x02\0\0"s + "\x90\x03\0\1\0"s + "\xd0\0"s + pub1 + pub2;
  for (size_t split = 0; split <= in.size(); ++split) {
    Session r(sub_settings());
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0][0], '\x10');
    r.in(std::string_view(in).substr(0, split));
    // For late splits the client is already done when this call comes. The remaining bytes, such
    // as the second message, must then add neither output nor packets.
    r.in(std::string_view(in).substr(split));
    EXPECT_TRUE(r.done) << split;
    // Output is the topic's length in two bytes, the topic, then the payload.
    EXPECT_EQ(r.out, "\0\x09home/temp21.5"s) << split;
    ASSERT_EQ(r.sent.size(), 3u);
    EXPECT_EQ(r.sent[1], "\x82\x0e\0\1\0\x09home/temp\0"s);
    EXPECT_EQ(r.sent[2], "\xe0\0"s);
  }
  Session q(sub_settings());
  // The PUBLISH length 0x0d is 13 = 2 + 9 for the topic + 2 for the packet id, so its payload is
  // empty. It still counts as the first message and ends the session.
  q.in("\x20\x02\0\0"s "\x90\x03\0\1\0"s "\x32\x0d\0\x09home/temp\0\x2a"s);
  EXPECT_TRUE(q.done);
  EXPECT_EQ(q.out, "\0\x09home/temp"s);
  EXPECT_EQ(q.sent[2], "\x40\x02\0\x2a"s);  // QoS 1 acknowledged before leaving
}

TEST(MqttClient, PublishesAndLeaves) {
  MqttSettings s = sub_settings();
  s.publish = true;
  s.payload = "on";
  s.user = "ann";
  s.password = "secret";
  Session r(s);
  EXPECT_EQ(r.sent[0].substr(9, 1), "\xc2");
  // The CONNACK alone finishes the session: the message goes out at QoS 0, so there is no
  // acknowledgement to wait for before DISCONNECT.
  r.in("\x20\x02\0\0"s);
  EXPECT_TRUE(r.done);
  ASSERT_EQ(r.sent.size(), 3u);
  EXPECT_EQ(r.sent[1], "\x30\x0d\0\x09home/tempon"s);
  EXPECT_EQ(r.sent[2], "\xe0\0"s);
}

TEST(MqttClient, Failures) {
  struct Case {
    const char *what;
    std::string in;
    int code;
  } cases[] = {
      {"bad protocol level", "\x20\x02\0\1"s, rc::kWeirdReply},
      {"id refused", "\x20\x02\0\2"s, rc::kWeirdReply},
      {"server unavailable", "\x20\x02\0\3"s, rc::kConnectFailed},
      {"bad user or password", "\x20\x02\0\4"s, rc::kLoginDenied},
      {"not authorised", "\x20\x02\0\5"s, rc::kLoginDenied},
      {"not a CONNACK first", "\xd0\0"s, rc::kWeirdReply},
      {"CONNACK too long", "\x20\x03\0\0\0"s, rc::kWeirdReply},
      {"subscription refused", "\x20\x02\0\0\x90\x03\0\1\x80"s, rc::kAccessDenied},
      {"SUBACK for another id", "\x20\x02\0\0\x90\x03\0\2\0"s, rc::kWeirdReply},
      {"server sends CONNECT", "\x20\x02\0\0\x10\0"s, rc::kWeirdReply},
      {"garbage", "\x20\x02\0\0\xff\xff\xff\xff\xff"s, rc::kWeirdReply},
  };
  for (const Case &c : cases) {
    Session r(sub_settings());
    r.in(c.in);
    EXPECT_EQ(r.code, c.code) << c.what;
    // A failure must also end the client, so that its caller stops feeding it.
    EXPECT_TRUE(r.c.finished()) << c.what;
  }
  MqttSettings s = sub_settings();
  s.topic = "";
  // No server bytes were fed, so the topic is refused by start() itself.
  EXPECT_EQ(Session(s).code, rc::kBadUrl);
  s.topic = "a\0b"s;
  EXPECT_EQ(Session(s).code, rc::kBadUrl);
  s = sub_settings();
  s.max_packet = 100;
  Session big(s);
  std::string pub;
  ASSERT_TRUE(encode_publish("home/temp", std::string(200, 'x'), &pub));
  // The PUBLISH body is 2 + 9 + 200 = 211 bytes, over the limit of 100.
  big.in("\x20\x02\0\0"s + pub);
  EXPECT_EQ(big.code, rc::kTooLarge);
}

TEST(MqttClient, SilentServerTimesOutAndHangUpsAreReported) {
  Session r(sub_settings());
  EXPECT_EQ(r.c.timeout_ms(), 30000);
  r.timeout();
  EXPECT_EQ(r.code, rc::kTimeout);

  Session w(sub_settings());
  w.in("\x20\x02\0\0\x90\x03\0\1\0"s);
  EXPECT_EQ(w.c.timeout_ms(), 60000);
  // The first silent period after subscribing only sends a PINGREQ. A second one in a row, with no
  // PINGRESP between them, is the timeout.
  w.timeout();
  EXPECT_EQ(w.sent.back(), "\xc0\0"s);
  w.in("\xd0\0"s);  // answered: the next period pings again
  w.timeout();
  EXPECT_EQ(w.code, 0);
  w.timeout();
  EXPECT_EQ(w.code, rc::kTimeout);

  // The code for a hang-up depends on whether the server had sent anything before it.
  Session n(sub_settings());
  n.closed();
  EXPECT_EQ(n.code, rc::kNothingReceived);
  Session m(sub_settings());
  m.in("\x20\x02\0\0"s);
  m.closed();
  EXPECT_EQ(m.code, rc::kRecvError);
}

TEST(MqttClient, ClientIdAndOutputFormat) {
  unsigned char next = 0xa0;
  // Six bytes from the caller's random source become twelve hex digits after "vorp", 16 characters
  // in all. That stays within the 23 that a server must accept. If the source fails, the id is
  // empty rather than predictable.
  std::string id = make_client_id([&](unsigned char *o, size_t n) {
    for (size_t i = 0; i < n; ++i) o[i] = next++;
    return true;
  });
  EXPECT_EQ(id, "vorpa0a1a2a3a4a5");
  EXPECT_LE(id.size(), 23u);
  EXPECT_EQ(make_client_id([](unsigned char *, size_t) { return false; }), "");
  // 300 is 0x012c, written high byte first.
  EXPECT_EQ(message_output(std::string(300, 't'), "p").substr(0, 2), "\x01\x2c"s);
}

}  // namespace
