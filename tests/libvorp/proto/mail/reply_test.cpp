// The three reply readers, fed whole, split at every byte position and byte
// by byte: the events must not depend on where the network cut the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/mail/codes.h"
#include "proto/mail/imap_reply.h"
#include "proto/mail/pop3_reply.h"
#include "proto/mail/smtp_reply.h"

namespace vorp::mail {
namespace {

// Feeds `chunks` in order and renders every event as text; an error ends
// the log with "error N".
template <class Reader, class Render>
std::string drive(Reader &r, const std::vector<std::string> &chunks, Render render) {
  std::string log;
  for (const std::string &chunk : chunks) {
    std::string_view in = chunk;
    for (;;) {
      size_t used = 0;
      typename Render::Item item;
      ReplyStatus s = r.next(in, &used, &item);
      if (used > in.size()) return log + "overrun";
      in.remove_prefix(used);
      if (s == ReplyStatus::kReply) {
        log += render(item);
        continue;
      }
      if (s != ReplyStatus::kNeedMore) return log + "error " + std::to_string(reply_status_code(s));
      if (!in.empty()) return log + "stalled";
      break;
    }
  }
  return log;
}

// Every way of cutting `text` in two, and one byte at a time, gives `want`.
template <class Make, class Render>
void expect_any_split(const std::string &text, const std::string &want, Make make, Render render) {
  {
    auto r = make();
    EXPECT_EQ(drive(r, {text}, render), want) << "whole";
  }
  for (size_t cut = 1; cut < text.size(); ++cut) {
    auto r = make();
    ASSERT_EQ(drive(r, {text.substr(0, cut), text.substr(cut)}, render), want) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  auto r = make();
  EXPECT_EQ(drive(r, bytes, render), want) << "byte by byte";
}

struct SmtpRender {
  using Item = SmtpReply;
  std::string operator()(const SmtpReply &r) const {
    std::string s = std::to_string(r.code) + "[";
    for (size_t i = 0; i < r.lines.size(); ++i) s += (i ? "|" : "") + r.lines[i];
    return s + "]";
  }
};

struct SmtpCase {
  const char *in;
  const char *want;
};

const SmtpCase kSmtp[] = {
    {"220 mail.example ESMTP ready\r\n", "220[mail.example ESMTP ready]"},
    {"250-mail.example\r\n250-SIZE 1000\r\n250 8BITMIME\r\n", "250[mail.example|SIZE 1000|8BITMIME]"},
    {"250 ok\n354 go\r\n", "250[ok]354[go]"},             // bare LF, two replies
    {"250\r\n", "250[]"},                                  // code only
    {"250-a\r\n251 b\r\n", "error 8"},               // code changes mid-reply
    {"hello\r\n", "error 8"},
    {"25 short\r\n", "error 8"},
    {"250x\r\n", "error 8"},
    {"199 no such class\r\n", "error 8"},
};

TEST(SmtpReply, Table) {
  for (const SmtpCase &c : kSmtp)
    expect_any_split(c.in, c.want, [] { return SmtpReplyReader(); }, SmtpRender{});
}

TEST(SmtpReply, StopsAfterEachReply) {
  // Bytes after the reply to STARTTLS must stay with the caller.
  SmtpReplyReader r;
  std::string in = "220 go ahead\r\ninjected\r\n";
  size_t used = 0;
  SmtpReply reply;
  ASSERT_EQ(r.next(in, &used, &reply), ReplyStatus::kReply);
  EXPECT_EQ(used, 14u);
  EXPECT_FALSE(r.pending());
}

TEST(SmtpReply, EndlessRepliesAndLinesAreBounded) {
  SmtpReplyReader r(SmtpLimits{64, 3});
  std::string many = "250-a\r\n250-b\r\n250-c\r\n250-d\r\n";
  EXPECT_EQ(drive(r, {many}, SmtpRender{}), "error 100");
  SmtpReplyReader r2(SmtpLimits{64, 3});
  EXPECT_EQ(drive(r2, {"250 " + std::string(100, 'x')}, SmtpRender{}), "error 100");
  // A failed reader stays failed.
  EXPECT_EQ(drive(r2, {"250 ok\r\n"}, SmtpRender{}), "error 100");
}

struct Pop3Render {
  using Item = Pop3Item;
  std::string operator()(const Pop3Item &i) const {
    switch (i.kind) {
      case Pop3Item::kOk: return "+[" + i.text + "]";
      case Pop3Item::kErr: return "-[" + i.text + "]";
      case Pop3Item::kChallenge: return "?[" + i.text + "]";
      case Pop3Item::kBody: return i.data + (i.end ? "<end>" : "");
    }
    return "";
  }
};

TEST(Pop3Reply, StatusAndChallenge) {
  auto make = [] { return Pop3Reader(); };
  expect_any_split("+OK ready <1.2@host>\r\n", "+[ready <1.2@host>]", make, Pop3Render{});
  expect_any_split("-ERR no such message\r\n", "-[no such message]", make, Pop3Render{});
  expect_any_split("+OK\r\n", "+[]", make, Pop3Render{});
  expect_any_split("+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2U+\r\n", "?[PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2U+]",
                   make, Pop3Render{});
  expect_any_split("+OKAY\r\n", "error 8", make, Pop3Render{});
  expect_any_split("* OK imap?\r\n", "error 8", make, Pop3Render{});
}

TEST(Pop3Reply, BodyIsUnstuffedAndEndsAtTheDot) {
  // Message bytes come out whole when fed whole; joined pieces otherwise.
  const std::string body =
      "+OK 120 octets\r\n"
      "Subject: hi\r\n"
      "\r\n"
      "..leading dot\r\n"
      ".\r\n"
      "+OK next\r\n";
  auto make = [] {
    Pop3Reader r;
    r.expect_body(true);
    return r;
  };
  expect_any_split(body, "+[120 octets]Subject: hi\r\n\r\n.leading dot\r\n<end>+[next]", make, Pop3Render{});
  // Bare LF endings, an empty body, an unterminated dot line.
  expect_any_split("+OK\n.\n", "+[]<end>", make, Pop3Render{});
  expect_any_split("+OK\na\n..\n.x\n.\n", "+[]a\n.\nx\n<end>", make, Pop3Render{});
  // -ERR has no body even when one was expected.
  expect_any_split("-ERR gone\r\n+OK x\r\n", "-[gone]+[x]", make, Pop3Render{});
}

TEST(Pop3Reply, LongBodyLinesPassThrough) {
  Pop3Reader r(32);
  r.expect_body(true);
  std::string line(1000, 'x');
  EXPECT_EQ(drive(r, {"+OK\r\n", line.substr(0, 500), line.substr(500) + "\r\n.\r\n"}, Pop3Render{}),
            "+[]" + line.substr(0, 500) + line.substr(500) + "\r\n<end>");
}

struct ImapRender {
  using Item = ImapItem;
  std::string operator()(const ImapItem &i) const {
    if (i.kind == ImapItem::kLiteral) return i.data;
    std::string k = i.kind == ImapItem::kUntagged ? "*" : i.kind == ImapItem::kContinuation ? "+" : "T";
    std::string s = "<" + (i.first ? k : k + "~") + ":" + i.tag + ":" + i.status + ":" + i.text;
    if (i.literal >= 0) s += ":lit" + std::to_string(i.literal);
    return s + ">";
  }
};

using namespace std::string_literals;

struct ImapCase {
  std::string in;
  std::string want;
};

const ImapCase kImap[] = {
    {"* OK [CAPABILITY IMAP4rev1] ready\r\n", "<*::OK:[CAPABILITY IMAP4rev1] ready>"},
    {"* 23 EXISTS\r\nA1 OK done\r\n", "<*:::23 EXISTS><T:A1:OK:done>"},
    {"A2 no Failed\r\n", "<T:A2:NO:Failed>"},
    {"+ \r\n", "<+:::>"},
    {"+ dGVzdA==\r\n", "<+:::dGVzdA==>"},
    {"* 1 FETCH (BODY[] {5}\r\nhe\r\nl)\r\nA3 OK\r\n",
     "<*:::1 FETCH (BODY[] {5}:lit5>he\r\nl<*~:::)><T:A3:OK:>"},
    // Two literals in one response, one of them empty.
    {"* 2 FETCH (A {0}\r\n B {3}\r\nxyz)\r\n", "<*:::2 FETCH (A {0}:lit0><*~::: B {3}:lit3>xyz<*~:::)>"},
    // A literal's bytes are data even when they look like responses.
    {"* 3 FETCH (X {11}\r\nA4 OK lie\r\n)\r\n", "<*:::3 FETCH (X {11}:lit11>A4 OK lie\r\n<*~:::)>"},
    // A brace inside a quoted string or plain text is no literal.
    {"* LIST () \"/\" \"odd {3}\"\r\n", "<*:::LIST () \"/\" \"odd {3}\">"},
    {"* OK see {here}\r\n", "<*::OK:see {here}>"},
    {"* 4 FETCH (X ~{2}\r\n\0\1)\r\n"s, "<*:::4 FETCH (X ~{2}:lit2>\0\1<*~:::)>"s},
    {"A5 MAYBE\r\n", "error 8"},
    {"(bad\r\n", "error 8"},
    {"\r\n", "error 8"},
    {"* 5 FETCH (X {99999999999999999999}\r\n", "error 100"},
    {"* 5 FETCH (X {4294967297}\r\n", "error 100"},
};

TEST(ImapReply, Table) {
  for (const ImapCase &c : kImap) {
    SCOPED_TRACE(c.in);
    expect_any_split(c.in, c.want, [] { return ImapReader(); }, ImapRender{});
  }
}

TEST(ImapReply, LiteralBeyondBoundFailsBeforeReading) {
  ImapReader r(ImapLimits{1024, 100});
  EXPECT_EQ(drive(r, {"* 1 FETCH (BODY[] {101}\r\n"}, ImapRender{}), "error 100");
  ImapReader ok(ImapLimits{1024, 100});
  EXPECT_EQ(drive(ok, {"* 1 FETCH (BODY[] {100}\r\n"}, ImapRender{}), "<*:::1 FETCH (BODY[] {100}:lit100>");
  EXPECT_TRUE(ok.pending());
}

TEST(ImapReply, ServerSendingMoreThanAnnouncedIsReadAsText) {
  // The extra bytes are not literal data; they become the rest of the line
  // and the following tagged line still parses.
  ImapReader r;
  EXPECT_EQ(drive(r, {"* 1 FETCH (X {2}\r\nabcdef)\r\nA1 OK\r\n"}, ImapRender{}),
            "<*:::1 FETCH (X {2}:lit2>ab<*~:::cdef)><T:A1:OK:>");
}

}  // namespace
}  // namespace vorp::mail
