/*
 * Drives one libssh2 session over a connection's link: handshake, host key check, login and, for
 * SFTP, a first channel and the home directory. setup() is a state machine that callers repeat
 * while it returns kInProgress. libssh2 does its reading and writing through send_cb() and
 * recv_cb(), which buffer both ways. Several transfers can share the session, so bind() names the
 * one whose sink gets the traffic and errors, and stepped() flushes output and wakes the others
 * afterwards. Opening a channel is reserved for one transfer at a time.
 */
#ifdef VORP_HAVE_LIBSSH2
#include "engine/ssh_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/clock.h"
#include "engine/connection.h"
#include "engine/proto_stream.h"
#include "engine/settings.h"
#include "engine/ssh_cipher.h"
#include "engine/tls_link.h"
#include "proto/ssh/known_hosts.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr int64_t kTlsWatchMs = 1000;

std::string home_dir() {
  const char *h = std::getenv("HOME");
  return h ? h : "";
}

std::string expand_home(const std::string &path) {
  // With HOME=/home/u, "~/k" becomes "/home/u/k"; a lone "~" and "~name/k" come back unchanged.
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return home_dir() + path.substr(1);
  return path;
}

bool readable(const std::string &path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// With stdio: C++ streams would bring their locale code into the target.
bool read_file(const std::string &path, std::string *out) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // fread gives 0 both at the end and on an error; only ferror tells them apart. On false, the
  // output may hold part of the file.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

SshSession::SshSession(Connection &c, bool sftp) : conn_(c), want_sftp_(sftp) {
  // Process-wide setup, run once however many sessions there are; the ciphers are built before
  // libssh2 can ask for them.
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef VORP_HAVE_SSH_BATCH_CTR
    prepare_batch_ctr();
#endif
    libssh2_init(0);
  });
}

SshSession::~SshSession() {
  // The socket may be gone already: nothing more goes out or comes in,
  // so libssh2 lets go at once.
  closing_ = true;
  // The agent handle was made from the session, so it has to go before the session is freed.
  if (agent_) {
    libssh2_agent_disconnect(agent_);
    libssh2_agent_free(agent_);
  }
  if (!ssh_) return;
  // An SFTP handle kept here is idle, spent, or still in setup as sftp_; all must be shut down
  // while the session exists.
  for (LIBSSH2_SFTP *f : idle_sftp_) libssh2_sftp_shutdown(f);
  for (LIBSSH2_SFTP *f : spent_sftp_) libssh2_sftp_shutdown(f);
  if (sftp_) libssh2_sftp_shutdown(sftp_);
  libssh2_session_disconnect(ssh_, "bye");
  libssh2_session_free(ssh_);
}

// libssh2 speaks to the agent through these too, on the agent's socket.
ssize_t SshSession::send_cb(libssh2_socket_t sock, const void *buf, size_t len, int flags,
                            void **abstract) {
  // The abstract pointer is the `this` that start() gave to libssh2_session_init_ex.
  auto *self = static_cast<SshSession *>(*abstract);
  if (sock != self->conn_.fd) {
    ssize_t n = ::send(sock, buf, len, flags | MSG_NOSIGNAL);
    return n < 0 ? -errno : n;
  }
  if (self->closing_) return -EPIPE;
  // Gathered and sent in runs (a read request is a small packet each):
  // when enough is queued, before reading, and at the end of a step.
  self->out_.append(static_cast<const char *>(buf), len);
  if (self->out_.size() - self->out_pos_ >= kOutput && !self->flush_output())
    return -ECONNRESET;
  if (self->sink_) self->sink_->sent(len);
  // Queued bytes are reported as sent, so libssh2 never repeats them; if the link fails later, a
  // later call returns the error.
  return static_cast<ssize_t>(len);
}

