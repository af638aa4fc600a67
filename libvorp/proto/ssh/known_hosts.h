// Host keys checked against a known-hosts file, and the fingerprints that
// pin them. No I/O: the file's text comes in, the verdict goes out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorp::ssh {

struct KnownKey {
  std::string type;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string blob;  // the key as the server sends it
  bool revoked = false;
};

// The keys that `text` lists for `host` at `port` (port 22 is the bare
// name, others "[host]:port"), plain and hashed entries alike.
std::vector<KnownKey> known_keys(std::string_view text, std::string_view host, int port);

enum class HostCheck { kMatch, kChanged, kRevoked, kUnknown };
// A key is changed when the host is listed with another key of its type.
HostCheck check_host_key(const std::vector<KnownKey> &known, std::string_view blob);

// The type named at the start of a key blob, or "".
std::string key_type(std::string_view blob);
// The host key algorithms that may answer with the listed keys' types, in
// the order of `known`, comma-separated; "" when none is listed.
std::string hostkey_methods(const std::vector<KnownKey> &known);

// "SHA256:" plus unpadded base64, as the fingerprint is usually printed.
std::string sha256_fingerprint(std::string_view blob);
// Does the pin (base64, with or without "SHA256:" and padding) name it?
bool sha256_pin_matches(std::string_view pin, std::string_view blob);
// Lower-case hex of the key's MD5, compared without regard to case.
bool md5_pin_matches(std::string_view pin, std::string_view blob);

}  // namespace vorp::ssh
