// Capabilities, the outgoing message's dot-stuffing, commands and traces.
#include <gtest/gtest.h>

#include <string>

#include "proto/mail/caps.h"
#include "proto/mail/codes.h"
#include "proto/mail/command.h"
#include "proto/mail/dotstuff.h"

namespace vorp::mail {
namespace {

using sasl::bit;
using sasl::Mech;
using namespace std::string_literals;

// Keywords match in any letter case and the two AUTH spellings add up: "AUTH PLAIN LOGIN XYZ"
// gives two bits, XYZ is skipped, and "AUTH=CRAM-MD5" adds a third. No line here names initial
// responses, yet sasl_ir must be set.
TEST(Capabilities, Ehlo) {
  SmtpReply r{250,
              {"mail.example greets you", "PIPELINING", "SIZE 10240000", "starttls", "AUTH PLAIN LOGIN XYZ",
               "AUTH=CRAM-MD5", "8BITMIME", "SMTPUTF8", "STARTTLSX"}};
  Capabilities c = parse_ehlo(r);
  EXPECT_TRUE(c.starttls);
  EXPECT_TRUE(c.auth);
  EXPECT_EQ(c.mechs, bit(Mech::kPlain) | bit(Mech::kLogin) | bit(Mech::kCramMd5));
  EXPECT_EQ(c.size, 10240000);
  EXPECT_TRUE(c.eightbitmime && c.smtputf8 && c.pipelining && c.sasl_ir);

  // The greeting line is no keyword; garbage keywords are skipped.
  Capabilities g = parse_ehlo(SmtpReply{250, {"STARTTLS", "SIZE lots", "\x01\x02", ""}});
  EXPECT_FALSE(g.starttls);
  // A size that is no number leaves -1, while a bare SIZE gives 0, so callers can tell "not
  // announced" from "announced without a limit".
  EXPECT_EQ(g.size, -1);
  EXPECT_EQ(parse_ehlo(SmtpReply{250, {"x", "SIZE"}}).size, 0);
}

// The code is taken only when it opens the text and its bracket is closed; the list then goes to
// the parser without brackets or greeting. Words match whole, so XSTARTTLS does not turn on
// starttls, and an empty "AUTH=" is tolerated.
TEST(Capabilities, Imap) {
  std::string_view list;
  ASSERT_TRUE(imap_capability_code("[CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS AUTH=PLAIN AUTH=SCRAM-SHA-256 "
                                   "STARTTLS LOGINDISABLED LITERAL+] Dovecot ready.",
                                   &list));
  Capabilities c = parse_imap_capabilities(list);
  EXPECT_TRUE(c.starttls && c.sasl_ir && c.login_disabled && c.literal_plus && c.auth);
  EXPECT_EQ(c.mechs, bit(Mech::kPlain) | bit(Mech::kScramSha256));
  EXPECT_FALSE(imap_capability_code("ready [CAPABILITY X]", &list));
  EXPECT_FALSE(imap_capability_code("[CAPABILITY X", &list));
  EXPECT_FALSE(parse_imap_capabilities("IMAP4rev1 AUTH= XSTARTTLS").starttls);
}

// The lines may end in CRLF or a bare LF, as STLS does here. The SASL line alone supplies the
// mechanisms and sets auth.
TEST(Capabilities, Pop3) {
  Capabilities c = parse_pop3_capa("TOP\r\nUSER\r\nSASL PLAIN SCRAM-SHA-1\r\nSTLS\nUIDL\r\n");
  EXPECT_TRUE(c.starttls && c.user && c.auth && c.sasl_ir);
  EXPECT_EQ(c.mechs, bit(Mech::kPlain) | bit(Mech::kScramSha1));
  // The angle brackets belong to the result, because the APOP digest is computed over them too.
  EXPECT_EQ(pop3_apop_timestamp("POP3 server ready <1896.697170952@dbc.mtview.ca.us>"),
            "<1896.697170952@dbc.mtview.ca.us>");
  // In turn: no bracket, no @, nothing before the @, nothing after it, a space inside, and no
  // closing bracket. An empty result means the server offers no APOP.
  for (const char *no : {"ready", "ready <no-at>", "ready <@x>", "<a@>", "<a b@c>", "<a@b"})
    EXPECT_EQ(pop3_apop_timestamp(no), "") << no;
}

struct StuffCase {
  std::string in;
  std::string out;
};

// A dot is doubled only at the start of a line, so "a.b" stays as it is. For "x\r\n.\r\ny" the
// lone dot becomes "..", the unfinished "y" gets its CRLF, and then the final ".\r\n" follows.
// Empty input yields the terminator alone, with no blank line before it.
const StuffCase kStuff[] = {
    {"", ".\r\n"},
    {"hello", "hello\r\n.\r\n"},
    {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
    {".\r\n", "..\r\n.\r\n"},
    {"x\r\n.\r\ny", "x\r\n..\r\ny\r\n.\r\n"},
    {"..dots", "...dots\r\n.\r\n"},
    {"a.b\r\n", "a.b\r\n.\r\n"},
    // Every line ending becomes CRLF, so none can end the message early.
    {"a\nb\n", "a\r\nb\r\n.\r\n"},
    {"a\n.\nb", "a\r\n..\r\nb\r\n.\r\n"},
    {"a\r.\rb\r", "a\r\n..\r\nb\r\n.\r\n"},
    {"\r\n\r\n", "\r\n\r\n.\r\n"},
    {"bin\0ary\r\n"s, "bin\0ary\r\n.\r\n"s},
};

TEST(DotStuffer, TableInAnyPieces) {
  for (const StuffCase &c : kStuff) {
    // Small steps cut between CR and LF and just before a dot, so the stuffer must carry its line
    // state from one write() to the next. The bound of size + 1 lets the empty input run once,
    // with no write() at all.
    for (size_t step = 1; step <= c.in.size() + 1; ++step) {
      DotStuffer d;
      std::string out;
      for (size_t i = 0; i < c.in.size(); i += step) d.write(std::string_view(c.in).substr(i, step), &out);
      d.finish(&out);
      ASSERT_EQ(out, c.out) << "in pieces of " << step;
    }
  }
  // Ready for the next message.
  DotStuffer d;
  std::string out;
  d.write("x", &out);
  d.finish(&out);
  out.clear();
  // Doubling this dot needs finish() to have put the state back to the start of a line; with "x"
  // remembered, the dot would pass as mid-line text.
  d.write(".", &out);
  d.finish(&out);
  EXPECT_EQ(out, "..\r\n.\r\n");
}

TEST(Command, RefusesValuesThatBreakTheLine) {
  std::string out;
  ASSERT_EQ(make_command("MAIL", "FROM:<a@b>", &out), kOk);
  EXPECT_EQ(out, "MAIL FROM:<a@b>\r\n");
  ASSERT_EQ(make_command("QUIT", "", &out), kOk);
  EXPECT_EQ(out, "QUIT\r\n");
  // CR, LF and NUL are refused anywhere in the argument. The first value would otherwise send RSET
  // as a second command.
  for (std::string bad : {"TO:<a@b>\r\nRSET"s, "x\ny"s, "x\0y"s})
    EXPECT_EQ(make_command("RCPT", bad, &out), kBadArgument);
  EXPECT_EQ(make_command("", "x", &out), kBadArgument);
  EXPECT_EQ(smtp_path("a@b"), "<a@b>");
  EXPECT_EQ(smtp_path("<a@b>"), "<a@b>");
  EXPECT_EQ(smtp_path(""), "<>");
}

// Quotes and backslashes get a backslash in front. Line breaks and 8-bit bytes cannot stand in an
// IMAP quoted string, so these inputs give no value instead of an altered one.
TEST(Command, ImapQuoting) {
  EXPECT_EQ(imap_quoted("INBOX"), "\"INBOX\"");
  EXPECT_EQ(imap_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(imap_quoted(""), "\"\"");
  EXPECT_FALSE(imap_quoted("two\r\nlines"));
  EXPECT_FALSE(imap_quoted("caf\xc3\xa9"));
}

// in_login marks a line sent in the middle of a login. Such a line has no verb to recognise, so
// the flag alone has it hidden whole.
struct TraceCase {
  Dialect d;
  const char *line;
  bool in_login;
  const char *shown;
};

// Verbs are recognised per dialect and in any letter case, and the line ending is kept if there
// was one. What identifies the command stays readable: the mechanism after AUTH, the user after
// APOP. IMAP LOGIN hides the user name as well, and even a literal's length such as {3}.
const TraceCase kTrace[] = {
    {Dialect::kSmtp, "AUTH PLAIN AHVzZXIAcGFzcw==\r\n", false, "AUTH PLAIN [redacted]\r\n"},
    {Dialect::kSmtp, "AUTH CRAM-MD5\r\n", false, "AUTH CRAM-MD5\r\n"},
    {Dialect::kSmtp, "dGltIGI5MTNhNjAy\r\n", true, "[redacted]\r\n"},
    {Dialect::kSmtp, "MAIL FROM:<a@b>\r\n", false, "MAIL FROM:<a@b>\r\n"},
    {Dialect::kSmtp, "PASS through\r\n", false, "PASS through\r\n"},  // not an SMTP verb
    {Dialect::kPop3, "PASS s3cret\r\n", false, "PASS [redacted]\r\n"},
    {Dialect::kPop3, "pass s3cret", false, "pass [redacted]"},
    {Dialect::kPop3, "USER joe\r\n", false, "USER joe\r\n"},
    {Dialect::kPop3, "APOP joe c4c9334bac560ecc979e58001b3e22fb\r\n", false, "APOP joe [redacted]\r\n"},
    {Dialect::kPop3, "AUTH SCRAM-SHA-1 biwsbj11c2Vy\r\n", false, "AUTH SCRAM-SHA-1 [redacted]\r\n"},
    {Dialect::kImap, "A1 LOGIN joe \"s3cret\"\r\n", false, "A1 LOGIN [redacted]\r\n"},
    {Dialect::kImap, "A1 LOGIN {3}\r\n", false, "A1 LOGIN [redacted]\r\n"},
    {Dialect::kImap, "joe {6}\r\n", true, "[redacted]\r\n"},
    {Dialect::kImap, "A2 AUTHENTICATE PLAIN AGpvZQBz\r\n", false, "A2 AUTHENTICATE PLAIN [redacted]\r\n"},
    {Dialect::kImap, "A3 SELECT INBOX\r\n", false, "A3 SELECT INBOX\r\n"},
};

TEST(Trace, RedactsCredentials) {
  for (const TraceCase &c : kTrace) EXPECT_EQ(trace_command(c.d, c.line, c.in_login), c.shown) << c.line;
}

}  // namespace
}  // namespace vorp::mail