// What is queued goes to the link as far as it takes it; false when the
// link failed.
bool SshSession::flush_output() {
  int code = 0;
  // What the link itself still holds goes out before anything newer. A false without a code does
  // not count as a failure here.
  if (!conn_.link.flush(&code) && code) {
    link_code_ = code;
    return false;
  }
  while (out_pos_ < out_.size()) {
    ssize_t n = conn_.link.send(out_.data() + out_pos_, out_.size() - out_pos_, &code);
    if (n < 0) {
      if (code) {
        link_code_ = code;
        return false;
      }
      // A full link is no failure: the rest stays queued, and fill_poll() asks for POLLOUT while
      // out_pos_ is short of the end.
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      break;
    }
    out_pos_ += static_cast<size_t>(n);
  }
  // Erasing from the front moves all the bytes behind it, so a partly sent queue is trimmed only
  // after more than 1 MiB of it has gone; an emptied one is simply reset.
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > (1u << 20)) {
    out_.erase(0, out_pos_);
    out_pos_ = 0;
  }
  return true;
}

ssize_t SshSession::recv_cb(libssh2_socket_t sock, void *buf, size_t len, int flags,
                            void **abstract) {
  auto *self = static_cast<SshSession *>(*abstract);
  if (sock != self->conn_.fd) {
    ssize_t n = ::recv(sock, buf, len, flags);
    return n < 0 ? -errno : n;
  }
  if (self->closing_) return -EPIPE;
  // Requests queued must reach the server before its answers can come.
  if (!self->flush_output()) return -ECONNRESET;
  // libssh2 reads a packet buffer's worth at a time; the link is read in
  // larger runs and handed out from here, a system call for several.
  if (self->in_pos_ == self->in_end_) {
    // The link had nothing a moment ago in this step: libssh2 asks again
    // as it goes through its streams, and the answer comes after a poll.
    // Only a few times, though: some of its error paths ask in a loop
    // until something comes.
    if (self->drained_ > 0) {
      --self->drained_;
      return -EAGAIN;
    }
    ssize_t rc = self->fill_input(len);
    // In blocking mode libssh2 does its own waiting and asks again, so it must get the link's real
    // answer each time, not a canned one.
    if (rc == -EAGAIN && !self->blocking_) self->drained_ = kDrainedAnswers;
    if (rc < 0) return rc;
  }
  // If the link gave 20000 bytes and libssh2 asks for 16384 at a time, this call returns 16384 and
  // the next 3616 without touching the link. If the link gave 0, both positions are 0 and the 0
  // goes on to libssh2 as the end of input.
  size_t n = std::min(len, self->in_end_ - self->in_pos_);
  std::memcpy(buf, self->in_.get() + self->in_pos_, n);
  self->in_pos_ += n;
  return static_cast<ssize_t>(n);
}

// Reads what the link has, up to kInput (or what the receive limit
// allows): a negative errno when nothing came.
ssize_t SshSession::fill_input(size_t wanted) {
  size_t room = std::max(wanted, kInput);
  if (sink_) {
    util::RateLimit &limit = sink_->recv_limit();
    // An allowance of 0 means the receive limit is used up. The time to try again is kept in
    // rate_wake_ms_, and fill_poll() waits for that instead of for input.
    room = limit.allowance(room, now_us());
    if (room == 0) {
      rate_wake_ms_ = now_ms() + limit.wait_ms(now_us());
      return -EAGAIN;
    }
  }
  rate_wake_ms_ = 0;
  // recv_cb() calls this only when the buffer has been handed out in full, so replacing it or
  // starting over at 0 loses nothing. The buffer grows but never shrinks.
  if (in_room_ < room) {
    in_ = std::make_unique<char[]>(room);
    in_room_ = room;
  }
  in_pos_ = in_end_ = 0;
  int code = 0;
  ssize_t n = conn_.link.recv(in_.get(), room, &code);
  if (n > 0) in_end_ = static_cast<size_t>(n);
  if (n < 0) {
    if (code) {
      link_code_ = code;
      return -ECONNRESET;
    }
    return -errno;
  }
  // The bytes may belong to another transfer's channel on this session; the flag makes stepped()
  // or settle() wake the other members to look.
  if (n > 0) took_input_ = true;
  if (n > 0 && sink_) {
    sink_->recv_limit().moved(n);
    sink_->received(static_cast<size_t>(n));
  }
  return n;
}

