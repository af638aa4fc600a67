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

class SshSession : public SerialSession {
 public:
  SshSession(Connection &c, bool sftp);
  ~SshSession() override;
  SshSession(const SshSession &) = delete;
  SshSession &operator=(const SshSession &) = delete;

  bool idle_readable(Connection &c) override;

  // The transfer whose counters and trace the session's I/O feeds now.
  void bind(ProtoSink *sink) { sink_ = sink; }
  // Brings the session up: VORP_OK when ready, kInProgress meanwhile, else
  // a failure reported to the sink.
  int setup(const SshLogin &login);
  bool ready() const { return state_ == State::kReady; }

  LIBSSH2_SESSION *ssh() const { return ssh_; }
  LIBSSH2_SFTP *sftp() const { return sftp_; }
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
  static ssize_t send_cb(libssh2_socket_t sock, const void *buf, size_t len, int flags,
                         void **abstract);
  static ssize_t recv_cb(libssh2_socket_t sock, void *buf, size_t len, int flags, void **abstract);
  static void *alloc_cb(size_t n, void **abstract);
  static void *realloc_cb(void *p, size_t n, void **abstract);
  static void free_cb(void *p, void **abstract);
  static void kbd_cb(const char *, int, const char *, int, int num_prompts,
                     const LIBSSH2_USERAUTH_KBDINT_PROMPT *,
                     LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);
  int start();
  int check_host_key();
  int auth_failed();
  void next_auth();
  bool offered(const char *method) const;

  Connection &conn_;
  bool want_sftp_;
  ProtoSink *sink_ = nullptr;
  SshMemory memory_;  // outlives ssh_: the session frees into it last
  LIBSSH2_SESSION *ssh_ = nullptr;
  LIBSSH2_SFTP *sftp_ = nullptr;
  LIBSSH2_AGENT *agent_ = nullptr;
  struct libssh2_agent_publickey *identity_ = nullptr;
  State state_ = State::kStart;
  bool closing_ = false;   // the I/O callbacks refuse everything
  int link_code_ = 0;      // a failure of the link below (TLS), not of SSH
  int64_t rate_wake_ms_ = 0;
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
