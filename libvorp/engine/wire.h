// Bytes to and from a connection for a protocol stream that is not HTTP:
// a send queue, reads through the rate limit, and what to poll for. TLS
// layers (now or after STARTTLS) are below the connection's link.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connection.h"
#include "engine/proto_stream.h"

namespace vorp::engine {

class Wire {
 public:
  Wire(Connection &conn, ProtoSink &sink) : conn_(conn), sink_(sink) {}

  // Everything sent counts toward the send limit (protocol lines are a
  // few bytes beside the data).
  void queue(std::string_view bytes) {
    if (pos_ == out_.size()) out_.clear(), pos_ = 0;
    out_.append(bytes);
  }
  // Sends what the socket takes: VORP_OK (perhaps with bytes left), or a
  // failure already reported to the sink.
  int flush();
  bool sending() const { return pos_ < out_.size() || conn_.link.wants_write(); }
  size_t queued() const { return out_.size() - pos_; }

  // Appends what is there to `into`, at most `max` bytes: VORP_OK with
  // *got > 0, or *got == 0 with eof() at the peer's end; kInProgress when
  // nothing is there now; else a failure reported to the sink.
  int read(std::string *into, size_t max, size_t *got);
  bool eof() const { return eof_; }

  // The socket's interest: reading when `want_read`, writing while bytes
  // are queued; a deadline while the rate limit holds either back.
  void fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms,
                 bool want_read) const;

  Connection &conn() { return conn_; }

 private:
  Connection &conn_;
  ProtoSink &sink_;
  std::string out_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool again_ = false;       // a full read: more may wait in a TLS layer
  int64_t rate_wake_ms_ = 0;  // 0: not held back
};

}  // namespace vorp::engine
