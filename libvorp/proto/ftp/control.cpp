/*
 * Runs the client side of an FTP control connection as a state machine that does no I/O itself.
 * Replies and data connection news come in through on_reply(), listening(), data_connected(),
 * data_failed(), data_done() and closed(); each looks at state_, moves it on and appends events
 * (send this line, connect there, begin the transfer) that the caller has to carry out in order.
 * Login runs from kGreeting to kIdle, then a transfer passes through quote commands, directory,
 * type, time and size, data connection, transfer command and post-quote commands before returning
 * to kIdle. A transfer started during login waits in queued_.
 */
#include "proto/ftp/control.h"

#include <cstdio>
#include <utility>

#include "proto/ftp/codes.h"
#include "proto/ftp/parse.h"
#include "vorp/date.h"

namespace vorp::ftp {

namespace {

// Kind 3 is neither ok nor refused. That lets a quoted RNFR, normally answered with 350, pass
// quote_failed, and REST accepts it explicitly.
bool ok(const Reply &r) { return r.kind() == 2; }
bool preliminary(const Reply &r) { return r.kind() == 1; }
bool refused(const Reply &r) { return r.kind() >= 4; }

std::string code_text(const Reply &r) { return std::to_string(r.code); }

// "a-b", "a-" or "-n" (no lists). Returns false when malformed.
struct Range {
  // When set, last holds the count n and first is unused: "-500" gives suffix true and last 500.
  bool suffix = false;  // "-n": the last n bytes
  int64_t first = 0;
  int64_t last = -1;  // -1: to the end
};

bool parse_range(std::string_view s, Range *out) {
  size_t dash = s.find('-');
  if (dash == std::string_view::npos || s.find(',') != std::string_view::npos) return false;
  auto num = [](std::string_view t, int64_t *v) {
    // At most 18 digits, so the sum below cannot overflow an int64_t.
    if (t.empty() || t.size() > 18) return false;
    *v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      *v = *v * 10 + (c - '0');
    }
    return true;
  };
  std::string_view a = s.substr(0, dash), b = s.substr(dash + 1);
  if (a.empty()) {
    out->suffix = true;
    return num(b, &out->last);
  }
  if (!num(a, &out->first)) return false;
  if (b.empty()) return true;
  return num(b, &out->last) && out->last >= out->first;
}

}  // namespace

Control::Control(const FtpSettings &login, std::string control_host)
    : login_(login), control_host_(std::move(control_host)) {
  // With implicit TLS the connection is protected before the greeting, so login_reply skips AUTH
  // and after_login goes straight to PBSZ. Raising kNone to kAll makes a refused PROT fatal
  // instead of merely noted.
  tls_on_ = login_.implicit_tls;
  if (login_.implicit_tls && login_.tls_use == TlsUse::kNone) login_.tls_use = TlsUse::kAll;
  // These two start from the settings and are cleared for good once the server refuses the
  // command, so later transfers on this connection do not ask again.
  epsv_ok_ = login_.use_epsv;
  eprt_ok_ = login_.use_eprt;
}

void Control::send(std::string command, Events &out, std::string trace) {
  Event e{Event::kSend};
  // The trace copy has to be taken before command is moved from below. A caller passes its own
  // trace when the real line must not be shown, as for PASS.
  e.trace = trace.empty() ? command : std::move(trace);
  e.text = std::move(command) + "\r\n";
  out.push_back(std::move(e));
}

void Control::note(std::string text, Events &out) {
  Event e{Event::kNote};
  e.text = std::move(text);
  out.push_back(std::move(e));
}

// Ends the current work with one kFailed event. During login, or when fatal is set, the connection
// is finished as well and kClose follows; otherwise the state returns to kIdle and the connection
// can take another transfer. Clearing queued_ drops a transfer that was still waiting for login.
void Control::fail(int code, std::string text, Events &out, bool fatal) {
  Event e{Event::kFailed};
  e.code = code;
  e.text = std::move(text);
  out.push_back(std::move(e));
  queued_ = false;
  if (fatal || state_ < State::kIdle) {
    broken_ = true;
    state_ = State::kClosed;
    out.push_back(Event{Event::kClose});
  } else {
    state_ = State::kIdle;
  }
}

// ---- login ----------------------------------------------------------------