void *SshSession::alloc_cb(size_t n, void **abstract) {
  // libssh2's blocks come from memory_, which is still there when the destructor's body frees the
  // session, as members are destroyed after it.
  return static_cast<SshSession *>(*abstract)->memory_.alloc(n);
}

void *SshSession::realloc_cb(void *p, size_t n, void **abstract) {
  return static_cast<SshSession *>(*abstract)->memory_.realloc(p, n);
}

void SshSession::free_cb(void *p, void **abstract) {
  static_cast<SshSession *>(*abstract)->memory_.release(p);
}

// Every prompt gets the password: servers ask for it this way when they
// keep plain password logins off.
void SshSession::kbd_cb(const char *, int, const char *, int, int num_prompts,
                        const LIBSSH2_USERAUTH_KBDINT_PROMPT *,
                        LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract) {
  auto *self = static_cast<SshSession *>(*abstract);
  const std::string &pw = self->login_.password;
  for (int i = 0; i < num_prompts; ++i) {
    // The library frees the answers with the session's own allocator.
    auto *text = static_cast<char *>(self->memory_.alloc(pw.size() + 1));
    // The copy includes the terminating NUL but the length does not. If the allocation failed, the
    // answer is a null text of length 0.
    if (text) std::memcpy(text, pw.c_str(), pw.size() + 1);
    responses[i].text = text;
    responses[i].length = text ? static_cast<unsigned int>(pw.size()) : 0;
  }
}

std::string SshSession::last_error() const {
  char *msg = nullptr;
  int len = 0;
  if (!ssh_) return "";
  // The last argument 0 leaves the text owned by libssh2, which may replace it on a later call,
  // hence the copy.
  libssh2_session_last_error(ssh_, &msg, &len, 0);
  return msg ? std::string(msg, static_cast<size_t>(len)) : std::string();
}

int SshSession::fail(int code, const std::string &what) {
  // A failed link is the cause behind whatever libssh2 reports afterwards, so its code and text
  // win over the ones passed in.
  if (link_code_) return sink_->fail(link_code_, link_error_text(conn_));
  std::string why = last_error();
  return sink_->fail(code, why.empty() ? what : what + ": " + why);
}

bool SshSession::idle_readable(Connection &) {
  // Messages for an idle session (window changes, keepalive replies) are
  // taken in through the SFTP channel without touching its data; an SCP
  // session has no channel open, so anything arriving ends it.
  if (!ready() || idle_sftp_.empty()) return false;
  char none[1];
  // No transfer is running: with sink_ null, fill_input() and send_cb() count the traffic for
  // nobody and apply no receive limit.
  sink_ = nullptr;
  drained_ = 0;
  LIBSSH2_CHANNEL *ch = libssh2_sftp_get_channel(idle_sftp_.front());
  // A read of length 0 takes no channel data but still makes libssh2 process the packets that
  // came. Nothing more to read is fine; an ended channel or a lost socket makes the result false.
  ssize_t rc = libssh2_channel_read_ex(ch, 0, none, 0);
  return (rc == 0 || rc == LIBSSH2_ERROR_EAGAIN) && !libssh2_channel_eof(ch) &&
         libssh2_session_last_errno(ssh_) != LIBSSH2_ERROR_SOCKET_DISCONNECT &&
         libssh2_session_last_errno(ssh_) != LIBSSH2_ERROR_SOCKET_RECV;
}

void SshSession::fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) const {
  // Only ever lowers the timeout. A negative *timeout_ms means none is set yet, and a time already
  // past becomes 0.
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  short ev = 0;
  int dirs = ssh_ ? libssh2_session_block_directions(ssh_) : 0;
  // While the receive limit holds reading back, POLLIN is left out: unread bytes on the socket
  // would otherwise end every poll at once.
  if (rate_wake_ms_)
    at_most(rate_wake_ms_ - now);
  else if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND)
    ev |= POLLIN;
  if ((dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) || conn_.link.wants_write() ||
      out_pos_ < out_.size())
    ev |= POLLOUT;
  // poll sees only the socket, not what a TLS layer may already have taken from it, so the wait is
  // capped at kTlsWatchMs, one second.
  if ((ev & POLLIN) && (conn_.tls || conn_.proxy_tls)) at_most(kTlsWatchMs);
  if (!ev && !rate_wake_ms_) ev = POLLIN;  // nothing asked: the peer may still speak
  if ((ev & POLLIN) && !conn_.tunnel_early.empty()) at_most(0);  // poll cannot see them
  fds->push_back({conn_.fd, ev, 0});
  if (ssh_ && ready()) {
    int next = 0;
    // Sends a keepalive if one is due and gives the seconds until the next, so the poll wakes in
    // time for it; 0 means none are configured.
    libssh2_keepalive_send(ssh_, &next);
    if (next > 0) at_most(int64_t{next} * 1000);
  }
}

