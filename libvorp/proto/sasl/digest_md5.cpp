/*
 * Answers a DIGEST-MD5 challenge and then checks the server's own proof. The challenge is split
 * into pairs by next_pair and validated by parse_digest_challenge; answer computes the response
 * together with the rspauth value it expects back. verify compares that value when it arrives,
 * either as a second challenge through respond or with the success reply through complete. The
 * step_ field enforces this order, and login counts as complete only once the proof has matched.
 */
#include "proto/sasl/digest_md5.h"

#include "auth/hash.h"
#include "proto/sasl/codes.h"
#include "proto/sasl/crypto.h"
#include "util/ascii.h"

namespace vorp::sasl {

namespace {

// Reads one key=value pair at `*pos`; false at the end or on a malformed pair
// (then `*bad` is set).
bool next_pair(std::string_view s, size_t *pos, std::string *key, std::string *value, bool *bad) {
  // Works on a local index, so *pos moves only when a whole pair has been read.
  size_t i = *pos;
  while (i < s.size() && (ascii::is_space(s[i]) || s[i] == ',')) ++i;
  if (i >= s.size()) return false;
  size_t k = i;
  while (i < s.size() && s[i] != '=' && s[i] != ',' && !ascii::is_space(s[i])) ++i;
  // The equals sign must follow the key directly; a bare word or a blank before the sign is
  // malformed.
  if (i == k || i >= s.size() || s[i] != '=') {
    *bad = true;
    return false;
  }
  *key = ascii::lowered(s.substr(k, i - k));
  ++i;
  value->clear();
  if (i < s.size() && s[i] == '"') {
    ++i;
    for (;;) {
      if (i >= s.size()) {
        *bad = true;
        return false;
      }
      char c = s[i++];
      if (c == '"') break;
      // A backslash makes the next character literal, so an escaped quote does not end the value.
      // quote does the reverse on output.
      if (c == '\\') {
        if (i >= s.size()) {
          *bad = true;
          return false;
        }
        c = s[i++];
      }
      value->push_back(c);
    }
  } else {
    size_t v = i;
    while (i < s.size() && s[i] != ',' && !ascii::is_space(s[i])) ++i;
    *value = std::string(s.substr(v, i - v));
  }
  *pos = i;
  return true;
}

std::string quote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string hex_md5(std::string_view s) { return auth::to_hex(hash(Digest::kMd5, s)); }

// One object serves one exchange: the response fixes the nonce count at 00000001, and step_ keeps
// answer from running twice.
class DigestMd5 : public Mechanism {
 public:
  DigestMd5(const Credentials &c, std::string cnonce)
      : Mechanism(Mech::kDigestMd5), c_(c), cnonce_(std::move(cnonce)) {}
  bool client_first() const override { return false; }
  std::string initial() override { return {}; }

  int respond(std::string_view challenge, std::string *response) override {
    if (step_ == 0) return answer(challenge, response);
    if (step_ == 1) {
      if (int rc = verify(challenge)) return rc;
      response->clear();
      return kOk;
    }
    return kAuthFailed;
  }

  int complete(std::string_view data) override {
    if (step_ == 2) return kOk;
    // The proof may come with the success reply. Success without any proof falls through and is
    // refused.
    if (step_ == 1 && !data.empty()) return verify(data);
    step_ = 3;
    return kAuthFailed;
  }

