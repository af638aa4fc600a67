// The POP3 conversation driven by scripted server bytes, read through the
// real reader. Each turn: what the server sends, and what the client does:
// the lines it sends, body pieces as [..], <TLS>, <DONE>, <FAIL n>.
// The APOP digest was computed with Python's hashlib from the published
// example (timestamp and "tanstaaf").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/mail/codes.h"
#include "proto/mail/command.h"
#include "proto/mail/pop3_client.h"
#include "proto/sasl/base64.h"

namespace vorp::mail {
namespace {

struct Turn {
  std::string server;
  std::string client;
};

// Runs the client against a real reader. Unlike IMAP, a POP3 reply does not say whether a body
// follows, so the sent step has to tell the reader.
class Conversation {
 public:
  explicit Conversation(Pop3Settings s) : c_(std::move(s)) { EXPECT_EQ(c_.start().kind, Pop3Step::kWait); }

  // Feeds the server's bytes and renders every step they cause.
  std::string feed(std::string_view in) {
    std::string log;
    while (!in.empty()) {
      size_t used = 0;
      Pop3Item item;
      ReplyStatus s = reader_.next(in, &used, &item);
      in.remove_prefix(used);
      // A partial reply stays in the reader, which lives across calls, so the next feed() can
      // finish it.
      if (s == ReplyStatus::kNeedMore) break;
      if (s != ReplyStatus::kReply) return log + "<reader " + std::to_string(reply_status_code(s)) + ">";
      log += render(c_.on_item(item));
    }
    return log;
  }

  std::string resume(const Pop3Session &kept) { return render(c_.resume(kept)); }
  Pop3Session session() const { return c_.session(); }

 private:
  // The data comes before the action because one step may hold both, such as the last piece of a
  // body and the QUIT that follows it.
  std::string render(const Pop3Step &st) {
    if (!st.data.empty()) return "[" + st.data + "]" + render_kind(st);
    return render_kind(st);
  }

  std::string render_kind(const Pop3Step &st) {
    switch (st.kind) {
      case Pop3Step::kWait: return "";
      case Pop3Step::kSend:
        // Traces never show the password.
        EXPECT_EQ(trace_command(Dialect::kPop3, st.line, st.login).find("tanstaaf"), std::string::npos) << st.line;
        // Must be set before the next server bytes are read. feed() renders each step before it
        // asks for another item, so this holds even when several replies arrive in one string. It
        // is set on every send, so a command without a body also switches the expectation off.
        reader_.expect_body(st.body);
        return st.line;
      case Pop3Step::kStartTls: return "<TLS>" + render(c_.tls_ready());
      // Nothing to add: the piece itself has already been written by render().
      case Pop3Step::kBody: return "";
      case Pop3Step::kDone: return "<DONE>";
      case Pop3Step::kFail: return "<FAIL " + std::to_string(st.result) + ">";
    }
    return "?";
  }

