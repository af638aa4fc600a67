// ws:// and wss://: the HTTP/1.1 upgrade, then the server's messages to the
// caller's writer as they arrive and, for an upload, the caller's data sent
// as messages; pings answered, closes honoured.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class WsHandler : public Handler {
 public:
  explicit WsHandler(bool tls) : tls_(tls) {}
  std::string_view scheme() const override { return tls_ ? "wss" : "ws"; }
  int default_port() const override { return tls_ ? 443 : 80; }
  int begin(Transfer &t) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;

 private:
  bool tls_;
};

}  // namespace vorp::engine