void Control::login_reply(const Reply &r, Events &out) {
  // Each case handles the reply to the command that was sent when its state was entered, so state_
  // has to be set together with every send.
  switch (state_) {
    case State::kGreeting:
      if (!ok(r)) return fail(rc::kWeirdReply, "the server refused the connection (" + code_text(r) + ")", out);
      // tls_on_ is already true for implicit TLS, and a second negotiation inside it is not
      // wanted.
      if (login_.tls_use != TlsUse::kNone && !tls_on_) {
        state_ = State::kAuth;
        return send("AUTH TLS", out);
      }
      state_ = State::kUser;
      return send("USER " + (login_.user.empty() ? std::string("anonymous") : login_.user), out);
    case State::kAuth:
      if (ok(r)) {
        tls_on_ = true;
        // kStartTls goes out ahead of the USER line, so that a caller working through the events
        // in order does the handshake first and the user name travels encrypted.
        out.push_back(Event{Event::kStartTls});
      } else if (login_.tls_use == TlsUse::kTry) {
        note("the server refused AUTH TLS; going on without TLS", out);
      } else {
        return fail(rc::kTlsLevel, "the server refused AUTH TLS (" + code_text(r) + ")", out);
      }
      state_ = State::kUser;
      return send("USER " + (login_.user.empty() ? std::string("anonymous") : login_.user), out);
    case State::kUser:
    case State::kAltUser:
      // A 230 here means that the server wants no password, so PASS is skipped.
      if (r.code == 230) return after_login(out);
      if (r.code == 331) {
        state_ = State::kPass;
        const std::string &pw = login_.user.empty() ? login_.anonymous_password : login_.password;
        return send("PASS " + pw, out, "PASS [redacted]");
      }
      if (r.code == 332) {
        if (login_.account.empty()) return fail(rc::kLoginDenied, "the server asks for an account and none was given", out);
        state_ = State::kAcct;
        return send("ACCT " + login_.account, out);
      }
      // The alternative command is tried once. Without alt_tried_ a server that refuses it too
      // would be sent the same command forever, because kAltUser shares this case.
      if (refused(r) && !login_.alternative_to_user.empty() && !alt_tried_) {
        alt_tried_ = true;
        state_ = State::kAltUser;
        return send(login_.alternative_to_user, out);
      }
      return fail(rc::kLoginDenied, "the server refused the user name (" + code_text(r) + ")", out);
    case State::kPass:
      if (ok(r)) return after_login(out);
      if (r.code == 332) {
        if (login_.account.empty()) return fail(rc::kLoginDenied, "the server asks for an account and none was given", out);
        state_ = State::kAcct;
        return send("ACCT " + login_.account, out);
      }
      // A refusal is a denied login; what remains here, such as a second 331, is reported as a
      // strange reply instead.
      if (refused(r)) return fail(rc::kLoginDenied, "the server refused the login (" + code_text(r) + ")", out);
      return fail(rc::kWeirdPassReply, "unexpected reply to the password (" + code_text(r) + ")", out);
    case State::kAcct:
      if (ok(r)) return after_login(out);
      return fail(rc::kLoginDenied, "the server refused the account (" + code_text(r) + ")", out);
    case State::kPbsz:
      // The buffer size is a formality; PROT decides.
      state_ = State::kProt;
      return send(login_.tls_use == TlsUse::kControl ? "PROT C" : "PROT P", out);
    case State::kProt:
      if (ok(r)) {
        data_protected_ = login_.tls_use != TlsUse::kControl;
      } else if (login_.tls_use == TlsUse::kAll) {
        return fail(rc::kTlsLevel, "the server refused to protect data connections (" + code_text(r) + ")", out);
      } else {
        note("the server refused PROT; data connections stay in clear text", out);
      }
      // CCC comes after PROT because the protection level has to be settled while the control
      // connection is still encrypted.
      if (login_.ccc_mode != CccMode::kNone) {
        state_ = State::kCcc;
        return send("CCC", out);
      }
      state_ = State::kPwd;
      return send("PWD", out);
    case State::kCcc:
      if (ok(r)) {
        Event e{Event::kStopTls};
        e.ccc = login_.ccc_mode;
        out.push_back(std::move(e));
        tls_on_ = false;
      } else {
        note("the server refused CCC; the control connection stays protected", out);
      }
      state_ = State::kPwd;
      return send("PWD", out);
    case State::kPwd:
      // A failed PWD does not fail the login. It only leaves entry_known_ false, which matters
      // later if a transfer has to get back to the login directory.
      if (r.code == 257) {
        auto p = parse_pwd(r.first_text());
        // A path with a CR or NUL would smuggle a command into a later CWD.
        if (p && p->find_first_of(std::string_view("\r\0", 2)) != std::string::npos) p.reset();
        if (p) {
          entry_path_ = *p;
          entry_known_ = true;
          Event e{Event::kEntryPath};
          e.text = *p;
          out.push_back(std::move(e));
        }
      }
      if (!entry_known_) note("the server did not tell its current directory", out);
      state_ = State::kIdle;
      // Login is over, so a transfer accepted by start_transfer in the meantime starts now.
      if (queued_) begin(out);
      return;
    default:
      return;
  }
}