  Pop3Client c_;
  Pop3Reader reader_;
};

void converse(Pop3Settings s, const std::vector<Turn> &turns) {
  Conversation c(std::move(s));
  for (const Turn &t : turns) ASSERT_EQ(c.feed(t.server), t.client) << "after " << t.server;
}

// The default command RETR 1 expects a body; tests for commands without one turn command_body off.
// The options string decides which login methods are allowed or forced.
Pop3Settings settings(bool encrypted, std::string options = "") {
  Pop3Settings s;
  s.encrypted = encrypted;
  s.login = true;
  s.creds.user = "mrose";
  s.creds.password = "tanstaaf";
  s.command = "RETR 1";
  EXPECT_EQ(sasl::parse_login_options(options, &s.login_options), 0);
  return s;
}

// The part in angle brackets is the timestamp that APOP hashes together with the password;
// kGreeting has none, so APOP is impossible there.
const char *kApopGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n";
const char *kGreeting = "+OK ready\r\n";

TEST(Pop3Client, RetrievesOverUserPassWhenEncrypted) {
  // The server doubles a leading dot, so ..dot comes out as .dot, and the line with a single dot
  // ends the body without being output.
  converse(settings(true), {{kGreeting, "CAPA\r\n"},
                            {"+OK\r\nUSER\r\nUIDL\r\n.\r\n", "USER mrose\r\n"},
                            {"+OK\r\n", "PASS tanstaaf\r\n"},
                            {"+OK logged in\r\n", "RETR 1\r\n"},
                            {"+OK 20 octets\r\nSubject: x\r\n\r\n..dot\r\n.\r\n",
                             "[Subject: x\r\n\r\n.dot\r\n]QUIT\r\n"},
                            {"+OK bye\r\n", "<DONE>"}});
  // A server that does not know CAPA is no error: the client falls back to USER and PASS, and only
  // the refused password ends the run with 67.
  converse(settings(true), {{kGreeting, "CAPA\r\n"},
                            {"-ERR what\r\n", "USER mrose\r\n"},
                            {"+OK\r\n", "PASS tanstaaf\r\n"},
                            {"-ERR wrong password\r\n", "<FAIL 67>"}});
}

TEST(Pop3Client, RepliesInPieces) {
  Conversation c(settings(true));
  std::string all;
  // STLS is offered but not used, since the settings say that the connection is already encrypted.
  std::string server = std::string(kGreeting) + "+OK\r\nSTLS\r\nUSER\r\n.\r\n";
  for (char ch : server) all += c.feed(std::string_view(&ch, 1));
  EXPECT_EQ(all, "CAPA\r\nUSER mrose\r\n");
  all.clear();
  // Three +OK lines answer USER, PASS and RETR. In the body, the first dot of a line gives no
  // output until the next byte shows its meaning: a second dot gives a single [.], while CR and LF
  // end the body and bring the QUIT.
  for (char ch : std::string("+OK\r\n+OK\r\n+OK\r\na\r\n..\r\n.\r\n")) all += c.feed(std::string_view(&ch, 1));
  EXPECT_EQ(all, "PASS tanstaaf\r\nRETR 1\r\n[a][\r][\n][.][\r][\n]QUIT\r\n");
}

TEST(Pop3Client, InClearTextProvesThePasswordWithoutSendingIt) {
  // APOP by default when the greeting allows it...
  converse(settings(false), {{kApopGreeting, "CAPA\r\n"},
                             {"+OK\r\nUSER\r\n.\r\n", "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n"},
                             {"+OK maildrop has 2 messages\r\n", "RETR 1\r\n"}});
  // ...a challenge mechanism before it...
  converse(settings(false), {{kApopGreeting, "CAPA\r\n"},
                             {"+OK\r\nSASL PLAIN CRAM-MD5\r\n.\r\n", "AUTH CRAM-MD5\r\n"}});
  // ...and no USER/PASS unless asked for.
  converse(settings(false), {{kGreeting, "CAPA\r\n"}, {"+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n", "<FAIL 94>"}});
  // The plus form allows USER and PASS in clear text, which the same server list was refused for
  // just above.
  converse(settings(false, "AUTH=+LOGIN"),
           {{kGreeting, "CAPA\r\n"}, {"+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n", "USER mrose\r\n"}});
  // Naming PLAIN counts as asking for it, even without encryption. The response is sent only after
  // the server's + line, and its length is 1 + 5 + 1 + 8 = 15 because of the NUL bytes.
  converse(settings(false, "AUTH=PLAIN"), {{kGreeting, "CAPA\r\n"},
                                          {"+OK\r\nSASL PLAIN\r\n.\r\n", "AUTH PLAIN\r\n"},
                                          {"+ \r\n", sasl::base64_encode(std::string("\0mrose\0tanstaaf", 15)) + "\r\n"},
                                          {"+OK\r\n", "RETR 1\r\n"}});
  // APOP asked for but not offered.
  converse(settings(true, "AUTH=+APOP"), {{kGreeting, "CAPA\r\n"}, {"+OK\r\nUSER\r\n.\r\n", "<FAIL 94>"}});
}

TEST(Pop3Client, SaslRefusedOrBadChallenge) {
  // Naming one mechanism fixes the choice, so both runs below share the same first turns.
  Pop3Settings s = settings(true, "AUTH=CRAM-MD5");
  std::vector<Turn> t = {{kGreeting, "CAPA\r\n"}, {"+OK\r\nSASL CRAM-MD5\r\n.\r\n", "AUTH CRAM-MD5\r\n"}};
  auto refused = t;
  refused.push_back({"-ERR no\r\n", "<FAIL 67>"});
  converse(s, refused);
  auto bad = t;
  // The challenge is not valid base64, so the exchange itself breaks (94); a refusal by the server
  // is a failed login (67).
  bad.push_back({"+ %%%\r\n", "<FAIL 94>"});
  converse(s, bad);
}

TEST(Pop3Client, Stls) {
  Pop3Settings s = settings(false);
  s.starttls = TlsUse::kRequired;
  // The capabilities are asked for again after the handshake, and USER is sent only once the
  // connection is encrypted.
  converse(s, {{kGreeting, "CAPA\r\n"},
               {"+OK\r\nSTLS\r\nUSER\r\n.\r\n", "STLS\r\n"},
               {"+OK begin\r\n", "<TLS>CAPA\r\n"},
               {"+OK\r\nUSER\r\n.\r\n", "USER mrose\r\n"}});
  // With TLS required, a server that does not offer STLS and one that refuses it both end in 64,
  // before any login.
  converse(s, {{kGreeting, "CAPA\r\n"}, {"+OK\r\nUSER\r\n.\r\n", "<FAIL 64>"}});
  converse(s, {{kGreeting, "CAPA\r\n"}, {"+OK\r\nSTLS\r\n.\r\n", "STLS\r\n"}, {"-ERR no\r\n", "<FAIL 64>"}});
  s.starttls = TlsUse::kTry;
  // With kTry a refused STLS is not fatal. The timestamp from the greeting is still valid, so APOP
  // follows without a second CAPA.
  converse(s, {{kApopGreeting, "CAPA\r\n"},
               {"+OK\r\nSTLS\r\n.\r\n", "STLS\r\n"},
               {"-ERR no\r\n", "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n"}});
}

TEST(Pop3Client, CommandsWithAndWithoutBody) {
  Pop3Settings s = settings(true);
  s.login = false;
  s.command = "DELE 1";
  s.command_body = false;
  // Without a body the text after +OK is the output, with a line end added. CAPA is sent even
  // though no login is wanted.
  converse(s, {{kGreeting, "CAPA\r\n"}, {"-ERR\r\n", "DELE 1\r\n"}, {"+OK deleted\r\n", "[deleted\r\n]QUIT\r\n"}});
  s.command = "LIST";
  s.command_body = true;
  // An -ERR has no body although one was expected, and the refused command gives 78.
  converse(s, {{kGreeting, "CAPA\r\n"}, {"-ERR\r\n", "LIST\r\n"}, {"-ERR no such message\r\n", "<FAIL 78>"}});
  s.command = "LIST\r\nDELE 1";
  converse(s, {{kGreeting, "CAPA\r\n"}, {"-ERR\r\n", "<FAIL 43>"}});
  // The command still holds a line end, but the refused greeting comes first and decides the
  // result.
  converse(s, {{"-ERR busy\r\n", "<FAIL 8>"}});
}

TEST(Pop3Client, KeptSessionGoesOnWithTheCommand) {
  Pop3Settings s = settings(true);
  s.keep = true;
  Conversation first(s);
  EXPECT_EQ(first.feed(kGreeting), "CAPA\r\n");
  // Three replies in one feed: each command is rendered before the next reply is read, so they
  // pair up in order.
  EXPECT_EQ(first.feed("+OK\r\nUSER\r\nSTLS\r\n.\r\n+OK\r\n+OK\r\n"), "USER mrose\r\nPASS tanstaaf\r\nRETR 1\r\n");
  EXPECT_EQ(first.feed("+OK\r\na\r\n.\r\n"), "[a\r\n]<DONE>");  // no QUIT: kept
  Pop3Session kept = first.session();
  EXPECT_TRUE(kept.encrypted);
  // The offer is remembered though it was not used, because a later transfer works from the kept
  // capabilities and sends no CAPA.
  EXPECT_TRUE(kept.caps.starttls);
  s.command = "DELE 1";
  s.command_body = false;
  Conversation next(s);
  // resume() takes the place of the greeting, CAPA and login, so the command is the first line
  // sent.
  EXPECT_EQ(next.resume(kept), "DELE 1\r\n");
  EXPECT_EQ(next.feed("+OK deleted\r\n"), "[deleted\r\n]<DONE>");
  // TLS required now, on a kept clear-text session: STLS cannot follow a login.
  s.encrypted = false;
  s.starttls = TlsUse::kRequired;
  // The kept capabilities still list STLS, so the 64 below comes from the finished login and not
  // from a missing offer.
  kept.encrypted = false;
  Conversation clear(s);
  EXPECT_EQ(clear.resume(kept), "<FAIL 64>");
}

}  // namespace
}  // namespace vorp::mail
