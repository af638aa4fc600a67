/*
 * Builds the MQTT packets a client sends and takes apart those a server sends. Each encoder
 * collects a body, and finish puts the type byte and remaining length in front of it. Incoming
 * bytes gather in Reader through feed, next cuts off one whole packet per call, and the parse
 * functions then read its type, flags and body. A parser may have filled part of its output before
 * it returns false, so use the result only after true.
 */
#include "proto/mqtt/packet.h"

namespace vorp::mqtt {

namespace {

void put16(std::string *out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v & 0xff));
}

bool put_text(std::string *out, std::string_view s) {
  if (s.size() > 0xffff) return false;
  put16(out, static_cast<uint16_t>(s.size()));
  out->append(s);
  return true;
}

// Does no bounds check: callers make sure that at + 1 lies inside s. The casts to uint8_t keep a
// char of 0x80 or more from sign-extending into the high byte.
uint16_t get16(std::string_view s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

bool finish(uint8_t first, const std::string &body, std::string *out) {
  if (body.size() > kMaxRemainingLength) return false;
  std::string p(1, static_cast<char>(first));
  encode_remaining_length(static_cast<uint32_t>(body.size()), &p);
  p += body;
  *out = std::move(p);
  return true;
}

// The flags each server-sent type must carry (PUBLISH's are checked apart).
bool flags_ok(uint8_t type, uint8_t flags) {
  switch (type) {
    // Bits 1 and 2 hold the QoS and bit 3 the duplicate flag. QoS 3 does not exist, and a
    // duplicate at QoS 0 is refused because such a message is never resent.
    case kPublish: return ((flags >> 1) & 3) != 3 && !((flags & 8) && ((flags >> 1) & 3) == 0);
    case kPubrel:
    case kSubscribe:
    case kUnsubscribe: return flags == 2;
    default: return flags == 0 && type >= kConnect && type <= kDisconnect;
  }
}

}  // namespace

// Seven bits go into each byte, lowest first, and the top bit says that more follow: 321 becomes
// 0xC1 0x02. Zero still takes one byte because the loop tests at its end.
bool encode_remaining_length(uint32_t n, std::string *out) {
  if (n > kMaxRemainingLength) return false;
  do {
    uint8_t b = n & 0x7f;
    n >>= 7;
    if (n) b |= 0x80;
    out->push_back(static_cast<char>(b));
  } while (n);
  return true;
}

Status decode_remaining_length(std::string_view in, uint32_t *value, size_t *used) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Input that ends while the top bit still promises another byte means wait, not an error.
    if (i >= in.size()) return Status::kNeedMore;
    uint8_t b = static_cast<uint8_t>(in[i]);
    v |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      *value = v;
      *used = i + 1;
      return Status::kOk;
    }
  }
  return Status::kMalformed;
}

bool encode_connect(const ConnectOptions &o, std::string *out) {
  std::string b;
  put_text(&b, "MQTT");
  b.push_back(4);  // protocol level 3.1.1
  uint8_t flags = o.clean_session ? 0x02 : 0;
  if (o.user) {
    flags |= 0x80;
    if (o.password) flags |= 0x40;
  }
  b.push_back(static_cast<char>(flags));
  put16(&b, o.keepalive_s);
  if (!put_text(&b, o.client_id)) return false;
  if (o.user) {
    if (!put_text(&b, *o.user)) return false;
    if (o.password && !put_text(&b, *o.password)) return false;
  }
  return finish(kConnect << 4, b, out);
}

bool encode_subscribe(uint16_t packet_id, std::string_view topic, uint8_t qos, std::string *out) {
  if (packet_id == 0 || qos > 2 || topic.empty()) return false;
  std::string b;
  put16(&b, packet_id);
  if (!put_text(&b, topic)) return false;
  b.push_back(static_cast<char>(qos));
  return finish(kSubscribe << 4 | 2, b, out);
}

bool encode_publish(std::string_view topic, std::string_view payload, std::string *out) {
  std::string b;
  // The payload is measured before it is copied; finish checks again with the topic counted in.
  if (topic.empty() || !put_text(&b, topic) || payload.size() > kMaxRemainingLength) return false;
  b.append(payload);
  return finish(kPublish << 4, b, out);
}

std::string encode_simple(Type t, std::optional<uint16_t> packet_id) {
  std::string b;
  if (packet_id) put16(&b, *packet_id);
  uint8_t first = static_cast<uint8_t>(t << 4) | (t == kPubrel ? 2 : 0);
  std::string out;
  finish(first, b, &out);
  return out;
}

// The buffer changes only on kOk. After kNeedMore the caller feeds more and calls again; after
// kMalformed or kTooLarge the offending bytes stay at the front.
Status Reader::next(Packet *out) {
  if (buf_.empty()) return Status::kNeedMore;
  uint8_t first = static_cast<uint8_t>(buf_[0]);
  uint32_t len = 0;
  size_t used = 0;
  Status st = decode_remaining_length(std::string_view(buf_).substr(1), &len, &used);
  if (st != Status::kOk) return st;
  if (!flags_ok(first >> 4, first & 15)) return Status::kMalformed;
  // Tested before waiting for the body, so an oversized packet is refused on its header alone.
  if (len > max_) return Status::kTooLarge;
  if (buf_.size() - 1 - used < len) return Status::kNeedMore;
  out->type = first >> 4;
  out->flags = first & 15;
  out->body = buf_.substr(1 + used, len);
  buf_.erase(0, 1 + used + len);
  return Status::kOk;
}

bool parse_connack(const Packet &p, Connack *out) {
  if (p.type != kConnack || p.body.size() != 2 || (p.body[0] & 0xfe)) return false;
  out->session_present = p.body[0] & 1;
  out->code = static_cast<uint8_t>(p.body[1]);
  return true;
}

bool parse_suback(const Packet &p, Suback *out) {
  if (p.type != kSuback || p.body.size() < 3) return false;
  out->packet_id = get16(p.body, 0);
  out->codes.clear();
  for (size_t i = 2; i < p.body.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(p.body[i]);
    if (c > 2 && c != 0x80) return false;
    out->codes.push_back(c);
  }
  return true;
}

bool parse_publish(const Packet &p, Publish *out) {
  if (p.type != kPublish || p.body.size() < 2) return false;
  out->qos = (p.flags >> 1) & 3;
  out->retain = p.flags & 1;
  out->dup = p.flags & 8;
  std::string_view b = p.body;
  size_t tlen = get16(b, 0);
  size_t at = 2 + tlen;
  if (b.size() < at) return false;
  out->topic = b.substr(2, tlen);
  out->packet_id = 0;
  if (out->qos) {
    // At QoS 1 and 2 a two-byte packet id sits between topic and payload, and zero is not a valid
    // id.
    if (b.size() < at + 2) return false;
    out->packet_id = get16(b, at);
    if (out->packet_id == 0) return false;
    at += 2;
  }
  out->payload = b.substr(at);
  return true;
}

}  // namespace vorp::mqtt
