// An LDAP v3 client as a pure object: StartTLS first when asked, a simple
// bind when a user is given, the search from the URL, each entry written as it comes ("DN: ..." and
// tab-indented "attr: value" lines, a blank line after each), then unbind.
// The caller owns the connection and carries out the events in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/ldap/query.h"

namespace vorp::ldap {

// StartTLS on a clear-text connection: not asked, tried (going on in clear
// text when refused), or required (refusal fails).
enum class StartTls { kNo, kTry, kRequired };

struct LdapSettings {
  LdapQuery query;
  StartTls starttls = StartTls::kNo;
  std::optional<std::string> user;  // bind DN; none: anonymous
  std::string password;
  bool raw_values = false;  // binary values as they are instead of base64
  size_t max_message = size_t{16} << 20;
};

struct LdapEvent {
  // kStartTls: the server agreed; start TLS, then call tls_started().
  enum Kind { kSend, kWrite, kStartTls, kDone, kFailed };
  Kind kind = kDone;
  std::string bytes;  // kSend, kWrite
  int code = 0;       // kFailed
  std::string message;
};
using LdapEvents = std::vector<LdapEvent>;

// The output lines of one entry's attribute value.
std::string value_line(std::string_view type, std::string_view value, bool raw);

class Client {
 public:
  explicit Client(LdapSettings s) : s_(std::move(s)) {}

  void start(LdapEvents &ev);
  void on_bytes(std::string_view bytes, LdapEvents &ev);
  // The TLS handshake after kStartTls is done.
  void tls_started(LdapEvents &ev);
  // The server closed the connection.
  void closed(LdapEvents &ev);
  bool finished() const { return state_ == State::kDone || state_ == State::kFailed; }

 private:
  enum class State { kIdle, kStartingTls, kTlsHandshake, kBinding, kSearching, kDone, kFailed };
  void send_bind_or_search(LdapEvents &ev);
  void send_search(LdapEvents &ev);
  void on_starttls(int64_t code, const std::string &diag, LdapEvents &ev);
  void on_message(std::string_view msg, LdapEvents &ev);
  void on_entry(std::string_view body, LdapEvents &ev);
  void fail(int code, std::string message, LdapEvents &ev);

  LdapSettings s_;
  State state_ = State::kIdle;
  std::string buf_;
  bool received_ = false;
  bool tls_asked_ = false;  // kStartTls went out
  int next_id_ = 1;
};

}  // namespace vorp::ldap
