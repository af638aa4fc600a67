/*
 * Runs the client side of a SCRAM login as a small state machine and parses the two messages the
 * server sends. make_scram() builds the mechanism, initial() gives the opening message,
 * answer_first() turns the server's reply into a proof and stores the signature the server must
 * show in return, and verify() compares the two. The texts sent and received are signed by both
 * sides, so they are kept byte for byte. complete() reports success only after that signature has
 * matched.
 */
#include "proto/sasl/scram.h"

#include "proto/sasl/base64.h"
#include "proto/sasl/codes.h"
#include "util/ascii.h"

namespace vorp::sasl {

namespace {

// Splits "k=v,k=v" one attribute at a time.
bool next_attr(std::string_view *msg, char *key, std::string_view *value) {
  // False means the message is used up. True with *key = 0 means an item was there but malformed,
  // so callers have to test the key too.
  if (msg->empty()) return false;
  size_t comma = msg->find(',');
  std::string_view item = msg->substr(0, comma);
  *msg = comma == std::string_view::npos ? std::string_view{} : msg->substr(comma + 1);
  // Only the second character has to be '=', so base64 padding survives: "s=YWI=" gives key 's'
  // and value "YWI=".
  if (item.size() < 2 || item[1] != '=' || !ascii::is_alpha(item[0])) {
    *key = 0;
    return true;
  }
  *key = item[0];
  *value = item.substr(2);
  return true;
}

bool printable_nonce(std::string_view n) {
  for (char c : n)
    if (c < 0x21 || c > 0x7e || c == ',') return false;
  return !n.empty();
}

// The result is as long as `a`. answer_first() passes two outputs of the same digest, so no byte
// is left unmixed there.
std::string xor_bytes(std::string_view a, std::string_view b) {
  std::string out(a);
  for (size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] = char(out[i] ^ b[i]);
  return out;
}

class Scram : public Mechanism {
 public:
  Scram(Digest d, const Credentials &c, std::string nonce)
      : Mechanism(d == Digest::kSha1 ? Mech::kScramSha1 : Mech::kScramSha256),
        digest_(d),
        password_(c.password),
        nonce_(std::move(nonce)) {
    // The header is "n,," without an authzid and "n,a=bob," with one. It is kept because
    // answer_first() must repeat the same bytes, base64-encoded, as "c=".
    gs2_ = "n,";
    if (!c.authzid.empty()) gs2_ += "a=" + scram_escape(c.authzid);
    gs2_ += ',';
    first_bare_ = "n=" + scram_escape(c.user) + ",r=" + nonce_;
  }

  bool client_first() const override { return true; }

  std::string initial() override {
    step_ = kSentFirst;
    return gs2_ + first_bare_;
  }

  int respond(std::string_view challenge, std::string *response) override {
    switch (step_) {
      // Asked before initial() was called: the challenge is ignored and the opening message goes
      // out now.
      case kStart:
        *response = initial();
        return kOk;
      case kSentFirst:
        return answer_first(challenge, response);
      case kSentFinal: {
        // Some servers send their signature as a last challenge; answering
        // it with nothing lets them report success.
        if (int rc = verify(challenge)) return rc;
        response->clear();
        return kOk;
      }
      // A challenge after the end fails the login, even one already verified.
      case kVerified:
      case kFailed:
        break;
    }
    step_ = kFailed;
    return kAuthFailed;
  }

  int complete(std::string_view data) override {
    // The signature may have come as a challenge, which respond() has checked, or it comes with
    // the success reply and is checked below.
    if (step_ == kVerified) return kOk;
    if (step_ == kSentFinal && !data.empty()) return verify(data);
    // Success without the server proving it knows the password: it may not.
    step_ = kFailed;
    return kAuthFailed;
  }

 private:
  enum Step { kStart, kSentFirst, kSentFinal, kVerified, kFailed };

