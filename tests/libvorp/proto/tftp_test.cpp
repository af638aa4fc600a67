/*
 * Checks the TFTP packet codec and then the transfer state machine, with no socket or clock. Sim
 * starts a Transfer and passes it server datagrams, timeouts and upload data; each call fills a
 * list of events, which Sim sorts into packets sent, bytes written, requests for input and the
 * final outcome. The tests play the server by encoding its packets themselves. A download moves on
 * with each DATA block, while an upload waits for an ACK, asks for input and continues once supply
 * is called.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/tftp/codes.h"
#include "proto/tftp/packet.h"
#include "proto/tftp/transfer.h"

namespace {

using namespace vorp::tftp;
using namespace std::string_literals;

constexpr uint16_t kServer = 69;
// The server answers from a port of its own choosing, its transfer ID, and later packets go there
// instead of to kServer.
constexpr uint16_t kTid = 40000;

// Runs a transfer, keeping what it wrote and sent.
struct Sim {
  // Starting happens in the constructor body, after the members below have their initial values,
  // so the request is already in sent, or a settings failure in code, when a test takes over.
  explicit Sim(TftpSettings s) : t(std::move(s)) { take([&](Events &ev) { t.start(ev); }); }

  template <class F>
  void take(F f) {
    Events ev;
    f(ev);
    for (Event &e : ev) {
      switch (e.kind) {
        case Event::kSend: sent.push_back(e); break;
        case Event::kWrite: written += e.bytes; break;
        case Event::kSize: size = e.size; break;
        case Event::kNeedData: need = e.size; break;
        case Event::kDone: done = true; break;
        case Event::kFailed: code = e.code; break;
      }
    }
  }
  void in(std::string d, uint16_t port = kTid) { take([&](Events &ev) { t.on_datagram(port, d, ev); }); }
  void timeout() { take([&](Events &ev) { t.on_timeout(ev); }); }
  void supply(std::string d) {
    // Reset before the call, so that a later value in need proves a new request for data.
    need = -1;
    take([&](Events &ev) { t.supply(d, ev); });
  }
  // Decodes the newest packet sent. The text and data in the result are views into sent, so use
  // them before another packet is added.
  Packet last() {
    Packet p;
    EXPECT_TRUE(decode(sent.back().bytes, &p));
    return p;
  }

  Transfer t;
  std::vector<Event> sent;
  std::string written;
  // -1 means no size was reported, since 0 is a possible file size.
  int64_t size = -1;
  int64_t need = -1;
  bool done = false;
  int code = 0;
};

std::string oack(std::vector<std::pair<std::string, std::string>> o) {
  std::string out;
  EXPECT_TRUE(encode_oack(o, &out));
  return out;
}

// i * 7 alone would repeat every 256 bytes; adding i / 251 shifts each round. Byte 0 is 0 but byte
// 256 is 1792 + 1, stored as 1, so swapped or misplaced blocks show up.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(TftpPacket, DecodesEachKindAndRefusesMalformed) {
  Packet p;
  std::string d;  // decoded views point into it
  // The s suffix keeps the NUL bytes. \000 is written with three digits where a digit follows,
  // because an octal escape takes up to three.
  ASSERT_TRUE(decode(d = "\0\1f.bin\0octet\0blksize\0001024\0tsize\0000\0"s, &p));
  EXPECT_EQ(p.op, Op::kRrq);
  EXPECT_EQ(p.filename, "f.bin");
  EXPECT_EQ(p.mode, "octet");
  ASSERT_EQ(p.options.size(), 2u);
  EXPECT_EQ(p.options[0].name, "blksize");
  EXPECT_EQ(p.options[0].value, "1024");
  ASSERT_TRUE(decode(d = "\0\3\xff\xfe" "abc"s, &p));
  EXPECT_EQ(p.op, Op::kData);
  EXPECT_EQ(p.block, 0xfffe);
  EXPECT_EQ(p.data, "abc");
  ASSERT_TRUE(decode(d = "\0\3\0\1"s, &p));
  EXPECT_EQ(p.data, "");
  // Block numbers are big-endian: bytes 1 and 0 make 256.
  ASSERT_TRUE(decode(d = "\0\4\1\0"s, &p));
  EXPECT_EQ(p.block, 256);
  ASSERT_TRUE(decode(d = "\0\5\0\1File not found\0"s, &p));
  EXPECT_EQ(p.error, 1);
  EXPECT_EQ(p.message, "File not found");
  ASSERT_TRUE(decode(d = "\0\6"s, &p));
  EXPECT_EQ(p.op, Op::kOack);
  EXPECT_TRUE(p.options.empty());

  // Covers short headers, unknown opcodes, texts without a final NUL, an option without a value
  // and a block one byte too long. The substr keeps 17 of 18 bytes, cutting off just the NUL after
  // "blksize".
  for (std::string bad : {""s, "\0"s, "\0\7\0\1"s, "\0\0"s, "\0\1file"s, "\0\1file\0octet"s,
                          "\0\1f\0octet\0blksize\0"s.substr(0, 17), "\0\6blksize\0"s, "\0\3\0"s, "\0\4\0"s,
                          "\0\5\0"s, "\0\3\0\1"s + std::string(kMaxBlockSize + 1, 'x')}) {
    EXPECT_FALSE(decode(bad, &p)) << testing::PrintToString(bad);
  }
}

TEST(TftpPacket, EncodesAndRefusesNulInTexts) {
  std::string out;
  ASSERT_TRUE(encode_request(Op::kWrq, "a/b", "octet", {{"tsize", "10"}}, &out));
  EXPECT_EQ(out, "\0\2a/b\0octet\0tsize\00010\0"s);
  // NUL ends each text in a request, so one inside a name would shift the fields after it.
  EXPECT_FALSE(encode_request(Op::kRrq, "a\0b"s, "octet", {}, &out));
  EXPECT_FALSE(encode_request(Op::kRrq, "a", "octet", {{"x", "1\0"s}}, &out));
  EXPECT_EQ(encode_data(258, "hi"), "\0\3\1\2hi"s);
  EXPECT_EQ(encode_ack(65535), "\0\4\xff\xff"s);
  EXPECT_EQ(encode_error(5, "Unknown transfer ID"), "\0\5\0\5Unknown transfer ID\0"s);
}

TEST(TftpDownload, OptionsAnsweredByOack) {
  TftpSettings s;
  s.filename = "fw.bin";
  s.blksize = 1024;
  Sim sim(s);
  ASSERT_EQ(sim.sent.size(), 1u);
  EXPECT_EQ(sim.sent[0].port, kServer);
  // A download sends tsize as 0 to ask the server for the file size.
  EXPECT_EQ(sim.sent[0].bytes, "\0\1fw.bin\0octet\0tsize\0000\0blksize\0001024\0"s);
  // The 1024 requested plus a 4 byte header; the receive buffer must fit this before the server
  // has answered.
  EXPECT_EQ(sim.t.max_datagram(), 1028u);
  // The server may lower the block size, and its option names may differ in case from ours.
  sim.in(oack({{"BLKSIZE", "800"}, {"tsize", "2000"}}));
  EXPECT_EQ(sim.size, 2000);
  EXPECT_EQ(sim.t.blksize(), 800u);
  // ACK 0 confirms the OACK and goes to the port the OACK came from.
  EXPECT_EQ(sim.sent.back().bytes, encode_ack(0));
  EXPECT_EQ(sim.sent.back().port, kTid);
  std::string file = pattern(2000);
  sim.in(encode_data(1, file.substr(0, 800)));
  sim.in(encode_data(2, file.substr(800, 800)));
  EXPECT_FALSE(sim.done);
  // The remaining 400 bytes are fewer than the agreed 800, which marks the last block.
  sim.in(encode_data(3, file.substr(1600)));
  EXPECT_TRUE(sim.done);
  EXPECT_EQ(sim.sent.back().bytes, encode_ack(3));
  EXPECT_EQ(sim.written, file);
  EXPECT_TRUE(sim.t.finished());
  EXPECT_EQ(sim.t.timeout_ms(), 0);
}

TEST(TftpDownload, ServerIgnoringOptionsFallsBackTo512) {
  TftpSettings s;
  s.filename = "f";
  s.blksize = 4096;
  Sim sim(s);
  std::string file = pattern(512 + 100);
  // DATA 1 in place of an OACK means the options were ignored, so the block size becomes 512
  // before this block's length is judged.
  sim.in(encode_data(1, file.substr(0, 512)));
  EXPECT_EQ(sim.t.blksize(), 512u);
  EXPECT_FALSE(sim.done);  // 512 is a full block now, not the last
  sim.in(encode_data(2, file.substr(512)));
  EXPECT_TRUE(sim.done);
  EXPECT_EQ(sim.written, file);
}

TEST(TftpDownload, NoOptionsSendsPlainRequest) {
  TftpSettings s;
  s.filename = "f";
  s.blksize = 4096;
  s.no_options = true;
  Sim sim(s);
  EXPECT_EQ(sim.sent[0].bytes, "\0\1f\0octet\0"s);
  // With no_options the blksize setting has no effect: 512 plus the 4 byte header.
  EXPECT_EQ(sim.t.max_datagram(), 516u);
  // An OACK to a plain request is not an answer.
  sim.in(oack({{"blksize", "4096"}}));
  EXPECT_EQ(sim.sent.size(), 1u);
  sim.in(encode_data(1, "short"));
  EXPECT_TRUE(sim.done);
  EXPECT_EQ(sim.written, "short");
}

TEST(TftpDownload, RefusedOptionsAskAgainPlainly) {
  TftpSettings s;
  s.filename = "f";
  s.blksize = 1024;
  Sim sim(s);
  // Refused options are not a failure yet. The request goes out once more without them, to kServer
  // rather than to the port that refused.
  sim.in(encode_error(kErrOptions, "no options"), 5000);
  EXPECT_EQ(sim.code, 0);
  EXPECT_EQ(sim.sent.back().bytes, "\0\1f\0octet\0"s);
  EXPECT_EQ(sim.sent.back().port, kServer);
  sim.in(encode_data(1, "x"), 5001);  // the new request has its own transfer ID
  EXPECT_TRUE(sim.done);
}

TEST(TftpDownload, DuplicateAndReorderedBlocksWrittenOnce) {
  TftpSettings s;
  s.filename = "f";
  s.blksize = 8;
  Sim sim(s);
  sim.in(oack({{"blksize", "8"}}));
  sim.in(oack({{"blksize", "8"}}));  // our ACK 0 lost
  EXPECT_EQ(sim.sent.back().bytes, encode_ack(0));
  sim.in(encode_data(1, "AAAAAAAA"));
  sim.in(encode_data(1, "AAAAAAAA"));
  EXPECT_EQ(sim.sent.back().bytes, encode_ack(1));
  // Block 3 comes while 2 is expected. It must be dropped, or the output would have a gap, and the
  // latest packet sent is still ACK 1.
  sim.in(encode_data(3, "CCCCCCCC"));
  EXPECT_EQ(sim.sent.back().bytes, encode_ack(1));
  sim.in(encode_data(2, "BBBBBBBB"));
  sim.in(encode_data(1, "AAAAAAAA"));
  EXPECT_EQ(sim.sent.back().bytes, encode_ack(2));
  sim.in(encode_data(3, "CCCCCCCC"));
  sim.in(encode_data(4, "D"));
  EXPECT_TRUE(sim.done);
  EXPECT_EQ(sim.written, "AAAAAAAABBBBBBBBCCCCCCCCD");
}

TEST(TftpDownload, StrayPortGetsUnknownIdAndIsIgnored) {
  TftpSettings s;
  s.filename = "f";
  Sim sim(s);
  // The first answer ties the transfer to kTid.
  sim.in(encode_data(1, std::string(512, 'a')));
  size_t before = sim.sent.size();
  // Four bytes would count as a short last block, so accepting this one would end the file with
  // the wrong data.
  sim.in(encode_data(2, "evil"), 41000);
  ASSERT_EQ(sim.sent.size(), before + 1);
  EXPECT_EQ(sim.sent.back().port, 41000);
  Packet p = sim.last();
  EXPECT_EQ(p.op, Op::kError);
  EXPECT_EQ(p.error, kErrUnknownId);
  EXPECT_EQ(sim.code, 0);
  sim.in(encode_data(2, "good"));
  EXPECT_TRUE(sim.done);
  EXPECT_EQ(sim.written, std::string(512, 'a') + "good");
}

TEST(TftpDownload, RetransmitsOnTimeoutThenGivesUp) {
  TftpSettings s;
  s.filename = "f";
  s.max_tries = 3;
  s.try_ms = 250;
  Sim sim(s);
  EXPECT_EQ(sim.t.timeout_ms(), 250);
  // max_tries counts the first send as well: with 3, two timeouts resend and the third one fails.
  sim.timeout();
  sim.timeout();
  ASSERT_EQ(sim.sent.size(), 3u);
  EXPECT_EQ(sim.sent[2].bytes, sim.sent[0].bytes);
  EXPECT_EQ(sim.sent[2].port, kServer);
  sim.timeout();
  EXPECT_EQ(sim.code, rc::kTimeout);

  // Progress resets the count; the ACK is what is sent again.
  Sim again(s);
  again.timeout();
  again.timeout();
  // Two timeouts are used up before this block and two follow it. Without the reset the next one
  // would already fail.
  again.in(encode_data(1, std::string(512, 'z')));
  again.timeout();
  again.timeout();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.sent.back().bytes, encode_ack(1));
  EXPECT_EQ(again.sent.back().port, kTid);
}

TEST(TftpDownload, BlockNumbersRollOver) {
  TftpSettings s;
  s.filename = "big";
  s.blksize = 8;
  Sim sim(s);
  sim.in(oack({{"blksize", "8"}}));
  const uint32_t blocks = 65536 + 70;
  std::string expect;
  expect.reserve(blocks * 8);
  // The cast wraps the 16-bit number: block 65536 is sent as 0 and block 65537 as 1.
  for (uint32_t i = 1; i <= blocks; ++i) {
    std::string b(8, static_cast<char>('a' + i % 26));
    expect += b;
    sim.in(encode_data(static_cast<uint16_t>(i), b));
    if (i == 65536 + 1) sim.in(encode_data(0, std::string(8, 'q')));  // a late repeat of block 65536
  }
  // The last full block cannot end the transfer, so an empty one does; 65607 wraps to number 71.
  sim.in(encode_data(static_cast<uint16_t>(blocks + 1), ""));
  EXPECT_TRUE(sim.done);
  EXPECT_EQ(sim.code, 0);
  EXPECT_EQ(sim.written.size(), expect.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 524848 bytes.
  EXPECT_TRUE(sim.written == expect);
}

TEST(TftpDownload, ServerErrorsMapToResultCodes) {
  struct Case {
    uint16_t error;
    int code;
  } cases[] = {{0, rc::kIllegal}, {1, rc::kNotFound}, {2, rc::kPermission}, {3, rc::kDiskFull},
               {4, rc::kIllegal}, {5, rc::kUnknownId}, {6, rc::kExists},  {7, rc::kNoSuchUser},
               {8, rc::kIllegal}, {99, rc::kIllegal}};
  for (const Case &c : cases) {
    TftpSettings s;
    s.filename = "f";
    // Without options in the request, error 8 has no plain retry to fall back on and is reported
    // like the others. Code 99 shows that unknown numbers become kIllegal.
    s.no_options = true;
    Sim sim(s);
    sim.in(encode_error(c.error, "why"));
    EXPECT_EQ(sim.code, c.code) << c.error;
    EXPECT_TRUE(sim.t.finished());
  }
}

TEST(TftpDownload, BadAnswersFail) {
  struct Case {
    const char *what;
    std::string packet;
    int code;
  } cases[] = {
      {"larger block size than asked", oack({{"blksize", "2048"}}), rc::kIllegal},
      {"block size below 8", oack({{"blksize", "4"}}), rc::kIllegal},
      {"option not asked", oack({{"windowsize", "4"}}), rc::kIllegal},
      {"tsize not a number", oack({{"tsize", "12x"}}), rc::kIllegal},
  };
  for (const Case &c : cases) {
    TftpSettings s;
    s.filename = "f";
    s.blksize = 1024;
    Sim sim(s);
    // An OACK must stay within what was asked: 2048 exceeds the requested 1024, and windowsize was
    // not requested. The transfer fails and the server is told with kErrOptions.
    sim.in(c.packet);
    EXPECT_EQ(sim.code, c.code) << c.what;
    EXPECT_EQ(sim.last().error, kErrOptions) << c.what;
  }
  TftpSettings s;
  s.filename = "f";
  Sim sim(s);
  sim.in(encode_data(1, std::string(512, 'a')));
  // One byte more than the 512 byte block size in use.
  sim.in(encode_data(2, std::string(513, 'a')));
  EXPECT_EQ(sim.code, rc::kIllegal);
  Sim junk(s);
  junk.in(encode_data(1, std::string(512, 'a')));
  // \11 is octal, so the opcode is 9, which the protocol does not define.
  junk.in("\0\11xx"s);
  EXPECT_EQ(junk.code, rc::kWeirdReply);
}

TEST(TftpDownload, BadSettingsFailAtStart) {
  // Both values lie one outside the accepted range of 8 to 65464; the upper limit itself is tried
  // at the end of this test.
  for (uint32_t b : {7u, 65465u}) {
    TftpSettings s;
    s.filename = "f";
    s.blksize = b;
    Sim sim(s);
    EXPECT_EQ(sim.code, rc::kBadArgument) << b;
    EXPECT_TRUE(sim.sent.empty());
  }
  for (std::string name : {""s, "a\0b"s}) {
    TftpSettings s;
    s.filename = name;
    EXPECT_EQ(Sim(s).code, rc::kBadUrl);
  }
  TftpSettings s;
  s.filename = "f";
  s.blksize = 65464;
  EXPECT_EQ(Sim(s).code, 0);
}

TEST(TftpUpload, OackThenBlocksExactMultipleEndsWithEmptyBlock) {
  TftpSettings s;
  s.upload = true;
  s.filename = "up.cfg";
  s.blksize = 16;
  s.upload_size = 32;
  s.timeout_s = 2;
  Sim sim(s);
  // An upload announces its real size in tsize, where a download sends 0.
  EXPECT_EQ(sim.sent[0].bytes, "\0\2up.cfg\0octet\0tsize\00032\0blksize\00016\0timeout\0002\0"s);
  // For an upload the OACK stands in for ACK 0, so the first block of input is requested right
  // away.
  sim.in(oack({{"blksize", "16"}, {"tsize", "32"}, {"timeout", "2"}}));
  EXPECT_EQ(sim.size, -1);  // the size of our own upload is not news
  EXPECT_EQ(sim.need, 16);
  EXPECT_EQ(sim.t.timeout_ms(), 0);  // waiting for our input, not for the server
  std::string file = pattern(32);
  sim.supply(file.substr(0, 16));
  // The timeout option is in seconds, so 2 becomes 2000 ms once a block is waiting for its ACK.
  EXPECT_EQ(sim.t.timeout_ms(), 2000);
  EXPECT_EQ(sim.sent.back().bytes, encode_data(1, file.substr(0, 16)));
  size_t before = sim.sent.size();
  sim.in(encode_ack(0));  // late repeat: not answered
  sim.in(oack({{"blksize", "16"}}));
  EXPECT_EQ(sim.sent.size(), before);
  sim.in(encode_ack(1));
  sim.supply(file.substr(16));
  sim.in(encode_ack(1));  // duplicate ACK: no second copy of block 2
  EXPECT_EQ(sim.sent.size(), before + 1);
  sim.in(encode_ack(2));
  EXPECT_EQ(sim.need, 16);
  // 32 bytes fill two blocks of 16 exactly, so an empty third block has to mark the end. The
  // upload is done when that block is acknowledged, not when it is sent.
  sim.supply("");
  EXPECT_EQ(sim.sent.back().bytes, encode_data(3, ""));
  EXPECT_FALSE(sim.done);
  sim.in(encode_ack(3));
  EXPECT_TRUE(sim.done);
}

TEST(TftpUpload, PlainAckZeroFallsBackAndTimeoutResendsData) {
  TftpSettings s;
  s.upload = true;
  s.filename = "u";
  s.blksize = 1024;
  Sim sim(s);
  // A plain ACK 0 accepts the upload but not the options, so input is requested in blocks of 512.
  sim.in(encode_ack(0), 50000);
  EXPECT_EQ(sim.t.blksize(), 512u);
  EXPECT_EQ(sim.need, 512);
  sim.supply("tail");
  // The block is sent again from the transfer's own copy, without asking for the input a second
  // time.
  sim.timeout();
  EXPECT_EQ(sim.sent.back().bytes, encode_data(1, "tail"));
  EXPECT_EQ(sim.sent.back().port, 50000);
  sim.in(encode_error(kErrDiskFull, "full"), 50000);
  EXPECT_EQ(sim.code, rc::kDiskFull);
}

TEST(TftpUpload, AbortTellsServer) {
  TftpSettings s;
  s.upload = true;
  s.filename = "u";
  Sim sim(s);
  // The ACK fixes the server's port first, so the ERROR from abort has kTid to go to.
  sim.in(encode_ack(0));
  // Run through take so that the failure code and the ERROR packet are collected like other
  // events.
  sim.take([&](Events &ev) { sim.t.abort(rc::kReadError, "read failed", ev); });
  EXPECT_EQ(sim.code, rc::kReadError);
  EXPECT_EQ(sim.last().op, Op::kError);
  EXPECT_EQ(sim.sent.back().port, kTid);
}

}  // namespace
