// One transfer's authentication with one server (or proxy): what to send
// first, and what to do with a 401 / 407.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.h"
#include "auth/digest.h"

namespace vorp::auth {

struct Credentials {
  std::string user;
  std::string password;
  std::string bearer;  // token, for the bearer method
};

enum class ChallengeResult {
  kRetry,     // send the request again with authorization()
  kNoMethod,  // nothing offered that we may and can answer
  kRejected,  // we answered that method already: the credentials are wrong
};

class AuthFlow {
 public:
  // `allowed` is the set of method bits; 0 means Basic alone.
  AuthFlow(uint32_t allowed, Credentials cred);

  // The method sent without waiting for a challenge: Basic or Bearer when it
  // is the only answerable method allowed (and its credential is there),
  // else 0 (the first request goes out bare and the challenge decides).
  uint32_t preemptive() const;

  // Takes the WWW-Authenticate (or Proxy-Authenticate) values of a 401/407.
  ChallengeResult on_challenge(const std::vector<std::string_view> &headers);

  // The Authorization value for a request, or "" for none.
  std::string authorization(std::string_view method, std::string_view uri,
                            std::string_view body = {});

  uint32_t method() const { return method_; }  // the method in use, 0 for none
  const Credentials &credentials() const { return cred_; }

 private:
  uint32_t allowed_;
  Credentials cred_;
  uint32_t method_ = 0;
  bool sent_ = false;  // an answer with method_ went out
  DigestSession digest_;
};

}  // namespace vorp::auth