bool SshSession::keepalive() {
  if (!ssh_ || !ready()) return true;
  int next = 0;
  int rc = libssh2_keepalive_send(ssh_, &next);
  // EAGAIN only means that the message could not go out yet, so the session still counts as alive.
  return rc == 0 || rc == LIBSSH2_ERROR_EAGAIN;
}

void SshSession::settle(bool on) {
  if (!ssh_) return;
  // While on, each libssh2 call may block for up to 2000 ms, so it can finish without returning
  // EAGAIN; off restores the non-blocking calls the rest of this class expects.
  libssh2_session_set_timeout(ssh_, on ? 2000 : 0);
  libssh2_session_set_blocking(ssh_, on ? 1 : 0);
  blocking_ = on;
  drained_ = 0;
  // What came in meanwhile may be the others'.
  if (!on && took_input_) wake_others(nullptr);
}

bool SshSession::offered(const char *method) const {
  // Commas on both sides make only whole names match: in "publickey,password", "password" is found
  // but "key" is not.
  return ("," + methods_ + ",").find(std::string(",") + method + ",") != std::string::npos;
}

int SshSession::start() {
  ssh_ = libssh2_session_init_ex(alloc_cb, free_cb, realloc_cb, this);
  if (!ssh_) return sink_->fail(VORP_OUT_OF_MEMORY, "Could not start an SSH session");
  // Both callbacks have to be in place before the handshake, the first call to use the link.
  libssh2_session_callback_set(ssh_, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void *>(send_cb));
  libssh2_session_callback_set(ssh_, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void *>(recv_cb));
  libssh2_session_set_blocking(ssh_, 0);
  Settings &set = sink_->settings();
  // Compression and the host key types are agreed on in the handshake, so they must be set before
  // it.
  if (set.ssh.compression) libssh2_session_flag(ssh_, LIBSSH2_FLAG_COMPRESS, 1);
  if (set.tcp_keepalive && set.tcp_keepidle > 0)
    libssh2_keepalive_config(ssh_, 0, static_cast<unsigned>(set.tcp_keepidle));
  // Ask for the key types the known-hosts file lists for this host, so
  // the server does not answer with a type we could not check.
  if (!set.ssh.known_hosts.empty() && read_file(set.ssh.known_hosts, &known_text_)) {
    std::string host, port;
    vorp_url_get(sink_->url(), VORP_UPART_HOST, &host, VORP_UF_PUNYCODE);
    vorp_url_get(sink_->url(), VORP_UPART_PORT, &port, VORP_UF_DEFAULT_PORT);
    // An IPv6 host comes from the URL in brackets: "[::1]" is looked up as "::1".
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    std::string methods =
        ssh::hostkey_methods(ssh::known_keys(known_text_, host, std::atoi(port.c_str())));
    if (!methods.empty() &&
        libssh2_session_method_pref(ssh_, LIBSSH2_METHOD_HOSTKEY, methods.c_str()) != 0)
      libssh2_session_method_pref(ssh_, LIBSSH2_METHOD_HOSTKEY, nullptr);
  }
  state_ = State::kHandshake;
  return VORP_OK;
}