 private:
  int answer(std::string_view challenge, std::string *response) {
    // Marked failed up front, so every early return below leaves the exchange unusable; only the
    // end of the method sets step 1.
    step_ = 3;
    DigestChallenge ch;
    if (parse_digest_challenge(challenge, &ch) != kOk) return kAuthFailed;
    std::string uri = c_.service + '/' + c_.host;
    // The inner hash goes in as 16 raw bytes, not as hex, while the outer results are hex. The
    // authzid must enter here exactly when it is also sent below, or the two sides compute
    // different digests.
    std::string a1 = hash(Digest::kMd5, c_.user + ':' + ch.realm + ':' + c_.password) + ':' + ch.nonce +
                     ':' + cnonce_;
    if (!c_.authzid.empty()) a1 += ':' + c_.authzid;
    std::string ha1 = hex_md5(a1);
    std::string tail = ch.nonce + ":00000001:" + cnonce_ + ":auth:";
    std::string r = hex_md5(ha1 + ':' + tail + hex_md5("AUTHENTICATE:" + uri));
    // The server's proof uses the same formula, but with nothing before the colon where the
    // client's has AUTHENTICATE.
    expected_rspauth_ = hex_md5(ha1 + ':' + tail + hex_md5(':' + uri));
    // An empty expected value must not reach verify, where an empty rspauth would match it.
    if (r.empty() || expected_rspauth_.empty()) return kAuthFailed;
    std::string out;
    if (ch.utf8) out += "charset=utf-8,";
    out += "username=" + quote(c_.user);
    if (!ch.realm.empty()) out += ",realm=" + quote(ch.realm);
    out += ",nonce=" + quote(ch.nonce) + ",cnonce=" + quote(cnonce_) + ",nc=00000001,qop=auth,digest-uri=" +
           quote(uri) + ",response=" + r;
    if (!c_.authzid.empty()) out += ",authzid=" + quote(c_.authzid);
    *response = std::move(out);
    step_ = 1;
    return kOk;
  }

  int verify(std::string_view text) {
    size_t pos = 0;
    std::string k, v;
    bool bad = false;
    // Other keys are passed over; running out of pairs without a match is a failure.
    while (next_pair(text, &pos, &k, &v, &bad))
      if (k == "rspauth" && same_bytes(ascii::lowered(v), expected_rspauth_)) {
        step_ = 2;
        return kOk;
      }
    step_ = 3;
    return kAuthFailed;
  }

  Credentials c_;
  std::string cnonce_, expected_rspauth_;
  int step_ = 0;  // 0 wait for the challenge, 1 sent response, 2 server proved, 3 failed
};

}  // namespace

int parse_digest_challenge(std::string_view text, DigestChallenge *out) {
  DigestChallenge r;
  size_t pos = 0;
  std::string k, v;
  bool bad = false, md5_sess = false, qop_seen = false;
  while (next_pair(text, &pos, &k, &v, &bad)) {
    if (k == "realm") {
      if (r.realm.empty()) r.realm = v;
    } else if (k == "nonce") {
      // A second nonce is refused, whereas further realms are ignored once one is set.
      if (!r.nonce.empty()) return kAuthFailed;
      r.nonce = v;
    } else if (k == "qop") {
      qop_seen = true;
      size_t i = 0;
      // The bound includes v.size() so the last item is handled too. For "auth,auth-int" the items
      // end at 4 and 13, and i then becomes 14, which stops the loop.
      while (i <= v.size()) {
        size_t c = v.find(',', i);
        if (c == std::string::npos) c = v.size();
        if (ascii::iequals(ascii::trim(std::string_view(v).substr(i, c - i)), "auth")) r.qop_auth = true;
        i = c + 1;
      }
    } else if (k == "algorithm") {
      md5_sess = ascii::iequals(v, "md5-sess");
    } else if (k == "charset") {
      r.utf8 = ascii::iequals(v, "utf-8");
    }
  }
  // A malformed pair also ends the loop above, so bad must be checked before the collected fields
  // are used.
  if (bad || r.nonce.empty() || !md5_sess) return kAuthFailed;
  if (!qop_seen) r.qop_auth = true;  // "auth" is the default
  if (!r.qop_auth) return kAuthFailed;
  *out = std::move(r);
  return kOk;
}

std::unique_ptr<Mechanism> make_digest_md5(const Credentials &c, std::string_view cnonce) {
  if (!have_crypto()) return nullptr;
  // A given cnonce is used as it stands; otherwise a random one is drawn, and failing that there
  // is no mechanism.
  std::string n = cnonce.empty() ? random_nonce(18) : std::string(cnonce);
  if (n.empty()) return nullptr;
  return std::make_unique<DigestMd5>(c, std::move(n));
}

}  // namespace vorp::sasl
