// IMAP URL targets and the IMAP conversation driven by scripted server
// bytes through the real reader. Each turn: what the server sends, and what
// the client does: lines it sends, output as [..], <TLS>, <DONE>, <FAIL n>.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/mail/codes.h"
#include "proto/mail/command.h"
#include "proto/mail/imap_client.h"
#include "proto/mail/imap_url.h"
#include "proto/sasl/base64.h"

namespace vorp::mail {
namespace {

// One ImapTarget is reused for all the parses below, so a field left over from an earlier URL
// would show up in a later check.
TEST(ImapTarget, Forms) {
  ImapTarget t;
  // An empty path and a lone slash both succeed with an empty mailbox; further down, such a target
  // makes the client send LIST instead of SELECT.
  ASSERT_EQ(parse_imap_target("", "", &t), 0);
  EXPECT_EQ(t.mailbox, "");
  ASSERT_EQ(parse_imap_target("/", "", &t), 0);
  EXPECT_EQ(t.mailbox, "");
  ASSERT_EQ(parse_imap_target("/INBOX", "", &t), 0);
  EXPECT_EQ(t.mailbox, "INBOX");
  EXPECT_FALSE(t.uid);
  // The slash before ;UID only separates and is not kept in the name, while %20 is decoded to a
  // space.
  ASSERT_EQ(parse_imap_target("/Sent%20Items/;UID=20", "", &t), 0);
  EXPECT_EQ(t.mailbox, "Sent Items");
  EXPECT_EQ(t.uid, 20u);
  // PARTIAL is offset, dot, length: 0.1024 gives offset 0 and length 1024. The mailbox's own
  // UIDVALIDITY stands before the slash and the message parameters after it.
  ASSERT_EQ(parse_imap_target("/INBOX;UIDVALIDITY=385759045/;UID=20/;SECTION=1.2/;PARTIAL=0.1024", "", &t), 0);
  EXPECT_EQ(t.uidvalidity, 385759045u);
  EXPECT_EQ(t.section, "1.2");
  EXPECT_TRUE(t.partial);
  EXPECT_EQ(t.partial_offset, 0u);
  EXPECT_EQ(t.partial_length, 1024u);
  // Parameter names match in lower case too, and the slash between parameters may be left out.
  ASSERT_EQ(parse_imap_target("/INBOX;uid=3;section=HEADER;partial=10", "", &t), 0);
  EXPECT_EQ(t.section, "HEADER");
  EXPECT_EQ(t.partial_offset, 10u);
  // The earlier URL set this length to 1024, so the check also shows that a parse clears it when
  // PARTIAL names only an offset.
  EXPECT_FALSE(t.partial_length);
  ASSERT_EQ(parse_imap_target("/INBOX", "SUBJECT%20%22hi%22", &t), 0);
  EXPECT_TRUE(t.has_search);
  EXPECT_EQ(t.search, "SUBJECT \"hi\"");
  // The path is decoded after it has been split, so an escaped slash stays part of the mailbox
  // name.
  ASSERT_EQ(parse_imap_target("/a%2Fb", "", &t), 0);
  EXPECT_EQ(t.mailbox, "a/b");
}

TEST(ImapTarget, Malformed) {
  ImapTarget t;
  // Each entry breaks one rule: a UID is a number from 1 to 4294967295 (4294967296 is 2^32, one
  // too many), SECTION needs a UID and a value, PARTIAL needs an offset and a length above zero,
  // and unknown names are refused. %5D decodes to the bracket that would close BODY.PEEK[...]
  // early, and %0D%0A to a line end inside the command.
  const char *bad[] = {"/INBOX;UID=0", "/INBOX;UID=x", "/INBOX;UID=4294967296", "/INBOX;UID", "/INBOX;FOO=1",
                       "/;UID=1", "/INBOX;SECTION=1", "/INBOX;UID=1;SECTION=", "/INBOX;UID=1;SECTION=1%5D",
                       "/INBOX;UID=1;PARTIAL=1.0", "/INBOX;UID=1;PARTIAL=.5", "/IN%0D%0ABOX"};
  for (const char *b : bad) EXPECT_EQ(parse_imap_target(b, "", &t), 3) << b;
  // A search needs a mailbox to run in, and the path / names none.
  EXPECT_EQ(parse_imap_target("/", "ALL", &t), 3);
  // Decoded, this query would carry a line end and a second command, A1 LOGOUT, so it is refused
  // at parsing.
  EXPECT_EQ(parse_imap_target("/INBOX", "ALL%0D%0AA1%20LOGOUT", &t), 3);
}

// Joins the client to a real reader: feed() turns bytes into items, on_item() turns an item into a
// step, and render() writes the step as text. Both members live as long as the object, so a
// literal announced in one feed() can arrive in the next.
class Conversation {
 public:
  // The server speaks first in IMAP, so a fresh client has nothing to send until the greeting is
  // fed.
  explicit Conversation(ImapSettings s) : c_(std::move(s)) { EXPECT_EQ(c_.start().kind, ImapStep::kWait); }
  // On a kept connection: what the client sends first.
  Conversation(ImapSettings s, const ImapSession &kept, std::string *first) : c_(std::move(s)) {
    *first = render(c_.resume(kept));
  }
  ImapSession session() const { return c_.session(); }

