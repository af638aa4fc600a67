// Fuzzes the MQTT packet reader, its parsers and the client machine: the
// first byte picks the feeding step and whether we publish or subscribe,
// the rest is the server's byte stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/mqtt/client.h"
#include "proto/mqtt/packet.h"

using namespace vorp::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t step = (data[0] & 15) + 1;

  // The reader and parsers on their own.
  Reader r(4096);
  r.feed(in);
  Packet p;
  while (r.next(&p) == Status::kOk) {
    if (p.body.size() > 4096) __builtin_trap();
    Connack c;
    Suback s;
    Publish m;
    parse_connack(p, &c);
    parse_suback(p, &s);
    if (parse_publish(p, &m) && m.topic.size() + m.payload.size() > p.body.size()) __builtin_trap();
  }

  MqttSettings set;
  set.topic = "t/x";
  set.client_id = "vorpfuzz";
  set.publish = data[0] & 16;
  set.payload = "pay";
  set.max_packet = 4096;
  Client client(set);
  MqttEvents ev;
  client.start(ev);
  bool ended = false;
  for (size_t pos = 0; pos <= in.size(); pos += step) {
    ev.clear();
    if (pos == in.size() || (data[0] & 32 && pos % 7 == 3)) {
      client.on_timeout(ev);
    } else {
      client.on_bytes(in.substr(pos, step), ev);
    }
    for (const MqttEvent &e : ev) {
      if (ended) __builtin_trap();
      if (e.kind == MqttEvent::kWrite && e.bytes.size() < 2) __builtin_trap();
      if (e.kind == MqttEvent::kDone || e.kind == MqttEvent::kFailed) ended = true;
    }
    if (ended != client.finished()) __builtin_trap();
  }
  return 0;
}