int SshSession::check_host_key() {
  size_t len = 0;
  int type = 0;
  // The key stays libssh2's own; it is copied into blob for the checks below.
  const char *key = libssh2_session_hostkey(ssh_, &len, &type);
  if (!key) return fail(VORP_SSH, "No host key from the server");
  std::string blob(key, len);
  std::string fp = ssh::sha256_fingerprint(blob);
  sink_->note("SSH host key fingerprint " + fp + " (" + ssh::key_type(blob) + ")\n");
  Settings &set = sink_->settings();
  std::string host, port;
  vorp_url_get(sink_->url(), VORP_UPART_HOST, &host, VORP_UF_PUNYCODE);
  vorp_url_get(sink_->url(), VORP_UPART_PORT, &port, VORP_UF_DEFAULT_PORT);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  int portnum = std::atoi(port.c_str());
  // Port 22 shows the bare host; port 2222 shows "[host]:2222", the form known-hosts files use.
  std::string shown = portnum == 22 ? host : "[" + host + "]:" + port;
  // Pins decide alone: the caller named the key.
  if (!set.ssh.host_sha256.empty() || !set.ssh.host_md5.empty()) {
    // With both pins given, both must match. Once there is a pin, the known-hosts file and
    // verify_peer are not looked at.
    if (!set.ssh.host_sha256.empty() && !ssh::sha256_pin_matches(set.ssh.host_sha256, blob))
      return sink_->fail(VORP_PEER_FAILED_VERIFICATION,
                         "Host key of " + shown + " (" + fp +
                             ") does not match the SHA-256 fingerprint given");
    if (!set.ssh.host_md5.empty() && !ssh::md5_pin_matches(set.ssh.host_md5, blob))
      return sink_->fail(VORP_PEER_FAILED_VERIFICATION,
                         "Host key of " + shown + " does not match the MD5 fingerprint given");
    sink_->note("Host key matches the fingerprint given\n");
    return VORP_OK;
  }
  std::vector<ssh::KnownKey> known;
  // start() read the file into known_text_ before the handshake, so the key types asked for and
  // this check rest on the same text.
  if (!set.ssh.known_hosts.empty()) known = ssh::known_keys(known_text_, host, portnum);
  switch (ssh::check_host_key(known, blob)) {
    case ssh::HostCheck::kMatch:
      sink_->note("Host key of " + shown + " found in the known-hosts file\n");
      return VORP_OK;
    case ssh::HostCheck::kChanged:
      return sink_->fail(VORP_PEER_FAILED_VERIFICATION,
                         "Host key of " + shown + " has changed (now " + fp +
                             "); refusing to connect");
    case ssh::HostCheck::kRevoked:
      return sink_->fail(VORP_PEER_FAILED_VERIFICATION,
                         "Host key of " + shown + " (" + fp + ") is revoked");
    case ssh::HostCheck::kUnknown: break;
  }
  // Turning verification off lets in only a host that is not known. A changed or revoked key has
  // already been refused above, whatever this setting says.
  if (!set.tls.verify_peer) {
    sink_->note("Host " + shown + " is not known; accepted without a check (" + fp + ")\n");
    return VORP_OK;
  }
  return sink_->fail(VORP_PEER_FAILED_VERIFICATION,
                     "Host " + shown + " is not known; its key's fingerprint is " + fp);
}

// Public keys, then the agent when no key file could be read, then the
// password, then keyboard-interactive with the password.
void SshSession::next_auth() {
  // Each block leaves one state, enters the next and returns if that method can be tried;
  // otherwise control falls into the following block. If the server offers only "password" and
  // there is one, a single call goes from kAuthList through kKeyFile and kAgent and stops at
  // kPassword.
  if (state_ == State::kAuthList) {
    key_ = 0;
    state_ = State::kKeyFile;
    if (offered("publickey") && !keys_.empty()) return;
  }
  if (state_ == State::kKeyFile) {
    state_ = State::kAgent;
    // key_usable_ is set once the server has turned down a key that could be read. The agent is
    // therefore tried when there were no key files or each one failed as a file.
    if (offered("publickey") && !key_usable_ && std::getenv("SSH_AUTH_SOCK")) return;
  }
  if (state_ == State::kAgent) {
    state_ = State::kPassword;
    if (offered("password") && login_.has_password) return;
  }
  if (state_ == State::kPassword) {
    state_ = State::kKbdInt;
    if (offered("keyboard-interactive") && login_.has_password) return;
  }
  state_ = State::kFailed;
}

