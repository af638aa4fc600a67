// MQTT 3.1.1 packets: the fixed header with its variable-length remaining
// length, the packets a client sends, and the parsers of what a server
// sends. Texts are length-prefixed (at most 65535 bytes) on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::mqtt {

enum Type : uint8_t {
  kConnect = 1,
  kConnack = 2,
  kPublish = 3,
  kPuback = 4,
  kPubrec = 5,
  kPubrel = 6,
  kPubcomp = 7,
  kSubscribe = 8,
  kSuback = 9,
  kUnsubscribe = 10,
  kUnsuback = 11,
  kPingreq = 12,
  kPingresp = 13,
  kDisconnect = 14,
};

inline constexpr uint32_t kMaxRemainingLength = 268435455;  // four bytes of seven bits

// False when n is beyond the four-byte bound.
bool encode_remaining_length(uint32_t n, std::string *out);

enum class Status { kNeedMore, kOk, kMalformed, kTooLarge };
// The remaining length at the start of `in`; kMalformed when a fifth byte
// would be needed.
Status decode_remaining_length(std::string_view in, uint32_t *value, size_t *used);

struct ConnectOptions {
  std::string client_id;
  std::optional<std::string> user;
  std::optional<std::string> password;  // sent only with a user, as the protocol wants
  uint16_t keepalive_s = 60;
  bool clean_session = true;
};

// Each is false (nothing written) when a text is too long for the wire or
// the packet beyond the remaining-length bound.
bool encode_connect(const ConnectOptions &o, std::string *out);
bool encode_subscribe(uint16_t packet_id, std::string_view topic, uint8_t qos, std::string *out);
bool encode_publish(std::string_view topic, std::string_view payload, std::string *out);  // QoS 0
std::string encode_simple(Type t, std::optional<uint16_t> packet_id = std::nullopt);  // PINGREQ, DISCONNECT, PUBACK...

struct Packet {
  uint8_t type = 0;
  uint8_t flags = 0;
  std::string body;  // the variable header and payload
};

// Cuts a byte stream into packets. Fixed-header flags are checked per type
// as the protocol fixes them.
class Reader {
 public:
  explicit Reader(size_t max_packet = size_t{16} << 20) : max_(max_packet) {}
  void feed(std::string_view bytes) { buf_.append(bytes); }
  Status next(Packet *out);
  bool empty() const { return buf_.empty(); }

 private:
  size_t max_;
  std::string buf_;
};

struct Connack {
  bool session_present = false;
  uint8_t code = 0;
};
bool parse_connack(const Packet &p, Connack *out);

struct Suback {
  uint16_t packet_id = 0;
  std::vector<uint8_t> codes;  // granted QoS per topic, 0x80 refused
};
bool parse_suback(const Packet &p, Suback *out);

struct Publish {
  uint8_t qos = 0;
  bool retain = false;
  bool dup = false;
  uint16_t packet_id = 0;  // QoS 1 and 2
  std::string_view topic;  // views into the packet's body
  std::string_view payload;
};
bool parse_publish(const Packet &p, Publish *out);

}  // namespace vorp::mqtt
