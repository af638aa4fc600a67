// mqtt://host/topic: subscribe and hand over the first message, or with a
// request body (-d) publish it to the topic.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class MqttHandler : public Handler {
 public:
  std::string_view scheme() const override { return "mqtt"; }
  int default_port() const override { return 1883; }
  int begin(Transfer &t) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;
};

}  // namespace vorp::engine
