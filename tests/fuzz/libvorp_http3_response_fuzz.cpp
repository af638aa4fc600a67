// Fuzzes the mapping of HTTP/3 response fields to HTTP/1-shaped head lines:
// the input is a script of field, block-end, data and end-of-stream events
// as the framing layer would deliver them. Every line the transfer sees
// must be what it says it is, and nothing may follow the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proto/http2/response.h"

namespace {

struct Sink : vorp::http1::ResponseSink {
  bool finals = false;
  int on_status(int version, int code, std::string_view line) override {
    if (version != 30 || code < 100 || code > 999) std::abort();
    if (line != "HTTP/3 " + std::to_string(code) + "\r\n") std::abort();
    return 0;
  }
  int on_header(std::string_view name, std::string_view value, std::string_view line) override {
    check(name, value, line);
    return 0;
  }
  int on_head_end(std::string_view, bool final) override {
    finals = finals || final;
    return 0;
  }
  int on_body(const char *, size_t n) override {
    if (!finals || n == 0) std::abort();
    return 0;
  }
  int on_trailer(std::string_view name, std::string_view value, std::string_view line) override {
    if (!finals || (!name.empty() && name.front() == ':')) std::abort();
    check(name, value, line);
    return 0;
  }
  static void check(std::string_view name, std::string_view value, std::string_view line) {
    if (line != std::string(name) + ": " + std::string(value) + "\r\n") std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Sink sink;
  vorp::http2::ResponseMapper m(sink, 30);
  m.reset(data[0] & 1);
  size_t i = 1;
  auto piece = [&](size_t max) {
    size_t n = i < size ? data[i++] % (max + 1) : 0;
    if (n > size - i) n = size - i;
    std::string s(reinterpret_cast<const char *>(data + i), n);
    i += n;
    return s;
  };
  static const char *const kNames[] = {":status", "content-length", "x-a", ":path", "location"};
  while (i < size) {
    bool was_done = m.done();
    int rc = 0;
    switch (data[i++] % 5) {
      case 0: {  // a field: a known name or bytes
        size_t pick = i < size ? data[i++] % 6 : 0;
        std::string name = pick < 5 ? kNames[pick] : piece(16);
        rc = m.header(name, piece(24));
        break;
      }
      case 1: rc = m.block_end(false); break;
      case 2: rc = m.block_end(true); break;
      case 3: {
        std::string d = piece(32);
        rc = m.data(d.data(), d.size());
        break;
      }
      default: rc = m.stream_end(); break;
    }
    // The engine stops the stream at the first refusal.
    if (rc != 0) break;
    if (was_done && !m.done()) std::abort();
  }
  return 0;
}
