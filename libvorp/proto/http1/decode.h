// Content decoders for response bodies (gzip, deflate, br, zstd), chained in
// the order the Content-Encoding header lists them. Bytes in, bytes out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vorp::http1 {

using Output = std::function<int(const char *data, size_t len)>;

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes input and hands the result on; returns 0 or a result code.
  virtual int write(const char *data, size_t len, const Output &out) = 0;
  // The body ended: 0 when the coded stream was complete.
  virtual int finish(const Output &out) = 0;
};

class DecoderChain {
 public:
  // Builds the chain for a Content-Encoding value. Returns 0, or
  // VORP_BAD_CONTENT_ENCODING for a coding this build cannot undo.
  int setup(std::string_view content_encoding);
  bool empty() const { return stages_.empty(); }
  int write(const char *data, size_t len, const Output &out);
  int finish(const Output &out);

 private:
  int pass(size_t stage, const char *data, size_t len, const Output &out);
  int finish_from(size_t stage, const Output &out);
  std::vector<std::unique_ptr<Decoder>> stages_;  // first undoes the outermost coding
};

// The Accept-Encoding value naming every coding built in.
const char *supported_encodings();

}  // namespace vorp::http1
