// WebSocket frames as a client speaks them: frames we send are masked,
// frames we receive must not be. The decoder reassembles fragmented
// messages, answers pings and closes, and stops at the first protocol error
// with the close code and reason it sends the server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/ws/handshake.h"

namespace vorp::ws {

enum class Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Close codes we send.
enum CloseCode : uint16_t {
  kCloseNormal = 1000,
  kCloseProtocol = 1002,
  kCloseNoStatus = 1005,  // only ever reported, never sent
  kCloseBadData = 1007,
  kCloseTooBig = 1009,
};

inline constexpr size_t kMaxControlPayload = 125;

// One masked frame. False (nothing written) for a control frame that is
// longer than 125 bytes or not final, or an unknown opcode.
bool encode_frame(Opcode op, bool fin, std::string_view payload, const unsigned char mask[4], std::string *out);
// The same with a mask from `random`; false also when that fails.
bool encode_frame(Opcode op, bool fin, std::string_view payload, const Random &random, std::string *out);
// The payload of a close frame: the code in network order, then the reason
// (cut so that the frame stays a control frame).
std::string close_payload(uint16_t code, std::string_view reason);

bool valid_utf8(std::string_view s);

struct WsEvent {
  enum Kind {
    kMessage,  // a whole message: `type` text or binary, `data`
    kSend,     // `data`: a frame to send (pong, our close)
    kClose,    // the server closed: `close_code` (1005 when it gave none), `data` its reason
    kError,    // a protocol error: `code`, `data` the reason; a close frame was queued before it
  };
  Kind kind = kMessage;
  Opcode type = Opcode::kBinary;
  std::string data;
  uint16_t close_code = 0;
  int code = 0;
};
using WsEvents = std::vector<WsEvent>;

struct DecoderLimits {
  size_t max_message = size_t{16} << 20;  // bytes of one reassembled message
};

class Decoder {
 public:
  Decoder(Random random, DecoderLimits limits = {});

  // Takes all of `bytes`. After a close or an error further bytes are dropped.
  void feed(std::string_view bytes, WsEvents &ev);
  // Tells the decoder that we sent a close of our own, so the server's close
  // is not answered again.
  void close_sent() { close_sent_ = true; }
  bool done() const { return done_; }

 private:
  void frame(Opcode op, bool fin, std::string payload, WsEvents &ev);
  void error(uint16_t close, int code, std::string reason, WsEvents &ev);
  bool send(Opcode op, std::string_view payload, WsEvents &ev);  // false: failed the decoder

  Random random_;
  DecoderLimits limits_;
  std::string buf_;         // bytes of the frame being read
  bool in_message_ = false;  // fragments of a data message so far
  Opcode message_type_ = Opcode::kBinary;
  std::string message_;
  bool close_sent_ = false;
  bool done_ = false;
};

}  // namespace vorp::ws
