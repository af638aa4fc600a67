// The SMTP conversation driven by scripted replies. Each turn is what the
// server says and what the client must do next: the command it sends, or
// <TLS> / <MSG> (handshake / message, then the client goes on), <DONE>,
// <FAIL n>.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/mail/codes.h"
#include "proto/mail/command.h"
#include "proto/mail/smtp_client.h"
#include "proto/sasl/base64.h"

namespace vorp::mail {
namespace {

struct Turn {
  std::string server;
  std::string client;
};

// Turns one step into the text that a turn expects. The TLS and message steps are taken as done at
// once, and the client's next step is rendered right behind them.
std::string render(SmtpClient &c, const SmtpStep &st) {
  // Only the kSend case below prints this, so output that comes with another kind of step does not
  // show in a turn.
  std::string out = st.output.empty() ? "" : "[" + st.output + "]";
  switch (st.kind) {
    case SmtpStep::kWait: return "";
    case SmtpStep::kSend: {
      // Traces show no credentials: not the password, not the PLAIN
      // response, not the SCRAM proof.
      std::string shown = trace_command(Dialect::kSmtp, st.line, st.login);
      for (std::string secret : {"pencil", "AHEyJBCIeIHgM9ju", "VXNuOEt9XLc0ubdq"})
        EXPECT_EQ(shown.find(secret), std::string::npos) << st.line;
      return out + st.line;
    }
    case SmtpStep::kStartTls: return "<TLS>" + render(c, c.tls_ready());
    case SmtpStep::kSendMessage: return "<MSG>" + render(c, c.message_sent());
    case SmtpStep::kDone: return "<DONE>";
    case SmtpStep::kFail: return "<FAIL " + std::to_string(st.result) + ">";
  }
  return "?";
}

// Each turn must be exactly one complete reply: a new reader is made for every turn, so nothing
// carries over. Settings are taken by value, and a failed ASSERT ends this function but not the
// calling test.
void converse(SmtpSettings s, const std::vector<Turn> &turns) {
  SmtpClient c(std::move(s));
  // The server speaks first, so nothing may be sent before its greeting.
  ASSERT_EQ(c.start().kind, SmtpStep::kWait);
  for (const Turn &t : turns) {
    SmtpReplyReader reader;
    SmtpReply reply;
    size_t used = 0;
    ASSERT_EQ(reader.next(t.server, &used, &reply), ReplyStatus::kReply) << t.server;
    ASSERT_EQ(render(c, c.on_reply(reply)), t.client) << "after " << t.server;
  }
}

// Three recipients let the tests mix accepted and refused ones. The size of 42 appears in MAIL
// FROM only where the server offers SIZE.
SmtpSettings basic() {
  SmtpSettings s;
  s.ehlo_name = "client.example";
  s.mail_from = "a@x";
  s.rcpt = {"b@y", "c@y", "d@y"};
  s.message_size = 42;
  return s;
}

const char *kGreeting = "220 mx ESMTP\r\n";
// Offers neither STARTTLS nor AUTH, so it also serves as the server that lacks them.
const char *kEhlo = "250-mx\r\n250-SIZE 1000\r\n250 8BITMIME\r\n";

TEST(SmtpClient, SendsToEveryRecipient) {
  // Commands go out one at a time, each after the reply to the one before. 251 counts as an
  // accepted recipient just like 250.
  converse(basic(), {{kGreeting, "EHLO client.example\r\n"},
                     {kEhlo, "MAIL FROM:<a@x> SIZE=42\r\n"},
                     {"250 ok\r\n", "RCPT TO:<b@y>\r\n"},
                     {"250 ok\r\n", "RCPT TO:<c@y>\r\n"},
                     {"251 forwarded\r\n", "RCPT TO:<d@y>\r\n"},
                     {"250 ok\r\n", "DATA\r\n"},
                     {"354 go\r\n", "<MSG>"},
                     {"250 queued\r\n", "QUIT\r\n"},
                     {"221 bye\r\n", "<DONE>"}});
}

TEST(SmtpClient, FallsBackToHelo) {
  SmtpSettings s = basic();
  s.rcpt = {"b@y"};
  s.login = true;  // no AUTH without EHLO: the server cannot offer it
  // HELO brings no capabilities, so MAIL FROM has no SIZE although the message size is known, and
  // the wanted login is skipped.
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {"502 what\r\n", "HELO client.example\r\n"},
               {"250 hi\r\n", "MAIL FROM:<a@x>\r\n"}});
  converse(basic(), {{"554 go away\r\n", "<FAIL 8>"}});
  // A 421 to EHLO ends the transfer, while the 502 above leads to HELO.
  converse(basic(), {{kGreeting, "EHLO client.example\r\n"}, {"421 busy\r\n", "<FAIL 8>"}});
}