  // One call may hold several responses or only part of one; the texts of all the steps they cause
  // are joined in order.
  std::string feed(std::string_view in) {
    std::string log;
    while (!in.empty()) {
      size_t used = 0;
      ImapItem item;
      ReplyStatus s = reader_.next(in, &used, &item);
      in.remove_prefix(used);
      // Whatever is left in the input is dropped here, so this relies on the reader taking all
      // bytes into its own state before it asks for more.
      if (s == ReplyStatus::kNeedMore) break;
      if (s != ReplyStatus::kReply) return log + "<reader " + std::to_string(reply_status_code(s)) + ">";
      log += render(c_.on_item(item));
    }
    return log;
  }

 private:
  // A step can carry output together with an action, so the output goes in front: the last data
  // and the next command appear as [..]A4 LOGOUT.
  std::string render(const ImapStep &st) {
    std::string out = st.data.empty() ? "" : "[" + st.data + "]";
    switch (st.kind) {
      case ImapStep::kWait: return out;
      case ImapStep::kSend: {
        // Traces never show the password, quoted, as a literal or in base64.
        std::string shown = trace_command(Dialect::kImap, st.line, st.login);
        for (std::string secret : {"pw", "p\xc3\xa9", "AGpvZQBwdw"})
          EXPECT_EQ(shown.find(secret), std::string::npos) << st.line;
        return out + st.line;
      }
      // The handshake is taken as done at once, and the step that follows it is rendered into the
      // same turn.
      case ImapStep::kStartTls: return out + "<TLS>" + render(c_.tls_ready());
      // No message bytes exist in the test; the client is told that they went out, and its answer
      // is the line end that closes the APPEND command.
      case ImapStep::kUpload: return out + "<UPLOAD>" + render(c_.upload_sent());
      case ImapStep::kDone: return out + "<DONE>";
      case ImapStep::kFail: return out + "<FAIL " + std::to_string(st.result) + ">";
    }
    return "?";
  }