void Control::after_login(Events &out) {
  // PBSZ and PROT make sense only under TLS; a clear connection goes directly to PWD.
  if (tls_on_) {
    state_ = State::kPbsz;
    return send("PBSZ 0", out);
  }
  state_ = State::kPwd;
  send("PWD", out);
}

// ---- a transfer -------------------------------------------------------------

void Control::start_transfer(const FtpSettings &settings, std::string_view url_path, Events &out) {
  // A transfer is accepted when idle or once during login. The errors in this function are pushed
  // directly and not through fail(), which would close a connection still logging in or reset the
  // state of a transfer that is running.
  if (state_ > State::kIdle || queued_) {
    Event e{Event::kFailed};
    e.code = rc::kBadArgument;
    e.text = state_ == State::kClosed ? "the control connection is closed" : "the control connection is busy";
    out.push_back(std::move(e));
    return;
  }
  set_ = settings;
  int code = plan_path(url_path, settings.method, &plan_);
  if (code != rc::kOk) {
    Event e{Event::kFailed};
    e.code = code;
    e.text = "the URL path holds a line break or a NUL";
    out.push_back(std::move(e));
    return;
  }
  if (set_.upload && plan_.listing) {
    Event e{Event::kFailed};
    e.code = rc::kBadUrl;
    e.text = "an upload needs a file name in the URL";
    out.push_back(std::move(e));
    return;
  }
  // An upload takes precedence over no_body. Without a body, a listing and a file both become
  // kInfo: the listing ends after the directory change, the file yields header lines from MDTM and
  // SIZE.
  job_ = set_.upload ? Job::kUpload : plan_.listing ? (set_.no_body ? Job::kInfo : Job::kList)
                                                    : (set_.no_body ? Job::kInfo : Job::kDownload);
  queued_ = true;
  if (state_ == State::kIdle) begin(out);
}

// Resets what belongs to one transfer. cwd_, type_, entry_path_, epsv_ok_ and eprt_ok_ are left
// alone on purpose, since they describe the connection and spare later transfers repeated
// commands.
void Control::begin(Events &out) {
  queued_ = false;
  quote_pos_ = 0;
  remote_size_ = -1;
  file_time_ = -1;
  start_ = 0;
  limit_ = -1;
  skip_ = 0;
  size_missing_ = false;
  server_done_ = data_done_ = began_ = false;
  tried_pasv_ = false;
  walk_each_ = false;
  state_ = State::kQuote;
  next_quote(out);
}

void Control::next_quote(Events &out) {
  if (quote_pos_ < set_.quote.size()) {
    std::string cmd = set_.quote[quote_pos_];
    // A leading '*' marks a command whose refusal is ignored. It is stripped from the copy that is
    // sent; the list keeps it, and quote_failed looks for it there.
    if (!cmd.empty() && cmd[0] == '*') cmd.erase(0, 1);
    return send(std::move(cmd), out);
  }
  // The directory walk: from where the connection stands to the URL's.
  walk_ = plan_.cwds;
  walk_pos_ = 0;
  walk_from_entry_ = false;
  // cwd_ lists the directories entered since login. If it holds a, b and the URL needs a, c, the
  // walk becomes entry path, a, c; if both are equal, nothing is sent; if cwd_ is empty, the URL's
  // directories are walked as they are.
  if (cwd_ == walk_) {
    walk_.clear();
  } else if (!cwd_.empty()) {
    // Without the entry path there is no way back, and every later transfer to another directory
    // would meet the same problem, so the connection is given up too.
    if (!entry_known_) return fail(rc::kAccessDenied, "cannot go back to the login directory", out, true);
    walk_.insert(walk_.begin(), entry_path_);
    walk_from_entry_ = true;
  }
  state_ = State::kCwd;
  next_cwd(out);
}

void Control::next_cwd(Events &out) {
  if (walk_pos_ < walk_.size()) return send("CWD " + walk_[walk_pos_], out);
  after_cwd(out);
}

void Control::after_cwd(Events &out) {
  // For a directory without a body, the accepted directory change is all that was asked.
  if (job_ == Job::kInfo && plan_.listing) return finish(out);
  send_type(out);
}

