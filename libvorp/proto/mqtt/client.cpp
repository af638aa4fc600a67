/*
 * Runs one MQTT transfer as a state machine: it connects, then either publishes the payload or
 * subscribes and waits for a single message, and disconnects. Calls append events that the caller
 * carries out in order. start() has to come first, because bytes arriving before it are dropped.
 * While an answer is awaited, the caller is expected to use timeout_ms() and report its expiry
 * through on_timeout().
 */
#include "proto/mqtt/client.h"

#include "proto/mqtt/codes.h"

namespace vorp::mqtt {

// Six random bytes become twelve hex digits after "vorp", 0x3f giving "3f". The result is empty if
// there is no random source or it fails.
std::string make_client_id(const Random &random) {
  unsigned char raw[6];
  if (!random || !random(raw, sizeof raw)) return {};
  static const char hex[] = "0123456789abcdef";
  std::string id = "vorp";
  for (unsigned char b : raw) {
    id.push_back(hex[b >> 4]);
    id.push_back(hex[b & 15]);
  }
  return id;
}

// The topic goes first with its length in two bytes, high byte first, so that a reader can tell it
// from the payload: 300 bytes give 01 2c.
std::string message_output(std::string_view topic, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>((topic.size() >> 8) & 0xff));
  out.push_back(static_cast<char>(topic.size() & 0xff));
  out.append(topic);
  out.append(payload);
  return out;
}

// The limit is read from `s_` because `s` has been moved from by then; this needs `s_` declared
// before `reader_`.
Client::Client(MqttSettings s) : s_(std::move(s)), reader_(s_.max_packet) {}

void Client::send(std::string bytes, MqttEvents &ev) {
  MqttEvent e;
  e.kind = MqttEvent::kSend;
  e.bytes = std::move(bytes);
  ev.push_back(std::move(e));
}

void Client::fail(int code, std::string message, MqttEvents &ev) {
  state_ = State::kFailed;
  MqttEvent e;
  e.kind = MqttEvent::kFailed;
  e.code = code;
  e.message = std::move(message);
  ev.push_back(std::move(e));
}

// The DISCONNECT is queued ahead of the closing event, so a caller working in order sends it
// before it stops.
void Client::finish(MqttEvents &ev) {
  send(encode_simple(kDisconnect), ev);
  state_ = State::kDone;
  ev.push_back(MqttEvent{});
}

void Client::start(MqttEvents &ev) {
  // A second call does nothing.
  if (state_ != State::kIdle) return;
  // The protocol's texts may not hold NUL; an empty topic names nothing.
  if (s_.topic.empty() || s_.topic.find('\0') != std::string::npos) return fail(rc::kBadUrl, "no usable MQTT topic", ev);
  ConnectOptions o;
  o.client_id = s_.client_id;
  o.user = s_.user;
  // MQTT 3.1.1 allows no password without a user name, so a lone password is dropped.
  o.password = s_.user ? s_.password : std::nullopt;
  o.keepalive_s = s_.keepalive_s;
  std::string p;
  if (!encode_connect(o, &p)) return fail(rc::kBadArgument, "MQTT login text too long", ev);
  state_ = State::kConnecting;
  send(std::move(p), ev);
}

int Client::timeout_ms() const {
  switch (state_) {
    case State::kConnecting:
    case State::kSubscribing: return s_.ack_ms;
    // Seconds to milliseconds: 60 gives 60000.
    case State::kWaiting: return s_.keepalive_s ? s_.keepalive_s * 1000 : 0;
    default: return 0;
  }
}

void Client::on_timeout(MqttEvents &ev) {
  if (state_ == State::kConnecting || state_ == State::kSubscribing)
    return fail(rc::kTimeout, state_ == State::kConnecting ? "no CONNACK from the MQTT server" : "no SUBACK from the MQTT server", ev);
  if (state_ != State::kWaiting) return;
  // The keep-alive: a ping each period; a whole period without any answer
  // to it means the server is gone.
  if (ping_out_) return fail(rc::kTimeout, "the MQTT server stopped answering", ev);
  // Stays set until on_bytes() gets a whole packet.
  ping_out_ = true;
  send(encode_simple(kPingreq), ev);
}

