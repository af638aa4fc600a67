/*
 * Runs one POP3 conversation as a state machine without I/O: on_item() takes a reply item and
 * returns the next step. After the greeting it asks for the capabilities, moves to TLS if wanted,
 * logs in, runs the single configured command and quits. Replies carry no tag, so state_ alone
 * says which line an answer belongs to. After a kStartTls step the caller must call tls_ready()
 * before feeding more items, and the capabilities are then asked for again.
 */
#include "proto/mail/pop3_client.h"

#include "auth/hash.h"
#include "proto/mail/codes.h"
#include "proto/mail/command.h"
#include "proto/mail/sasl_start.h"
#include "proto/sasl/base64.h"

namespace vorp::mail {

namespace {

// A CAPA answer is a few lines; one beyond this is not a capability list.
constexpr size_t kMaxCapa = 16 * 1024;

}  // namespace

Pop3Client::Pop3Client(Pop3Settings s) : s_(std::move(s)) {}
Pop3Client::~Pop3Client() = default;

Pop3Step Pop3Client::send(State next, std::string line, bool login, bool body) {
  Pop3Step st;
  st.kind = Pop3Step::kSend;
  st.line = std::move(line);
  st.login = login;
  // Tells the caller that a good answer to this line is followed by a multi-line body.
  st.body = body;
  state_ = next;
  return st;
}

Pop3Step Pop3Client::fail(int result) {
  // No QUIT is sent, and any item after this fails with kWeirdReply.
  state_ = State::kDone;
  Pop3Step st;
  st.kind = Pop3Step::kFail;
  st.result = result;
  return st;
}

Pop3Step Pop3Client::on_item(const Pop3Item &item) {
  if (item.kind == Pop3Item::kErr) error_ = item.text;
  switch (state_) {
    case State::kGreeting:
      if (item.kind != Pop3Item::kOk) return fail(kWeirdReply);
      // Kept for begin_login(), which skips APOP when it is empty.
      timestamp_ = pop3_apop_timestamp(item.text);
      return send(State::kCapa, "CAPA\r\n", false, true);
    case State::kCapa:
      // A server without CAPA answers -ERR: it may still know USER and STLS.
      if (item.kind == Pop3Item::kErr) {
        caps_ = Capabilities{};
        caps_.user = true;
        return after_capa();
      }
      if (item.kind != Pop3Item::kOk) return fail(kWeirdReply);
      // CAPA runs a second time after TLS, so text from the first answer must go.
      capa_.clear();
      state_ = State::kCapaBody;
      return Pop3Step{};
    case State::kCapaBody:
      if (item.kind != Pop3Item::kBody) return fail(kWeirdReply);
      capa_ += item.data;
      // Checked on every piece, so an endless answer is cut off early.
      if (capa_.size() > kMaxCapa) return fail(kTooLarge);
      if (!item.end) return Pop3Step{};
      caps_ = parse_pop3_capa(capa_);
      return after_capa();
    case State::kStls:
      if (item.kind == Pop3Item::kOk) {
        state_ = State::kTlsWait;
        Pop3Step st;
        st.kind = Pop3Step::kStartTls;
        return st;
      }
      if (s_.starttls == TlsUse::kRequired) return fail(kTlsRequired);
      // Otherwise after_capa() would find STLS still offered and ask again.
      s_.starttls = TlsUse::kNone;
      return after_capa();
    case State::kAuth:
      return auth_item(item);
    case State::kApop:
    case State::kPass:
      if (item.kind != Pop3Item::kOk) return fail(kLoginDenied);
      logged_in_ = true;
      return command();
    case State::kUser:
      if (item.kind != Pop3Item::kOk) return fail(kLoginDenied);
      // The PASS line was prepared along with USER and is moved out, as it is needed only once.
      return send(State::kPass, std::move(pass_line_));
    case State::kCommand:
      // "-ERR no such message", as the server words it.
      if (item.kind == Pop3Item::kErr) return fail(kNotFound);
      if (item.kind != Pop3Item::kOk) return fail(kWeirdReply);
      if (!s_.command_body) {
        // A one-line answer ("LIST 3", "STAT"): its text is the output.
        Pop3Step st = finish();
        st.data = item.text + "\r\n";
        return st;
      }
      state_ = State::kCommandBody;
      return Pop3Step{};
    case State::kCommandBody: {
      if (item.kind != Pop3Item::kBody) return fail(kWeirdReply);
      Pop3Step st;
      // The last piece of the body also carries the closing step. finish() replaces the whole
      // step, so the data has to be set after it.
      if (item.end) st = finish();
      else st.kind = Pop3Step::kBody;
      st.data = item.data;
      return st;
    }
    case State::kQuit:
      // Any answer to QUIT, even an error, ends in success, because the output was delivered
      // before.
      state_ = State::kDone;
      {
        Pop3Step st;
        st.kind = Pop3Step::kDone;
        return st;
      }
    // An item that comes before tls_ready(), or after the end, is a failure.
    case State::kTlsWait:
    case State::kDone:
      break;
  }
  return fail(kWeirdReply);
}

Pop3Step Pop3Client::finish() {
  if (!s_.keep) return send(State::kQuit, "QUIT\r\n");
  state_ = State::kDone;
  Pop3Step st;
  st.kind = Pop3Step::kDone;
  return st;
}

Pop3Step Pop3Client::resume(const Pop3Session &session) {
  caps_ = session.caps;
  logged_in_ = true;
  // Either side may know that the connection is encrypted; session() passes this on to the next
  // client.
  s_.encrypted = s_.encrypted || session.encrypted;
  // STLS is not allowed once logged in; the kept connection had no TLS to offer.
  if (!s_.encrypted && s_.starttls == TlsUse::kRequired) return fail(kTlsRequired);
  return command();
}

Pop3Session Pop3Client::session() const {
  Pop3Session s;
  s.caps = caps_;
  s.encrypted = s_.encrypted;
  return s;
}

Pop3Step Pop3Client::tls_ready() {
  if (state_ != State::kTlsWait) return fail(kWeirdReply);
  s_.encrypted = true;
  // caps_ from before TLS is replaced when this answer arrives, before the login looks at it.
  return send(State::kCapa, "CAPA\r\n", false, true);
}

// Reached after each CAPA answer and after a refused STLS. TLS is settled before the login, so
// that credentials do not go out ahead of it.
Pop3Step Pop3Client::after_capa() {
  if (!s_.encrypted && s_.starttls != TlsUse::kNone) {
    if (caps_.starttls) return send(State::kStls, "STLS\r\n");
    // Required TLS that the server does not offer ends here, with no credentials sent.
    if (s_.starttls == TlsUse::kRequired) return fail(kTlsRequired);
  }
  if (s_.login && !logged_in_) return begin_login();
  return command();
}

Pop3Step Pop3Client::begin_login() {
  const sasl::LoginOptions &o = s_.login_options;
  // Options given (other than "*") narrow the choice to what they name.
  bool said = o.named || o.apop || o.command_login || o.allowed != sasl::kAllMechs;
  // SASL first, when the server offers it and a mechanism is agreed.
  if (caps_.auth) {
    std::string line;
    // kFailed ends the login and kStarted sends the AUTH line; any other result goes on to APOP
    // and USER below.
    SaslStart started = start_sasl(s_, caps_, "AUTH", true, &mech_, &line);
    if (started == SaslStart::kFailed) return fail(kAuthFailed);
    if (started == SaslStart::kStarted) return send(State::kAuth, line + "\r\n");
  }
  // A bearer token works only through SASL; the ways below need a password.
  if (s_.have_bearer) return fail(kAuthFailed);
  // APOP proves the password without sending it: used when asked for, or
  // by default when the greeting allows it.
  if (!timestamp_.empty() && (o.apop || !said)) {
    // The digest covers the greeting's timestamp followed by the password, so it differs from one
    // connection to another when the timestamp does. An empty digest means that hashing failed.
    std::string digest = auth::hex_digest(auth::Hash::kMd5, timestamp_ + s_.creds.password);
    std::string line;
    if (digest.empty() || make_command("APOP", s_.creds.user + ' ' + digest, &line) != 0)
      return fail(kAuthFailed);
    return send(State::kApop, std::move(line));
  }
  // USER/PASS sends the password as it is: over TLS, or when asked for.
  if ((s_.encrypted && !said) || o.command_login) {
    std::string user, pass;
    // Both lines are built before USER is sent, so a password that cannot be put in a command
    // fails before anything goes out.
    if (make_command("USER", s_.creds.user, &user) != 0 || make_command("PASS", s_.creds.password, &pass) != 0)
      return fail(kBadArgument);
    pass_line_ = std::move(pass);
    return send(State::kUser, std::move(user));
  }
  // Reached, for example, when the options allow just one SASL mechanism and it was not started:
  // `said` is then true, and neither APOP nor USER is tried unasked.
  return fail(kAuthFailed);
}

Pop3Step Pop3Client::auth_item(const Pop3Item &item) {
  if (item.kind == Pop3Item::kChallenge) {
    auto challenge = sasl::base64_decode(item.text);
    std::string response;
    if (!challenge || mech_->respond(*challenge, &response) != 0) return fail(kAuthFailed);
    // Stays in kAuth, so the server may send further challenges.
    return send(State::kAuth, sasl::base64_encode(response) + "\r\n", true);
  }
  if (item.kind == Pop3Item::kOk) {
    // An OK counts only if the mechanism agrees that the exchange is complete.
    if (mech_->complete({}) != 0) return fail(kAuthFailed);
    mech_.reset();
    logged_in_ = true;
    return command();
  }
  return fail(kLoginDenied);
}

Pop3Step Pop3Client::command() {
  std::string line;
  if (make_command(s_.command, "", &line) != 0) return fail(kBadArgument);
  // command_body is passed on so that the caller expects a body, matching the choice kCommand
  // makes when the +OK arrives.
  return send(State::kCommand, std::move(line), false, s_.command_body);
}

}  // namespace vorp::mail
