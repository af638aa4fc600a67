/*
 * Runs an LDAP session as a state machine that does no I/O: it takes bytes in and appends events
 * to the caller's list. start() sends the first request; on_bytes() gathers input in buf_, cuts
 * whole messages from it and hands them to on_message(), which picks the next step by state_. One
 * request is outstanding at a time, so an answer has to carry the id next_id_ - 1. Errors end in
 * fail(), which makes finished() true, and later input is then ignored.
 */
#include "proto/ldap/client.h"

#include "auth/hash.h"
#include "proto/ldap/ber.h"
#include "proto/ldap/codes.h"
#include "proto/ldap/filter.h"

namespace vorp::ldap {

namespace {

// The first byte of a protocol operation. The constructed ones are 0x60 plus the operation number,
// so search request 3 is 0x63 and extended request 23 is 0x77; unbind has no content and is
// primitive, hence 0x42.
enum : uint8_t {
  kBindRequest = 0x60,
  kBindResponse = 0x61,
  kUnbindRequest = 0x42,
  kSearchRequest = 0x63,
  kSearchEntry = 0x64,
  kSearchDone = 0x65,
  kSearchReference = 0x73,
  kExtendedRequest = 0x77,
  kExtendedResponse = 0x78,
};

constexpr std::string_view kStartTlsOid = "1.3.6.1.4.1.1466.20037";

// Printable text goes as it is; anything else is binary.
bool printable(std::string_view v) {
  for (size_t i = 0; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    // Control characters count as binary, tab and line feed too, so a printed value cannot break
    // the one-line form.
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) continue;
    // A well-formed UTF-8 sequence.
    int n = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    // -1 stands for a byte that cannot lead a sequence, such as a stray 0x80. The second test
    // refuses a sequence cut off by the end of the value and keeps v[i + k] in range.
    if (n < 0 || i + n >= v.size()) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(v[i + k]) & 0xC0) != 0x80) return false;
    // Skips the continuation bytes; the loop's own ++i steps over the lead byte.
    i += n;
  }
  return true;
}

std::string message(int id, const std::string &op) {
  BerWriter w;
  w.begin(kSequence);
  w.integer(id);
  w.raw(op);
  w.end();
  return w.bytes();
}

// resultCode and diagnosticMessage of an LDAPResult.
bool result_of(std::string_view body, int64_t *code, std::string *diag) {
  // Reads the fields in their fixed order and ignores what follows the diagnostic text. On false,
  // *code may already be set, but *diag is untouched.
  BerReader r(body);
  BerElement e;
  if (!r.next(&e) || e.tag != kEnumerated || !ber_integer(e.value, code)) return false;
  if (!r.next(&e) || e.tag != kOctetString) return false;  // matchedDN
  if (!r.next(&e) || e.tag != kOctetString) return false;
  *diag = std::string(e.value);
  return true;
}

const char *result_name(int64_t code) {
  switch (code) {
    case 1: return "operations error";
    case 2: return "protocol error";
    case 3: return "time limit exceeded";
    case 4: return "size limit exceeded";
    case 7: return "authentication method not supported";
    case 8: return "stronger authentication required";
    case 32: return "no such object";
    case 34: return "invalid DN syntax";
    case 48: return "inappropriate authentication";
    case 49: return "invalid credentials";
    case 50: return "insufficient access rights";
    case 51: return "busy";
    case 52: return "unavailable";
    case 53: return "unwilling to perform";
    default: return nullptr;
  }
}

// Code 49 with the text "bad password" gives "result 49 (invalid credentials): bad password". A
// code without a name leaves out the brackets.
std::string result_text(int64_t code, const std::string &diag) {
  std::string t = "result " + std::to_string(code);
  if (const char *name = result_name(code)) t += std::string(" (") + name + ")";
  if (!diag.empty()) t += ": " + diag;
  return t;
}

}  // namespace

std::string value_line(std::string_view type, std::string_view value, bool raw) {
  // The value "a\nb" of type "cn" is not printable and comes out as "cn:: YQpi", the double colon
  // marking base64. A type ending in ";binary" is encoded even when its bytes look like text,
  // unless raw is set.
  bool binary = type.size() > 7 && type.substr(type.size() - 7) == ";binary";
  if (raw || (!binary && printable(value)))
    return "\t" + std::string(type) + ": " + std::string(value) + "\n";
  return "\t" + std::string(type) + ":: " +
         auth::base64_encode(std::string_view(value.data(), value.size())) + "\n";
}

void Client::fail(int code, std::string message, LdapEvents &ev) {
  state_ = State::kFailed;
  LdapEvent e;
  e.kind = LdapEvent::kFailed;
  e.code = code;
  e.message = std::move(message);
  ev.push_back(std::move(e));
}