TEST(SmtpClient, RefusedRecipient) {
  std::vector<Turn> start = {{kGreeting, "EHLO client.example\r\n"},
                             {kEhlo, "MAIL FROM:<a@x> SIZE=42\r\n"},
                             {"250 ok\r\n", "RCPT TO:<b@y>\r\n"}};
  // Works on a copy of the shared first turns, so each run can add its own ending.
  auto with = [&](std::vector<Turn> more) {
    std::vector<Turn> all = start;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // By default the first refused recipient ends the transfer, and the other two are not tried.
  converse(basic(), with({{"550 no such user\r\n", "<FAIL 55>"}}));
  SmtpSettings allow = basic();
  allow.rcpt_allowfails = true;
  // One accepted recipient out of three is enough to go on to DATA. The temporary 450 is passed
  // over in the same way as the 550.
  converse(allow, with({{"550 no such user\r\n", "RCPT TO:<c@y>\r\n"},
                        {"250 ok\r\n", "RCPT TO:<d@y>\r\n"},
                        {"450 later\r\n", "DATA\r\n"}}));
  // With failures allowed the client still needs one accepted recipient; when the last of the
  // three is refused too, there is nobody to send to.
  converse(allow, with({{"550 no\r\n", "RCPT TO:<c@y>\r\n"},
                        {"550 no\r\n", "RCPT TO:<d@y>\r\n"},
                        {"550 no\r\n", "<FAIL 55>"}}));
  // A refused sender gives the same 55 as a refused recipient.
  converse(basic(), {{kGreeting, "EHLO client.example\r\n"},
                     {kEhlo, "MAIL FROM:<a@x> SIZE=42\r\n"},
                     {"550 sender refused\r\n", "<FAIL 55>"}});
}

TEST(SmtpClient, MessageRefused) {
  SmtpSettings s = basic();
  s.rcpt = {"b@y"};
  std::vector<Turn> to_data = {{kGreeting, "EHLO client.example\r\n"},
                               {kEhlo, "MAIL FROM:<a@x> SIZE=42\r\n"},
                               {"250 ok\r\n", "RCPT TO:<b@y>\r\n"},
                               {"250 ok\r\n", "DATA\r\n"}};
  auto a = to_data;
  // A refusal of DATA, before any message byte, gives the same 25 as the refusal after the whole
  // message below.
  a.push_back({"554 no thanks\r\n", "<FAIL 25>"});
  converse(s, a);
  auto b = to_data;
  b.push_back({"354 go\r\n", "<MSG>"});
  b.push_back({"552 too big\r\n", "<FAIL 25>"});
  converse(s, b);
}

TEST(SmtpClient, StartTls) {
  SmtpSettings s = basic();
  s.rcpt = {"b@y"};
  s.starttls = TlsUse::kTry;
  // Has no SIZE, so the MAIL FROM lines that follow this offer carry none.
  const char *offer = "250-mx\r\n250 STARTTLS\r\n";
  // Asks the capabilities again once encrypted; no second STARTTLS.
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {offer, "STARTTLS\r\n"},
               {"220 go ahead\r\n", "<TLS>EHLO client.example\r\n"},
               {offer, "MAIL FROM:<a@x>\r\n"}});
  // Refused or not offered: on in clear text when only tried...
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {offer, "STARTTLS\r\n"},
               {"454 not now\r\n", "MAIL FROM:<a@x>\r\n"}});
  // The other server offers no STARTTLS, and with kTry the client goes on in clear text without
  // asking for it.
  converse(s, {{kGreeting, "EHLO client.example\r\n"}, {kEhlo, "MAIL FROM:<a@x> SIZE=42\r\n"}});
  // ...and 64 when required.
  s.starttls = TlsUse::kRequired;
  // EHLO itself is refused here, so the result is 8 and not the 64 of missing TLS.
  converse(s, {{kGreeting, "EHLO client.example\r\n"}, {"454 not now\r\n", "<FAIL 8>"}});
  converse(s, {{kGreeting, "EHLO client.example\r\n"}, {kEhlo, "<FAIL 64>"}});
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {offer, "STARTTLS\r\n"},
               {"454 not now\r\n", "<FAIL 64>"}});
  // Implicit TLS needs none.
  s.encrypted = true;
  // starttls is still kRequired from above, but the connection counts as encrypted, so the offer
  // is not taken up.
  converse(s, {{kGreeting, "EHLO client.example\r\n"}, {offer, "MAIL FROM:<a@x>\r\n"}});
}