void Control::send_type(Events &out) {
  // Listings are always text. For files, a type of 'i' in the URL overrides use_ascii on the next
  // line.
  char want = (job_ == Job::kList || set_.use_ascii || plan_.type == 'a') ? 'A' : 'I';
  if (plan_.type == 'i' && job_ != Job::kList) want = 'I';
  state_ = State::kType;
  // TYPE lasts for the connection, so it is sent only when it changes. type_ is set before the
  // reply arrives, and the kType case puts it back to 0 on a refusal so that the next transfer
  // asks again.
  if (type_ == want) return after_type(out);
  type_ = want;
  send(std::string("TYPE ") + want, out);
}

void Control::after_type(Events &out) {
  // A listing needs neither a time nor a size and goes straight to the data connection.
  if (job_ == Job::kList) return start_data(out);
  bool want_time = job_ == Job::kInfo || set_.file_time || set_.time_condition != TimeCondition::kNone;
  if (want_time && job_ != Job::kUpload) {
    state_ = State::kMdtm;
    return send("MDTM " + plan_.file, out);
  }
  after_mdtm(out);
}

// True when the transfer should be skipped. An unknown file time never skips. With time_value
// 1000, a file time of exactly 1000 fails kIfModifiedSince but satisfies kIfUnmodifiedSince.
bool Control::time_condition_unmet() const {
  if (file_time_ < 0) return false;
  switch (set_.time_condition) {
    case TimeCondition::kIfModifiedSince: return file_time_ <= set_.time_value;
    case TimeCondition::kIfUnmodifiedSince: return file_time_ > set_.time_value;
    case TimeCondition::kNone: return false;
  }
  return false;
}

void Control::after_mdtm(Events &out) {
  if (job_ != Job::kInfo && time_condition_unmet()) {
    out.push_back(Event{Event::kConditionUnmet});
    note(set_.time_condition == TimeCondition::kIfModifiedSince ? "the remote file is not newer than the given time"
                                                                : "the remote file is newer than the given time",
         out);
    return finish(out);
  }
  // An upload needs the remote size only when resume_from is negative, which means to continue
  // from whatever the server already has.
  bool want_size = job_ != Job::kUpload || set_.resume_from < 0;
  if (want_size) {
    state_ = State::kSize;
    return send("SIZE " + plan_.file, out);
  }
  after_size(out);
}

void Control::after_size(Events &out) {
  if (job_ == Job::kInfo) {
    // The file counts as missing only if SIZE gave 550 and MDTM gave no time either, since a
    // server may refuse one command for a file that exists.
    if (size_missing_ && file_time_ < 0) return fail(rc::kNotFound, "the remote file does not exist", out);
    if (file_time_ >= 0) {
      Event e{Event::kHeader};
      e.text = "Last-Modified: " + vorp_http_date(file_time_) + "\r\n";
      out.push_back(std::move(e));
    }
    if (remote_size_ >= 0) {
      Event e{Event::kHeader};
      e.text = "Content-Length: " + std::to_string(remote_size_) + "\r\n";
      out.push_back(std::move(e));
    }
    Event e{Event::kHeader};
    e.text = "Accept-ranges: bytes\r\n";
    out.push_back(std::move(e));
    return finish(out);
  }
  if (job_ == Job::kUpload) {
    // skip_ is how much of the upload is left out because the server has it. An unknown remote
    // size counts as 0 and sends everything. A positive skip_ also turns STOR into APPE in
    // transfer_verb().
    skip_ = set_.resume_from < 0 ? (remote_size_ > 0 ? remote_size_ : 0) : set_.resume_from;
    return start_data(out);
  }
  // Download: where to start and how much to take.
  if (set_.max_file_size > 0 && remote_size_ > set_.max_file_size)
    return fail(rc::kFileSizeExceeded, "the remote file is larger than the maximum file size", out);
  if (!set_.range.empty()) {
    Range rg;
    if (!parse_range(set_.range, &rg)) return fail(rc::kRangeError, "unusable range \"" + set_.range + "\"", out);
    if (rg.suffix) {
      if (remote_size_ < 0) return fail(rc::kRangeError, "a range from the end needs the file size", out);
      // With 1000 bytes, "-200" starts at 800 and "-2000" at 0.
      start_ = rg.last >= remote_size_ ? 0 : remote_size_ - rg.last;
    } else {
      start_ = rg.first;
      // Both ends are inclusive: "100-199" gives start_ 100 and limit_ 100. An open end leaves
      // limit_ at -1, meaning no limit.
      if (rg.last >= 0) limit_ = rg.last - rg.first + 1;
    }
    // This can be checked only when SIZE gave an answer; otherwise the server's reply to REST or
    // RETR decides.
    if (remote_size_ >= 0 && start_ > remote_size_)
      return fail(rc::kBadResume, "the range starts beyond the end of the file", out);
  } else if (set_.resume_from > 0) {
    start_ = set_.resume_from;
    if (remote_size_ >= 0 && start_ > remote_size_)
      return fail(rc::kBadResume, "the resume offset is beyond the end of the file", out);
    // Nothing is left to fetch, so the transfer ends well without opening a data connection.
    if (remote_size_ >= 0 && start_ == remote_size_) {
      note("the file is already completely downloaded", out);
      return finish(out);
    }
  }
  start_data(out);
}

