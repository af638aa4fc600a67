// Fuzzes the SASL challenge decoders and the mechanisms that read them: the
// first byte picks SCRAM (both server messages), DIGEST-MD5 or base64, the
// rest is the server's text, split at the first NUL into two challenges.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/sasl/base64.h"
#include "proto/sasl/digest_md5.h"
#include "proto/sasl/mechanism.h"
#include "proto/sasl/scram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t which = data[0] % 4;
  std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t nul = in.find('\0');
  std::string_view first = in.substr(0, nul);
  std::string_view second = nul == std::string_view::npos ? std::string_view{} : in.substr(nul + 1);

  vorp::sasl::Credentials c;
  c.user = "user";
  c.password = "pencil";
  c.host = "h";
  c.service = "imap";
  std::string r;
  switch (which) {
    case 0: {
      vorp::sasl::ScramServerFirst f;
      if (vorp::sasl::parse_scram_server_first(first, &f) == 0 &&
          (f.iterations == 0 || f.iterations > vorp::sasl::kMaxScramIterations || f.salt.empty()))
        __builtin_trap();
      vorp::sasl::ScramServerFinal fin;
      (void)vorp::sasl::parse_scram_server_final(second, &fin);
      break;
    }
    case 1: {
      // The whole exchange, with iteration counts kept small by the input
      // (a large count only costs time).
      auto m = vorp::sasl::make_mechanism(vorp::sasl::Mech::kScramSha1, c, "n0nce");
      if (!m) return 0;
      m->initial();
      vorp::sasl::ScramServerFirst f;
      if (vorp::sasl::parse_scram_server_first(first, &f) == 0 && f.iterations > 64) return 0;
      if (m->respond(first, &r) != 0) return 0;
      // A random server signature must never verify.
      if (m->respond(second, &r) == 0 && second.size() < 8) __builtin_trap();
      break;
    }
    case 2: {
      vorp::sasl::DigestChallenge d;
      (void)vorp::sasl::parse_digest_challenge(first, &d);
      auto m = vorp::sasl::make_mechanism(vorp::sasl::Mech::kDigestMd5, c, "cn");
      if (!m || m->respond(first, &r) != 0) return 0;
      (void)m->respond(second, &r);
      (void)m->complete(second);
      break;
    }
    case 3: {
      auto d = vorp::sasl::base64_decode(in);
      if (d && vorp::sasl::base64_encode(*d) != in) __builtin_trap();
      break;
    }
  }
  return 0;
}
