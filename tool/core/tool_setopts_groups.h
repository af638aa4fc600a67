#pragma once

// The groups of option setup that follow the HTTP group: FTP, limits and
// resume, pass phrases, SSH with the known-hosts search, TLS, and the
// remaining request, network and mail settings, with the two socket
// callbacks the tool can install.

#include <cstdint>
#include <cstdio>

#include "core/tool_cfgable.h"
#include "vorp/easy.h"

// Where the groups put their settings: the transfer handle during a run, a
// recorder in tests. Each call returns the library's answer.
class SetoptSink {
 public:
  virtual ~SetoptSink() = default;
  virtual int num(VorpOpt role, int64_t value) = 0;
  virtual int text(VorpOpt role, const char *value) = 0;  // null resets the role
  virtual int list(VorpOpt role, const StringList &list) = 0;
  virtual int stream(VorpOpt role, FILE *stream) = 0;
  virtual int pointer(VorpOpt role, void *value) = 0;
  virtual int sockopt(VorpSockoptFunction fn) = 0;
  virtual int opensocket(VorpOpenSocketFunction fn) = 0;
};

// Values the tool hands over for settings whose numbering the library has
// not published yet; the binding maps them when those settings land.
constexpr int64_t TLSOPT_ALLOW_BEAST = 1;
constexpr int64_t TLSOPT_NO_REVOKE = 2;
constexpr int64_t TLSOPT_REVOKE_BEST_EFFORT = 4;
constexpr int64_t TLSOPT_NATIVE_CA = 8;
constexpr int64_t TLSOPT_AUTO_CLIENT_CERT = 16;
constexpr int64_t TLSOPT_EARLYDATA = 32;
constexpr int64_t USETLS_NONE = 0;
constexpr int64_t USETLS_TRY = 1;
constexpr int64_t USETLS_CONTROL = 2;
constexpr int64_t USETLS_ALL = 3;
constexpr int64_t FTP_CREATE_DIRS_NONE = 0;
constexpr int64_t FTP_CREATE_DIRS_CREATE = 1;
constexpr int64_t FTP_CREATE_DIRS_RETRY = 2;

// The groups, in their order, for a transfer whose URL has the library's
// scheme token `scheme` ("?" when unknown). 0 or a result code.
int setopts_groups(ToolConfig *config, SetoptSink *sink, const char *scheme);

// The TLS back end's name for warnings: the library's TLS version text up
// to its first blank, or "no ssl". Computed once.
const char *tls_backend_name();

// Socket-option callback (user pointer: the section): type of service and
// VLAN priority on main-connection sockets. Always reports success.
int tool_sockopt_cb(void *user, int fd, int purpose);
// Open-socket callback: TCP sockets are made as Multipath TCP.
int tool_socket_open_mptcp_cb(void *user, int purpose, const VorpSocketRequest *request);