void Client::start(LdapEvents &ev) {
  if (state_ != State::kIdle) return;
  if (s_.starttls == StartTls::kNo) return send_bind_or_search(ev);
  BerWriter w;
  w.begin(kExtendedRequest);
  w.octets(kStartTlsOid, 0x80);  // requestName
  w.end();
  LdapEvent e;
  e.kind = LdapEvent::kSend;
  // The id is taken before the increment: this request goes out as 1 and next_id_ becomes 2, which
  // is why on_message() compares with next_id_ - 1.
  e.bytes = message(next_id_++, w.bytes());
  ev.push_back(std::move(e));
  state_ = State::kStartingTls;
}

void Client::on_starttls(int64_t code, const std::string &diag, LdapEvents &ev) {
  if (code != 0) {
    if (s_.starttls == StartTls::kRequired)
      return fail(rc::kTlsRequired, "The LDAP server refused StartTLS, which is required: " + result_text(code, diag),
                  ev);
    // With kTry the same connection carries on and the ids keep counting: the refused request was
    // 1, so the next one is 2.
    return send_bind_or_search(ev);
  }
  state_ = State::kTlsHandshake;  // on_bytes asks for it once the read is checked
}

void Client::tls_started(LdapEvents &ev) {
  if (state_ != State::kTlsHandshake) return;
  send_bind_or_search(ev);
}

void Client::send_bind_or_search(LdapEvents &ev) {
  // Tests whether a user is present, not whether it is empty: an empty name still binds.
  if (!s_.user) return send_search(ev);
  BerWriter w;
  w.begin(kBindRequest);
  w.integer(3);
  w.octets(*s_.user);
  w.octets(s_.password, 0x80);  // simple
  w.end();
  LdapEvent e;
  e.kind = LdapEvent::kSend;
  e.bytes = message(next_id_++, w.bytes());
  ev.push_back(std::move(e));
  state_ = State::kBinding;
}

void Client::send_search(LdapEvents &ev) {
  BerWriter w;
  w.begin(kSearchRequest);
  w.octets(s_.query.dn);
  w.integer(s_.query.scope, kEnumerated);
  w.integer(0, kEnumerated);  // never dereference aliases
  w.integer(0);               // no size limit
  w.integer(0);               // no time limit
  w.boolean(false);
  // The filter is first checked here, so with a user set a bad one is reported after the bind has
  // succeeded. The half-built request is dropped with w.
  if (!encode_filter(s_.query.filter, &w)) return fail(rc::kBadUrl, "Bad LDAP filter: " + s_.query.filter, ev);
  w.begin(kSequence);
  for (const std::string &a : s_.query.attributes) w.octets(a);
  w.end();
  w.end();
  LdapEvent e;
  e.kind = LdapEvent::kSend;
  e.bytes = message(next_id_++, w.bytes());
  ev.push_back(std::move(e));
  state_ = State::kSearching;
}

void Client::on_bytes(std::string_view bytes, LdapEvents &ev) {
  if (finished()) return;
  // Lets closed() tell a server that never said anything from one that broke off midway.
  if (!bytes.empty()) received_ = true;
  buf_.append(bytes);
  size_t pos = 0;
  // Stops at the StartTLS agreement as well, so that bytes behind it stay unparsed for the check
  // below.
  while (!finished() && state_ != State::kTlsHandshake) {
    // A positive n is the length of a whole message, 0 means more bytes are needed, and a negative
    // n means the frame is refused.
    int64_t n = ber_frame(std::string_view(buf_).substr(pos), s_.max_message);
    if (n < 0) {
      // Asks again without the size bound: if the frame is then acceptable, even if incomplete,
      // its size was the reason for the refusal.
      bool big = buf_.size() - pos > 1 && ber_frame(std::string_view(buf_).substr(pos), SIZE_MAX) >= 0;
      fail(big ? rc::kTooLarge : rc::kWeirdReply, big ? "LDAP message too large" : "Malformed LDAP message", ev);
      break;
    }
    if (n == 0) break;
    // The message is a view into buf_, so buf_ must not change until the loop is over; that is why
    // consumed bytes are erased once, at the end.
    on_message(std::string_view(buf_).substr(pos, static_cast<size_t>(n)), ev);
    pos += static_cast<size_t>(n);
  }
  // Bytes after the agreement came in clear text: an attacker's, perhaps,
  // which would be read as if they had come through TLS.
  if (state_ == State::kTlsHandshake && pos < buf_.size()) {
    fail(rc::kWeirdReply, "Bytes followed the LDAP server's agreement to start TLS", ev);
  } else if (state_ == State::kTlsHandshake && !tls_asked_) {
    // A further call with no bytes during the handshake must not ask for TLS twice.
    tls_asked_ = true;
    LdapEvent e;
    e.kind = LdapEvent::kStartTls;
    ev.push_back(std::move(e));
  }
  buf_.erase(0, pos);
}

