// Fuzzes what an HTTP/2 server's bytes become: the client without I/O, with
// one request open, fed the input as the server's stream (after an empty
// SETTINGS), its answer mapped onto HTTP/1-shaped head lines. Every line
// the caller would see is one line (no CR or LF inside), and body bytes
// come only after a final head.
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/http1/response.h"

#ifdef VORP_HAVE_NGHTTP2
#include "proto/http2/client.h"
#include "proto/http2/response.h"

namespace {

bool one_line(std::string_view line) {
  if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") return false;
  return line.substr(0, line.size() - 2).find_first_of("\r\n") == std::string_view::npos;
}

struct Sink : vorp::http1::ResponseSink {
  bool final_head = false;
  int on_status(int, int, std::string_view line) override {
    if (!one_line(line) || line.substr(0, 7) != "HTTP/2 ") __builtin_trap();
    return 0;
  }
  int on_header(std::string_view, std::string_view, std::string_view line) override {
    if (!one_line(line)) __builtin_trap();
    return 0;
  }
  int on_head_end(std::string_view line, bool final) override {
    if (line != "\r\n") __builtin_trap();
    final_head = final_head || final;
    return 0;
  }
  int on_body(const char *, size_t) override {
    if (!final_head) __builtin_trap();
    return 0;
  }
  int on_trailer(std::string_view, std::string_view, std::string_view line) override {
    if (!one_line(line)) __builtin_trap();
    return 0;
  }
};

struct Events : vorp::http2::StreamEvents {
  explicit Events(Sink &s) : mapper(s) {}
  vorp::http2::ResponseMapper mapper;
  int on_field(std::string_view n, std::string_view v) override { return mapper.header(n, v); }
  int on_block_end(bool end) override { return mapper.block_end(end); }
  int on_data(const char *p, size_t n) override { return mapper.data(p, n); }
  void on_data_end() override { mapper.stream_end(); }
  void on_close(uint32_t) override {}
  ssize_t body(char *, size_t, bool *eof) override {
    *eof = true;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  vorp::http2::Client client(1u << 16);
  if (!client.ok()) return 0;
  Sink sink;
  Events ev(sink);
  ev.mapper.reset(data[0] & 1);
  vorp::http2::HeaderList get = {
      {":method", "GET"}, {":scheme", "https"}, {":authority", "a.test"}, {":path", "/"}};
  if (client.submit(get, false, &ev) != 1) return 0;
  client.produce();
  static const char kSettings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
  if (client.feed(kSettings, sizeof kSettings) != 0) return 0;
  // In pieces, as reads would bring them.
  size_t step = (data[0] >> 1) + 1;
  const char *in = reinterpret_cast<const char *>(data + 1);
  for (size_t pos = 0; pos < size - 1; pos += step) {
    size_t n = std::min(step, size - 1 - pos);
    if (client.feed(in + pos, n) != 0) break;
    client.produce();
  }
  return 0;
}

#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
#endif
