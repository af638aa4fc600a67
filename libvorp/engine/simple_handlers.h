// Protocols whose whole exchange is one request and an answer read until
// the server closes: dict, gopher and gophers.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class DictHandler : public Handler {
 public:
  std::string_view scheme() const override { return "dict"; }
  int default_port() const override { return 2628; }
  int begin(Transfer &t) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;
};

class GopherHandler : public Handler {
 public:
  explicit GopherHandler(bool tls) : tls_(tls) {}
  std::string_view scheme() const override { return tls_ ? "gophers" : "gopher"; }
  int default_port() const override { return 70; }
  int begin(Transfer &t) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;

 private:
  bool tls_;
};

}  // namespace vorp::engine