// Depends on job_ and skip_, which are both final before start_data(), so PRET announces the same
// verb that send_transfer_command() sends later. kInfo finishes earlier and does not get here.
std::string Control::transfer_verb() const {
  switch (job_) {
    case Job::kUpload: return (set_.append || skip_ > 0) ? "APPE" : "STOR";
    case Job::kList:
      if (!set_.custom_request.empty()) return set_.custom_request;
      return (set_.list_only || plan_.type == 'd') ? "NLST" : "LIST";
    default: return "RETR";
  }
}

void Control::start_data(Events &out) {
  // A port setting selects active mode: the caller has to open a listening socket and report it
  // through listening() before anything more is sent. PRET belongs to the passive path only.
  if (!set_.port.empty()) {
    state_ = State::kWaitListen;
    Event e{Event::kListen};
    out.push_back(std::move(e));
    return;
  }
  if (set_.use_pret) {
    state_ = State::kPret;
    std::string arg = job_ == Job::kList ? plan_.list_dir : plan_.file;
    return send("PRET " + transfer_verb() + (arg.empty() ? "" : " " + arg), out);
  }
  send_pasv(out);
}

void Control::send_pasv(Events &out) {
  // EPSV is left out if this connection has refused it before. Setting tried_pasv_ below tells
  // data_failed() that no further fallback remains.
  if (epsv_ok_ && set_.use_epsv && !tried_pasv_) {
    state_ = State::kEpsv;
    return send("EPSV", out);
  }
  tried_pasv_ = true;
  state_ = State::kPasv;
  send("PASV", out);
}

void Control::listening(std::string_view address, int port, Events &out) {
  if (state_ != State::kWaitListen) return;
  // Kept so that the kEprt case can build a PORT command for the same socket if the server refuses
  // EPRT.
  active_address_ = std::string(address);
  active_port_ = port;
  if (eprt_ok_ && set_.use_eprt) {
    if (auto arg = eprt_argument(address, port)) {
      state_ = State::kEprt;
      return send("EPRT " + *arg, out);
    }
  }
  auto arg = port_argument(address, port);
  if (!arg) return fail(rc::kPortFailed, "PORT cannot name the address " + active_address_, out);
  state_ = State::kPort;
  send("PORT " + *arg, out);
}

void Control::data_connected(Events &out) {
  if (state_ != State::kWaitConnect) return;
  after_data_ready(out);
}

void Control::data_failed(int code, Events &out) {
  // tried_pasv_ still being false means that the failed connection came from EPSV, so PASV gets
  // one try. epsv_ok_ stays set here, unlike after a refusal, so the next transfer starts with
  // EPSV again.
  if (state_ == State::kWaitConnect && !tried_pasv_) {
    note("the EPSV data connection failed; trying PASV", out);
    tried_pasv_ = true;
    state_ = State::kPasv;
    return send("PASV", out);
  }
  // Late news about a data connection whose transfer has already ended is ignored.
  if (state_ == State::kClosed || state_ == State::kIdle) return;
  fail(code, "the data connection failed", out);
}

void Control::after_data_ready(Events &out) {
  // REST applies to downloads alone; a resumed upload uses skip_ and APPE instead.
  if (start_ > 0 && job_ == Job::kDownload) {
    state_ = State::kRest;
    return send("REST " + std::to_string(start_), out);
  }
  state_ = State::kPreQuote;
  quote_pos_ = 0;
  next_pre_quote(out);
}

void Control::next_pre_quote(Events &out) {
  if (quote_pos_ < set_.pre_quote.size()) {
    std::string cmd = set_.pre_quote[quote_pos_];
    if (!cmd.empty() && cmd[0] == '*') cmd.erase(0, 1);
    return send(std::move(cmd), out);
  }
  send_transfer_command(out);
}

void Control::send_transfer_command(Events &out) {
  state_ = State::kTransferCmd;
  std::string verb = transfer_verb();
  if (job_ == Job::kList) return send(plan_.list_dir.empty() ? verb : verb + " " + plan_.list_dir, out);
  send(verb + " " + plan_.file, out);
}

void Control::data_done(Events &out) {
  if (state_ != State::kTransfer) return;
  data_done_ = true;
  maybe_complete(out);
}