void Client::closed(MqttEvents &ev) {
  if (finished()) return;
  // Tells a connection that broke off from one that never brought a byte.
  fail(received_ ? rc::kRecvError : rc::kNothingReceived, "the MQTT server closed the connection", ev);
}

void Client::on_bytes(std::string_view bytes, MqttEvents &ev) {
  if (finished() || state_ == State::kIdle) return;
  if (!bytes.empty()) received_ = true;
  reader_.feed(bytes);
  // One read may hold several packets or part of one. The loop runs until the reader wants more or
  // a packet ends the session; whatever follows that packet is not looked at.
  while (!finished()) {
    Packet p;
    Status st = reader_.next(&p);
    if (st == Status::kNeedMore) return;
    if (st == Status::kTooLarge) return fail(rc::kTooLarge, "MQTT packet too large", ev);
    if (st == Status::kMalformed) return fail(rc::kWeirdReply, "malformed MQTT packet", ev);
    // Any well-formed packet proves the server alive, not just a PINGRESP.
    ping_out_ = false;
    on_packet(p, ev);
  }
}

void Client::on_packet(const Packet &p, MqttEvents &ev) {
  // Nothing but a CONNACK is accepted as the first packet.
  if (state_ == State::kConnecting) {
    Connack c;
    if (!parse_connack(p, &c)) return fail(rc::kWeirdReply, "expected CONNACK from the MQTT server", ev);
    switch (c.code) {
      case 0: break;
      case 3: return fail(rc::kConnectFailed, "the MQTT server is unavailable", ev);
      case 4:
      case 5: return fail(rc::kLoginDenied, "the MQTT server refused the login", ev);
      default: return fail(rc::kWeirdReply, "the MQTT server refused the connection (" + std::to_string(c.code) + ")", ev);
    }
    // No acknowledgement is awaited: the PUBLISH and the DISCONNECT are queued together.
    if (s_.publish) {
      std::string pub;
      if (!encode_publish(s_.topic, s_.payload, &pub)) return fail(rc::kTooLarge, "MQTT payload too large", ev);
      send(std::move(pub), ev);
      return finish(ev);
    }
    std::string sub;
    if (!encode_subscribe(kSubscribeId, s_.topic, 0, &sub)) return fail(rc::kBadUrl, "MQTT topic too long", ev);
    state_ = State::kSubscribing;
    send(std::move(sub), ev);
    return;
  }
  switch (p.type) {
    // on_bytes() has already cleared `ping_out_`.
    case kPingresp: return;
    case kSuback: {
      Suback a;
      // One topic was asked for under one id, so the answer must carry that id and exactly one
      // code.
      if (state_ != State::kSubscribing || !parse_suback(p, &a) || a.packet_id != kSubscribeId || a.codes.size() != 1)
        return fail(rc::kWeirdReply, "unexpected SUBACK from the MQTT server", ev);
      // 0x80 is the protocol's refusal; other codes are taken as a granted subscription.
      if (a.codes[0] == 0x80) return fail(rc::kAccessDenied, "the MQTT server refused the subscription", ev);
      state_ = State::kWaiting;
      return;
    }
    case kPublish: {
      // A server may deliver retained messages before its SUBACK.
      Publish m;
      if (!parse_publish(p, &m)) return fail(rc::kWeirdReply, "malformed PUBLISH from the MQTT server", ev);
      MqttEvent w;
      w.kind = MqttEvent::kWrite;
      w.bytes = message_output(m.topic, m.payload);
      // The message is queued for output before its acknowledgement, and both before the
      // DISCONNECT, as the first message ends the transfer.
      ev.push_back(std::move(w));
      if (m.qos == 1) send(encode_simple(kPuback, m.packet_id), ev);
      if (m.qos == 2) send(encode_simple(kPubrec, m.packet_id), ev);
      return finish(ev);
    }
    default: return fail(rc::kWeirdReply, "unexpected packet from the MQTT server", ev);
  }
}

}  // namespace vorp::mqtt
