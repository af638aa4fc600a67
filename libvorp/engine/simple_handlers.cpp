/*
 * Runs dict, gopher and gophers transfers: one request made from the URL goes out, and what comes
 * back is written to the sink as body until the server closes. Each begin() builds the request
 * only to see that the URL allows one, then asks for a connection. open_stream() builds it again
 * from the same URL and hands it to a RequestStream, whose step() is called until it stops
 * returning kInProgress.
 */
#include "engine/simple_handlers.h"

#include "engine/transfer.h"
#include "engine/wire.h"
#include "proto/dict/dict.h"
#include "proto/gopher/gopher.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

// Sends the request, then hands everything read to the writer until the
// server closes.
class RequestStream : public ProtoStream {
 public:
  RequestStream(Connection &conn, ProtoSink &sink, std::string request)
      : wire_(conn, sink), sink_(sink) {
    sink.debug(VORP_DEBUG_HEADER_OUT, request.data(), request.size());
    sink.conn_info().request_size += static_cast<long>(request.size());
    wire_.queue(request);
  }

  int step() override {
    // Each step flushes first, since the request may not have gone out whole in earlier ones.
    int rc = wire_.flush();
    if (rc != VORP_OK) return rc;
    // At most 32 reads of 16384 bytes, 512 KiB, happen in one step, so a fast server cannot hold
    // the caller here; the loop also ends once the sink takes no more.
    for (int rounds = 0; rounds < 32 && sink_.may_deliver(); ++rounds) {
      buf_.clear();
      size_t got = 0;
      rc = wire_.read(&buf_, 16384, &got);
      if (rc != VORP_OK) return rc;
      // The server's close means success only when the request is out; until then the step reports
      // progress.
      if (wire_.eof()) return wire_.sending() ? kInProgress : VORP_OK;
      rc = sink_.write_body(buf_.data(), got);
      if (rc != VORP_OK) return rc;
    }
    return kInProgress;
  }

  void fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) override {
    // Passes on the test step() uses before reading, so input the sink cannot take yet need not
    // wake the poll.
    wire_.fill_poll(fds, now_ms, timeout_ms, sink_.may_deliver());
  }

 private:
  Wire wire_;
  ProtoSink &sink_;
  std::string buf_;
};

std::string url_part(ProtoSink &sink, VorpUrlPart part) {
  std::string v;
  vorp_url_get(sink.url(), part, &v, 0);
  return v;
}

}  // namespace

int dict_request(ProtoSink &sink, std::string *req) {
  std::string client = std::string("vorp ") + vorp_version_info(0)->version;
  if (dict::build_request(url_part(sink, VORP_UPART_PATH), client, req) != 0)
    return sink.fail(VORP_URL_MALFORMAT, "Bad dict request in the URL");
  return VORP_OK;
}

int gopher_request(ProtoSink &sink, std::string *req) {
  if (gopher::build_request(url_part(sink, VORP_UPART_PATH), url_part(sink, VORP_UPART_QUERY),
                            req) != 0)
    return sink.fail(VORP_URL_MALFORMAT, "Bad gopher selector in the URL");
  return VORP_OK;
}

// A URL that cannot make a request is refused before anything connects.
int DictHandler::begin(Transfer &t) const {
  std::string req;
  int rc = dict_request(t.proto_sink(), &req);
  return rc == VORP_OK ? t.begin_connection(ConnPlan{}) : rc;
}

int DictHandler::open_stream(ProtoSink &sink, Connection *conn, bool,
                             std::unique_ptr<ProtoStream> *out) const {
  std::string req;
  int rc = dict_request(sink, &req);
  if (rc == VORP_OK) *out = std::make_unique<RequestStream>(*conn, sink, std::move(req));
  return rc;
}

int GopherHandler::begin(Transfer &t) const {
  std::string req;
  int rc = gopher_request(t.proto_sink(), &req);
  if (rc != VORP_OK) return rc;
  ConnPlan plan;
  plan.tls = tls_ ? TlsStart::kAtConnect : TlsStart::kNever;
  return t.begin_connection(plan);
}

int GopherHandler::open_stream(ProtoSink &sink, Connection *conn, bool,
                               std::unique_ptr<ProtoStream> *out) const {
  std::string req;
  int rc = gopher_request(sink, &req);
  if (rc == VORP_OK) *out = std::make_unique<RequestStream>(*conn, sink, std::move(req));
  return rc;
}

}  // namespace vorp::engine
