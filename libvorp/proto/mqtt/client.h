// A small MQTT client as a pure object: connect, then either publish one
// payload to the topic and leave, or subscribe to the topic and hand over
// the first message that arrives. The caller owns the connection and the
// clock and carries out the events in order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/mqtt/packet.h"

namespace vorp::mqtt {

struct MqttSettings {
  std::string topic;  // decoded from the URL path
  bool publish = false;
  std::string payload;
  std::string client_id;  // make_client_id()
  std::optional<std::string> user;
  std::optional<std::string> password;
  uint16_t keepalive_s = 60;
  int ack_ms = 30000;  // wait for CONNACK and SUBACK
  size_t max_packet = size_t{16} << 20;
};

struct MqttEvent {
  enum Kind { kSend, kWrite, kDone, kFailed };
  Kind kind = kDone;
  std::string bytes;  // kSend, kWrite
  int code = 0;       // kFailed
  std::string message;
};
using MqttEvents = std::vector<MqttEvent>;

using Random = std::function<bool(unsigned char *out, size_t n)>;
// A client identifier short enough for every 3.1.1 server (at most 23
// characters); empty when the source fails.
std::string make_client_id(const Random &random);

// What a subscriber writes for one message: the topic's length in two bytes
// (network order), the topic, the payload as received.
std::string message_output(std::string_view topic, std::string_view payload);

class Client {
 public:
  explicit Client(MqttSettings s);

  void start(MqttEvents &ev);
  void on_bytes(std::string_view bytes, MqttEvents &ev);
  void on_timeout(MqttEvents &ev);
  // The server closed the connection.
  void closed(MqttEvents &ev);
  // Milliseconds until on_timeout is due; 0 when nothing is awaited.
  int timeout_ms() const;
  bool finished() const { return state_ == State::kDone || state_ == State::kFailed; }

 private:
  enum class State { kIdle, kConnecting, kSubscribing, kWaiting, kDone, kFailed };
  void send(std::string bytes, MqttEvents &ev);
  void fail(int code, std::string message, MqttEvents &ev);
  void on_packet(const Packet &p, MqttEvents &ev);
  void finish(MqttEvents &ev);

  MqttSettings s_;
  Reader reader_;
  State state_ = State::kIdle;
  bool received_ = false;
  bool ping_out_ = false;
  static constexpr uint16_t kSubscribeId = 1;
};

}  // namespace vorp::mqtt
