// A SASL mechanism in progress: server challenges in, client responses out.
//
// Everything here is raw bytes: the caller base64-decodes what the server
// sends after "334 " / "+ " and base64-encodes what it returns. One object
// serves one exchange.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proto/sasl/choose.h"

namespace vorp::sasl {

struct Credentials {
  std::string user;
  std::string password;
  std::string authzid;   // empty: act as `user`
  std::string bearer;    // OAuth 2 token for XOAUTH2 and OAUTHBEARER
  std::string host;      // server name, for DIGEST-MD5's digest-uri and OAUTHBEARER
  int port = 0;
  std::string service;   // "smtp", "imap" or "pop"
};

class Mechanism {
 public:
  virtual ~Mechanism() = default;
  Mechanism(const Mechanism &) = delete;
  Mechanism &operator=(const Mechanism &) = delete;

  Mech mech() const { return mech_; }
  // True when the client speaks first, so an initial response may go with
  // the AUTH command.
  virtual bool client_first() const = 0;
  // The first client message, for the AUTH command or the server's first
  // (empty) challenge. Only for client-first mechanisms; at most once.
  virtual std::string initial() = 0;
  // The answer to a server challenge, or a result code: kAuthFailed for a
  // challenge that does not parse or does not prove the server.
  virtual int respond(std::string_view challenge, std::string *response) = 0;
  // The server said the login succeeded, with the extra data of that reply
  // (if any). Mechanisms that authenticate the server refuse success before
  // the server has proved itself.
  virtual int complete(std::string_view data) {
    (void)data;
    return 0;
  }

 protected:
  explicit Mechanism(Mech m) : mech_(m) {}

 private:
  Mech mech_;
};

// `nonce` fixes the client nonce of SCRAM and DIGEST-MD5 (tests); empty
// draws a random one. Returns null when the build cannot compute `m`.
std::unique_ptr<Mechanism> make_mechanism(Mech m, const Credentials &c, std::string_view nonce = {});

}  // namespace vorp::sasl