int SshSession::auth_failed() {
  state_ = State::kFailed;
  std::string text = "Login denied for " + login_.user;
  // The file problem is named only if no key reached the server; otherwise it would hide the real
  // reason, a refusal.
  if (!key_problem_.empty() && !key_usable_) text += " (" + key_problem_ + ")";
  return sink_->fail(VORP_LOGIN_DENIED, text);
}

// Members are plain pointers that wake_others() follows, so a sink must leave() before it is
// destroyed.
void SshSession::join(ProtoSink *sink) { members_.push_back(sink); }

void SshSession::leave(ProtoSink *sink) {
  std::erase(members_, sink);
  if (sink_ == sink) sink_ = nullptr;
  // Gone half way through opening a channel: libssh2 would go on with
  // that one for whoever opens next.
  if (opening_ == sink) {
    // The half-open state sits inside libssh2 and cannot be handed on: claim_opening() refuses
    // from now on, and the connection is marked as not reusable. The test compares opening_ with
    // the sink, so it notices only callers that passed their sink as `who`.
    opening_broken_ = true;
    conn_.reusable = false;
  }
  done_opening(sink);
}

void SshSession::bind(ProtoSink *sink) {
  // Comes before a transfer's libssh2 calls, as the callbacks and fail() use sink_. Clearing
  // drained_ makes the first read of the step ask the link itself.
  sink_ = sink;
  took_input_ = false;
  drained_ = 0;
  flush_output();
}

void SshSession::stepped(ProtoSink *sink) {
  flush_output();
  // Must follow the transfer's libssh2 calls: they may have taken in packets for other channels,
  // which poll will not report again. The transfer that just ran is not woken.
  if (took_input_) wake_others(sink);
  took_input_ = false;
}

void SshSession::wake_others(ProtoSink *except) {
  for (ProtoSink *m : members_)
    if (m != except) m->wake();
}

int SshSession::claim_opening(const void *who) {
  if (opening_broken_)
    return sink_->fail(VORP_SSH, "The SSH session was left half way through opening a channel");
  // The holder gets VORP_OK again when it repeats the call, so it can go on with its own opening;
  // others wait until done_opening() wakes them.
  if (opening_ && opening_ != who) return ProtoStream::kInProgress;
  opening_ = who;
  return VORP_OK;
}

void SshSession::done_opening(const void *who) {
  // Does nothing for a caller that does not hold the claim, so leave() can call it for any sink.
  if (opening_ != who) return;
  opening_ = nullptr;
  wake_others(nullptr);
}

int SshSession::take_sftp(const void *who, LIBSSH2_SFTP **out) {
  // A caller half way through its own opening must finish it even if a channel has become idle
  // since; taking that one would leave the claim held and the opening undone.
  if (!idle_sftp_.empty() && opening_ != who) {
    *out = idle_sftp_.back();
    idle_sftp_.pop_back();
    return VORP_OK;
  }
  if (int rc = claim_opening(who); rc != VORP_OK) return rc;
  LIBSSH2_SFTP *f = libssh2_sftp_init(ssh_);
  if (!f) {
    // The claim is kept on EAGAIN, so nobody else can get between this call and its repetition.
    if (libssh2_session_last_errno(ssh_) == LIBSSH2_ERROR_EAGAIN) return ProtoStream::kInProgress;
    done_opening(who);
    return fail(VORP_SSH, "Could not open another SFTP channel");
  }
  done_opening(who);
  *out = f;
  return VORP_OK;
}

void SshSession::give_sftp(LIBSSH2_SFTP *sftp, bool clean) {
  if (!sftp) return;
  // One left mid-way may still get answers: it is not used again, and
  // goes with the session.
  (clean ? idle_sftp_ : spent_sftp_).push_back(sftp);
}

