/*
 * Carries one MQTT exchange over a connection: the handler takes topic, login and payload from the
 * URL and the settings, and the stream lets mqtt::Client decide what happens. What the client is
 * told (start, bytes, close, timeout) comes back as events, which run() turns into queued packets,
 * body output or an end state. step() is to be called until it returns something other than
 * kInProgress; that result is kept and returned again.
 */
#include "engine/mqtt_handler.h"

#include "auth/hash.h"
#include "engine/clock.h"
#include "engine/settings.h"
#include "engine/transfer.h"
#include "engine/wire.h"
#include "proto/mqtt/client.h"
#include "vorp/escape.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr size_t kReadChunk = 16384;

// The topic is the URL path without its leading "/", decoded.
int topic(ProtoSink &sink, std::string *out) {
  // The slash goes before decoding, so "/%2Fa" gives "/a". NUL is looked for after it, since "%00"
  // shows as one only then.
  std::string path;
  vorp_url_get(sink.url(), VORP_UPART_PATH, &path, 0);
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  *out = vorp_unescape(path);
  if (out->empty() || out->find('\0') != std::string::npos)
    return sink.fail(VORP_URL_MALFORMAT, "Missing or bad MQTT topic in the URL");
  return VORP_OK;
}

class MqttStream : public ProtoStream {
 public:
  MqttStream(Connection &conn, ProtoSink &sink, mqtt::MqttSettings s)
      : wire_(conn, sink), sink_(sink), client_(std::move(s)) {
    // The client's first events are handled here. A constructor cannot return a failure, but run()
    // stores it in result_ and the first step() reports it.
    mqtt::MqttEvents ev;
    client_.start(ev);
    run(ev);
  }

  int step() override {
    if (result_ != kInProgress) return result_;
    int rc = wire_.flush();
    if (rc != VORP_OK) return result_ = rc;
    for (int rounds = 0; rounds < 32 && !done_ && sink_.may_deliver(); ++rounds) {
      in_.clear();
      size_t got = 0;
      rc = wire_.read(&in_, kReadChunk, &got);
      if (rc == kInProgress) break;
      if (rc != VORP_OK) return result_ = rc;
      mqtt::MqttEvents ev;
      if (wire_.eof()) client_.closed(ev);
      else client_.on_bytes(in_, ev);
      if ((rc = run(ev)) != kInProgress) return rc;
      if (wire_.eof()) break;
    }
    // Checked after the reads, so bytes that have already arrived count first: run() sets a new
    // deadline for them.
    if (!done_ && deadline_ms_ && now_ms() >= deadline_ms_) {
      mqtt::MqttEvents ev;
      client_.on_timeout(ev);
      if ((rc = run(ev)) != kInProgress) return rc;
    }
    // run() may have queued packets since the first flush.
    if ((rc = wire_.flush()) != VORP_OK) return result_ = rc;
    // Done once our last packet (DISCONNECT) is out.
    if (done_ && !wire_.sending()) return result_ = VORP_OK;
    return kInProgress;
  }

  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) override {
    wire_.fill_poll(fds, now, timeout_ms, !done_ && sink_.may_deliver());
    // The deadline can only shorten the wait, and a negative timeout means no limit: a deadline of
    // 4000 at time 1000 turns -1 or 5000 into 3000 but leaves 200.
    if (deadline_ms_ && !done_) {
      int64_t t = deadline_ms_ > now ? deadline_ms_ - now : 0;
      if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
    }
  }

 private:
  // Handles the events in order. kDone does not end the loop, so a packet listed after it is still
  // queued; a failure does, and the rest is dropped.
  int run(mqtt::MqttEvents &ev) {
    for (mqtt::MqttEvent &e : ev) {
      switch (e.kind) {
        case mqtt::MqttEvent::kSend:
          sink_.debug(VORP_DEBUG_HEADER_OUT, e.bytes.data(), e.bytes.size());
          wire_.queue(e.bytes);
          break;
        case mqtt::MqttEvent::kWrite: {
          int rc = sink_.write_body(e.bytes.data(), e.bytes.size());
          if (rc != VORP_OK) return result_ = rc;
          break;
        }
        case mqtt::MqttEvent::kDone: done_ = true; break;
        case mqtt::MqttEvent::kFailed: return result_ = sink_.fail(e.code, e.message);
      }
    }
    // The wait restarts from the present after each batch handled without failure; 0 or less
    // clears the deadline.
    int wait = client_.timeout_ms();
    deadline_ms_ = wait > 0 ? now_ms() + wait : 0;
    return kInProgress;
  }

  Wire wire_;
  ProtoSink &sink_;
  mqtt::Client client_;
  bool done_ = false;
  int64_t deadline_ms_ = 0;
  int result_ = kInProgress;
  std::string in_;
};

}  // namespace

int MqttHandler::begin(Transfer &t) const {
  // The name is not used further: this check turns down a bad URL before a connection is asked
  // for, and open_stream() reads the topic again.
  std::string name;
  int rc = topic(t.proto_sink(), &name);
  if (rc != VORP_OK) return rc;
  ConnPlan plan;
  mqtt::MqttSettings s;
  plain_login(t.proto_sink(), &s.user, &s.password);
  plan.login = s.user.value_or("");
  return t.begin_connection(plan);
}

int MqttHandler::open_stream(ProtoSink &sink, Connection *conn, bool,
                             std::unique_ptr<ProtoStream> *out) const {
  mqtt::MqttSettings s;
  int rc = topic(sink, &s.topic);
  if (rc != VORP_OK) return rc;
  plain_login(sink, &s.user, &s.password);
  Settings &set = sink.settings();
  // The connect timeout bounds the waits for the server's acknowledgements.
  if (set.connect_timeout_ms > 0) s.ack_ms = static_cast<int>(set.connect_timeout_ms);
  // The flag decides, not the content, so an empty payload can still be published.
  s.publish = set.post_fields_set;
  s.payload = set.post_fields;
  s.client_id = mqtt::make_client_id(
      [](unsigned char *p, size_t n) { return auth::random_bytes(p, n); });
  if (s.client_id.empty()) return sink.fail(VORP_FAILED_INIT, "No random source for the MQTT client id");
  *out = std::make_unique<MqttStream>(*conn, sink, std::move(s));
  return VORP_OK;
}

}  // namespace vorp::engine
