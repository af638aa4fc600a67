/*
 * Runs one IMAP conversation as a state machine without I/O: the caller feeds reader items to
 * on_item() and carries out the step it gets back. state_ names the command in flight. Untagged
 * data and go-aheads are handled in on_item(), while tagged() ends a command and picks the next.
 * The usual path is greeting, capabilities, STARTTLS if wanted, login, then command(), which may
 * select a mailbox first. After a kStartTls step the caller must call tls_ready(), and after
 * kUpload upload_sent(), before feeding more items.
 */
#include "proto/mail/imap_client.h"

#include "proto/mail/codes.h"
#include "proto/mail/command.h"
#include "proto/mail/sasl_start.h"
#include "proto/sasl/base64.h"
#include "util/ascii.h"

namespace vorp::mail {

namespace {

// An IMAP string: quoted, or as a literal whose bytes follow after the
// server's go-ahead.
void add_string(std::string_view s, std::string *line, std::vector<std::string> *parts) {
  // With a string that cannot be quoted, the line so far is closed with its "{n}" and stored as a
  // part, and `line` starts again with the raw bytes. The caller goes on appending to `line`, so
  // what follows the literal lands behind its bytes.
  if (auto q = imap_quoted(s)) {
    *line += *q;
    return;
  }
  *line += "{" + std::to_string(s.size()) + "}\r\n";
  parts->push_back(*line);
  line->assign(s);
}

std::string_view first_word(std::string_view s) { return s.substr(0, s.find(' ')); }

// Whether the FETCH data holds "UID n".
bool has_uid(std::string_view text, uint32_t uid) {
  // For uid 20, "12 FETCH (UID 20 FLAGS ())" matches, but "(UID 200" does not: the character after
  // "20" must be a blank, a ")" or the end.
  std::string want = std::to_string(uid);
  size_t at = 0;
  while ((at = text.find("UID ", at)) != std::string_view::npos) {
    bool starts = at > 0 && (text[at - 1] == ' ' || text[at - 1] == '(');
    std::string_view rest = text.substr(at + 4);
    // Moves on before the checks, so that `continue` cannot find the same place again.
    at += 4;
    if (!starts || rest.substr(0, want.size()) != want) continue;
    if (rest.size() == want.size() || rest[want.size()] == ' ' || rest[want.size()] == ')') return true;
  }
  return false;
}

}  // namespace

ImapClient::ImapClient(ImapSettings s) : s_(std::move(s)) {}
ImapClient::~ImapClient() = default;

ImapStep ImapClient::send(State next, std::string_view command, bool login) {
  // Each command gets a fresh tag, which tagged() compares with the answer's.
  tag_ = "A" + std::to_string(next_tag_++);
  std::string line;
  if (make_command(tag_, command, &line) != 0) return fail(kBadArgument);
  ImapStep st;
  st.kind = ImapStep::kSend;
  st.line = std::move(line);
  st.login = login;
  state_ = next;
  // Drops the lines of the command before, such as SELECT's when a FETCH follows. A caller that
  // wants them as output has to move out_ away before it calls send().
  out_.clear();
  return st;
}

// Ends the conversation with no LOGOUT; on_item() answers any later item with kWeirdReply.
ImapStep ImapClient::fail(int result) {
  state_ = State::kDone;
  ImapStep st;
  st.kind = ImapStep::kFail;
  st.result = result;
  return st;
}

ImapStep ImapClient::logout(std::string data) {
  // A kept connection is done at once. Otherwise the output travels with the LOGOUT step, and
  // kDone follows on its tagged answer.
  if (s_.keep) {
    state_ = State::kDone;
    ImapStep st;
    st.kind = ImapStep::kDone;
    st.data = std::move(data);
    return st;
  }
  ImapStep st = send(State::kLogout, "LOGOUT");
  st.data = std::move(data);
  return st;
}

// The untagged lines of the current command, as the server sent them.
void ImapClient::collect(const ImapItem &item) {
  // Literal bytes go in without a line ending, since the text segment after them continues the
  // same response.
  if (item.kind == ImapItem::kLiteral) {
    out_ += item.data;
    return;
  }
  if (item.first) {
    out_ += "* ";
    // The reader split the "* " and the status from the text, so both are put back here.
    if (!item.status.empty()) out_ += item.status + (item.text.empty() ? "" : " ");
  }
  out_ += item.text;
  out_ += "\r\n";
}

ImapStep ImapClient::on_item(const ImapItem &item) {
  // Between the OK to STARTTLS and tls_ready() no item is accepted: it would have come from before
  // the TLS handshake.
  if (state_ == State::kDone || state_ == State::kTlsWait) return fail(kWeirdReply);
  if (item.response == ImapItem::kTagged) {
    // Only the first segment of a tagged line counts; literals in it do not.
    if (item.kind == ImapItem::kLiteral || !item.first) return ImapStep{};
    return tagged(item);
  }
  if (item.kind == ImapItem::kContinuation) {
    if (state_ == State::kAuth) {
      auto challenge = sasl::base64_decode(item.text);
      std::string response;
      // The answer belongs to the AUTHENTICATE command already running, so it goes out without a
      // tag and state_ stays kAuth for a further challenge.
      if (!challenge || mech_->respond(*challenge, &response) != 0) return fail(kAuthFailed);
      ImapStep st;
      st.kind = ImapStep::kSend;
      st.line = sasl::base64_encode(response) + "\r\n";
      st.login = true;
      return st;
    }
    if (state_ == State::kAppend) {
      // Until upload_sent() moves on to kAppended, a tagged answer or another go-ahead is a
      // failure.
      state_ = State::kUploading;
      ImapStep st;
      st.kind = ImapStep::kUpload;
      return st;
    }
    // Each go-ahead releases one part; begin_login() has already given every part its line ending.
    if (state_ == State::kLogin && !parts_.empty()) {
      ImapStep st;
      st.kind = ImapStep::kSend;
      st.line = std::move(parts_.front());
      st.login = true;
      parts_.erase(parts_.begin());
      return st;
    }
    return fail(kWeirdReply);
  }
  // Untagged lines and literals.
  if (state_ == State::kGreeting) {
    if (!item.first) return ImapStep{};
    if (item.status != "OK" && item.status != "PREAUTH") return fail(kWeirdReply);
    // PREAUTH means the connection is logged in already, so proceed() skips the login.
    logged_in_ = item.status == "PREAUTH";
    std::string_view list;
    if (imap_capability_code(item.text, &list)) {
      caps_ = parse_imap_capabilities(list);
      have_caps_ = true;
    }
    // A literal would leave the greeting unfinished when the next command goes out.
    if (item.literal >= 0) return fail(kWeirdReply);
    if (!have_caps_) return send(State::kCapability, "CAPABILITY");
    return proceed();
  }
  // wanted_ is decided on a response's first segment and then holds for its literals and later
  // segments.
  if (item.kind != ImapItem::kLiteral && item.first) {
    std::string_view text = item.text;
    if (state_ == State::kCapability && ascii::iequals(first_word(text), "CAPABILITY")) {
      // "CAPABILITY" and its blank are 11 characters; the min() keeps substr() from throwing when
      // the word stands alone.
      caps_ = parse_imap_capabilities(text.substr(std::min(text.size(), size_t(11))));
      have_caps_ = true;
    }
    std::string_view list;
    if (item.status == "OK" && imap_capability_code(text, &list)) {
      caps_ = parse_imap_capabilities(list);
      have_caps_ = true;
    }
    if (state_ == State::kSelect && item.status == "OK" && ascii::istarts_with(text, "[UIDVALIDITY ")) {
      uint64_t n = 0;
      std::string_view v = text.substr(13);
      size_t i = 0;
      // "[UIDVALIDITY 7] ok" leaves "7] ok" in v, and the loop stops at "]" with n = 7. It also
      // stops once n exceeds 32 bits, so n cannot overflow, and such a value is not stored.
      for (; i < v.size() && ascii::is_digit(v[i]) && n <= 0xffffffffu; ++i) n = n * 10 + uint64_t(v[i] - '0');
      if (i > 0 && i < v.size() && v[i] == ']' && n <= 0xffffffffu) uidvalidity_ = uint32_t(n);
    }
    // Of the untagged responses only those of the command asked count; the
    // others (EXISTS, EXPUNGE, flag changes) come unasked.
    if (state_ == State::kList || state_ == State::kSearch) {
      wanted_ = ascii::iequals(first_word(text), state_ == State::kList ? "LIST" : "SEARCH");
    } else if (state_ == State::kFetch) {
      // "* 12 FETCH (UID 20 ...)": a FETCH about the message asked for; a
      // UID FETCH answer carries the UID.
      size_t sp = text.find(' ');
      // In "12 FETCH (UID 20 ...", sp is 2 and the word after it is compared. The uid is set here
      // because after_select() enters kFetch only with one.
      wanted_ = sp != std::string_view::npos && ascii::iequals(first_word(text.substr(sp + 1)), "FETCH") &&
                has_uid(text, *s_.target.uid);
    } else {
      wanted_ = true;
    }
  }
  switch (state_) {
    case State::kList:
    case State::kSearch:
    case State::kSelect:
    case State::kCustom:
      if (wanted_) collect(item);
      break;
    case State::kFetch:
      // Pieces are handed on as they arrive, so a large message is not gathered in memory.
      if (item.kind == ImapItem::kLiteral && wanted_) {
        fetched_ = true;
        ImapStep st;
        st.data = item.data;
        return st;
      }
      break;
    default:
      break;
  }
  return ImapStep{};
}

ImapStep ImapClient::tagged(const ImapItem &item) {
  if (item.tag != tag_) return fail(kWeirdReply);
  bool ok = item.status == "OK";
  if (!ok) error_ = item.text;
  switch (state_) {
    case State::kCapability:
      if (!ok) return fail(kWeirdReply);
      return proceed();
    case State::kStartTls:
      if (ok) {
        state_ = State::kTlsWait;
        ImapStep st;
        st.kind = ImapStep::kStartTls;
        return st;
      }
      if (s_.starttls == TlsUse::kRequired) return fail(kTlsRequired);
      // Without this, proceed() would see the same capabilities and send STARTTLS again.
      s_.starttls = TlsUse::kNone;
      return proceed();
    case State::kAuth:
      if (!ok) return fail(kLoginDenied);
      // The server's OK is not enough: the mechanism must also accept that the exchange is
      // complete.
      if (mech_->complete({}) != 0) return fail(kAuthFailed);
      mech_.reset();
      logged_in_ = true;
      return command();
    case State::kLogin:
      if (!ok) return fail(kLoginDenied);
      logged_in_ = true;
      return command();
    case State::kSelect:
      if (!ok) {
        selected_box_.clear();  // a failed SELECT leaves none selected
        return fail(kNotFound);
      }
      // An unset uidvalidity_ differs too: a URL with UIDVALIDITY=7 fails when the server names 9
      // or no number.
      if (s_.target.uidvalidity && uidvalidity_ != s_.target.uidvalidity) return fail(kNotFound);
      // Must be set before command() runs again, or a custom command would lead to another SELECT.
      selected_ = true;
      selected_box_ = s_.target.mailbox;
      if (!s_.custom.empty()) return command();
      return after_select();
    case State::kList:
    case State::kSearch:
    case State::kCustom:
      if (!ok) return fail(kWeirdReply);
      // A custom command may have selected or closed a mailbox.
      if (state_ == State::kCustom) selected_box_.clear();
      // The move empties out_ into logout()'s argument before send() clears it.
      return logout(std::move(out_));
    case State::kFetch:
      if (!ok) return fail(kWeirdReply);
      // A server answers OK even when no message has the UID, so the missing literal is what
      // tells.
      if (!fetched_) return fail(kNotFound);
      return logout();
    case State::kAppend:
    case State::kAppended:
      // A refusal before the go-ahead, or of the message sent.
      if (!ok) return fail(state_ == State::kAppend && item.text.find("TRYCREATE") != std::string::npos
                               ? kNotFound
                               : kUploadFailed);
      // An OK before the go-ahead cannot be about the message, as none was sent.
      if (state_ == State::kAppend) return fail(kWeirdReply);
      return logout();
    // The status does not matter here: the output has been handed over already.
    case State::kLogout: {
      state_ = State::kDone;
      ImapStep st;
      st.kind = ImapStep::kDone;
      return st;
    }
    default:
      break;
  }
  return fail(kWeirdReply);
}

ImapStep ImapClient::after_select() {
  // A search takes precedence when the target also has a UID.
  if (s_.target.has_search) return send(State::kSearch, "UID SEARCH " + s_.target.search);
  if (s_.target.uid) {
    // PEEK leaves the message's \Seen flag alone. UID 20, section 1.2 and the range 0.1024 give
    // "UID FETCH 20 BODY.PEEK[1.2]<0.1024>".
    std::string cmd = "UID FETCH " + std::to_string(*s_.target.uid) + " BODY.PEEK[" + s_.target.section + "]";
    if (s_.target.partial) {
      cmd += "<" + std::to_string(s_.target.partial_offset);
      if (s_.target.partial_length) cmd += "." + std::to_string(*s_.target.partial_length);
      cmd += ">";
    }
    fetched_ = false;
    return send(State::kFetch, cmd);
  }
  // With neither a search nor a UID, the untagged lines of SELECT are the output.
  return logout(std::move(out_));
}


ImapStep ImapClient::tls_ready() {
  if (state_ != State::kTlsWait) return fail(kWeirdReply);
  // Keeps proceed() from asking for STARTTLS a second time.
  s_.encrypted = true;
  // What the server said before TLS cannot be trusted: ask again.
  caps_ = Capabilities{};
  have_caps_ = false;
  return send(State::kCapability, "CAPABILITY");
}

ImapStep ImapClient::resume(const ImapSession &session) {
  logged_in_ = true;
  have_caps_ = true;
  caps_ = session.caps;
  // Tags go on from where the last client stopped, so none is used twice on the connection.
  next_tag_ = session.next_tag;
  selected_box_ = session.mailbox;
  uidvalidity_ = session.uidvalidity;
  return command();
}

ImapSession ImapClient::session() const {
  ImapSession s;
  s.next_tag = next_tag_;
  s.caps = caps_;
  // Empty after a custom command or a failed SELECT, which makes the next client select again.
  s.mailbox = selected_box_;
  s.uidvalidity = uidvalidity_;
  return s;
}

ImapStep ImapClient::upload_sent() {
  if (state_ != State::kUploading) return fail(kWeirdReply);
  // The literal ends the APPEND command; its line ending follows.
  state_ = State::kAppended;
  // Built by hand because send() would add a tag and begin a new command.
  ImapStep st;
  st.kind = ImapStep::kSend;
  st.line = "\r\n";
  return st;
}

ImapStep ImapClient::proceed() {
  if (!s_.encrypted && s_.starttls != TlsUse::kNone) {
    if (caps_.starttls) return send(State::kStartTls, "STARTTLS");
    // Stops before any credentials go out unencrypted.
    if (s_.starttls == TlsUse::kRequired) return fail(kTlsRequired);
  }
  if (s_.login && !logged_in_) return begin_login();
  return command();
}

ImapStep ImapClient::begin_login() {
  const sasl::LoginOptions &o = s_.login_options;
  // True when the user's options narrow the choice of login; LOGIN is then used only if it was
  // named itself.
  bool said = o.named || o.apop || o.command_login || o.allowed != sasl::kAllMechs;
  if (caps_.auth) {
    std::string cmd;
    // A result other than kFailed and kStarted falls through to LOGIN below.
    SaslStart started = start_sasl(s_, caps_, "AUTHENTICATE", caps_.sasl_ir, &mech_, &cmd);
    if (started == SaslStart::kFailed) return fail(kAuthFailed);
    if (started == SaslStart::kStarted) return send(State::kAuth, cmd);
  }
  if (s_.have_bearer || caps_.login_disabled) return fail(kAuthFailed);
  // LOGIN sends the password as it is: over TLS, or when asked for.
  if (!((s_.encrypted && !said) || o.command_login)) return fail(kAuthFailed);
  std::string line = "LOGIN ";
  parts_.clear();
  add_string(s_.creds.user, &line, &parts_);
  line += ' ';
  add_string(s_.creds.password, &line, &parts_);
  // Both strings could be quoted, so the whole command is one line.
  if (parts_.empty()) return send(State::kLogin, line);
  // The first part goes now; each later one after the server's "+".
  parts_.push_back(line + "\r\n");
  // With a quotable user and a 9-byte password that is not, parts_ holds the command up to "{9}"
  // and then the password with its CRLF. The first is sent now, the second on the go-ahead.
  std::string first = parts_.front();
  parts_.erase(parts_.begin());
  first.resize(first.size() - 2);  // make_command adds the CRLF back
  return send(State::kLogin, first);
}

ImapStep ImapClient::command() {
  // A custom command runs in the URL's mailbox when it names one.
  if (!s_.custom.empty() && (s_.target.mailbox.empty() || selected_))
    return send(State::kCustom, s_.custom);
  if (s_.append_size >= 0) {
    // The name must be quotable, as a literal here would need a go-ahead of its own before the
    // message's.
    auto box = imap_quoted(s_.target.mailbox);
    if (s_.target.mailbox.empty() || !box) return fail(kBadArgument);
    std::string cmd = "APPEND " + *box;
    if (!s_.append_flags.empty()) cmd += " (" + s_.append_flags + ")";
    // The size announces the message as a literal; the server's "+" then brings the kUpload step.
    cmd += " {" + std::to_string(s_.append_size) + "}";
    return send(State::kAppend, cmd);
  }
  if (s_.target.mailbox.empty()) return send(State::kList, "LIST \"\" *");
  // Skips SELECT when the mailbox is still open. A plain mailbox target does not qualify, because
  // there the lines of SELECT are themselves the output.
  if (s_.custom.empty() && s_.target.mailbox == selected_box_ && (s_.target.has_search || s_.target.uid)) {
    if (s_.target.uidvalidity && uidvalidity_ != s_.target.uidvalidity) return fail(kNotFound);
    return after_select();
  }
  auto q = imap_quoted(s_.target.mailbox);
  if (!q) return fail(kBadArgument);
  // Otherwise the number of the mailbox before could pass for the new one's.
  uidvalidity_.reset();
  return send(State::kSelect, "SELECT " + *q);
}

}  // namespace vorp::mail
