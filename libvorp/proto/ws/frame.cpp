/*
 * Builds masked client frames, and decodes the server's byte stream into messages, closes and
 * errors, along with the pongs and close replies to send. Decoder::feed collects one frame at a
 * time in buf_, checks its header before taking payload, and passes it to frame, which answers
 * control frames and joins fragments in message_ until the final one. Answers go through send,
 * which needs random mask bytes. Once done_ is set by a close, an error or a failed mask, feed
 * ignores further bytes.
 */
#include "proto/ws/frame.h"

#include "proto/ws/codes.h"

namespace vorp::ws {

namespace {

bool is_control(uint8_t op) { return op & 8; }
bool known(uint8_t op) { return op <= 2 || (op >= 8 && op <= 10); }

bool valid_close_code(uint16_t c) {
  // 1004 to 1006 fall in the gap: 1005 and 1006 are for local reporting and may not appear in a
  // frame.
  return (c >= 1000 && c <= 1003) || (c >= 1007 && c <= 1014) || (c >= 3000 && c <= 4999);
}

}  // namespace

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      // 0xc0 and 0xc1 could only start overlong two-byte forms, so the next range leaves them out;
      // that is why the overlong check further down need not cover n == 1.
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The remaining count includes the lead byte, so n continuation bytes need n + 1 left; a text
    // cut inside a character fails.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: e2 82 ac goes through 0x2 and 0x82 to 0x20ac.
      cp = (cp << 6) | (d & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

bool encode_frame(Opcode op, bool fin, std::string_view payload, const unsigned char mask[4], std::string *out) {
  uint8_t o = static_cast<uint8_t>(op);
  if (!known(o)) return false;
  if (is_control(o) && (!fin || payload.size() > kMaxControlPayload)) return false;
  std::string f;
  // 14 is the longest header: 2 bytes, an 8-byte length and the 4-byte mask.
  f.reserve(payload.size() + 14);
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | o));
  uint64_t n = payload.size();
  // The 7-bit length field holds up to 125 itself; 126 and 127 announce a 2-byte or 8-byte length.
  // A payload of 300 gives 0xfe, 0x01, 0x2c, where the first byte is 126 plus the mask bit 0x80.
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  f.append(reinterpret_cast<const char *>(mask), 4);
  size_t at = f.size();
  f.append(payload);
  for (size_t i = 0; i < payload.size(); ++i) f[at + i] = static_cast<char>(f[at + i] ^ mask[i & 3]);
  *out = std::move(f);
  return true;
}

bool encode_frame(Opcode op, bool fin, std::string_view payload, const Random &random, std::string *out) {
  unsigned char mask[4];
  // An empty or failing random source refuses the frame, so the uninitialised mask is not used.
  if (!random || !random(mask, sizeof mask)) return false;
  return encode_frame(op, fin, payload, mask, out);
}

std::string close_payload(uint16_t code, std::string_view reason) {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xff));
  p.append(reason.substr(0, kMaxControlPayload - 2));
  return p;
}

Decoder::Decoder(Random random, DecoderLimits limits) : random_(std::move(random)), limits_(limits) {}

bool Decoder::send(Opcode op, std::string_view payload, WsEvents &ev) {
  WsEvent e;
  e.kind = WsEvent::kSend;
  if (!encode_frame(op, true, payload, random_, &e.data)) {
    done_ = true;
    WsEvent f;
    f.kind = WsEvent::kError;
    f.code = rc::kSendError;
    f.data = "no random mask for a frame";
    ev.push_back(std::move(f));
    return false;
  }
  ev.push_back(std::move(e));
  return true;
}

void Decoder::error(uint16_t close, int code, std::string reason, WsEvents &ev) {
  if (!close_sent_) {
    close_sent_ = true;
    // When no frame could be built, send has already queued an error and set done_, so a second
    // error event is not added.
    if (!send(Opcode::kClose, close_payload(close, reason), ev)) return;
  }
  done_ = true;
  WsEvent e;
  e.kind = WsEvent::kError;
  e.code = code;
  e.data = std::move(reason);
  ev.push_back(std::move(e));
}

