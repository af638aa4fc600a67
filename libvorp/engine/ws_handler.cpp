/*
 * Runs a WebSocket transfer over one connection: an HTTP/1.1 GET asks for the upgrade, the answer
 * is checked against the key sent, and from then on messages go to the caller's body output.
 * WsHandler plans the connection and makes the stream, whose step does all the work through a
 * Wire. With upload set, data from the read function goes out as binary messages, and its end
 * starts the close. The transfer succeeds only once the server's close frame has come and our
 * queued bytes are gone.
 */
#include "engine/ws_handler.h"

#include "auth/hash.h"
#include "engine/settings.h"
#include "engine/transfer.h"
#include "engine/wire.h"
#include "proto/http1/response.h"
#include "proto/ws/frame.h"
#include "proto/ws/handshake.h"
#include "util/ascii.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr size_t kReadChunk = 16384;
constexpr size_t kUploadChunk = 16384;
// Upload pauses from this many unsent bytes on. It is a threshold, not a cap: at 65535 one more
// chunk of up to 16384 bytes is still added.
constexpr size_t kMaxQueued = 65536;
constexpr int64_t kPausedRetryMs = 100;

bool random(unsigned char *out, size_t n) { return auth::random_bytes(out, n); }

std::string url_part(ProtoSink &sink, VorpUrlPart part, unsigned flags = 0) {
  std::string v;
  vorp_url_get(sink.url(), part, &v, flags);
  return v;
}

// The GET that asks for the upgrade: our fields, the upgrade's, then the
// caller's (which replace ours of the same name, "Name:" drops one).
std::string upgrade_request(ProtoSink &sink, int default_port, const std::string &key) {
  Settings &set = sink.settings();
  std::string path = url_part(sink, VORP_UPART_PATH);
  if (path.empty()) path = "/";
  std::string query = url_part(sink, VORP_UPART_QUERY);
  if (!query.empty()) path += "?" + query;
  std::string host = url_part(sink, VORP_UPART_HOST, VORP_UF_PUNYCODE);
  std::string port = url_part(sink, VORP_UPART_PORT);
  // The port is named in Host only when it differs from the scheme's default: with default 80,
  // port 8080 gives "host:8080" and port 80 just "host".
  if (!port.empty() && port != std::to_string(default_port)) host += ":" + port;

  std::vector<std::pair<std::string, std::string>> fields = {{"Host", host}};
  if (!set.user_agent.empty()) fields.push_back({"User-Agent", set.user_agent});
  for (const std::string &line : ws::upgrade_headers(key)) {
    size_t colon = line.find(':');
    fields.push_back({line.substr(0, colon), std::string(ascii::trim(line.substr(colon + 1)))});
  }
  for (const std::string &h : set.headers) {
    // The first colon or semicolon ends the name. Lines with neither, or with nothing before it,
    // are skipped.
    size_t sep = h.find_first_of(":;");
    if (sep == std::string::npos || sep == 0) continue;
    std::string name = h.substr(0, sep);
    std::string value(ascii::trim(h.substr(sep + 1)));
    // Only these two of our fields make way for the caller's; the upgrade's own fields stay in the
    // request.
    if (ascii::iequals(name, "Host") || ascii::iequals(name, "User-Agent"))
      std::erase_if(fields, [&](const auto &f) { return ascii::iequals(f.first, name); });
    if (h[sep] == ':' && value.empty()) continue;  // "Name:" only drops ours
    if (h[sep] == ';' && !value.empty()) continue;  // "Name;" sends it empty
    fields.push_back({name, value});
  }
  std::string out = "GET " + path + " HTTP/1.1\r\n";
  for (auto &[name, value] : fields) out += name + ": " + value + "\r\n";
  out += "\r\n";
  return out;
}

// Lives for one request and goes through three stages: waiting for the answer's head, exchanging
// frames, and flushing after the server's close. It is also the parser's sink, so feeding the
// parser calls the on_ methods below.
class WsStream : public ProtoStream, private http1::ResponseSink {
 public:
  WsStream(Connection &conn, ProtoSink &sink, std::string key, std::string request)
      : wire_(conn, sink), sink_(sink), key_(std::move(key)), decoder_(random) {
    sink.debug(VORP_DEBUG_HEADER_OUT, request.data(), request.size());
    sink.conn_info().request_size += static_cast<long>(request.size());
    // Only queued here; the first step sends it.
    wire_.queue(request);
    http1::ParserOptions o;
    parser_.reset(o);
    upload_ = sink.settings().upload;
  }