// Encrypted by default, so a method that sends the password itself may be used; tests for clear
// text turn it off afterwards.
SmtpSettings login(std::string options = "") {
  SmtpSettings s = basic();
  s.rcpt = {"b@y"};
  s.login = true;
  s.creds.user = "user";
  s.creds.password = "pencil";
  s.encrypted = true;
  EXPECT_EQ(sasl::parse_login_options(options, &s.login_options), 0);
  return s;
}

std::string b64(std::string_view s) { return sasl::base64_encode(s); }

TEST(SmtpClient, ScramLoginProvesTheServer) {
  SmtpSettings s = login();
  // The client's nonce is part of what the proof covers, so it must be fixed for the expected
  // messages to match.
  s.nonce = "rOprNGfwEbeRWgbNEkqO";
  // PLAIN and LOGIN are offered first, yet the client picks SCRAM, which does not send the
  // password.
  const char *offer = "250-mx\r\n250 AUTH PLAIN LOGIN SCRAM-SHA-256\r\n";
  // The nonce in r= begins with the client's own and goes on with the server's part; s= is the
  // salt in base64 and i= the iteration count.
  std::string server_first = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
  std::string client_final =
      "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
  // Without an initial response the mechanism is named alone, and the first SCRAM message waits
  // for the empty 334.
  std::vector<Turn> t = {{kGreeting, "EHLO client.example\r\n"},
                         {offer, "AUTH SCRAM-SHA-256\r\n"},
                         {"334 \r\n", b64("n,,n=user,r=rOprNGfwEbeRWgbNEkqO") + "\r\n"},
                         {"334 " + b64(server_first) + "\r\n", b64(client_final) + "\r\n"}};
  auto good = t;
  // The server's signature is checked at this point. SMTP still expects an answer to the 334, so
  // the client sends an empty line and waits for the 235.
  good.push_back({"334 " + b64("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=") + "\r\n", "\r\n"});
  good.push_back({"235 welcome\r\n", "MAIL FROM:<a@x>\r\n"});
  converse(s, good);
  auto forged = t;
  // Differs from the right signature only in its first characters; the client must stop without
  // answering.
  forged.push_back({"334 " + b64("v=AAAATRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=") + "\r\n", "<FAIL 94>"});
  converse(s, forged);
  // Success without the server's proof is no success.
  auto unproved = t;
  unproved.push_back({"235 welcome\r\n", "<FAIL 94>"});
  converse(s, unproved);
  auto garbled = t;
  // Keeps the turns up to the first SCRAM message, so that the bad text takes the place of the
  // server's first challenge. An asterisk is not in the base64 alphabet.
  garbled.resize(3);
  garbled.push_back({"334 not*base64\r\n", "<FAIL 94>"});
  converse(s, garbled);
}

TEST(SmtpClient, PlainLogin) {
  SmtpSettings s = login();
  s.sasl_ir = true;
  // Plus and equals signs have a meaning of their own in the AUTH parameter, so they go out as +2B
  // and +3D.
  s.mail_auth = "a+b=c@x";
  s.has_mail_auth = true;
  const char *offer = "250-mx\r\n250 AUTH PLAIN\r\n";
  // With sasl_ir the response rides on the AUTH line, saving a round trip. Its length is given
  // because of the NUL bytes: 1 + 4 + 1 + 6 = 12.
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {offer, "AUTH PLAIN " + b64(std::string("\0user\0pencil", 12)) + "\r\n"},
               {"235 ok\r\n", "MAIL FROM:<a@x> AUTH=a+2Bb+3Dc@x\r\n"}});
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {offer, "AUTH PLAIN " + b64(std::string("\0user\0pencil", 12)) + "\r\n"},
               {"535 bad credentials\r\n", "<FAIL 67>"}});
  // In clear text the password itself is not sent unless the user asks so.
  s.encrypted = false;
  // PLAIN is the only method offered, so the client gives up before any AUTH line.
  converse(s, {{kGreeting, "EHLO client.example\r\n"}, {offer, "<FAIL 94>"}});
  // Naming the mechanism counts as the user's wish. These settings are fresh, without sasl_ir, so
  // the password goes out only after the 334.
  SmtpSettings named = login("AUTH=PLAIN");
  named.encrypted = false;
  converse(named, {{kGreeting, "EHLO client.example\r\n"},
                   {offer, "AUTH PLAIN\r\n"},
                   {"334 \r\n", b64(std::string("\0user\0pencil", 12)) + "\r\n"}});
  // A server offering no AUTH at all gets none.
  converse(login(), {{kGreeting, "EHLO client.example\r\n"}, {"250 mx\r\n", "MAIL FROM:<a@x>\r\n"}});
}