  ImapClient c_;
  ImapReader reader_;
};

// An empty client text means that the server's bytes must cause no visible action.
struct Turn {
  std::string server;
  std::string client;
};

// Takes the settings by value, so a test can change its own copy between runs. A failed ASSERT
// leaves only this function: the remaining turns are skipped, but the calling test goes on.
void converse(ImapSettings s, const std::vector<Turn> &turns) {
  Conversation c(std::move(s));
  for (const Turn &t : turns) ASSERT_EQ(c.feed(t.server), t.client) << "after " << t.server;
}

ImapSettings settings(const char *path, const char *query = "", bool encrypted = true) {
  ImapSettings s;
  s.encrypted = encrypted;
  s.login = true;
  s.creds.user = "joe";
  s.creds.password = "pw";
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(parse_imap_target(path, query, &s.target), 0);
  return s;
}

// Naming the capabilities in the greeting saves the client a CAPABILITY command, so the login is
// already A1.
const char *kGreeting = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n";

TEST(ImapClient, FetchesOneMessageIgnoringUnaskedLines) {
  ImapSettings s = settings("/INBOX;UID=20");
  s.sasl_ir = true;
  // The length is given because the text holds NUL bytes: 1 + 3 + 1 + 2 = 7. Without it the string
  // would end at the first NUL.
  std::string plain = sasl::base64_encode(std::string("\0joe\0pw", 7));
  // UID 200 must not pass for the wanted 20, so its literal "no!" is swallowed. The right literal
  // is announced as {12} in one turn and arrives in the next: "Subject: x" is 10 bytes plus CRLF.
  // Only literal bytes are output, not the closing bracket.
  converse(s, {{kGreeting, "A1 AUTHENTICATE PLAIN " + plain + "\r\n"},
               {"A1 OK [CAPABILITY IMAP4rev1] logged in\r\n", "A2 SELECT \"INBOX\"\r\n"},
               {"* 3 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\nA2 OK [READ-WRITE] done\r\n",
                "A3 UID FETCH 20 BODY.PEEK[]\r\n"},
               {"* 2 EXPUNGE\r\n* 1 FETCH (UID 200 FLAGS (\\Seen) BODY[] {3}\r\nno!)\r\n* 2 FETCH (UID 20 BODY[] {12}\r\n",
                ""},
               {"Subject: x\r\n)\r\n", "[Subject: x\r\n]"},
               {"A3 OK done\r\n", "A4 LOGOUT\r\n"},
               {"* BYE\r\nA4 OK\r\n", "<DONE>"}});
}

TEST(ImapClient, MissingMessageOrMailbox) {
  ImapSettings s = settings("/INBOX;UIDVALIDITY=8;UID=20");
  s.sasl_ir = true;
  std::string plain = sasl::base64_encode(std::string("\0joe\0pw", 7));
  std::vector<Turn> login = {{kGreeting, "A1 AUTHENTICATE PLAIN " + plain + "\r\n"},
                             {"A1 OK\r\n", "A2 SELECT \"INBOX\"\r\n"}};
  auto stale = login;
  // The URL asks for UIDVALIDITY 8 and the server reports 7, so the UIDs no longer mean the same
  // messages and no fetch is sent.
  stale.push_back({"* OK [UIDVALIDITY 7] x\r\nA2 OK\r\n", "<FAIL 78>"});
  converse(s, stale);
  auto none = login;
  none.push_back({"A2 NO no such mailbox\r\n", "<FAIL 78>"});
  converse(s, none);
  // The next server reports no UIDVALIDITY, so the wanted value is removed to let the run reach
  // the fetch.
  s.target.uidvalidity.reset();
  auto gone = login;
  gone.push_back({"A2 OK\r\n", "A3 UID FETCH 20 BODY.PEEK[]\r\n"});
  // A tagged OK alone is not success: no FETCH response came with the message, so the result is
  // the same 78 as for a missing mailbox.
  gone.push_back({"A3 OK nothing\r\n", "<FAIL 78>"});
  converse(s, gone);
  auto refused = login;
  // Keeps only the greeting turn, so that the answer to A1 can be a refusal instead of the OK.
  refused.resize(1);
  refused.push_back({"A1 NO [AUTHENTICATIONFAILED] no\r\n", "<FAIL 67>"});
  converse(s, refused);
}

TEST(ImapClient, ListsSearchesAndCustomCommands) {
  ImapSettings s = settings("/");
  s.login = false;
  // The unasked EXISTS is left out, while a mailbox name sent as a literal is put back into its
  // line with the {5} and line end intact.
  converse(s, {{"* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n", "A1 LIST \"\" *\r\n"},
               {"* LIST () \"/\" INBOX\r\n* 4 EXISTS\r\n* LIST (\\HasNoChildren) \"/\" {5}\r\nSent!\r\nA1 OK\r\n",
                "[* LIST () \"/\" INBOX\r\n* LIST (\\HasNoChildren) \"/\" {5}\r\nSent!\r\n]A2 LOGOUT\r\n"}});
  ImapSettings q = settings("/INBOX", "SUBJECT%20hi");
  q.login = false;
  // Only the SEARCH response is output; the EXPUNGE that arrives during the command is not.
  converse(q, {{"* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n", "A1 SELECT \"INBOX\"\r\n"},
               {"* 2 EXISTS\r\nA1 OK\r\n", "A2 UID SEARCH SUBJECT hi\r\n"},
               {"* 2 EXPUNGE\r\n* SEARCH 4 9\r\nA2 OK\r\n", "[* SEARCH 4 9\r\n]A3 LOGOUT\r\n"}});
  ImapSettings x = settings("/");
  x.login = false;
  x.custom = "EXAMINE INBOX";
  // For a custom command the untagged lines are the output, including an EXISTS line such as the
  // LIST run above leaves out.
  converse(x, {{"* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n", "A1 EXAMINE INBOX\r\n"},
               {"* FLAGS (\\Seen)\r\n* 2 EXISTS\r\nA1 OK [READ-ONLY]\r\n",
                "[* FLAGS (\\Seen)\r\n* 2 EXISTS\r\n]A2 LOGOUT\r\n"}});
  // A line end would smuggle in a second command, so the client fails before sending even the
  // first.
  x.custom = "NOOP\r\nA9 DELETE INBOX";
  converse(x, {{"* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n", "<FAIL 43>"}});
  x.custom = "BOGUS";
  converse(x, {{"* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n", "A1 BOGUS\r\n"}, {"A1 BAD what\r\n", "<FAIL 8>"}});
}

TEST(ImapClient, AppendsAfterTheGoAhead) {
  ImapSettings s = settings("/Sent");
  s.login = false;
  // With an upload size set, the mailbox in the URL is the target of an APPEND and is not
  // selected.
  s.append_size = 5;
  s.append_flags = "\\Seen \\Draft";
  // PREAUTH skips the login but not the capabilities, which are asked for when the greeting lacks
  // them. The message waits for the + line, and the EXISTS before it does not count as the
  // go-ahead.
  converse(s, {{"* PREAUTH ready\r\n", "A1 CAPABILITY\r\n"},
               {"* CAPABILITY IMAP4rev1\r\nA1 OK\r\n", "A2 APPEND \"Sent\" (\\Seen \\Draft) {5}\r\n"},
               {"* 3 EXISTS\r\n+ go ahead\r\n", "<UPLOAD>\r\n"},
               {"A2 OK [APPENDUID 7 9] done\r\n", "A3 LOGOUT\r\n"}});
  // Refused at once (no such mailbox) or after the message.
  converse(s, {{"* PREAUTH [CAPABILITY IMAP4rev1] ready\r\n", "A1 APPEND \"Sent\" (\\Seen \\Draft) {5}\r\n"},
               {"A1 NO [TRYCREATE] no such mailbox\r\n", "<FAIL 78>"}});
  // A NO after the upload means the message was refused (25), whereas a NO before the go-ahead
  // points at the mailbox (78).
  converse(s, {{"* PREAUTH [CAPABILITY IMAP4rev1] ready\r\n", "A1 APPEND \"Sent\" (\\Seen \\Draft) {5}\r\n"},
               {"+ \r\n", "<UPLOAD>\r\n"},
               {"A1 NO over quota\r\n", "<FAIL 25>"}});
  s.target.mailbox.clear();
  converse(s, {{"* PREAUTH [CAPABILITY IMAP4rev1] ready\r\n", "<FAIL 43>"}});
}

TEST(ImapClient, KeptSessionGoesOnWhereItStopped) {
  ImapSettings s = settings("/INBOX;UID=20");
  s.keep = true;
  Conversation first(s);
  ASSERT_EQ(first.feed("* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n"), "A1 SELECT \"INBOX\"\r\n");
  ASSERT_EQ(first.feed("* OK [UIDVALIDITY 7] x\r\nA1 OK\r\n"), "A2 UID FETCH 20 BODY.PEEK[]\r\n");
  // No LOGOUT: the connection stays.
  ASSERT_EQ(first.feed("* 1 FETCH (UID 20 BODY[] {2}\r\nhi)\r\nA2 OK\r\n"), "[hi]<DONE>");
  ImapSession kept = first.session();
  // A1 and A2 are used up; the kept connection goes on counting, which is why the cases below
  // start at A3.
  EXPECT_EQ(kept.next_tag, 3u);
  EXPECT_EQ(kept.mailbox, "INBOX");
  struct Case {
    const char *path, *query;
    std::string sent;
  };
  const Case cases[] = {
      // The mailbox is still selected; its UIDVALIDITY is known.
      {"/INBOX;UID=21", "", "A3 UID FETCH 21 BODY.PEEK[]\r\n"},
      {"/INBOX;UIDVALIDITY=7;UID=21", "", "A3 UID FETCH 21 BODY.PEEK[]\r\n"},
      {"/INBOX;UIDVALIDITY=8;UID=21", "", "<FAIL 78>"},
      {"/INBOX", "ALL", "A3 UID SEARCH ALL\r\n"},
      // Another mailbox, or the mailbox's own view, selects.
      {"/Sent;UID=1", "", "A3 SELECT \"Sent\"\r\n"},
      {"/INBOX", "", "A3 SELECT \"INBOX\"\r\n"},
      {"/", "", "A3 LIST \"\" *\r\n"},
  };
  // Each case starts from the same kept session, which is passed as const, so their order does not
  // matter.
  for (const Case &c : cases) {
    ImapSettings next = settings(c.path, c.query);
    next.keep = true;
    std::string sent;
    Conversation again(next, kept, &sent);
    EXPECT_EQ(sent, c.sent) << c.path;
  }
  // After a custom command the selection is not known any more.
  ImapSettings custom = settings("/");
  custom.keep = true;
  custom.custom = "CLOSE";
  std::string sent;
  Conversation closing(custom, kept, &sent);
  EXPECT_EQ(sent, "A3 CLOSE\r\n");
  EXPECT_EQ(closing.feed("A3 OK\r\n"), "<DONE>");
  EXPECT_EQ(closing.session().mailbox, "");
}

TEST(ImapClient, LoginCommandAndStartTls) {
  // No capabilities in the greeting: asked for; LOGIN only over TLS.
  ImapSettings s = settings("/", "", false);
  s.starttls = TlsUse::kRequired;
  // Tags go on counting across the handshake, but capabilities do not carry over: LOGINDISABLED
  // holds before TLS and is gone from the new list, which makes LOGIN possible.
  converse(s, {{"* OK hi\r\n", "A1 CAPABILITY\r\n"},
               {"* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\nA1 OK\r\n", "A2 STARTTLS\r\n"},
               {"A2 OK go\r\n", "<TLS>A3 CAPABILITY\r\n"},
               {"* CAPABILITY IMAP4rev1\r\nA3 OK\r\n", "A4 LOGIN \"joe\" \"pw\"\r\n"},
               {"A4 OK\r\n", "A5 LIST \"\" *\r\n"}});
  // TLS is required but STARTTLS is not offered, so the client stops before any credentials are
  // sent.
  converse(s, {{"* OK hi\r\n", "A1 CAPABILITY\r\n"}, {"* CAPABILITY IMAP4rev1\r\nA1 OK\r\n", "<FAIL 64>"}});
  // In clear text: no LOGIN unless asked for; a literal for an 8-bit password.
  ImapSettings c = settings("/", "", false);
  converse(c, {{"* OK [CAPABILITY IMAP4rev1] hi\r\n", "<FAIL 94>"}});
  ASSERT_EQ(sasl::parse_login_options("AUTH=+LOGIN", &c.login_options), 0);
  // Three bytes, p and a two-byte é. A quoted string cannot carry 8-bit characters, so the
  // password is announced as {3} and sent after the server's + line.
  c.creds.password = "p\xc3\xa9";
  converse(c, {{"* OK [CAPABILITY IMAP4rev1] hi\r\n", "A1 LOGIN \"joe\" {3}\r\n"},
               {"+ go\r\n", "p\xc3\xa9\r\n"},
               {"A1 NO bad\r\n", "<FAIL 67>"}});
  converse(settings("/"), {{"* BYE busy\r\n", "<FAIL 8>"}});
  // A tagged reply must carry the tag of the command in progress; B7 in answer to A1 is a protocol
  // error and is not skipped.
  converse(settings("/"), {{"* OK [CAPABILITY IMAP4rev1] hi\r\n", "A1 LOGIN \"joe\" \"pw\"\r\n"},
                           {"B7 OK\r\n", "<FAIL 8>"}});
}

}  // namespace
}  // namespace vorp::mail