  int step() override {
    // The outcome sticks, so a step after the end repeats it without touching the connection.
    if (result_ != kInProgress) return result_;
    int rc = wire_.flush();
    if (rc != VORP_OK) return result_ = rc;
    bool idle = true;
    // At most 32 reads of 16384 bytes, 512 KiB, per step, so that a fast server cannot keep the
    // call from returning. Reading also stops while the sink cannot take more.
    for (int rounds = 0; rounds < 32 && !closed_ && sink_.may_deliver(); ++rounds) {
      in_.clear();
      size_t got = 0;
      rc = wire_.read(&in_, kReadChunk, &got);
      if (rc == kInProgress) break;
      if (rc != VORP_OK) return result_ = rc;
      // The end of the stream is a failure in either stage, because a proper end is a close frame,
      // which leaves this loop through closed_. With no byte of an answer seen it counts as
      // nothing received.
      if (wire_.eof()) {
        if (!upgraded_)
          return result_ = sink_.fail(parser_.started() ? VORP_RECV_ERROR : VORP_GOT_NOTHING,
                                      "The server closed before the WebSocket upgrade");
        return result_ = sink_.fail(VORP_RECV_ERROR, "The server closed without a WebSocket close");
      }
      idle = false;
      std::string_view rest(in_);
      if (!upgraded_) {
        size_t used = 0;
        rc = parser_.feed(rest.data(), rest.size(), &used, *this);
        if (rc != VORP_OK) return result_ = sink_.fail(rc, "Bad answer to the WebSocket upgrade");
        // The head may be split over several reads; the parser keeps its state between them.
        if (!parser_.head_done()) continue;
        if ((rc = check()) != VORP_OK) return result_ = rc;
        // Frames can arrive in the same read as the head: if the head took 150 of 200 bytes, the
        // last 50 go to the decoder.
        rest.remove_prefix(used);
      }
      if ((rc = frames(rest)) != kInProgress) return rc;
    }
    // Uploading waits for a step that read nothing, so incoming frames and the replies to them go
    // first.
    if (upgraded_ && idle && upload_ && !close_queued_) {
      if ((rc = send_upload()) != kInProgress) return rc;
    }
    // Sends what the frames and the upload queued during this step.
    if ((rc = wire_.flush()) != VORP_OK) return result_ = rc;
    // Our answer to the close has to leave before the connection is given up.
    if (closed_ && !wire_.sending()) return result_ = VORP_OK;
    return kInProgress;
  }

  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) override {
    wire_.fill_poll(fds, now, timeout_ms, !closed_ && sink_.may_deliver());
    // The read function cannot be polled, so while there may be data to send the timeout is 0 and
    // step comes round at once. During a send pause it is looked at every 100 ms, and with a full
    // queue the socket decides.
    if (upgraded_ && upload_ && !close_queued_ && wire_.queued() < kMaxQueued) {
      int64_t wait = sink_.paused() & VORP_PAUSE_SEND ? kPausedRetryMs : 0;
      if (*timeout_ms < 0 || wait < *timeout_ms) *timeout_ms = wait;
    }
  }

 private:
  // ResponseSink: the upgrade's answer to the header callback as it comes.
  int on_status(int version, int code, std::string_view line) override {
    sink_.conn_info().response_code = code;
    sink_.conn_info().http_version = version == 10 ? 10 : 11;
    sink_.debug(VORP_DEBUG_HEADER_IN, line.data(), line.size());
    // A new status line starts a new head, so fields of an earlier one must not reach check.
    headers_.clear();
    return sink_.header_out(line);
  }
  int on_header(std::string_view name, std::string_view value, std::string_view line) override {
    sink_.debug(VORP_DEBUG_HEADER_IN, line.data(), line.size());
    if (!name.empty()) headers_.push_back({std::string(name), std::string(value)});
    return sink_.header_out(line);
  }
  int on_head_end(std::string_view line, bool) override {
    sink_.debug(VORP_DEBUG_HEADER_IN, line.data(), line.size());
    sink_.conn_info().header_size += static_cast<long>(line.size());
    return sink_.header_out(line);
  }
  int on_body(const char *, size_t) override { return VORP_OK; }
  int on_trailer(std::string_view, std::string_view, std::string_view) override { return VORP_OK; }

  // Compares the answer with the key we sent; until this passes, no bytes are treated as frames.
  int check() {
    std::string why;
    int rc = ws::check_response(parser_.code(), headers_, key_, {}, &why);
    if (rc != 0) return sink_.fail(rc, "WebSocket upgrade refused: " + why);
    upgraded_ = true;
    sink_.note("WebSocket upgrade done\n");
    return VORP_OK;
  }

  // Returns kInProgress to carry on, even after a close, which step notices through closed_.
  // Anything else is final and already stored in result_.
  int frames(std::string_view bytes) {
    if (bytes.empty()) return kInProgress;
    ws::WsEvents ev;
    decoder_.feed(bytes, ev);
    for (ws::WsEvent &e : ev) {
      switch (e.kind) {
        case ws::WsEvent::kMessage: {
          int rc = sink_.write_body(e.data.data(), e.data.size());
          if (rc != VORP_OK) return result_ = rc;
          break;
        }
        // Replies the decoder made itself; they are queued behind whatever is still unsent.
        case ws::WsEvent::kSend: wire_.queue(e.data); break;
        case ws::WsEvent::kClose:
          sink_.note("The server closed the WebSocket (" + std::to_string(e.close_code) + ")\n");
          closed_ = true;
          break;
        case ws::WsEvent::kError:
          wire_.flush();  // the close frame that tells the server why, if it goes
          return result_ = sink_.fail(e.code, e.data);
      }
    }
    return kInProgress;
  }

  // The caller's data, one message per read; its end sends our close.
  int send_upload() {
    if (wire_.queued() >= kMaxQueued || (sink_.paused() & VORP_PAUSE_SEND)) return kInProgress;
    char buf[kUploadChunk];
    size_t got = 0;
    int rc = sink_.read_upload(buf, sizeof buf, &got);
    if (rc == kInProgress) return kInProgress;
    if (rc != VORP_OK) return result_ = rc;
    std::string frame;
    // Each read becomes one complete binary message, whatever its size; reading nothing makes a
    // normal close instead. Both draw on the random source for the mask.
    bool ok = got > 0 ? ws::encode_frame(ws::Opcode::kBinary, true, std::string_view(buf, got), random, &frame)
                      : ws::encode_frame(ws::Opcode::kClose, true,
                                         ws::close_payload(ws::kCloseNormal, ""), random, &frame);
    if (!ok) return result_ = sink_.fail(VORP_FAILED_INIT, "No random source for the WebSocket mask");
    if (got == 0) {
      // Stops further uploads, while reading goes on until the server's close arrives.
      close_queued_ = true;
      decoder_.close_sent();
    }
    wire_.queue(frame);
    return kInProgress;
  }

  Wire wire_;
  ProtoSink &sink_;
  // Kept to check the server's answer against.
  std::string key_;
  http1::ResponseParser parser_;
  ws::HeaderList headers_;
  ws::Decoder decoder_;
  bool upgraded_ = false;
  bool upload_ = false;
  bool close_queued_ = false;
  bool closed_ = false;  // the server's close came (and ours is queued)
  int result_ = kInProgress;
  std::string in_;
};

}  // namespace

// With TLS, ALPN offers only http/1.1, since the upgrade request is written in that version.
int WsHandler::begin(Transfer &t) const {
  ConnPlan plan;
  plan.tls = tls_ ? TlsStart::kAtConnect : TlsStart::kNever;
  if (tls_) plan.alpn = {"http/1.1"};
  return t.begin_connection(plan);
}

// Needs a connection, as conn is dereferenced unchecked. A fresh key goes both into the request
// and into the stream, and the two must be the same for check to pass.
int WsHandler::open_stream(ProtoSink &sink, Connection *conn, bool,
                           std::unique_ptr<ProtoStream> *out) const {
  std::string key = ws::make_key(random);
  if (key.empty()) return sink.fail(VORP_FAILED_INIT, "No random source for the WebSocket key");
  *out = std::make_unique<WsStream>(*conn, sink, key, upgrade_request(sink, default_port(), key));
  return VORP_OK;
}

}  // namespace vorp::engine