void Control::maybe_complete(Events &out) {
  // The final reply and the end of the data travel on different connections and can arrive in
  // either order. Whichever comes second completes the transfer.
  if (!server_done_ || !data_done_) return;
  if (job_ == Job::kUpload && set_.create_file_mode_set) {
    state_ = State::kChmod;
    char mode[16];
    // The mask leaves at most four octal digits, so the buffer is ample. 0644 prints as "644",
    // 01755 as "1755", and 0 as "000".
    std::snprintf(mode, sizeof mode, "%03lo", set_.create_file_mode & 07777);
    return send(std::string("SITE CHMOD ") + mode + " " + plan_.file, out);
  }
  state_ = State::kPostQuote;
  quote_pos_ = 0;
  next_post_quote(out);
}

void Control::next_post_quote(Events &out) {
  if (quote_pos_ < set_.post_quote.size()) {
    std::string cmd = set_.post_quote[quote_pos_];
    if (!cmd.empty() && cmd[0] == '*') cmd.erase(0, 1);
    return send(std::move(cmd), out);
  }
  // Every successful transfer ends here, including those that go through finish(). The state is
  // idle before kTransferDone is added, so the caller can start the next transfer when it sees the
  // event.
  state_ = State::kIdle;
  out.push_back(Event{Event::kTransferDone});
}

// A transfer that needs no data connection still runs its post-quote commands.
void Control::finish(Events &out) {
  state_ = State::kPostQuote;
  quote_pos_ = 0;
  next_post_quote(out);
}

