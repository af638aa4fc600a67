// The handlers of http, https and file, and the HTTP/1 session.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class HttpHandler : public Handler {
 public:
  // `name` must outlive the handler (a literal).
  HttpHandler(const char *name, int port) : name_(name), port_(port) {}
  std::string_view scheme() const override { return name_; }
  int default_port() const override { return port_; }
  int begin(Transfer &t) const override;
  // HTTP/2 when "h2" was agreed (or is spoken by prior knowledge), else HTTP/1.
  std::unique_ptr<Session> attach(Connection &c, std::string_view alpn) const override;

 private:
  const char *name_;
  int port_;
};

class FileHandler : public Handler {
 public:
  std::string_view scheme() const override { return "file"; }
  int default_port() const override { return 0; }
  int begin(Transfer &t) const override;
};

// One request at a time; anything arriving while idle ends it.
class Http1Session : public SerialSession {};

}  // namespace vorp::engine
