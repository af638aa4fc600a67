// ftp:// and ftps:// (TLS from the first byte): a control connection kept
// with its login for later transfers, a data connection per transfer.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class FtpHandler : public Handler {
 public:
  explicit FtpHandler(bool implicit_tls) : implicit_(implicit_tls) {}
  std::string_view scheme() const override { return implicit_ ? "ftps" : "ftp"; }
  int default_port() const override { return implicit_ ? 990 : 21; }
  int begin(Transfer &t) const override;
  std::unique_ptr<Session> attach(Connection &c, std::string_view alpn) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;

 private:
  bool implicit_;
};

}  // namespace vorp::engine