TEST(SmtpClient, ValuesCannotInjectCommands) {
  SmtpSettings s = basic();
  // The address is checked when its own command is due, so MAIL FROM still goes out and the
  // failure comes in place of RCPT.
  s.rcpt = {"b@y>\r\nRSET\r\nRCPT TO:<evil@z"};
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {kEhlo, "MAIL FROM:<a@x> SIZE=42\r\n"},
               {"250 ok\r\n", "<FAIL 43>"}});
  SmtpSettings e = basic();
  e.ehlo_name = "x\r\nQUIT";
  // The name belongs in the first command, so the client fails right after the greeting.
  converse(e, {{kGreeting, "<FAIL 43>"}});
  SmtpSettings none = basic();
  // Having no recipients is noticed before MAIL FROM, so the server does not see a transaction
  // begin.
  none.rcpt.clear();
  converse(none, {{kGreeting, "EHLO client.example\r\n"}, {kEhlo, "<FAIL 43>"}});
}

TEST(SmtpClient, CustomCommandRepliesAreTheOutput) {
  SmtpSettings s = basic();
  s.custom = "VRFY bob";
  // The custom command takes the place of the whole message transaction. Its reply is output as
  // received, with codes and dashes, not just the text.
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {kEhlo, "VRFY bob\r\n"},
               {"250-Bob One <bob@x>\r\n250 Bob Two <bob2@x>\r\n",
                "[250-Bob One <bob@x>\r\n250 Bob Two <bob2@x>\r\n]QUIT\r\n"},
               {"221 bye\r\n", "<DONE>"}});
  // An error reply to a custom command is output too and is followed by QUIT rather than a
  // failure.
  converse(s, {{kGreeting, "EHLO client.example\r\n"},
               {kEhlo, "VRFY bob\r\n"},
               {"550 no such user\r\n", "[550 no such user\r\n]QUIT\r\n"}});
  s.custom = "NOOP\r\nDATA";
  converse(s, {{kGreeting, "EHLO client.example\r\n"}, {kEhlo, "<FAIL 43>"}});
}

// Drives a client from a kept session: the first step comes from resume().
void resumed(SmtpSettings s, const SmtpSession &kept, const std::string &first, const std::vector<Turn> &turns) {
  SmtpClient c(std::move(s));
  // resume() stands in for start(), the greeting, EHLO and login, so its step may already send a
  // command.
  ASSERT_EQ(render(c, c.resume(kept)), first);
  for (const Turn &t : turns) {
    SmtpReplyReader reader;
    SmtpReply reply;
    size_t used = 0;
    ASSERT_EQ(reader.next(t.server, &used, &reply), ReplyStatus::kReply) << t.server;
    ASSERT_EQ(render(c, c.on_reply(reply)), t.client) << "after " << t.server;
  }
}

