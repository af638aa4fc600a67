// One TFTP transfer (download or upload) as a pure object. The caller owns
// the datagram socket and the clock: it feeds received datagrams with their
// source port and timer expiries, and carries out the events, in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/tftp/packet.h"

namespace vorp::tftp {

struct TftpSettings {
  bool upload = false;
  std::string filename;  // decoded; for uploads the name the server stores
  uint16_t port = 69;    // the server's request port
  uint32_t blksize = 0;  // 0: the default 512, not asked for
  bool no_options = false;
  int64_t upload_size = -1;  // sent as tsize when known
  int timeout_s = 0;         // asked of the server (1-255) when set
  int try_ms = 3000;         // wait before a datagram is sent again
  int max_tries = 5;         // sends of one datagram before giving up
};

struct Event {
  enum Kind {
    kSend,      // `bytes` to `port` on the server's address
    kWrite,     // `bytes` received, to the output in this order
    kSize,      // `size`: the file's size as the server told it
    kNeedData,  // call supply() with up to `size` bytes (fewer: end of input)
    kDone,
    kFailed,    // `code`, `message`
  };
  Kind kind = kDone;
  std::string bytes;
  uint16_t port = 0;
  int64_t size = 0;
  int code = 0;
  std::string message;
};
using Events = std::vector<Event>;

inline Event event(Event::Kind k) {
  Event e;
  e.kind = k;
  return e;
}

// The result code for a TFTP error code received from the server.
int result_for_error(uint16_t error);

class Transfer {
 public:
  explicit Transfer(TftpSettings s);

  void start(Events &ev);
  void on_datagram(uint16_t from_port, std::string_view datagram, Events &ev);
  void on_timeout(Events &ev);
  // The answer to kNeedData.
  void supply(std::string_view data, Events &ev);
  // Ends the transfer from our side (the output or input failed): the server
  // is told, and the transfer fails with `code`.
  void abort(int code, std::string_view why, Events &ev);

  // Milliseconds the caller waits for a datagram before on_timeout; 0 when
  // nothing is awaited (finished, or waiting for supply()).
  int timeout_ms() const;
  bool finished() const { return state_ == State::kDone || state_ == State::kFailed; }
  // The receive buffer a datagram of this transfer can need.
  size_t max_datagram() const { return 4 + (asked_blksize_ > kDefaultBlockSize ? asked_blksize_ : kDefaultBlockSize); }
  uint32_t blksize() const { return blksize_; }

 private:
  enum class State { kIdle, kRequest, kReceiving, kSending, kReading, kDone, kFailed };

  void send(std::string bytes, Events &ev);
  void send_request(Events &ev);
  void fail(int code, std::string message, Events &ev);
  void reject(uint16_t error, std::string_view message, int code, Events &ev);
  bool take_oack(const Packet &p, Events &ev);
  void on_data(const Packet &p, Events &ev);
  void on_ack(const Packet &p, Events &ev);
  void want_data(Events &ev);

  TftpSettings s_;
  State state_ = State::kIdle;
  bool options_sent_ = false;
  uint32_t asked_blksize_ = kDefaultBlockSize;
  uint32_t blksize_ = kDefaultBlockSize;
  int try_ms_;
  int tries_ = 0;
  bool tid_fixed_ = false;
  uint16_t tid_ = 0;
  std::string last_sent_;
  uint16_t last_port_ = 0;
  // Download: the block last written and acknowledged. Upload: the block
  // last sent, and whether it was the short last one.
  uint16_t block_ = 0;
  bool last_block_ = false;
};

}  // namespace vorp::tftp
