/*
 * Checks the reader that cuts a stream of FTP control bytes into replies. A helper plays the part
 * of a connection: it hands over bytes in pieces, drops what the reader reports as used and offers
 * the rest again with the next piece. The tests compare the replies and the final status, which
 * must be the same however the input is split.
 */
#include "proto/ftp/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vorp::ftp::Reply;
using vorp::ftp::ReplyLimits;
using vorp::ftp::ReplyReader;
using vorp::ftp::ReplyStatus;

struct Read {
  std::vector<Reply> replies;
  // The status of the latest call, so after an error it tells why reading stopped.
  ReplyStatus last = ReplyStatus::kNeedMore;
};

// Feeds `in` in pieces of `step` bytes (0: whole), collecting every reply.
Read read_all(const std::string &in, size_t step, ReplyLimits limits = {}) {
  ReplyReader r(limits);
  Read out;
  size_t pos = 0;
  std::string pending;
  while (pos < in.size()) {
    size_t n = step ? std::min(step, in.size() - pos) : in.size() - pos;
    pending.append(in, pos, n);
    pos += n;
    // One piece may complete several replies, so the reader is called until it asks for more or
    // the bytes run out.
    while (!pending.empty()) {
      size_t used = 0;
      Reply rep;
      out.last = r.next(pending, &used, &rep);
      // Used bytes go away whatever the status was; keeping them would feed them to the reader
      // twice.
      pending.erase(0, used);
      if (out.last == ReplyStatus::kReply) {
        out.replies.push_back(rep);
        continue;
      }
      if (out.last != ReplyStatus::kNeedMore) return out;
      break;
    }
  }
  return out;
}

TEST(FtpReply, RepliesAtAnySplit) {
  struct Case {
    std::string in;
    std::vector<int> codes;
    // Runs parallel to codes: entry i is the number of lines in reply i, first and last included.
    std::vector<size_t> line_counts;
  } cases[] = {
      {"220 ready\r\n", {220}, {1}},
      {"220 ready\n", {220}, {1}},  // a bare LF ends a line too
      {"220\r\n", {220}, {1}},
      {"230-Welcome\r\n230-more\r\n230 done\r\n", {230}, {3}},
      // Inner lines may start with digits, even another code or "ddd " of
      // another code; only the same code and a blank ends the reply.
      {"150-a\r\n 226 x\r\n226 not yet\r\n150-still\r\n150 end\r\n", {150}, {5}},
      {"211-\r\n211\r\n", {211}, {2}},
      {"331 pw\r\n230 in\r\n", {331, 230}, {1, 1}},
  };
  for (const auto &c : cases) {
    // Steps of 1 part the CR from the LF and cut codes in the middle; 0 delivers several replies
    // in one buffer.
    for (size_t step : {0, 1, 2, 5}) {
      Read r = read_all(c.in, step);
      ASSERT_EQ(r.replies.size(), c.codes.size()) << c.in << " step " << step;
      for (size_t i = 0; i < c.codes.size(); ++i) {
        EXPECT_EQ(r.replies[i].code, c.codes[i]) << c.in;
        EXPECT_EQ(r.replies[i].lines.size(), c.line_counts[i]) << c.in;
      }
    }
  }
}

TEST(FtpReply, TextsWithoutCodeAndEnding) {
  Read r = read_all("257-\"/a\" is\r\n more\r\n257 the end\r\n", 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0].first_text(), "\"/a\" is");
  EXPECT_EQ(r.replies[0].last_text(), "the end");
  // Only the first and last text lose their code; an inner line is kept as it came, leading blank
  // included.
  EXPECT_EQ(r.replies[0].lines[1], " more");
  EXPECT_EQ(r.replies[0].kind(), 2);
}

TEST(FtpReply, StopsAtTheEndOfEachReply) {
  // After "234" to AUTH TLS, the bytes that follow are not the reader's.
  ReplyReader rr;
  std::string in = "234 go ahead\r\n\x16\x03\x01junk";
  size_t used = 0;
  Reply rep;
  ASSERT_EQ(rr.next(in, &used, &rep), ReplyStatus::kReply);
  // "234 go ahead" has 12 characters, and CR and LF make 14. The bytes after that belong to the
  // TLS handshake and must be left to the caller.
  EXPECT_EQ(used, 14u);
  EXPECT_FALSE(rr.pending());
}

TEST(FtpReply, BadInputIsAnErrorThatStays) {
  struct Case {
    std::string in;
    ReplyStatus status;
  } cases[] = {
      {"hello\r\n", ReplyStatus::kGarbage},
      {"22 short\r\n", ReplyStatus::kGarbage},
      {"600 no such class\r\n", ReplyStatus::kGarbage},
      {"099 x\r\n", ReplyStatus::kGarbage},
      {"220x\r\n", ReplyStatus::kGarbage},
      {"2a0 x\r\n", ReplyStatus::kGarbage},
      {"220 ok\r\nSSH-2.0\r\n", ReplyStatus::kGarbage},
      {"220 " + std::string(100, 'x') + "\r\n", ReplyStatus::kLineTooLong},
      {"220 " + std::string(100, 'x'), ReplyStatus::kLineTooLong},  // no line end at all
      {"220-a\r\n1\r\n2\r\n3\r\n4\r\n220 e\r\n", ReplyStatus::kTooManyLines},
  };
  ReplyLimits small;
  // The long rows have 4 + 100 = 104 characters, well over 64. Without a line end the limit must
  // still strike, or a server could make the buffer grow without bound.
  small.max_line = 64;
  small.max_lines = 4;
  for (const auto &c : cases) {
    for (size_t step : {0, 1}) {
      Read r = read_all(c.in, step, small);
      EXPECT_EQ(r.last, c.status) << c.in << " step " << step;
    }
  }
  ReplyReader rr(small);
  size_t used;
  Reply rep;
  EXPECT_EQ(rr.next("bad\r\n", &used, &rep), ReplyStatus::kGarbage);
  // A well-formed reply does not clear the earlier error, because the reader can no longer know
  // where replies begin.
  EXPECT_EQ(rr.next("220 fine\r\n", &used, &rep), ReplyStatus::kGarbage);
  EXPECT_EQ(vorp::ftp::reply_status_code(ReplyStatus::kGarbage), 8);
  EXPECT_EQ(vorp::ftp::reply_status_code(ReplyStatus::kLineTooLong), 100);
  // Four lines are allowed, the fifth is not.
  EXPECT_EQ(read_all("220-a\r\n1\r\n2\r\n220 e\r\n", 0, small).replies.size(), 1u);
}

}  // namespace