TEST(SmtpClient, KeptSessionGoesOnWithoutHelloOrLogin) {
  SmtpSettings s = login("AUTH=PLAIN");
  s.keep = true;
  s.sasl_ir = true;
  // Driven by hand instead of through converse(), because session() has to be read from the client
  // after its last turn.
  SmtpClient first(s);
  first.start();
  std::vector<Turn> turns = {{kGreeting, "EHLO client.example\r\n"},
                             {"250-mx\r\n250-SIZE 99\r\n250 AUTH PLAIN\r\n",
                              "AUTH PLAIN " + b64(std::string("\0user\0pencil", 12)) + "\r\n"},
                             {"235 ok\r\n", "MAIL FROM:<a@x> SIZE=42\r\n"},
                             {"250 ok\r\n", "RCPT TO:<b@y>\r\n"},
                             {"250 ok\r\n", "DATA\r\n"},
                             {"354 go\r\n", "<MSG>"},
                             {"250 queued\r\n", "<DONE>"}};  // no QUIT: kept
  for (const Turn &t : turns) {
    SmtpReplyReader reader;
    SmtpReply reply;
    size_t used = 0;
    ASSERT_EQ(reader.next(t.server, &used, &reply), ReplyStatus::kReply);
    ASSERT_EQ(render(first, first.on_reply(reply)), t.client);
  }
  SmtpSession kept = first.session();
  EXPECT_TRUE(kept.logged_in);
  // The 99 comes from the SIZE line of the EHLO reply; this is what lets the resumed client write
  // SIZE=42 without a new EHLO.
  EXPECT_EQ(kept.caps.size, 99);
  // The next message starts at MAIL FROM, with the capabilities still known.
  resumed(s, kept, "MAIL FROM:<a@x> SIZE=42\r\n", {{"250 ok\r\n", "RCPT TO:<b@y>\r\n"}});
  SmtpSettings vrfy = s;
  vrfy.custom = "VRFY b@y";
  // The reply's text is not in the expected string, since render() prints output only with a kSend
  // step.
  resumed(vrfy, kept, "VRFY b@y\r\n", {{"252 maybe\r\n", "<DONE>"}});
  // TLS asked for now on a kept clear-text session: STARTTLS first, and the
  // login made before TLS does not count after it.
  SmtpSettings tls = s;
  // login() sets encrypted, so both the settings and the kept session are switched to clear text
  // for this run.
  tls.encrypted = false;
  tls.starttls = TlsUse::kRequired;
  // The server above did not offer STARTTLS, so the offer is added by hand; without it TLS could
  // not be started.
  kept.caps.starttls = true;
  kept.encrypted = false;
  // kept.logged_in is still true, but the expected turns repeat both EHLO and AUTH once the
  // handshake is done.
  resumed(tls, kept, "STARTTLS\r\n",
          {{"220 go\r\n", "<TLS>EHLO client.example\r\n"},
           {"250-mx\r\n250 AUTH PLAIN\r\n", "AUTH PLAIN " + b64(std::string("\0user\0pencil", 12)) + "\r\n"}});
}

TEST(SmtpClient, EightBitMessagesDeclaredWhereOffered) {
  // SMTPUTF8 depends on the headers and BODY=8BITMIME on the content, and each needs the server's
  // offer as well. The last case has both facts but no offer.
  struct Case {
    bool eight_bit, utf8_headers;
    const char *ehlo;
    std::string mail;
  } cases[] = {
      {false, false, "250-mx\r\n250-SMTPUTF8\r\n250 8BITMIME\r\n", "MAIL FROM:<a@x>\r\n"},
      {true, false, "250-mx\r\n250-SMTPUTF8\r\n250 8BITMIME\r\n", "MAIL FROM:<a@x> BODY=8BITMIME\r\n"},
      {true, true, "250-mx\r\n250-SMTPUTF8\r\n250 8BITMIME\r\n", "MAIL FROM:<a@x> SMTPUTF8 BODY=8BITMIME\r\n"},
      {true, true, "250 mx\r\n", "MAIL FROM:<a@x>\r\n"},  // not offered: not named
  };
  for (const Case &c : cases) {
    SmtpSettings s = basic();
    s.message_size = -1;
    SmtpClient client(s);
    client.start();
    // Has to come before the EHLO reply is handled, because MAIL FROM is built in answer to that
    // reply.
    client.message_facts(c.eight_bit, c.utf8_headers);
    // One reader serves both replies here; after a complete reply it is ready for the next.
    SmtpReplyReader reader;
    SmtpReply greeting, ehlo;
    size_t used = 0;
    ASSERT_EQ(reader.next(kGreeting, &used, &greeting), ReplyStatus::kReply);
    client.on_reply(greeting);
    ASSERT_EQ(reader.next(c.ehlo, &used, &ehlo), ReplyStatus::kReply);
    EXPECT_EQ(render(client, client.on_reply(ehlo)), c.mail) << c.ehlo;
  }
}

TEST(SmtpClient, Xtext) {
  EXPECT_EQ(xtext("plain@x"), "plain@x");
  // Space, plus, equals and the control character 7F each become a plus sign and two upper-case
  // hex digits; the plus must be escaped as well, or it would read as the start of an escape.
  EXPECT_EQ(xtext("a b+c=\x7f"), "a+20b+2Bc+3D+7F");
}

}  // namespace
}  // namespace vorp::mail
