// An SSH session on a connection: libssh2 driven without blocking, its
// bytes going through the connection's link (so tunnels and proxies are
// below it). It outlives the transfers that use it: the handshake, the
// host key check and the login happen once, later transfers to the same
// host and login find it ready.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "engine/ssh_memory.h"

namespace vorp::engine {

struct Connection;
class ProtoSink;

// Who logs in, and with what.
struct SshLogin {
  std::string user;
  std::string password;
  bool has_password = false;
};

// Several transfers may use one session at once (parallel transfers to
// one host), each on channels of its own: an SFTP channel per transfer, a
// channel per SCP copy, up to kMaxChannels.
class SshSession : public Session {
 public:
  static constexpr int kMaxChannels = 8;

  SshSession(Connection &c, bool sftp);
  ~SshSession() override;
  SshSession(const SshSession &) = delete;
  SshSession &operator=(const SshSession &) = delete;

  bool multiplexes() const override { return state_ != State::kFailed; }
  bool can_take_stream() const override {
    return state_ != State::kFailed && streams_ < kMaxChannels;
  }
  void stream_opened() override { ++streams_; }
  void stream_closed() override {
    if (streams_ > 0) --streams_;
  }
  bool idle_readable(Connection &c) override;

  // A stream's transfer joins or leaves the session: it is woken when
  // another one takes in data that may be its own.
  void join(ProtoSink *sink);
  void leave(ProtoSink *sink);
  // Around each step of a stream: its transfer's counters, limits and
  // trace get the session's I/O meanwhile; bytes queued for the server go
  // out; after it, the others are woken when input came in.
  void bind(ProtoSink *sink);
  void stepped(ProtoSink *sink);
  // Brings the session up: VORP_OK when ready, kInProgress meanwhile, else
  // a failure reported to the sink.
  int setup(const SshLogin &login);
  bool ready() const { return state_ == State::kReady; }

  // Opening a channel runs a state machine libssh2 keeps once per
  // session: one stream at a time may be in it. VORP_OK: its turn;
  // kInProgress: wait (woken); else a failure reported.
  int claim_opening(const void *who);
  void done_opening(const void *who);
  // An SFTP channel for one stream: a kept one, or a new one opened
  // (VORP_OK with *out, kInProgress, or a failure reported). Given back
  // for the next stream when its stream ended cleanly.
  int take_sftp(const void *who, LIBSSH2_SFTP **out);
  void give_sftp(LIBSSH2_SFTP *sftp, bool clean);

  LIBSSH2_SESSION *ssh() const { return ssh_; }
  const std::string &home() const { return home_; }

  // Reports libssh2's last failure with `code` (79 unless the link itself
  // failed) under `what`.
  int fail(int code, const std::string &what);
  // The text of libssh2's last failure.
  std::string last_error() const;
  void fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) const;
  // Keepalives when they are due; false when the session broke.
  bool keepalive();
  // Lets pending libssh2 calls finish on their own: blocking with a short
  // timeout, for handles that must be closed when a transfer is cut short.
  void settle(bool on);

 private:
  enum class State { kStart, kHandshake, kHostKey, kAuthList, kKeyFile, kAgent, kPassword,
                     kKbdInt, kSftpInit, kHome, kReady, kFailed };
  bool flush_output();
  void wake_others(ProtoSink *except);
  static ssize_t send_cb(libssh2_socket_t sock, const void *buf, size_t len, int flags,
                         void **abstract);
  static ssize_t recv_cb(libssh2_socket_t sock, void *buf, size_t len, int flags, void **abstract);
  static void *alloc_cb(size_t n, void **abstract);
  static void *realloc_cb(void *p, size_t n, void **abstract);
  static void free_cb(void *p, void **abstract);
  static void kbd_cb(const char *, int, const char *, int, int num_prompts,
                     const LIBSSH2_USERAUTH_KBDINT_PROMPT *,
                     LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);
  ssize_t fill_input(size_t wanted);
  int start();
  int check_host_key();
  int auth_failed();
  void next_auth();
  bool offered(const char *method) const;

  Connection &conn_;
  bool want_sftp_;
  ProtoSink *sink_ = nullptr;
  std::vector<ProtoSink *> members_;  // the transfers with a stream on it
  int streams_ = 0;
  bool took_input_ = false;  // since the last bind
  // The link had nothing in this step: so many more "again" answers
  // without asking it.
  static constexpr int kDrainedAnswers = 4;
  int drained_ = 0;
  bool blocking_ = false;    // settling: libssh2 waits for the socket itself
  const void *opening_ = nullptr;
  bool opening_broken_ = false;
  SshMemory memory_;  // outlives ssh_: the session frees into it last
  LIBSSH2_SESSION *ssh_ = nullptr;
  LIBSSH2_SFTP *sftp_ = nullptr;  // while set up, then kept in idle_sftp_
  std::vector<LIBSSH2_SFTP *> idle_sftp_, spent_sftp_;
  // Bytes libssh2 handed over that the link did not take yet: libssh2
  // never sees a send refused, so no packet is left half sent while
  // another stream's call comes in (it would refuse that call).
  static constexpr size_t kOutput = 64 * 1024;
  std::string out_;
  size_t out_pos_ = 0;
  LIBSSH2_AGENT *agent_ = nullptr;
  struct libssh2_agent_publickey *identity_ = nullptr;
  State state_ = State::kStart;
  bool closing_ = false;   // the I/O callbacks refuse everything
  int link_code_ = 0;      // a failure of the link below (TLS), not of SSH
  int64_t rate_wake_ms_ = 0;
  static constexpr size_t kInput = 128 * 1024;
  std::unique_ptr<char[]> in_;  // read from the link; libssh2 takes in_pos_..in_end_
  size_t in_room_ = 0, in_pos_ = 0, in_end_ = 0;
  std::string methods_;    // what the server offers for the login
  SshLogin login_;
  std::vector<std::pair<std::string, std::string>> keys_;  // private, public
  size_t key_ = 0;
  bool key_usable_ = false;  // some key file could be read
  std::string key_problem_;  // why the last key file could not be used
  std::string home_;
  std::string known_text_;
};

}  // namespace vorp::engine