void Decoder::feed(std::string_view bytes, WsEvents &ev) {
  while (!done_) {
    // Take only what the frame in hand needs, so nothing is held twice.
    size_t want = 2;
    uint64_t len = 0;
    if (buf_.size() >= 2) {
      uint8_t b1 = static_cast<uint8_t>(buf_[1]);
      // For a 300-byte payload the low bits of the second byte are 126, so want grows from 2 to 4;
      // once those bytes are in, the loop below reads 0x01 0x2c as 300.
      size_t ext = (b1 & 0x7f) == 126 ? 2 : (b1 & 0x7f) == 127 ? 8 : 0;
      want = 2 + ext;
      if (buf_.size() >= want) {
        len = b1 & 0x7f;
        if (ext) {
          len = 0;
          for (size_t i = 0; i < ext; ++i) len = (len << 8) | static_cast<uint8_t>(buf_[2 + i]);
        }
        want += (b1 & 0x80) ? 4 : 0;
      }
    }
    if (buf_.size() < want) {
      if (bytes.empty()) return;
      size_t n = std::min(want - buf_.size(), bytes.size());
      buf_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (buf_.size() < want) return;
      continue;  // the header may be longer than first known
    }
    // The whole header is here: check it before taking any payload.
    uint8_t b0 = static_cast<uint8_t>(buf_[0]);
    uint8_t b1 = static_cast<uint8_t>(buf_[1]);
    uint8_t op = b0 & 0x0f;
    bool fin = b0 & 0x80;
    if (b0 & 0x70) return error(kCloseProtocol, rc::kWeirdReply, "reserved bits set", ev);
    if (!known(op)) return error(kCloseProtocol, rc::kWeirdReply, "unknown opcode", ev);
    if (b1 & 0x80) return error(kCloseProtocol, rc::kWeirdReply, "masked frame from the server", ev);
    if (len >> 63) return error(kCloseProtocol, rc::kWeirdReply, "bad frame length", ev);
    if (is_control(op)) {
      if (!fin) return error(kCloseProtocol, rc::kWeirdReply, "fragmented control frame", ev);
      if (len > kMaxControlPayload) return error(kCloseProtocol, rc::kWeirdReply, "control frame too long", ev);
    } else {
      if (op == 0 && !in_message_) return error(kCloseProtocol, rc::kWeirdReply, "continuation without a message", ev);
      if (op != 0 && in_message_) return error(kCloseProtocol, rc::kWeirdReply, "new message inside a fragmented one", ev);
      // The sum is tested by subtraction so that a huge length cannot overflow it; the first test
      // keeps max_message - len from wrapping. With a limit of 1000 and 700 bytes held, a 400-byte
      // fragment is refused from its header alone.
      if (len > limits_.max_message || message_.size() > limits_.max_message - len)
        return error(kCloseTooBig, rc::kTooLarge, "message too big", ev);
    }
    // buf_ still begins with the header, so a later feed parses it again and finds how much
    // payload is already held.
    uint64_t have = buf_.size() - want;
    if (have < len) {
      if (bytes.empty()) return;
      size_t n = static_cast<size_t>(std::min<uint64_t>(len - have, bytes.size()));
      buf_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (buf_.size() - want < len) return;
    }
    std::string payload = buf_.substr(want);
    buf_.clear();
    frame(static_cast<Opcode>(op), fin, std::move(payload), ev);
  }
}

void Decoder::frame(Opcode op, bool fin, std::string payload, WsEvents &ev) {
  switch (op) {
    case Opcode::kPing:
      if (!close_sent_) send(Opcode::kPong, payload, ev);
      return;
    case Opcode::kPong: return;  // we send no pings, so any pong is unsolicited and ignored
    case Opcode::kClose: {
      WsEvent e;
      e.kind = WsEvent::kClose;
      // An empty close is legal: it is reported with this code and answered with an empty close. A
      // single byte cannot hold a code and is an error.
      e.close_code = kCloseNoStatus;
      if (payload.size() == 1) return error(kCloseProtocol, rc::kWeirdReply, "close frame of one byte", ev);
      if (payload.size() >= 2) {
        e.close_code = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]));
        e.data = payload.substr(2);
        if (!valid_close_code(e.close_code)) return error(kCloseProtocol, rc::kWeirdReply, "bad close code", ev);
        if (!valid_utf8(e.data)) return error(kCloseBadData, rc::kWeirdReply, "close reason not UTF-8", ev);
      }
      if (!close_sent_) {
        close_sent_ = true;
        if (!send(Opcode::kClose, e.close_code == kCloseNoStatus ? std::string() : close_payload(e.close_code, {}), ev))
          return;
      }
      done_ = true;
      ev.push_back(std::move(e));
      return;
    }
    default: break;
  }
  // feed has already made sure that a new type arrives only between messages and a continuation
  // only inside one. Control frames have returned above, so they may come between fragments
  // without touching message_.
  if (op != Opcode::kContinuation) {
    in_message_ = true;
    message_type_ = op;
    message_.clear();
  }
  message_ += payload;
  if (!fin) return;
  in_message_ = false;
  // Checked on the joined text, because a character may be split between two fragments.
  if (message_type_ == Opcode::kText && !valid_utf8(message_))
    return error(kCloseBadData, rc::kWeirdReply, "text message not UTF-8", ev);
  WsEvent e;
  e.kind = WsEvent::kMessage;
  e.type = message_type_;
  e.data = std::move(message_);
  // A moved-from string has no guaranteed content, and feed measures message_ against the limit,
  // so it is emptied explicitly.
  message_.clear();
  ev.push_back(std::move(e));
}

}  // namespace vorp::ws