void Control::transfer_reply(const Reply &r, Events &out) {
  // Judges the reply to the command at quote_pos_ and moves on to the next one. True means that
  // fail() has already changed the state, so the caller must send nothing more.
  auto quote_failed = [&](const std::vector<std::string> &list) {
    const std::string &cmd = list[quote_pos_];
    if (refused(r) && !(cmd.size() && cmd[0] == '*'))
      return fail(rc::kQuoteFailed, "the quote command \"" + cmd + "\" failed (" + code_text(r) + ")", out), true;
    ++quote_pos_;
    return false;
  };
  switch (state_) {
    case State::kQuote:
      if (!quote_failed(set_.quote)) next_quote(out);
      return;
    case State::kCwd:
      if (ok(r)) {
        // The first step of such a walk returned to the login directory, which cwd_ represents as
        // an empty list. Any other step adds a level.
        if (walk_from_entry_ && walk_pos_ == 0) {
          cwd_.clear();
        } else {
          cwd_.push_back(walk_[walk_pos_]);
        }
        ++walk_pos_;
        return next_cwd(out);
      }
      // Only uploads create directories, and the login directory itself is never created.
      if (set_.create_dirs && job_ == Job::kUpload && !(walk_from_entry_ && walk_pos_ == 0)) {
        if (set_.method == FileMethod::kSingleCwd && !walk_each_) {
          // One level at a time from here on, so each can be made.
          walk_each_ = true;
          auto each = walk_each(plan_);
          // The refused entry and what follows it are replaced, while steps already taken stay.
          // walk_pos_ then points at the first single level, and walk_each_ keeps this from
          // happening twice.
          walk_.erase(walk_.begin() + static_cast<long>(walk_pos_), walk_.end());
          walk_.insert(walk_.end(), each.begin(), each.end());
          return next_cwd(out);
        }
        state_ = State::kMkd;
        return send("MKD " + walk_[walk_pos_], out);
      }
      return fail(rc::kAccessDenied, "the server refused to change to directory \"" + walk_[walk_pos_] + "\" (" +
                                         code_text(r) + ")",
                  out);
    case State::kMkd:
      // With create_dirs at 2 or more a refused MKD is not final: another session may have made
      // the directory in the meantime, and the CWD that follows decides.
      if (!ok(r) && set_.create_dirs < 2)
        return fail(rc::kAccessDenied, "the server refused to create directory \"" + walk_[walk_pos_] + "\" (" +
                                           code_text(r) + ")",
                    out);
      state_ = State::kCwdAgain;
      return send("CWD " + walk_[walk_pos_], out);
    case State::kCwdAgain:
      // A second refusal ends the transfer. Going back to MKD here could loop without end.
      if (!ok(r))
        return fail(rc::kAccessDenied, "the server refused to change to directory \"" + walk_[walk_pos_] + "\" (" +
                                           code_text(r) + ")",
                    out);
      cwd_.push_back(walk_[walk_pos_]);
      ++walk_pos_;
      state_ = State::kCwd;
      return next_cwd(out);
    case State::kType:
      if (!ok(r)) {
        type_ = 0;
        return fail(rc::kTypeFailed, "the server refused the transfer type (" + code_text(r) + ")", out);
      }
      return after_type(out);
    case State::kMdtm:
      // Other replies are no error: file_time_ stays -1, and a time condition then does not stop
      // the transfer.
      if (r.code == 213) {
        if (auto t = parse_mdtm(r.first_text())) {
          file_time_ = *t;
          Event e{Event::kFileTime};
          e.value = *t;
          out.push_back(std::move(e));
        }
      }
      return after_mdtm(out);
    case State::kSize:
      if (r.code == 213) {
        if (auto s = parse_size(r.first_text())) remote_size_ = *s;
      } else if (r.code == 550) {
        // Only kInfo looks at this flag. A download goes on, and the reply to RETR tells whether
        // the file exists.
        size_missing_ = true;
      }
      return after_size(out);
    case State::kPret:
      if (!ok(r)) return fail(rc::kPretFailed, "the server refused PRET (" + code_text(r) + ")", out);
      return send_pasv(out);
    case State::kEpsv:
      if (r.code == 229) {
        auto hp = parse_epsv(r.first_text());
        if (!hp) return fail(rc::kWeirdPasvReply, "cannot read the EPSV reply", out);
        Event e{Event::kConnectData};
        // An EPSV reply names just a port, so the host is the one of the control connection.
        e.host = control_host_;
        e.port = hp->port;
            out.push_back(std::move(e));
        state_ = State::kWaitConnect;
        return;
      }
      if (refused(r)) {
        // A refusal with a 4xx or 5xx code leads to PASV, while an unexpected positive reply fails
        // the transfer below.
        epsv_ok_ = false;  // not again on this connection
        note("EPSV refused; trying PASV", out);
        tried_pasv_ = true;
        state_ = State::kPasv;
        return send("PASV", out);
      }
      return fail(rc::kWeirdPasvReply, "unexpected reply to EPSV (" + code_text(r) + ")", out);
    case State::kPasv: {
      if (r.code != 227) return fail(rc::kWeirdPasvReply, "the server refused PASV (" + code_text(r) + ")", out);
      auto hp = parse_pasv(r.first_text());
      if (!hp) return fail(rc::kWeird227, "cannot read the PASV reply", out);
      Event e{Event::kConnectData};
      // When set, the address in the reply is disregarded and only its port is used, which helps
      // with servers behind address translation that announce an internal address.
      if (set_.skip_pasv_ip) {
        e.host = control_host_;
      } else {
        e.host = hp->host;
        if (hp->host == "0.0.0.0") e.host = control_host_;  // a server that does not know its address
      }
      e.port = hp->port;
        out.push_back(std::move(e));
      state_ = State::kWaitConnect;
      return;
    }
    case State::kEprt:
      if (ok(r)) return after_data_ready(out);
      eprt_ok_ = false;
      if (auto arg = port_argument(active_address_, active_port_)) {
        note("EPRT refused; trying PORT", out);
        state_ = State::kPort;
        return send("PORT " + *arg, out);
      }
      return fail(rc::kPortFailed, "the server refused EPRT (" + code_text(r) + ")", out);
    case State::kPort:
      if (!ok(r)) return fail(rc::kPortFailed, "the server refused PORT (" + code_text(r) + ")", out);
      return after_data_ready(out);
    case State::kRest:
      // The usual answer is 350, of kind 3, because the server waits for the transfer command.
      if (r.kind() != 3 && !ok(r)) return fail(rc::kRestFailed, "the server refused REST (" + code_text(r) + ")", out);
      state_ = State::kPreQuote;
      quote_pos_ = 0;
      return next_pre_quote(out);
    case State::kPreQuote:
      if (!quote_failed(set_.pre_quote)) next_pre_quote(out);
      return;
    case State::kTransferCmd:
      if (preliminary(r) || ok(r)) {
        int64_t expected = -1;
        if (job_ != Job::kUpload)
          if (auto hint = parse_size_hint(r.first_text())) expected = *hint;
        // A known size beats the hint in the reply. For 1000 bytes starting at 400, expected is
        // 600; with limit_ 100 the next line lowers it to 100. It stays -1 if nothing is known.
        if (job_ == Job::kDownload && remote_size_ >= 0) expected = remote_size_ - start_;
        if (limit_ >= 0 && (expected < 0 || expected > limit_)) expected = limit_;
        // after_size() made this check against the SIZE answer; here it also covers a size learned
        // only from the reply to RETR.
        if (job_ == Job::kDownload && set_.max_file_size > 0 && expected > set_.max_file_size)
          return fail(rc::kFileSizeExceeded, "the remote file is larger than the maximum file size", out);
        // In active mode the server connects to the listening socket, so the caller has to accept
        // that connection before the transfer begins.
        if (!set_.port.empty()) {
          Event a{Event::kAcceptData};
          out.push_back(std::move(a));
        }
        Event e{Event::kTransferBegin};
        e.upload = job_ == Job::kUpload;
        e.protect = data_protected_;
        e.value = expected;
        e.skip = skip_;
        e.limit = limit_;
        out.push_back(std::move(e));
        began_ = true;
        state_ = State::kTransfer;
        // A server may answer with 2xx at once, without a preliminary reply. The transfer then
        // waits only for data_done().
        server_done_ = ok(r);
        return maybe_complete(out);
      }
      if (job_ == Job::kUpload) {
        // 452 and 552 are the codes for lack of storage and get their own result, here and during
        // the transfer.
        int code = (r.code == 452 || r.code == 552) ? rc::kDiskFull : rc::kUploadFailed;
        return fail(code, "the server refused the upload (" + code_text(r) + ")", out);
      }
      if (r.code == 550) return fail(rc::kNotFound, "the remote file does not exist", out);
      return fail(rc::kRetrFailed, "the server refused the transfer (" + code_text(r) + ")", out);
    case State::kTransfer:
      if (ok(r)) {
        server_done_ = true;
        return maybe_complete(out);
      }
      // A range cut short by us makes the server report an aborted transfer.
      if (limit_ >= 0 && data_done_) {
        server_done_ = true;
        return maybe_complete(out);
      }
      if (job_ == Job::kUpload && (r.code == 452 || r.code == 552))
        return fail(rc::kDiskFull, "the server is out of space (" + code_text(r) + ")", out);
      return fail(rc::kPartialFile, "the transfer did not complete (" + code_text(r) + ")", out);
    case State::kChmod:
      // The data has already been stored, so a refused mode change is only noted and the
      // post-quote commands still run.
      if (!ok(r)) note("the server did not change the file's mode (" + code_text(r) + ")", out);
      state_ = State::kPostQuote;
      quote_pos_ = 0;
      return next_post_quote(out);
    case State::kPostQuote:
      if (!quote_failed(set_.post_quote)) next_post_quote(out);
      return;
    default:
      return;
  }
}