int SshSession::setup(const SshLogin &login) {
  constexpr int kAgain = LIBSSH2_ERROR_EAGAIN;
  // Runs through as many states as it can in one call. When libssh2 answers EAGAIN, state_ stays
  // as it is, so the next setup() repeats the same call, which is how libssh2 continues an
  // unfinished one. Each case either returns or breaks to look at the new state.
  for (;;) {
    switch (state_) {
      case State::kStart: {
        // The login is taken on the first call only; the arguments of later calls are not used.
        login_ = login;
        int rc = start();
        if (rc != VORP_OK) return rc;
        break;
      }
      case State::kHandshake: {
        int rc = libssh2_session_handshake(ssh_, conn_.fd);
        if (rc == kAgain) return ProtoStream::kInProgress;
        if (rc) {
          state_ = State::kFailed;
          return fail(VORP_SSH, "SSH handshake failed");
        }
        state_ = State::kHostKey;
        break;
      }
      case State::kHostKey: {
        // This comes before any login step, so neither user name nor password goes to a server
        // whose key was refused.
        int rc = check_host_key();
        if (rc != VORP_OK) {
          state_ = State::kFailed;
          return rc;
        }
        const std::string &k = sink_->settings().ssh.private_key;
        // A key named in the settings is the only one tried. Without one, those of the three usual
        // files that can be read are tried in this order.
        if (!k.empty()) {
          const std::string &p = sink_->settings().ssh.public_key;
          keys_.emplace_back(expand_home(k), p.empty() ? "" : expand_home(p));
        } else {
          for (const char *name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            std::string path = home_dir() + "/.ssh/" + name;
            if (readable(path)) keys_.emplace_back(path, readable(path + ".pub") ? path + ".pub" : "");
          }
        }
        state_ = State::kAuthList;
        break;
      }
      case State::kAuthList: {
        char *list = libssh2_userauth_list(ssh_, login_.user.data(),
                                           static_cast<unsigned>(login_.user.size()));
        // No list can also mean that the server let the user in without a credential, as asking
        // for the list is itself a login attempt; so that is checked before the error.
        if (!list) {
          if (libssh2_userauth_authenticated(ssh_)) {
            state_ = want_sftp_ ? State::kSftpInit : State::kReady;
            break;
          }
          if (libssh2_session_last_errno(ssh_) == kAgain) return ProtoStream::kInProgress;
          state_ = State::kFailed;
          return fail(VORP_SSH, "Could not ask for the login methods");
        }
        methods_ = list;
        sink_->note("SSH login methods: " + methods_ + "\n");
        next_auth();
        break;
      }
      case State::kKeyFile: {
        // Also how the keys run out: after the last one, key_ equals keys_.size() and next_auth()
        // moves on.
        if (key_ >= keys_.size()) {
          next_auth();
          break;
        }
        const auto &[priv, pub] = keys_[key_];
        const std::string &pass = sink_->settings().tls.key_password;
        int rc = libssh2_userauth_publickey_fromfile_ex(
            ssh_, login_.user.data(), static_cast<unsigned>(login_.user.size()),
            pub.empty() ? nullptr : pub.c_str(), priv.c_str(), pass.c_str());
        if (rc == kAgain) return ProtoStream::kInProgress;
        if (rc == 0) {
          sink_->note("Logged in with the key " + priv + "\n");
          state_ = want_sftp_ ? State::kSftpInit : State::kReady;
          break;
        }
        // A file error says nothing about the server's view, so it leaves key_usable_ false and
        // the agent still possible; any other error counts as a refusal.
        if (rc == LIBSSH2_ERROR_FILE) {
          key_problem_ = "key file " + priv + " could not be used: " + last_error();
          sink_->note(key_problem_ + "\n");
        } else {
          key_usable_ = true;
          sink_->note("The key " + priv + " was not accepted\n");
        }
        ++key_;
        break;
      }
      case State::kAgent: {
        // The agent is a local socket whose waits libssh2 does not
        // report: its calls are repeated, briefly, until they answer.
        auto agent_call = [](auto fn) {
          int rc = kAgain;
          // Up to 2000 tries with a wait of 1 ms each: one call to the agent can hold the thread
          // for about two seconds before it counts as failed.
          for (int i = 0; i < 2000 && rc == kAgain; ++i) {
            rc = fn();
            if (rc == kAgain) poll(nullptr, 0, 1);
          }
          return rc;
        };
        if (!agent_) {
          agent_ = libssh2_agent_init(ssh_);
          // Any nonzero result counts as failure, an EAGAIN left after the last try included. On
          // success identity_ is the agent's first key.
          if (!agent_ || agent_call([this] { return libssh2_agent_connect(agent_); }) ||
              agent_call([this] { return libssh2_agent_list_identities(agent_); }) ||
              libssh2_agent_get_identity(agent_, &identity_, nullptr) != 0) {
            sink_->note("The SSH agent could not be used\n");
            next_auth();
            break;
          }
        }
        // The server's part of it is polled for as usual.
        int rc = libssh2_agent_userauth(agent_, login_.user.c_str(), identity_);
        if (rc == kAgain) return ProtoStream::kInProgress;
        if (rc == 0) {
          sink_->note("Logged in with a key of the SSH agent\n");
          state_ = want_sftp_ ? State::kSftpInit : State::kReady;
          break;
        }
        // After a refusal the key that follows this one is tried on the next round; nonzero means
        // the list has ended or failed, and the next method is chosen.
        struct libssh2_agent_publickey *prev = identity_;
        if (libssh2_agent_get_identity(agent_, &identity_, prev) != 0) next_auth();
        break;
      }
      case State::kPassword: {
        int rc = libssh2_userauth_password_ex(
            ssh_, login_.user.data(), static_cast<unsigned>(login_.user.size()),
            login_.password.data(), static_cast<unsigned>(login_.password.size()), nullptr);
        if (rc == kAgain) return ProtoStream::kInProgress;
        if (rc == 0) {
          sink_->note("Logged in with the password\n");
          state_ = want_sftp_ ? State::kSftpInit : State::kReady;
          break;
        }
        next_auth();
        break;
      }
      case State::kKbdInt: {
        int rc = libssh2_userauth_keyboard_interactive_ex(
            ssh_, login_.user.data(), static_cast<unsigned>(login_.user.size()), kbd_cb);
        if (rc == kAgain) return ProtoStream::kInProgress;
        if (rc == 0) {
          sink_->note("Logged in by keyboard-interactive\n");
          state_ = want_sftp_ ? State::kSftpInit : State::kReady;
          break;
        }
        next_auth();
        break;
      }
      case State::kSftpInit: {
        // The new channel stays in sftp_, apart from the idle ones, until kHome is done, so no
        // transfer can take it half set up.
        sftp_ = libssh2_sftp_init(ssh_);
        if (!sftp_) {
          if (libssh2_session_last_errno(ssh_) == kAgain) return ProtoStream::kInProgress;
          state_ = State::kFailed;
          return fail(VORP_SSH, "Could not start the SFTP subsystem");
        }
        state_ = State::kHome;
        break;
      }
      case State::kHome: {
        char buf[4096];
        int rc = libssh2_sftp_realpath(sftp_, ".", buf, sizeof buf);
        if (rc == kAgain) return ProtoStream::kInProgress;
        if (rc < 0) {
          state_ = State::kFailed;
          return fail(VORP_SSH, "Could not find the home directory");
        }
        // On success rc is the length of the path, which is why only negative values are errors
        // above.
        home_.assign(buf, static_cast<size_t>(rc));
        // The channel used for setup becomes the first idle one, ready for take_sftp(). sftp_ is
        // cleared so that the destructor does not shut it down twice.
        idle_sftp_.push_back(sftp_);
        sftp_ = nullptr;
        state_ = State::kReady;
        break;
      }
      case State::kReady: return VORP_OK;
      case State::kFailed:
        // Empty methods_ means the failure came before the server's list was known, as with a
        // refused host key, so it is not reported as a denied login. When next_auth() runs out of
        // methods, the loop arrives here in the same call and auth_failed() gives the result.
        if (methods_.empty() || ready()) return sink_->fail(VORP_SSH, "The SSH session failed");
        return auth_failed();
    }
  }
}

}  // namespace vorp::engine
#endif
