// An LDAP v3 client as a pure object: a simple bind when a user is given,
// the search from the URL, each entry written as it comes ("DN: ..." and
// tab-indented "attr: value" lines, a blank line after each), then unbind.
// The caller owns the connection and carries out the events in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/ldap/query.h"

namespace vorp::ldap {

struct LdapSettings {
  LdapQuery query;
  std::optional<std::string> user;  // bind DN; none: anonymous
  std::string password;
  bool raw_values = false;  // binary values as they are instead of base64
  size_t max_message = size_t{16} << 20;
};

struct LdapEvent {
  enum Kind { kSend, kWrite, kDone, kFailed };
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
  // The server closed the connection.
  void closed(LdapEvents &ev);
  bool finished() const { return state_ == State::kDone || state_ == State::kFailed; }

 private:
  enum class State { kIdle, kBinding, kSearching, kDone, kFailed };
  void send_search(LdapEvents &ev);
  void on_message(std::string_view msg, LdapEvents &ev);
  void on_entry(std::string_view body, LdapEvents &ev);
  void fail(int code, std::string message, LdapEvents &ev);

  LdapSettings s_;
  State state_ = State::kIdle;
  std::string buf_;
  bool received_ = false;
  int next_id_ = 1;
};

}  // namespace vorp::ldap