  int answer_first(std::string_view challenge, std::string *response) {
    // Failed until proven otherwise, so each early return leaves the exchange dead. Only the last
    // step moves it on to kSentFinal.
    step_ = kFailed;
    ScramServerFirst sf;
    if (parse_scram_server_first(challenge, &sf) != kOk) return kAuthFailed;
    // The server's nonce must extend ours, or this answers someone else.
    if (sf.nonce.size() <= nonce_.size() || sf.nonce.compare(0, nonce_.size(), nonce_) != 0)
      return kAuthFailed;
    std::string salted = pbkdf2(digest_, password_, sf.salt, sf.iterations);
    if (salted.empty()) return kAuthFailed;
    std::string without_proof = "c=" + base64_encode(gs2_) + ",r=" + sf.nonce;
    // The challenge goes in as received, extensions included. Rebuilding it from the parsed fields
    // could change a byte and spoil both signatures.
    std::string auth_message = first_bare_ + ',' + std::string(challenge) + ',' + without_proof;
    std::string client_key = hmac(digest_, salted, "Client Key");
    std::string stored_key = hash(digest_, client_key);
    std::string signature = hmac(digest_, stored_key, auth_message);
    std::string server_key = hmac(digest_, salted, "Server Key");
    // Computed now, while the signed text is at hand; verify() needs nothing but this value.
    server_signature_ = hmac(digest_, server_key, auth_message);
    if (client_key.empty() || stored_key.empty() || signature.empty() || server_signature_.empty())
      return kAuthFailed;
    *response = without_proof + ",p=" + base64_encode(xor_bytes(client_key, signature));
    step_ = kSentFinal;
    return kOk;
  }

  int verify(std::string_view msg) {
    ScramServerFinal f;
    // A server error, an unreadable message and a wrong signature all end the same way; the error
    // text is not passed on.
    if (parse_scram_server_final(msg, &f) != kOk || !f.error.empty() ||
        !same_bytes(f.verifier, server_signature_)) {
      step_ = kFailed;
      return kAuthFailed;
    }
    step_ = kVerified;
    return kOk;
  }

  Digest digest_;
  std::string password_, nonce_, gs2_, first_bare_, server_signature_;
  Step step_ = kStart;
};

}  // namespace

std::string scram_escape(std::string_view name) {
  std::string out;
  // One pass over the input, so the '=' it writes is not escaped again: "a=b,c" becomes
  // "a=3Db=2Cc".
  for (char c : name) {
    if (c == '=')
      out += "=3D";
    else if (c == ',')
      out += "=2C";
    else
      out += c;
  }
  return out;
}

int parse_scram_server_first(std::string_view msg, ScramServerFirst *out) {
  // Filled locally and moved out at the end, so *out is untouched on failure.
  ScramServerFirst r;
  char key;
  std::string_view v;
  int seen = 0;
  // The three attributes come in this order; extensions may follow.
  while (next_attr(&msg, &key, &v)) {
    if (key == 0) return kAuthFailed;
    if (seen == 0 && key == 'm') return kAuthFailed;  // mandatory extension
    if (seen == 0) {
      if (key != 'r' || !printable_nonce(v)) return kAuthFailed;
      r.nonce = std::string(v);
    } else if (seen == 1) {
      if (key != 's') return kAuthFailed;
      auto salt = base64_decode(v);
      if (!salt || salt->empty()) return kAuthFailed;
      r.salt = std::move(*salt);
    } else if (seen == 2) {
      // Ten digits at most keep n below 10^10, so the sum cannot overflow 64 bits before it meets
      // the limit.
      if (key != 'i' || v.empty() || v.size() > 10) return kAuthFailed;
      uint64_t n = 0;
      for (char c : v) {
        if (!ascii::is_digit(c)) return kAuthFailed;
        n = n * 10 + uint64_t(c - '0');
      }
      if (n == 0 || n > kMaxScramIterations) return kAuthFailed;
      r.iterations = uint32_t(n);
    }
    ++seen;
  }
  if (seen < 3) return kAuthFailed;
  *out = std::move(r);
  return kOk;
}

int parse_scram_server_final(std::string_view msg, ScramServerFinal *out) {
  ScramServerFinal r;
  char key;
  std::string_view v;
  // Only the first attribute counts and the rest is ignored. On success exactly one of error and
  // verifier is filled.
  if (!next_attr(&msg, &key, &v)) return kAuthFailed;
  if (key == 'e') {
    if (v.empty()) return kAuthFailed;
    r.error = std::string(v);
  } else if (key == 'v') {
    auto sig = base64_decode(v);
    if (!sig || sig->empty()) return kAuthFailed;
    r.verifier = std::move(*sig);
  } else {
    return kAuthFailed;
  }
  *out = std::move(r);
  return kOk;
}

std::unique_ptr<Mechanism> make_scram(Digest d, const Credentials &c, std::string_view nonce) {
  // Null tells the caller that there is no crypto or that no nonce could be made. A nonce passed
  // in takes the place of the random one.
  if (!have_crypto()) return nullptr;
  std::string n = nonce.empty() ? random_nonce(18) : std::string(nonce);
  if (n.empty()) return nullptr;
  return std::make_unique<Scram>(d, c, std::move(n));
}

}  // namespace vorp::sasl
