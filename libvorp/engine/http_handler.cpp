#include "engine/http_handler.h"

#include "engine/transfer.h"

namespace vorp::engine {

int HttpHandler::begin(Transfer &t) const { return t.begin_http_request(); }

std::unique_ptr<Session> HttpHandler::attach(Connection &, std::string_view) const {
  return std::make_unique<Http1Session>();
}

int FileHandler::begin(Transfer &t) const { return t.begin_file(); }

}  // namespace vorp::engine
