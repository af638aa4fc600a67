#include "engine/telnet_handler.h"

#include "engine/clock.h"
#include "engine/settings.h"
#include "engine/transfer.h"
#include "engine/wire.h"
#include "proto/telnet/negotiate.h"
#include "proto/telnet/options.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr size_t kReadChunk = 16384;
constexpr size_t kUploadChunk = 4096;
constexpr size_t kMaxQueued = 65536;  // stop reading the caller's data above this
constexpr int64_t kPausedRetryMs = 100;
// How long the server must have been quiet before the caller's data is
// read: a read callback on a terminal waits for a whole line, and what the
// server sent first (a greeting, a prompt, an echo) should be on the screen
// by then.
constexpr int64_t kQuietMs = 200;

int options(ProtoSink &sink, telnet::TelnetOptions *out) {
  std::string bad;
  if (telnet::parse_options(sink.settings().small.telnet_options, out, &bad) != 0)
    return sink.fail(49, "Bad TELNET option: " + bad);
  return VORP_OK;
}

class TelnetStream : public ProtoStream {
 public:
  TelnetStream(Connection &conn, ProtoSink &sink, telnet::TelnetOptions o)
      : wire_(conn, sink), sink_(sink), neg_(std::move(o)), quiet_at_ms_(now_ms() + kQuietMs) {}

  int step() override {
    int rc = wire_.flush();
    if (rc != VORP_OK) return rc;
    bool idle = true;
    for (int rounds = 0; rounds < 32 && sink_.may_deliver(); ++rounds) {
      in_.clear();
      size_t got = 0;
      rc = wire_.read(&in_, kReadChunk, &got);
      if (rc == kInProgress) break;
      if (rc != VORP_OK) return rc;
      // The server ends the session by closing.
      if (wire_.eof()) return wire_.sending() ? kInProgress : VORP_OK;
      idle = false;
      quiet_at_ms_ = now_ms() + kQuietMs;
      data_.clear();
      reply_.clear();
      neg_.feed(in_, &data_, &reply_);
      if (!reply_.empty()) send(reply_, VORP_DEBUG_HEADER_OUT);
      rc = sink_.write_body(data_.data(), data_.size());
      if (rc != VORP_OK) return rc;
    }
    // The caller's data only when the server has nothing for us: a read
    // callback may wait for its input.
    if (idle && now_ms() >= quiet_at_ms_ && !input_done_ && !(sink_.paused() & VORP_PAUSE_SEND) &&
        wire_.queued() < kMaxQueued) {
      char buf[kUploadChunk];
      size_t got = 0;
      rc = sink_.read_upload(buf, sizeof buf, &got);
      if (rc == VORP_OK && got == 0) input_done_ = true;
      else if (rc == VORP_OK) send(telnet::Negotiator::escape(std::string_view(buf, got)), VORP_DEBUG_DATA_OUT);
      else if (rc != kInProgress) return rc;
    }
    rc = wire_.flush();
    return rc == VORP_OK ? kInProgress : rc;
  }

  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) override {
    wire_.fill_poll(fds, now, timeout_ms, sink_.may_deliver());
    if (input_done_ || wire_.queued() >= kMaxQueued) return;
    int64_t wait = sink_.paused() & VORP_PAUSE_SEND ? kPausedRetryMs : quiet_at_ms_ - now;
    if (wait < 0) wait = 0;
    if (*timeout_ms < 0 || wait < *timeout_ms) *timeout_ms = wait;
  }

 private:
  void send(const std::string &bytes, int kind) {
    sink_.debug(kind, bytes.data(), bytes.size());
    wire_.queue(bytes);
  }

  Wire wire_;
  ProtoSink &sink_;
  telnet::Negotiator neg_;
  bool input_done_ = false;
  int64_t quiet_at_ms_;
  std::string in_, data_, reply_;
};

}  // namespace

// A malformed -t is refused before anything connects.
int TelnetHandler::begin(Transfer &t) const {
  telnet::TelnetOptions o;
  int rc = options(t.proto_sink(), &o);
  return rc == VORP_OK ? t.begin_connection(ConnPlan{}) : rc;
}

int TelnetHandler::open_stream(ProtoSink &sink, Connection *conn, bool,
                               std::unique_ptr<ProtoStream> *out) const {
  telnet::TelnetOptions o;
  int rc = options(sink, &o);
  if (rc == VORP_OK) *out = std::make_unique<TelnetStream>(*conn, sink, std::move(o));
  return rc;
}

}  // namespace vorp::engine
