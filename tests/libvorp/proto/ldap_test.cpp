// The LDAP core without sockets: BER both ways, filters against bytes
// worked out by hand from RFC 4511, URL parts, and a client fed its
// answers cut at every byte.
#include <gtest/gtest.h>

#include <string>

#include "proto/ldap/ber.h"
#include "proto/ldap/client.h"
#include "proto/ldap/filter.h"
#include "proto/ldap/query.h"

namespace {

using namespace vorp::ldap;
using namespace std::string_literals;

TEST(LdapBer, IntegersAreShortestTwosComplement) {
  // The s suffix keeps zero bytes inside the literals; a plain C string would end at the first
  // one.
  struct Case {
    int64_t v;
    std::string bytes;
  } cases[] = {
      {0, "\x02\x01\x00"s},       {127, "\x02\x01\x7f"s},         {128, "\x02\x02\x00\x80"s},
      {-1, "\x02\x01\xff"s},      {-128, "\x02\x01\x80"s},        {-129, "\x02\x02\xff\x7f"s},
      {65536, "\x02\x03\x01\x00\x00"s},
  };
  // 128 needs a leading zero byte, since 80 alone reads back as -128; -129 no longer fits one byte
  // and becomes ff 7f. Each value is also read back, which covers the sign extension.
  for (const Case &c : cases) {
    BerWriter w;
    w.integer(c.v);
    EXPECT_EQ(w.bytes(), c.bytes) << c.v;
    BerReader r(w.bytes());
    BerElement e;
    int64_t back = 0;
    ASSERT_TRUE(r.next(&e));
    ASSERT_TRUE(ber_integer(e.value, &back));
    EXPECT_EQ(back, c.v);
  }
}

TEST(LdapBer, LongLengthsAndFraming) {
  BerWriter w;
  w.begin(kSequence);
  w.octets(std::string(300, 'x'));
  w.end();
  const std::string &b = w.bytes();
  // The 300 octets take a 4-byte header (04 82 01 2c), so the sequence holds 304 bytes, hex 0130,
  // and the whole is 308 long.
  EXPECT_EQ(b.substr(0, 8), "\x30\x82\x01\x30\x04\x82\x01\x2c"s);
  EXPECT_EQ(ber_frame(b, 1000), static_cast<int64_t>(b.size()));
  // ber_frame() gives the full size of a complete message, 0 while more bytes are needed and -1
  // for one to refuse. Every cut, the empty one included, must ask for more and not fail.
  for (size_t cut = 0; cut < b.size(); ++cut) EXPECT_EQ(ber_frame(b.substr(0, cut), 1000), 0) << cut;
  EXPECT_EQ(ber_frame(b, 100), -1);              // above the bound
  EXPECT_EQ(ber_frame("\x30\x80\x00\x00"s, 100), -1);  // indefinite length
  EXPECT_EQ(ber_frame("\x1f\x01\x00"s, 100), -1);      // multi-byte tag
  // The literal is split because a, b and c are hex digits and would otherwise be read as part of
  // the \x05 escape. The filter cases below are split for the same reason.
  const std::string short_one = "\x04\x05" "abc"s;  // claims more than there is
  BerReader r(short_one);
  BerElement e;
  EXPECT_FALSE(r.next(&e));
  EXPECT_FALSE(r.ok());
}

TEST(LdapFilter, TextToBer) {
  // In (cn=a*b*c) the pieces get tags 80, 81 and 82 for start, middle and end: 9 bytes, plus 2 of
  // sequence header and 4 for the name, make the length 0f. Escapes such as \2a become plain
  // characters and not wildcards, so that case stays an equality match.
  struct Case {
    const char *text;
    std::string bytes;  // empty: refused
  } cases[] = {
      {"(cn=ann)", "\xa3\x09\x04\x02" "cn\x04\x03" "ann"s},
      {"cn=ann", "\xa3\x09\x04\x02" "cn\x04\x03" "ann"s},
      {"(objectClass=*)", "\x87\x0b" "objectClass"s},
      {"(cn=a\\2a\\28)", "\xa3\x09\x04\x02" "cn\x04\x03" "a*("s},
      {"(age>=30)", "\xa5\x09\x04\x03" "age\x04\x02" "30"s},
      {"(age<=30)", "\xa6\x09\x04\x03" "age\x04\x02" "30"s},
      {"(cn~=an)", "\xa8\x08\x04\x02" "cn\x04\x02" "an"s},
      {"(cn=a*b*c)", "\xa4\x0f\x04\x02" "cn\x30\x09\x80\x01" "a\x81\x01" "b\x82\x01" "c"s},
      {"(cn=*b*)", "\xa4\x09\x04\x02" "cn\x30\x03\x81\x01" "b"s},
      {"(&(a=1)(b=2))", "\xa0\x10\xa3\x06\x04\x01" "a\x04\x01" "1\xa3\x06\x04\x01" "b\x04\x01" "2"s},
      {"(!(a=1))", "\xa2\x08\xa3\x06\x04\x01" "a\x04\x01" "1"s},
      {"(|(a=1))", "\xa1\x08\xa3\x06\x04\x01" "a\x04\x01" "1"s},
      {"(cn=ann", ""}, {"(cn=ann))", ""}, {"(&)", ""}, {"(=x)", ""}, {"(cn=a\\4)", ""},
      {"(cn:dn:=x)", ""}, {"(c n=x)", ""}, {"", ""},
  };
  for (const Case &c : cases) {
    BerWriter w;
    bool ok = encode_filter(c.text, &w);
    EXPECT_EQ(ok, !c.bytes.empty()) << c.text;
    if (ok) {
      EXPECT_EQ(w.bytes(), c.bytes) << c.text;
    }
  }
  // Balanced and valid apart from its depth: a single (!(a=1)) is accepted above, so the refusal
  // comes from a limit on nesting.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "(!";
  deep += "(a=1)";
  for (int i = 0; i < 100; ++i) deep += ")";
  BerWriter w;
  EXPECT_FALSE(encode_filter(deep, &w));
}

TEST(LdapQuery, UrlParts) {
  LdapQuery q;
  std::string why;
  ASSERT_EQ(parse_query("/ou=a%20b,dc=x", "cn,mail?sub?(cn=%2A)?x-ext", &q, &why), 0) << why;
  EXPECT_EQ(q.dn, "ou=a b,dc=x");
  EXPECT_EQ(q.attributes, (std::vector<std::string>{"cn", "mail"}));
  EXPECT_EQ(q.scope, kSub);
  // %2A is decoded before the filter is used, so this is a presence test and not a comparison with
  // a literal star.
  EXPECT_EQ(q.filter, "(cn=*)");
  // q still holds the previous result; an empty query must put the defaults in place of the old
  // scope and filter.
  ASSERT_EQ(parse_query("/", "", &q, &why), 0);
  EXPECT_EQ(q.dn, "");
  EXPECT_EQ(q.scope, kBase);
  EXPECT_EQ(q.filter, "(objectClass=*)");
  EXPECT_EQ(parse_query("/dc=x", "?deep", &q, &why), 3);
  EXPECT_EQ(parse_query("/dc=x", "??" "?!x-critical", &q, &why), 3);
  EXPECT_EQ(parse_query("/dc=%00x", "", &q, &why), 3);
  EXPECT_EQ(parse_query("/dc=x", "a?b?c?d?e", &q, &why), 3);
}

TEST(LdapValues, TextAsItIsBinaryInBase64) {
  EXPECT_EQ(value_line("cn", "Zoë", false), "\tcn: Zoë\n");
  EXPECT_EQ(value_line("photo", "\x01\x02\xff"s, false), "\tphoto:: AQL/\n");
  EXPECT_EQ(value_line("photo", "\x01\x02\xff"s, true), "\tphoto: \x01\x02\xff\n"s);
  // The ;binary option forces base64 even though the value is plain text.
  EXPECT_EQ(value_line("userCertificate;binary", "abc", false), "\tuserCertificate;binary:: YWJj\n");
  EXPECT_EQ(value_line("x", "\xc3"s, false), "\tx:: ww==\n");  // cut UTF-8
}

std::string msg(int id, const std::string &op) {
  BerWriter w;
  w.begin(kSequence);
  w.integer(id);
  w.raw(op);
  w.end();
  return w.bytes();
}

// Bind, search-done and extended responses share this body and differ only in the tag: 0x61, 0x65
// and 0x78.
std::string result(uint8_t tag, int code, const std::string &diag = "") {
  BerWriter w;
  w.begin(tag);
  w.integer(code, kEnumerated);
  w.octets("");
  w.octets(diag);
  w.end();
  return w.bytes();
}

// One attribute, cn, with the values a and b. Each begin() needs its end(), as the lengths are
// those of the enclosed parts.
std::string entry(const std::string &dn) {
  BerWriter w;
  w.begin(0x64);
  w.octets(dn);
  w.begin(kSequence);
  w.begin(kSequence);
  w.octets("cn");
  w.begin(kSet);
  w.octets("a");
  w.octets("b");
  w.end();
  w.end();
  w.end();
  w.end();
  return w.bytes();
}

struct Outcome {
  std::string sent, written;
  // 0 once the client reports it is done, otherwise the code of its failure; -1 means neither was
  // reported.
  int code = -1;
  int tls = 0;  // handshakes asked for
};

// Plays the server: hands the answers over in pieces of step bytes and acts on the events after
// each piece. When the answers run out with the client unfinished, the connection is closed on it,
// and the failure from that is the outcome.
Outcome drive(LdapSettings s, const std::string &answers, size_t step) {
  Client c(std::move(s));
  LdapEvents ev;
  Outcome r;
  c.start(ev);
  for (size_t pos = 0;; pos += step) {
    // By index and with a copy of each event, because tls_started() may append to ev while it is
    // being walked, which would invalidate iterators and references. The appended events are
    // handled in the same pass.
    for (size_t i = 0; i < ev.size(); ++i) {
      LdapEvent e = ev[i];
      if (e.kind == LdapEvent::kStartTls) {
        ++r.tls;
        c.tls_started(ev);
      }
      if (e.kind == LdapEvent::kSend) r.sent += e.bytes;
      if (e.kind == LdapEvent::kWrite) r.written += e.bytes;
      if (e.kind == LdapEvent::kDone) r.code = 0;
      if (e.kind == LdapEvent::kFailed) r.code = e.code;
    }
    ev.clear();
    if (c.finished() || pos >= answers.size()) break;
    c.on_bytes(std::string_view(answers).substr(pos, step), ev);
  }
  if (!c.finished()) {
    c.closed(ev);
    for (LdapEvent &e : ev)
      if (e.kind == LdapEvent::kFailed) r.code = e.code;
  }
  return r;
}

TEST(LdapClient, BindSearchAndEntriesAtEverySplit) {
  LdapSettings s;
  s.user = "cn=admin";
  s.password = "pw";
  s.query.dn = "dc=x";
  std::string answers = msg(1, result(0x61, 0)) + msg(2, entry("cn=one,dc=x")) +
                        msg(2, "\x73\x03\x04\x01u"s) + msg(2, entry("cn=two,dc=x")) +
                        msg(2, result(0x65, 0));
  // From one byte at a time up to everything in a single read. The 0x73 message among the answers
  // is a search reference, which leaves no trace in the output.
  for (size_t step = 1; step <= answers.size(); ++step) {
    Outcome r = drive(s, answers, step);
    ASSERT_EQ(r.code, 0) << step;
    EXPECT_EQ(r.written, "DN: cn=one,dc=x\n\tcn: a\n\tcn: b\n\nDN: cn=two,dc=x\n\tcn: a\n\tcn: b\n\n");
    // Bind (id 1) with version 3 and the simple password, then the search, then unbind.
    EXPECT_EQ(r.sent.substr(0, 24), "\x30\x16\x02\x01\x01\x60\x11\x02\x01\x03\x04\x08" "cn=admin\x80\x02" "pw"s);
    // The unbind: message id 3, after the bind and the search, with an empty body.
    EXPECT_EQ(r.sent.substr(r.sent.size() - 7), "\x30\x05\x02\x01\x03\x42\x00"s);
  }
}

TEST(LdapClient, FailuresAndTheirCodes) {
  LdapSettings bind;
  bind.user = "cn=x";
  LdapSettings anon;
  // Without a user there is no bind, so the anonymous search already has id 1. Nothing received at
  // all gives 52, while a close after some bytes gives 56.
  struct Case {
    LdapSettings *s;
    std::string answers;
    int code;
  } cases[] = {
      {&bind, msg(1, result(0x61, 49)), 38},
      {&anon, msg(1, result(0x65, 32)), 39},
      {&anon, "", 52},
      {&anon, msg(1, entry("cn=a")), 56},          // closed before the end
      {&anon, "\x30\x03\x02\x01"s, 56},            // a message cut by the close
      {&anon, "\x04\x01x"s, 8},                    // not an LDAPMessage
      {&anon, msg(0, result(0x78, 52, "bye")), 56},  // notice of disconnection
      {&bind, msg(1, result(0x65, 0)), 8},         // a search answer to the bind
  };
  for (const Case &c : cases) EXPECT_EQ(drive(*c.s, c.answers, 1).code, c.code) << c.answers.size();
  // The limit applies to one message, and an entry longer than 10 bytes is refused even when it
  // arrives whole.
  LdapSettings small;
  small.max_message = 10;
  EXPECT_EQ(drive(small, msg(1, entry("cn=a long name")), 1000).code, 100);
}

TEST(LdapClient, StartTlsBeforeTheBind) {
  // The extended request carrying the StartTLS object identifier. It takes id 1, which moves the
  // bind to 2 and the search to 3.
  const std::string request = "\x30\x1d\x02\x01\x01\x77\x18\x80\x16" "1.3.6.1.4.1.1466.20037"s;
  LdapSettings s;
  s.user = "cn=admin";
  s.query.dn = "dc=x";
  struct Case {
    StartTls use;
    int answer;  // the StartTLS result code
    int code, tls;
  } cases[] = {
      {StartTls::kRequired, 0, 0, 1},
      {StartTls::kTry, 0, 0, 1},
      {StartTls::kTry, 2, 0, 0},  // refused: on in clear text
      {StartTls::kRequired, 2, 64, 0},
  };
  for (const Case &c : cases) {
    s.starttls = c.use;
    std::string answers = msg(1, result(0x78, c.answer)) + msg(2, result(0x61, 0)) +
                          msg(3, entry("cn=one,dc=x")) + msg(3, result(0x65, 0));
    // The StartTLS answer is 14 bytes long, so reads of 1 or 7 end exactly with it. A step such as
    // 8 would bring clear-text bytes along in the same read, and that is refused.
    for (size_t step : {size_t{1}, size_t{7}}) {
      Outcome r = drive(s, answers, step);
      EXPECT_EQ(r.code, c.code) << c.answer << " " << step;
      EXPECT_EQ(r.tls, c.tls);
      EXPECT_EQ(r.sent.substr(0, request.size()), request);
      if (c.code == 0) {
        EXPECT_EQ(r.written, "DN: cn=one,dc=x\n\tcn: a\n\tcn: b\n\n");
        // The length is 20 here against 22 in the bind test, because no password is set.
        EXPECT_EQ(r.sent.substr(request.size(), 5), "\x30\x14\x02\x01\x02"s);  // the bind, id 2
      } else {
        EXPECT_EQ(r.sent, request);  // no password after a refusal
      }
    }
  }
  s.starttls = StartTls::kRequired;
  // Clear-text bytes after the agreement, in the same read: refused, as if injected.
  EXPECT_EQ(drive(s, msg(1, result(0x78, 0)) + msg(2, result(0x61, 0)), 1000).code, 8);
  EXPECT_EQ(drive(s, msg(1, result(0x61, 0)), 1000).code, 8);  // not an extended response
  EXPECT_EQ(drive(s, "", 1).code, 52);
}

}  // namespace
