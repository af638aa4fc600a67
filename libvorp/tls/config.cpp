/*
 * Lets connections with equal settings share one TLS context. get() has context_key() write the
 * settings out as one string, hashes that, and creates a context only when the map holds none
 * under the hash.
 */
#include "tls/backend.h"
#include "tls/tls.h"

namespace vorp::tls {

// A setting that shapes the context must be added here, or configurations that differ in it would
// share one context.
std::string TlsConfig::context_key() const {
  std::string k;
  // The length prefix keeps neighbouring fields apart: "ab", "c" gives 2:ab1:c, while "a", "bc"
  // gives 1:a2:bc.
  auto add = [&k](std::string_view s) {
    k += std::to_string(s.size());
    k += ':';
    k += s;
  };
  add(verify_peer ? "1" : "0");
  add(verify_host ? "1" : "0");
  add(ca_file);
  add(ca_dir);
  add(crl_file);
  add(cert);
  add(std::to_string(static_cast<int>(cert_format)));
  add(key);
  add(std::to_string(static_cast<int>(key_format)));
  // Hashed, so that the key text does not carry the password itself.
  add(key_password.empty() ? "" : backend::sha256(key_password));
  add(std::to_string(static_cast<int>(min_version)));
  add(std::to_string(static_cast<int>(max_version)));
  add(ciphers);
  add(tls13_ciphers);
  add(curves);
  add(sigalgs);
  add(alpn_enabled ? "1" : "0");
  for (const auto &a : alpn) add(a);
  add(sni ? "1" : "0");
  add(require_ocsp_staple ? "1" : "0");
  add(pinned_key);
  add(session_reuse ? "1" : "0");
  add(collect_certs ? "1" : "0");
  add(std::to_string(options));
  return k;
}

int check_options(unsigned options) {
  return unsupported_options(options) ? kTlsNotBuiltIn : kTlsOk;
}

int TlsContextCache::get(const TlsConfig &config, std::shared_ptr<TlsContext> *out,
                         std::string *error) {
  std::string key = backend::sha256(config.context_key());
  auto it = contexts_.find(key);
  if (it != contexts_.end()) {
    *out = it->second;
    return kTlsOk;
  }
  int rc = TlsContext::create(config, out, error);
  // Only successes are kept, so a configuration that failed is tried afresh next time.
  if (rc == kTlsOk) contexts_.emplace(std::move(key), *out);
  return rc;
}

}  // namespace vorp::tls
