// sftp:// and scp://: one SSH session per connection (SshSession), kept
// while idle for the next transfer to the same host and login; a stream
// per transfer (SFTP file operations, or an SCP channel).
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class SshHandler : public Handler {
 public:
  explicit SshHandler(bool sftp) : sftp_(sftp) {}
  std::string_view scheme() const override { return sftp_ ? "sftp" : "scp"; }
  int default_port() const override { return 22; }
  int begin(Transfer &t) const override;
  std::unique_ptr<Session> attach(Connection &c, std::string_view alpn) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;

 private:
  bool sftp_;
};

}  // namespace vorp::engine
