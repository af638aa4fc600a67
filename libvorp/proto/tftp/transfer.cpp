/*
 * Drives one TFTP read or write as a state machine whose output is events appended to the caller's
 * list. start queues the request; the first acceptable answer fixes the server's port and moves on
 * to receiving, or to asking the caller for data. A download then answers blocks with ACKs in
 * on_data, while an upload loops through want_data, supply and on_ack; in both, a block shorter
 * than blksize_ is the last. send remembers the datagram in flight so that on_timeout can repeat
 * it, and tries_ counts those sends until progress resets it.
 */
#include "proto/tftp/transfer.h"

#include <charconv>
#include <cstdint>

#include "proto/tftp/codes.h"
#include "util/ascii.h"

namespace vorp::tftp {

namespace {

bool parse_number(std::string_view s, uint64_t *out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  // The number must fill the whole text, so 512x fails, as does a value too large for 64 bits.
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

int result_for_error(uint16_t error) {
  switch (error) {
    case kErrNotFound: return rc::kNotFound;
    case kErrAccess: return rc::kPermission;
    case kErrDiskFull: return rc::kDiskFull;
    case kErrUnknownId: return rc::kUnknownId;
    case kErrExists: return rc::kExists;
    case kErrNoUser: return rc::kNoSuchUser;
    default: return rc::kIllegal;  // undefined, illegal operation, refused options
  }
}

// A zero or negative wait falls back to 3000 ms, because timeout_ms uses 0 to mean that nothing is
// awaited.
Transfer::Transfer(TftpSettings s) : s_(std::move(s)), try_ms_(s_.try_ms > 0 ? s_.try_ms : 3000) {}

void Transfer::start(Events &ev) {
  if (state_ != State::kIdle) return;
  if (s_.blksize != 0 && (s_.blksize < kMinBlockSize || s_.blksize > kMaxBlockSize))
    return fail(rc::kBadArgument, "TFTP block size out of range", ev);
  if (s_.filename.empty() || s_.filename.find('\0') != std::string::npos)
    return fail(rc::kBadUrl, "TFTP file name missing or malformed", ev);
  // Remembered for max_datagram, so that the caller's buffer fits the larger blocks the server may
  // agree to.
  if (!s_.no_options && s_.blksize != 0) asked_blksize_ = s_.blksize;
  send_request(ev);
}

void Transfer::send_request(Events &ev) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!s_.no_options) {
    if (s_.upload) {
      if (s_.upload_size >= 0) opts.emplace_back("tsize", std::to_string(s_.upload_size));
    } else {
      // A download does not know the size yet: the 0 asks the server to put the real one in its
      // answer.
      opts.emplace_back("tsize", "0");
    }
    if (s_.blksize != 0) opts.emplace_back("blksize", std::to_string(s_.blksize));
    if (s_.timeout_s >= 1 && s_.timeout_s <= 255) opts.emplace_back("timeout", std::to_string(s_.timeout_s));
  }
  // Decides later whether an OACK is an acceptable first answer and whether an option refusal is
  // worth a second request.
  options_sent_ = !opts.empty();
  std::string req;
  encode_request(s_.upload ? Op::kWrq : Op::kRrq, s_.filename, "octet", opts, &req);
  state_ = State::kRequest;
  // A request goes to the server's request port, so a port learned from a refused first request is
  // forgotten here.
  tid_fixed_ = false;
  tries_ = 0;
  last_port_ = s_.port;
  send(std::move(req), ev);
}

void Transfer::send(std::string bytes, Events &ev) {
  // Error packets and the repeated ACKs of on_data are queued directly instead, so they neither
  // replace the datagram on_timeout resends nor count as a try.
  last_sent_ = bytes;
  ++tries_;
  Event e = event(Event::kSend);
  e.bytes = std::move(bytes);
  e.port = tid_fixed_ ? tid_ : s_.port;
  last_port_ = e.port;
  ev.push_back(std::move(e));
}

void Transfer::fail(int code, std::string message, Events &ev) {
  state_ = State::kFailed;
  Event e = event(Event::kFailed);
  e.code = code;
  e.message = std::move(message);
  ev.push_back(std::move(e));
}

// Tells the server why we stop, then fails.
void Transfer::reject(uint16_t error, std::string_view message, int code, Events &ev) {
  Event e = event(Event::kSend);
  e.bytes = encode_error(error, message);
  e.port = tid_;
  ev.push_back(std::move(e));
  fail(code, std::string(message), ev);
}

void Transfer::abort(int code, std::string_view why, Events &ev) {
  if (finished()) return;
  // Before start nothing was sent, so there is no one to tell.
  if (state_ != State::kIdle) {
    Event e = event(Event::kSend);
    e.bytes = encode_error(kErrUndefined, why);
    e.port = tid_fixed_ ? tid_ : s_.port;
    ev.push_back(std::move(e));
  }
  fail(code, std::string(why), ev);
}

int Transfer::timeout_ms() const {
  switch (state_) {
    case State::kRequest:
    case State::kReceiving:
    case State::kSending: return try_ms_;
    default: return 0;
  }
}

void Transfer::on_timeout(Events &ev) {
  if (timeout_ms() == 0) return;
  // tries_ counts the first send too: with max_tries 5 a datagram goes out once and is repeated
  // four times, and the fifth expiry fails the transfer.
  if (tries_ >= s_.max_tries) return fail(rc::kTimeout, "TFTP server did not answer", ev);
  Event e = event(Event::kSend);
  e.bytes = last_sent_;
  e.port = last_port_;
  ++tries_;
  ev.push_back(std::move(e));
}

// Applies the server's option answer; false when it failed the transfer.
// The server may only answer options we asked for, and may lower the block
// size but not raise it.
bool Transfer::take_oack(const Packet &p, Events &ev) {
  // Results are collected in locals and stored only after the loop, so a bad option leaves the
  // transfer's values as they were. An OACK without blksize means the default 512, whatever was
  // asked.
  uint32_t blksize = kDefaultBlockSize;
  int try_ms = try_ms_;
  int64_t size = -1;
  for (const Option &o : p.options) {
    uint64_t v = 0;
    bool ok = parse_number(o.value, &v);
    if (ascii::iequals(o.name, "blksize") && s_.blksize != 0) {
      // Asked for 1428, an answer of 1024 is taken, while 2048 or 4 fails the transfer.
      ok = ok && v >= kMinBlockSize && v <= s_.blksize;
      if (ok) blksize = static_cast<uint32_t>(v);
    } else if (ascii::iequals(o.name, "tsize")) {
      ok = ok && v <= static_cast<uint64_t>(INT64_MAX);
      if (ok) size = static_cast<int64_t>(v);
    } else if (ascii::iequals(o.name, "timeout") && s_.timeout_s > 0) {
      ok = ok && v >= 1 && v <= 255;
      if (ok) try_ms = static_cast<int>(v) * 1000;
    } else {
      ok = false;
    }
    if (!ok) {
      reject(kErrOptions, "bad option answer", rc::kIllegal, ev);
      return false;
    }
  }
  blksize_ = blksize;
  try_ms_ = try_ms;
  if (size >= 0 && !s_.upload) {
    Event e = event(Event::kSize);
    e.size = size;
    ev.push_back(e);
  }
  return true;
}

void Transfer::on_datagram(uint16_t from_port, std::string_view datagram, Events &ev) {
  if (finished() || state_ == State::kIdle) return;
  if (tid_fixed_ && from_port != tid_) {
    // Someone else's packet: tell them, carry on.
    Event e = event(Event::kSend);
    e.bytes = encode_error(kErrUnknownId, "Unknown transfer ID");
    e.port = from_port;
    ev.push_back(std::move(e));
    return;
  }
  Packet p;
  if (!decode(datagram, &p)) {
    if (!tid_fixed_) return;  // not an answer to us
    return reject(kErrIllegal, "malformed packet", rc::kWeirdReply, ev);
  }
  if (!tid_fixed_) {
    // Whoever passes this test becomes the peer, and packets from other ports are then turned
    // away. Anything that could not be a first answer is therefore dropped, and the request keeps
    // waiting.
    bool answer = p.op == Op::kError || (p.op == Op::kOack && options_sent_) ||
                  (!s_.upload && p.op == Op::kData && p.block == 1) ||
                  (s_.upload && p.op == Op::kAck && p.block == 0);
    if (!answer) return;
    tid_fixed_ = true;
    tid_ = from_port;
  }
  if (p.op == Op::kError) {
    // options_sent_ is false after the plain request, so this retry happens at most once.
    if (state_ == State::kRequest && p.error == kErrOptions && options_sent_) {
      // The server refuses options: ask again plainly.
      s_.no_options = true;
      asked_blksize_ = kDefaultBlockSize;
      send_request(ev);
      return;
    }
    std::string msg = "TFTP error " + std::to_string(p.error);
    if (!p.message.empty()) msg += ": " + std::string(p.message);
    return fail(result_for_error(p.error), std::move(msg), ev);
  }
  if (state_ == State::kRequest) {
    tries_ = 0;
    if (p.op == Op::kOack) {
      if (!take_oack(p, ev)) return;
      if (s_.upload) {
        want_data(ev);
      } else {
        state_ = State::kReceiving;
        block_ = 0;
        send(encode_ack(0), ev);
      }
      return;
    }
    blksize_ = kDefaultBlockSize;  // the server ignored our options, if any
    if (s_.upload) {
      want_data(ev);
    } else {
      state_ = State::kReceiving;
      block_ = 0;
      on_data(p, ev);
    }
    return;
  }
  if (state_ == State::kReceiving) {
    if (p.op == Op::kData) return on_data(p, ev);
    if (p.op == Op::kOack && block_ == 0) return send(encode_ack(0), ev);  // our ACK 0 was lost
    return reject(kErrIllegal, "unexpected packet", rc::kIllegal, ev);
  }
  // An ACK repeated while supply is awaited also lands here; on_ack ignores it because the state
  // is not kSending.
  if (state_ == State::kSending || state_ == State::kReading) {
    if (p.op == Op::kAck) return on_ack(p, ev);
    if (p.op == Op::kOack) return;  // a repeat of the answer we already took
    return reject(kErrIllegal, "unexpected packet", rc::kIllegal, ev);
  }
}

void Transfer::on_data(const Packet &p, Events &ev) {
  if (p.data.size() > blksize_) return reject(kErrIllegal, "block larger than agreed", rc::kIllegal, ev);
  // After block 65535 the cast gives 0, so longer files keep going.
  uint16_t expected = static_cast<uint16_t>(block_ + 1);  // rolls over past 65535
  if (p.block != expected) {
    // A repeat or a stray from the future: acknowledge what we have, so the
    // server sends the block we want; nothing is written twice.
    Event e = event(Event::kSend);
    e.bytes = encode_ack(block_);
    e.port = tid_;
    ev.push_back(std::move(e));
    return;
  }
  block_ = expected;
  tries_ = 0;
  if (!p.data.empty()) {
    Event w = event(Event::kWrite);
    w.bytes = std::string(p.data);
    ev.push_back(std::move(w));
  }
  send(encode_ack(block_), ev);
  // A file whose size is a multiple of the block size ends with an empty block: 1024 bytes at 512
  // arrive as 512, 512 and 0, and the empty one is acknowledged but causes no write.
  if (p.data.size() < blksize_) {
    state_ = State::kDone;
    ev.push_back(event(Event::kDone));
  }
}

void Transfer::on_ack(const Packet &p, Events &ev) {
  // Only the ACK of the block in flight moves on; a repeated older ACK is not
  // answered, or every block would go out twice from then on.
  if (state_ != State::kSending || p.block != block_) return;
  tries_ = 0;
  if (last_block_) {
    state_ = State::kDone;
    ev.push_back(event(Event::kDone));
    return;
  }
  want_data(ev);
}

void Transfer::want_data(Events &ev) {
  // In this state timeout_ms returns 0, so no resend is due while the caller fetches data.
  state_ = State::kReading;
  Event e = event(Event::kNeedData);
  e.size = blksize_;
  ev.push_back(e);
}

void Transfer::supply(std::string_view data, Events &ev) {
  if (state_ != State::kReading) return;
  if (data.size() > blksize_) return abort(rc::kBadArgument, "too much data supplied", ev);
  block_ = static_cast<uint16_t>(block_ + 1);
  // Input ending exactly on a block boundary needs one more call with empty data: its zero-length
  // block is what tells the server that the file is complete.
  last_block_ = data.size() < blksize_;
  state_ = State::kSending;
  tries_ = 0;
  send(encode_data(block_, data), ev);
}

}  // namespace vorp::tftp
