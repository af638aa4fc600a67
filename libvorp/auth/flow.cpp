/*
 * Decides which credential a transfer sends and how it reacts when the server asks for one. The
 * constructor may pick a method up front; otherwise a challenge picks it, and the caller then asks
 * for the value of each request. Whether an answer already went out separates a refusal from a
 * first request for credentials.
 */
#include "auth/flow.h"

namespace vorp::auth {

AuthFlow::AuthFlow(uint32_t allowed, Credentials cred)
    : allowed_(allowed ? allowed : uint32_t(kBasic)), cred_(std::move(cred)) {
  method_ = preemptive();
}

uint32_t AuthFlow::preemptive() const {
  uint32_t usable = allowed_ & kAnswerable;
  // Equality, not a bit test: with Basic and Digest both allowed, it waits for the challenge.
  if (usable == kBasic && !cred_.user.empty()) return kBasic;
  if (usable == kBearer && !cred_.bearer.empty()) return kBearer;
  return 0;
}

ChallengeResult AuthFlow::on_challenge(const std::vector<std::string_view> &headers) {
  std::vector<Challenge> offered;
  for (std::string_view h : headers) parse_challenges(h, &offered);  // keep what parsed
  uint32_t allowed = allowed_;
  // Methods without a credential are removed first, so the choice falls on one that can be
  // answered.
  if (cred_.bearer.empty()) allowed &= ~uint32_t(kBearer);
  if (cred_.user.empty()) allowed &= ~uint32_t(kBasic | kDigest);
  Choice c = pick_method(offered, allowed);
  if (c.method == 0) return sent_ ? ChallengeResult::kRejected : ChallengeResult::kNoMethod;
  if (c.method == kDigest) {
    // An existing Digest session is kept, since it must remember its answer to recognize a
    // refusal.
    if (method_ != kDigest) digest_ = DigestSession();
    DigestResult r = digest_.on_challenge(*c.challenge);
    if (r == DigestResult::kRejected) return ChallengeResult::kRejected;
    if (r != DigestResult::kOk) return ChallengeResult::kNoMethod;
    method_ = kDigest;
    sent_ = false;
    return ChallengeResult::kRetry;
  }
  // Basic and Bearer carry no state: asked again means refused.
  if (sent_ && method_ == c.method) return ChallengeResult::kRejected;
  method_ = c.method;
  return ChallengeResult::kRetry;
}

std::string AuthFlow::authorization(std::string_view method, std::string_view uri,
                                    std::string_view body) {
  std::string out;
  switch (method_) {
    case kBasic:
      if (!header_safe(cred_.user) || !header_safe(cred_.password)) return {};
      out = basic_value(cred_.user, cred_.password);
      break;
    case kBearer:
      if (!header_safe(cred_.bearer)) return {};
      out = bearer_value(cred_.bearer);
      break;
    case kDigest:
      out = digest_.authorize({method, uri, cred_.user, cred_.password, body, {}});
      break;
    default: return {};
  }
  // An empty value was not an answer, so it must not turn the next challenge into a refusal.
  if (!out.empty()) sent_ = true;
  return out;
}

}  // namespace vorp::auth
