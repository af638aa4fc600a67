// The mechanisms that need no more than one or two fixed messages.
#include <memory>
#include <string>

#include "proto/sasl/codes.h"
#include "proto/sasl/crypto.h"
#include "proto/sasl/digest_md5.h"
#include "proto/sasl/mechanism.h"
#include "proto/sasl/scram.h"
#include "auth/hash.h"

namespace vorp::sasl {

namespace {

// Client-first mechanisms answer the server's empty opening challenge with
// their initial message, and any later challenge the way `later` says.
class ClientFirst : public Mechanism {
 public:
  bool client_first() const override { return true; }
  int respond(std::string_view challenge, std::string *response) override {
    if (!sent_) {
      *response = initial();
      return kOk;
    }
    return later(challenge, response);
  }
  std::string initial() override {
    sent_ = true;
    return first_;
  }

 protected:
  ClientFirst(Mech m, std::string first) : Mechanism(m), first_(std::move(first)) {}
  // A challenge after the initial message: by default the server has nothing
  // more to ask of these mechanisms.
  virtual int later(std::string_view, std::string *) { return kAuthFailed; }

 private:
  std::string first_;
  bool sent_ = false;
};

class Plain : public ClientFirst {
 public:
  explicit Plain(const Credentials &c)
      : ClientFirst(Mech::kPlain, c.authzid + '\0' + c.user + '\0' + c.password) {}
};

class External : public ClientFirst {
 public:
  explicit External(const Credentials &c)
      : ClientFirst(Mech::kExternal, c.authzid.empty() ? c.user : c.authzid) {}
};

// A bearer token that the server refuses comes back as a challenge holding
// an error document; the client must answer it so the server can send the
// failure.
class Xoauth2 : public ClientFirst {
 public:
  explicit Xoauth2(const Credentials &c)
      : ClientFirst(Mech::kXoauth2, "user=" + c.user + "\x01" "auth=Bearer " + c.bearer + "\x01\x01") {}

 protected:
  int later(std::string_view, std::string *response) override {
    response->clear();
    return kOk;
  }
};

class OauthBearer : public ClientFirst {
 public:
  explicit OauthBearer(const Credentials &c)
      : ClientFirst(Mech::kOauthBearer, message(c)) {}

 protected:
  int later(std::string_view, std::string *response) override {
    *response = "\x01";
    return kOk;
  }

 private:
  static std::string message(const Credentials &c) {
    std::string m = "n,";
    const std::string &who = c.authzid.empty() ? c.user : c.authzid;
    if (!who.empty()) m += "a=" + scram_escape(who);
    m += ",\x01host=" + c.host + "\x01port=" + std::to_string(c.port) + "\x01" "auth=Bearer " + c.bearer +
         "\x01\x01";
    return m;
  }
};

// LOGIN: the user name (possibly as the initial response), then the password.
class Login : public Mechanism {
 public:
  explicit Login(const Credentials &c) : Mechanism(Mech::kLogin), user_(c.user), password_(c.password) {}
  bool client_first() const override { return true; }
  std::string initial() override {
    step_ = 1;
    return user_;
  }
  int respond(std::string_view, std::string *response) override {
    if (step_ == 0) {
      *response = initial();
    } else if (step_ == 1) {
      *response = password_;
      step_ = 2;
    } else {
      return kAuthFailed;
    }
    return kOk;
  }

 private:
  std::string user_, password_;
  int step_ = 0;
};

class CramMd5 : public Mechanism {
 public:
  explicit CramMd5(const Credentials &c) : Mechanism(Mech::kCramMd5), user_(c.user), password_(c.password) {}
  bool client_first() const override { return false; }
  std::string initial() override { return {}; }
  int respond(std::string_view challenge, std::string *response) override {
    if (done_ || challenge.empty()) return kAuthFailed;
    std::string mac = hmac(Digest::kMd5, password_, challenge);
    if (mac.empty()) return kAuthFailed;
    *response = user_ + ' ' + auth::to_hex(mac);
    done_ = true;
    return kOk;
  }

 private:
  std::string user_, password_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<Mechanism> make_mechanism(Mech m, const Credentials &c, std::string_view nonce) {
  switch (m) {
    case Mech::kPlain: return std::make_unique<Plain>(c);
    case Mech::kLogin: return std::make_unique<Login>(c);
    case Mech::kExternal: return std::make_unique<External>(c);
    case Mech::kXoauth2: return std::make_unique<Xoauth2>(c);
    case Mech::kOauthBearer: return std::make_unique<OauthBearer>(c);
    case Mech::kCramMd5:
      if (!have_crypto()) return nullptr;
      return std::make_unique<CramMd5>(c);
    case Mech::kDigestMd5: return make_digest_md5(c, nonce);
    case Mech::kScramSha1: return make_scram(Digest::kSha1, c, nonce);
    case Mech::kScramSha256: return make_scram(Digest::kSha256, c, nonce);
  }
  return nullptr;
}

}  // namespace vorp::sasl