void Client::on_message(std::string_view msg, LdapEvents &ev) {
  BerReader outer(msg);
  BerElement seq, id, op;
  if (!outer.next(&seq) || seq.tag != kSequence) return fail(rc::kWeirdReply, "Malformed LDAP message", ev);
  BerReader r(seq.value);
  int64_t msg_id = 0;
  if (!r.next(&id) || id.tag != kInteger || !ber_integer(id.value, &msg_id) || !r.next(&op))
    return fail(rc::kWeirdReply, "Malformed LDAP message", ev);
  // Id 0 belongs to no request: the server sends such a message unasked to announce that it is
  // closing. The result only fills in the error text, so a body that does not parse still ends the
  // session.
  if (msg_id == 0 && op.tag == kExtendedResponse) {
    int64_t code = 0;
    std::string diag;
    result_of(op.value, &code, &diag);
    return fail(rc::kRecvError, "The LDAP server ends the session: " + result_text(code, diag), ev);
  }
  if (msg_id != next_id_ - 1) return;  // not an answer to what is outstanding
  int64_t code = 0;
  std::string diag;
  if (state_ == State::kStartingTls) {
    if (op.tag != kExtendedResponse || !result_of(op.value, &code, &diag))
      return fail(rc::kWeirdReply, "Expected an LDAP StartTLS response", ev);
    return on_starttls(code, diag, ev);
  }
  if (state_ == State::kBinding) {
    if (op.tag != kBindResponse || !result_of(op.value, &code, &diag))
      return fail(rc::kWeirdReply, "Expected an LDAP bind response", ev);
    if (code != 0) return fail(rc::kBindFailed, "LDAP bind failed: " + result_text(code, diag), ev);
    return send_search(ev);
  }
  if (state_ != State::kSearching) return;
  if (op.tag == kSearchEntry) return on_entry(op.value, ev);
  if (op.tag == kSearchReference) return;  // referrals are not followed
  if (op.tag != kSearchDone || !result_of(op.value, &code, &diag))
    return fail(rc::kWeirdReply, "Unexpected LDAP search answer", ev);
  if (code != 0) return fail(rc::kSearchFailed, "LDAP search failed: " + result_text(code, diag), ev);
  BerWriter w;
  // An unbind has no content, so an empty string under its tag encodes it. The server does not
  // answer it, so the session is done at once.
  w.octets({}, kUnbindRequest);
  LdapEvent bye;
  bye.kind = LdapEvent::kSend;
  bye.bytes = message(next_id_++, w.bytes());
  ev.push_back(std::move(bye));
  state_ = State::kDone;
  // A default LdapEvent has the kind kDone. It comes after the unbind because the caller carries
  // out events in order.
  ev.push_back(LdapEvent{});
}

void Client::on_entry(std::string_view body, LdapEvents &ev) {
  BerReader r(body);
  BerElement name, attrs;
  if (!r.next(&name) || name.tag != kOctetString || !r.next(&attrs) || attrs.tag != kSequence)
    return fail(rc::kWeirdReply, "Malformed LDAP entry", ev);
  // The entry is gathered whole and put out at the end, so a malformed one writes no partial
  // output.
  std::string out = "DN: " + std::string(name.value) + "\n";
  BerReader list(attrs.value);
  BerElement attr;
  while (list.next(&attr)) {
    BerReader pr(attr.value);
    BerElement type, vals, v;
    if (attr.tag != kSequence || !pr.next(&type) || type.tag != kOctetString || !pr.next(&vals) || vals.tag != kSet)
      return fail(rc::kWeirdReply, "Malformed LDAP attribute", ev);
    BerReader vr(vals.value);
    while (vr.next(&v)) out += value_line(type.value, v.value, s_.raw_values);
    if (!vr.ok()) return fail(rc::kWeirdReply, "Malformed LDAP value", ev);
  }
  // next() returns false both at the end of the list and on bad data; ok() tells the two apart.
  if (!list.ok()) return fail(rc::kWeirdReply, "Malformed LDAP entry", ev);
  out += "\n";
  LdapEvent e;
  e.kind = LdapEvent::kWrite;
  e.bytes = std::move(out);
  ev.push_back(std::move(e));
}

void Client::closed(LdapEvents &ev) {
  if (finished()) return;
  fail(received_ ? rc::kRecvError : rc::kGotNothing, "The LDAP server closed the connection", ev);
}

}  // namespace vorp::ldap
