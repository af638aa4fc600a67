// Fuzzes the HTTP/1.x response parser and the content decoders behind it:
// the first byte picks the parser options and the feeding step, the rest is
// the server's byte stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/http1/decode.h"
#include "proto/http1/response.h"

namespace {

struct Sink : vorp::http1::ResponseSink {
  vorp::http1::DecoderChain *chain = nullptr;
  std::string encoding;
  size_t bytes = 0;
  int on_status(int, int, std::string_view) override { return 0; }
  int on_header(std::string_view name, std::string_view value, std::string_view) override {
    if (vorp::http1::iequals(name, "Content-Encoding")) encoding = std::string(value);
    return 0;
  }
  int on_head_end(std::string_view, bool final) override {
    if (final && chain && chain->setup(encoding) != 0) chain = nullptr;
    return 0;
  }
  int on_body(const char *d, size_t n) override {
    if (!chain) return 0;
    return chain->write(d, n, [this](const char *, size_t m) {
      bytes += m;
      return bytes > (64u << 20) ? 1 : 0;  // a decompression bomb stops here
    });
  }
  int on_trailer(std::string_view, std::string_view, std::string_view) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  vorp::http1::ParserOptions o;
  o.head_request = flags & 1;
  o.allow_http09 = flags & 2;
  o.decode_chunks = !(flags & 4);
  o.ignore_content_length = flags & 8;
  o.max_head = 4096;
  o.max_line = 1024;
  size_t step = (flags >> 4) + 1;
  vorp::http1::ResponseParser p;
  p.reset(o);
  vorp::http1::DecoderChain chain;
  Sink sink;
  sink.chain = &chain;
  const char *in = reinterpret_cast<const char *>(data + 1);
  size_t len = size - 1, pos = 0;
  while (pos < len && !p.done()) {
    size_t n = std::min(step, len - pos), used = 0;
    if (p.feed(in + pos, n, &used, sink) != 0) return 0;
    if (used > n) __builtin_trap();
    pos += used;
    if (used < n && !p.done()) __builtin_trap();  // only a finished response stops early
  }
  if (!p.done()) p.finish(sink);
  return 0;
}