void Control::on_reply(const Reply &r, Events &out) {
  if (state_ == State::kClosed) return;
  // Whatever the server says to QUIT, the connection is over.
  if (state_ == State::kQuit) {
    state_ = State::kClosed;
    out.push_back(Event{Event::kClose});
    return;
  }
  // A preliminary reply announces another; only the transfer command and
  // the greeting's "wait" make use of it.
  if (preliminary(r) && state_ != State::kTransferCmd) return;
  // 421 announces that the server is closing. Marking the connection broken keeps quit() from
  // sending QUIT into it.
  if (r.code == 421) broken_ = true;
  if (state_ == State::kIdle) {
    // Nothing was asked: a server closing an idle connection, or noise.
    if (r.code == 421) {
      state_ = State::kClosed;
      out.push_back(Event{Event::kClose});
    }
    return;
  }
  if (state_ < State::kIdle) return login_reply(r, out);
  transfer_reply(r, out);
  // If the 421 ended the transfer and left the state idle, the connection is closed as well, so
  // that no later transfer is started on it.
  if (r.code == 421 && state_ == State::kIdle) {
    state_ = State::kClosed;
    out.push_back(Event{Event::kClose});
  }
}

void Control::quit(Events &out) {
  // QUIT is sent only between transfers on a working connection, and kClose then follows its
  // reply. In any other state the connection is closed at once, without a farewell.
  if (state_ == State::kIdle && !broken_) {
    state_ = State::kQuit;
    return send("QUIT", out);
  }
  if (state_ != State::kClosed) {
    state_ = State::kClosed;
    out.push_back(Event{Event::kClose});
  }
}

void Control::closed(Events &out) {
  State was = state_;
  broken_ = true;
  if (was == State::kClosed) return;
  // With no work under way, a close by the server is normal and gives no kFailed event.
  if (was == State::kQuit || was == State::kIdle) {
    state_ = State::kClosed;
    out.push_back(Event{Event::kClose});
    return;
  }
  // Losing the connection during the transfer means that the file may be incomplete; at any other
  // step it counts as a missing reply.
  int code = was == State::kGreeting ? rc::kWeirdReply : (was == State::kTransfer ? rc::kPartialFile : rc::kWeirdReply);
  fail(code, "the server closed the control connection", out, true);
}

}  // namespace vorp::ftp
