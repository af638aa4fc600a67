/*
 * Exercises the WebSocket client pieces without a socket: handshake, SHA-1, frame encoding,
 * incremental decoding and UTF-8 checks. Decoder tests build raw server frames with server_frame,
 * feed them to a Decoder and flatten the resulting events into one string with describe, so a
 * whole exchange is compared at once. Frames the decoder wants sent come back as kSend events and
 * are taken apart by unmask. The random source is passed in, which makes keys repeatable and lets
 * a test make it fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/hash.h"
#include "proto/ws/codes.h"
#include "proto/ws/frame.h"
#include "proto/ws/handshake.h"

namespace {

using namespace vorp::ws;
using namespace std::string_literals;

// A predictable source: 0, 1, 2, ...
Random counting() {
  // Copies of the returned lambda share this counter, so the sequence runs on across them; each
  // call of counting() starts again at 0.
  auto next = std::make_shared<unsigned char>(0);
  return [next](unsigned char *out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = (*next)++;
    return true;
  };
}

// Builds a frame as a server sends it, with the mask bit clear. b0 is the raw first byte, so tests
// can set FIN, reserved bits and opcode freely. The length takes the shortest form: 5 bytes give
// 05, 300 give 7e 01 2c, and 70000 give 7f followed by eight bytes.
std::string server_frame(uint8_t b0, std::string_view payload) {
  std::string f(1, static_cast<char>(b0));
  size_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    f += "\x7e"s;
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f += "\x7f"s;
    // Big-endian, highest byte first. Widening to 64 bits keeps the shift by 56 defined where
    // size_t has 32 bits.
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((uint64_t{n} >> s) & 0xff));
  }
  return f + std::string(payload);
}

// The opcode and unmasked payload of one frame we sent.
std::pair<int, std::string> unmask(const std::string &f) {
  EXPECT_GE(f.size(), 6u);
  EXPECT_TRUE(f[1] & 0x80) << "client frames are masked";
  // The 7-bit and 16-bit length forms are enough here, because the frames passed in are control
  // frames, whose payload is at most 125 bytes. `at` ends up on the first byte of the mask key.
  size_t n = f[1] & 0x7f, at = 2;
  if (n == 126) {
    n = (static_cast<uint8_t>(f[2]) << 8) | static_cast<uint8_t>(f[3]);
    at = 4;
  }
  std::string p = f.substr(at + 4);
  EXPECT_EQ(p.size(), n);
  // XOR with the same key undoes the masking; i & 3 cycles through the four key bytes, so payload
  // byte 4 uses key byte 0 again.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(p[i] ^ f[at + (i & 3)]);
  return {f[0] & 0x0f, p};
}

// Renders the events in order, so a missing, extra or reordered event changes the string. Opcodes
// appear in decimal: a pong (0xA) shows as send10, a close as send8.
std::string describe(const WsEvents &ev) {
  std::string out;
  for (const WsEvent &e : ev) {
    switch (e.kind) {
      case WsEvent::kMessage:
        // The full size but only the first 8 bytes: a 70000-byte message becomes
        // "binary:70000:hhhhhhhh;".
        out += (e.type == Opcode::kText ? "text:" : "binary:") + std::to_string(e.data.size()) + ":" +
               e.data.substr(0, 8) + ";";
        break;
      case WsEvent::kSend: {
        auto [op, p] = unmask(e.data);
        out += "send" + std::to_string(op) + ":" + p + ";";
        break;
      }
      case WsEvent::kClose: out += "close:" + std::to_string(e.close_code) + ":" + e.data + ";"; break;
      case WsEvent::kError: out += "error" + std::to_string(e.code) + ":" + e.data + ";"; break;
    }
  }
  return out;
}

// Feeds the input in one piece, or in two cut at `split`, where 0 means no cut. `split` must not
// exceed the input size, or substr throws. Decoder and random source are new on each call, so runs
// do not influence each other.
std::string decode_all(const std::string &in, size_t split = 0, DecoderLimits limits = {}) {
  Decoder d(counting(), limits);
  WsEvents ev;
  if (split) d.feed(std::string_view(in).substr(0, split), ev);
  d.feed(std::string_view(in).substr(split), ev);
  return describe(ev);
}

TEST(WsHandshake, KeyAndAccept) {
  EXPECT_EQ(make_key(counting()), "AAECAwQFBgcICQoLDA0ODw==");
  // A failing source must give an empty key, not one made from bytes that were never filled in.
  EXPECT_EQ(make_key([](unsigned char *, size_t) { return false; }), "");
  // The accept value is the base64 of a 20-byte SHA-1 over the key and the protocol's fixed GUID,
  // hence 28 characters.
  EXPECT_EQ(accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(accept_for("x3JJHMbDL1EzLkh9GBhXDw=="), "HSmrc0sMlYUkAGmm5OPpG2HaGWk=");
  auto h = upgrade_headers("k==", "chat");
  // Vectors compare element by element, so the header order is part of the expectation.
  EXPECT_EQ(h, (std::vector<std::string>{"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
                                         "Sec-WebSocket-Key: k==", "Sec-WebSocket-Protocol: chat"}));
}

TEST(WsHandshake, ResponseChecks) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  // The valid response is deliberately untidy: a lower-case header name, a mixed-case token,
  // Upgrade as the second item of a list, and a blank before the accept value. The failing cases
  // below mostly drop, replace or repeat one of its headers.
  const HeaderList good = {{"upgrade", "WebSocket"}, {"Connection", "keep-alive, Upgrade"},
                           {"Sec-WebSocket-Accept", " s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}};
  struct Case {
    const char *what;
    int status;
    HeaderList headers;
    // The subprotocols the client offered, comma-separated. The server has to pick one: "chat"
    // passes against "mqtt, chat", while echoing the whole list is refused.
    std::string protocols;
    int code;
  } cases[] = {
      {"good", 101, good, "", 0},
      {"not 101", 200, good, "", rc::kWeirdReply},
      {"no upgrade", 101, {good[1], good[2]}, "", rc::kWeirdReply},
      {"wrong upgrade", 101, {{"Upgrade", "h2c"}, good[1], good[2]}, "", rc::kWeirdReply},
      {"no connection", 101, {good[0], good[2]}, "", rc::kWeirdReply},
      {"no accept", 101, {good[0], good[1]}, "", rc::kWeirdReply},
      {"wrong accept", 101, {good[0], good[1], {"Sec-WebSocket-Accept", "HSmrc0sMlYUkAGmm5OPpG2HaGWk="}}, "", rc::kWeirdReply},
      {"two accepts", 101, {good[0], good[1], good[2], good[2]}, "", rc::kWeirdReply},
      {"extension not offered", 101, {good[0], good[1], good[2], {"Sec-WebSocket-Extensions", "permessage-deflate"}}, "", rc::kWeirdReply},
      {"protocol offered", 101, {good[0], good[1], good[2], {"Sec-WebSocket-Protocol", "chat"}}, "mqtt, chat", 0},
      {"protocol not offered", 101, {good[0], good[1], good[2], {"Sec-WebSocket-Protocol", "chat"}}, "", rc::kWeirdReply},
      {"protocol list", 101, {good[0], good[1], good[2], {"Sec-WebSocket-Protocol", "mqtt, chat"}}, "mqtt, chat", rc::kWeirdReply},
  };
  for (const Case &c : cases) {
    std::string why;
    EXPECT_EQ(check_response(c.status, c.headers, key, c.protocols, &why), c.code) << c.what;
    // The reason is filled in exactly when the check fails.
    EXPECT_EQ(why.empty(), c.code == 0) << c.what;
  }
}

// Lengths around the padding's block boundaries.
TEST(WsSha1, MatchesReferenceDigests) {
  struct Case {
    // SHA-1 padding needs at least 9 bytes, one marker and an 8-byte length. 55 + 9 = 64 just
    // fills one block, 56 spills into a second, and 119 + 9 = 128 just fills two.
    size_t n;
    const char *hex;
  } cases[] = {{0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},   {55, "749bbefb28edc4638b28b2b9a9e03ab9a4032b90"},
               {56, "a5b6e9c29d201c774753ff8e7fb64931656f5e63"},  {63, "d1a454409359fc372b4d22b3cea6488d6ba1be00"},
               {64, "39a0d8b645ad85f1f976731ed112ac9455e28b78"},  {65, "d0c96e18890114a14716e9686528d2e3fdba8d9e"},
               {119, "562ecf8a430f8e1056e3619bae33628e9a1d0a4e"}, {1000, "414475341017ec91703435a6f290324818f983e9"}};
  for (const Case &c : cases) {
    std::string in(c.n, '\0');
    // 31 is odd, so the pattern (7, 38, 69, ...) runs through all 256 byte values before it
    // repeats, and swapped or dropped bytes would show in the digest.
    for (size_t i = 0; i < c.n; ++i) in[i] = static_cast<char>((i * 31 + 7) & 255);
    std::string d = vorp::auth::digest(vorp::auth::Hash::kSha1, in), hex;
    // Must be unsigned: as a signed char, a byte above 0x7f would be negative and b >> 4 would
    // index before the digit table.
    for (unsigned char b : d) {
      hex.push_back("0123456789abcdef"[b >> 4]);
      hex.push_back("0123456789abcdef"[b & 15]);
    }
    EXPECT_EQ(hex, c.hex) << c.n;
  }
  EXPECT_EQ(vorp::auth::digest(vorp::auth::Hash::kSha1, "abc").size(), 20u);
}

TEST(WsFrame, EncodesMaskedFramesWithEachLengthForm) {
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string f;
  ASSERT_TRUE(encode_frame(Opcode::kText, true, "Hello", mask, &f));
  // 81 is FIN plus text, 85 the mask bit plus length 5, then the key. 'H' 48 ^ 37 gives 7f; the
  // fifth byte 'o' wraps round to the first key byte, 6f ^ 37 = 58.
  EXPECT_EQ(f, "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s);
  struct Case {
    size_t n;
    // Two fixed bytes and four of mask make 6. From 126 on, two more length bytes make 8; from
    // 65536 on, eight more make 14.
    size_t header;
  } cases[] = {{0, 6}, {125, 6}, {126, 8}, {65535, 8}, {65536, 14}};
  for (const Case &c : cases) {
    std::string p(c.n, 'x');
    // `f` still holds the previous frame, so the size check also shows that encode_frame replaces
    // the output instead of appending to it.
    ASSERT_TRUE(encode_frame(Opcode::kBinary, false, p, mask, &f));
    EXPECT_EQ(f.size(), c.header + c.n) << c.n;
    EXPECT_EQ(f[0], '\x02');
  }
  EXPECT_TRUE(encode_frame(Opcode::kPing, true, std::string(125, 'p'), mask, &f));
  // Control frames carry at most 125 bytes and cannot be fragmented. Opcode 3 is reserved, and an
  // empty Random cannot supply a mask; each of these is refused.
  EXPECT_FALSE(encode_frame(Opcode::kPing, true, std::string(126, 'p'), mask, &f));
  EXPECT_FALSE(encode_frame(Opcode::kClose, false, "", mask, &f));
  EXPECT_FALSE(encode_frame(static_cast<Opcode>(3), true, "", mask, &f));
  EXPECT_FALSE(encode_frame(Opcode::kText, true, "", Random{}, &f));
  // The status code takes 2 bytes, so a 200-byte reason is cut to 123 to stay within a control
  // frame.
  EXPECT_EQ(close_payload(1000, std::string(200, 'r')).size(), 125u);
}

// One stream covers a text message in three fragments with a ping between them, all three length
// forms, an empty message and a close. The ping is answered before the text is complete, the pong
// produces no event, the close is echoed with its code alone, and the frame after the close is
// ignored.
TEST(WsDecoder, ReassemblesAndAnswersAtEverySplit) {
  std::string big(300, 'b');
  std::string huge(70000, 'h');
  std::string in = server_frame(0x01, "Hel") + server_frame(0x89, "ping!") + server_frame(0x00, "lo ") +
                   server_frame(0x80, "w\xc3\xb6rld") + server_frame(0x82, big) + server_frame(0x8a, "pong") +
                   server_frame(0x82, huge) + server_frame(0x81, "") + server_frame(0x88, "\x03\xe8" "bye"s) +
                   server_frame(0x81, "after close");
  const std::string expect =
      "send10:ping!;text:12:Hello w\xc3;binary:300:bbbbbbbb;binary:70000:hhhhhhhh;text:0:;send8:\x03\xe8;"
      "close:1000:bye;";
  EXPECT_EQ(decode_all(in), expect);
  // Up to and including the header of the 70000-byte frame, which ends at byte 345, every cut is
  // tried; from 400 on, steps of 997 sample its payload. These steps never cut the short frames at
  // the end, which the byte-by-byte run covers.
  for (size_t split = 1; split < in.size(); split += (split < 400 ? 1 : 997))
    ASSERT_EQ(decode_all(in, split), expect) << split;
  // Byte by byte.
  Decoder d(counting());
  WsEvents ev;
  for (char c : in) d.feed(std::string_view(&c, 1), ev);
  EXPECT_EQ(describe(ev), expect);
  EXPECT_TRUE(d.done());
}

TEST(WsDecoder, CloseWithoutStatusAndOurOwnCloseFirst) {
  // A close without a status is answered with an equally empty one and reported as 1005, a code
  // that itself must not appear on the wire.
  EXPECT_EQ(decode_all(server_frame(0x88, "")), "send8:;close:1005:;");
  Decoder d(counting());
  // Tells the decoder that our close is already out, so the peer's close (0x0fa0 = 4000) is
  // reported without sending a second one.
  d.close_sent();
  WsEvents ev;
  d.feed(server_frame(0x88, "\x0f\xa0"s), ev);
  EXPECT_EQ(describe(ev), "close:4000:;");
}

TEST(WsDecoder, ProtocolErrorsCloseWithReason) {
  struct Case {
    const char *what;
    std::string in;
    // A failure yields two events: a close frame to send, then the error. The frame starts with
    // the status: 03ea is 1002, 03ef is 1007, 03f1 is 1009. The literals are split after the code
    // because a hex escape would swallow following letters such as the "b" of "bad".
    std::string expect;
  } cases[] = {
      {"masked", "\x81\x81\0\0\0\0x"s, "send8:\x03\xea" "masked frame from the server;error8:masked frame from the server;"},
      {"reserved bits", server_frame(0xc1, "x"), "send8:\x03\xea" "reserved bits set;error8:reserved bits set;"},
      {"opcode 3", server_frame(0x83, ""), "send8:\x03\xea" "unknown opcode;error8:unknown opcode;"},
      {"fragmented ping", server_frame(0x09, ""), "send8:\x03\xea" "fragmented control frame;error8:fragmented control frame;"},
      {"long ping", server_frame(0x89, std::string(126, 'p')), "send8:\x03\xea" "control frame too long;error8:control frame too long;"},
      {"lone continuation", server_frame(0x80, "x"), "send8:\x03\xea" "continuation without a message;error8:continuation without a message;"},
      {"message in message", server_frame(0x01, "a") + server_frame(0x81, "b"),
       "send8:\x03\xea" "new message inside a fragmented one;error8:new message inside a fragmented one;"},
      {"bad utf-8", server_frame(0x81, "\xc0\xaf"), "send8:\x03\xef" "text message not UTF-8;error8:text message not UTF-8;"},
      {"utf-8 cut across fragments is fine", server_frame(0x01, "\xc3") + server_frame(0x80, "\xb6"), "text:2:\xc3\xb6;"},
      {"one-byte close", server_frame(0x88, "\x03"), "send8:\x03\xea" "close frame of one byte;error8:close frame of one byte;"},
      {"close 1005 on the wire", server_frame(0x88, "\x03\xed"s), "send8:\x03\xea" "bad close code;error8:bad close code;"},
      {"length over 2^63", "\x82\x7f\x80\0\0\0\0\0\0\0"s, "send8:\x03\xea" "bad frame length;error8:bad frame length;"},
      {"too big", server_frame(0x82, std::string(1025, 'x')), "send8:\x03\xf1" "message too big;error100:message too big;"},
      {"too big in fragments", server_frame(0x02, std::string(1000, 'x')) + server_frame(0x80, std::string(25, 'x')),
       "send8:\x03\xf1" "message too big;error100:message too big;"},
      {"just fits", server_frame(0x02, std::string(1000, 'x')) + server_frame(0x80, std::string(24, 'x')), "binary:1024:xxxxxxxx;"},
  };
  DecoderLimits limits;
  // The limit applies to the reassembled message, not to a single frame: 1000 + 24 bytes just fit,
  // 1000 + 25 do not.
  limits.max_message = 1024;
  for (const Case &c : cases) EXPECT_EQ(decode_all(c.in, 0, limits), c.expect) << c.what;
}

// The pong needs a mask, and none can be drawn. A close frame would need one too, so the only
// event is the error, and the text message behind the ping is not delivered.
TEST(WsDecoder, FailingRandomSourceFailsOnce) {
  Decoder d([](unsigned char *, size_t) { return false; });
  WsEvents ev;
  d.feed(server_frame(0x89, "p") + server_frame(0x81, "x"), ev);
  // ASSERT rather than EXPECT, because ev[0] is read next.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, WsEvent::kError);
  EXPECT_EQ(ev[0].code, rc::kSendError);
  EXPECT_TRUE(d.done());
}

TEST(WsUtf8, Table) {
  // The multi-byte cases sit at the edges: f4 8f bf bf is U+10FFFF, the last code point, and f4 90
  // 80 80 lies just beyond it. c1 bf and e0 9f bf are overlong forms, ed a0 80 is a surrogate, and
  // the rest are cut-off sequences or stray bytes.
  struct Case {
    std::string s;
    bool ok;
  } cases[] = {{"", true},         {"abc", true},           {"\xc3\xb6", true},     {"\xe2\x82\xac", true},
               {"\xf0\x9f\x98\x80", true}, {"\xf4\x8f\xbf\xbf", true}, {"\xc1\xbf", false},  {"\xe0\x9f\xbf", false},
               {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xc3", false},       {"\x80", false},
               {"\xf0\x9f\x98", false}, {"\xfe", false}};
  for (const Case &c : cases) EXPECT_EQ(valid_utf8(c.s), c.ok) << testing::PrintToString(c.s);
}

}  // namespace
