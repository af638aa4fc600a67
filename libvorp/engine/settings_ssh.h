// What the SSH protocols (sftp, scp) take from the handle's roles.
#pragma once

#include <string>
#include <vector>

namespace vorp::engine {

struct SshSettings {
  std::string private_key;  // "": the default key files
  std::string public_key;   // "": derived from the private key
  std::string host_md5;     // 32 hex digits pinning the host key
  std::string host_sha256;  // base64 of the host key's SHA-256
  std::string known_hosts;  // "": none given
  bool compression = false;
  // Commands before the transfer, after it, and (FTP only) before the
  // transfer command itself.
  std::vector<std::string> quote, post_quote, pre_quote;
  bool list_only = false;
  long create_dirs = 0;  // 0 off; otherwise missing directories are made
};

}  // namespace vorp::engine
