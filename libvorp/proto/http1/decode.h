// Content decoders for response bodies (gzip, deflate, br, zstd), chained in
// the order the Content-Encoding header lists them. Bytes in, bytes out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::http1 {

using Output = std::function<int(const char *data, size_t len)>;

// More stacked codings than this are refused: no server needs them, and
// each one costs a decoder state and a buffer.
constexpr size_t kMaxCodings = 5;

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes from `in` into `out` as far as either allows: *used input bytes
  // taken, *made output bytes written. Returns 0 or a result code.
  virtual int step(const char *in, size_t len, size_t *used, char *out, size_t room,
                   size_t *made) = 0;
  // Whether a step without new input may still give output.
  virtual bool has_more() const = 0;
  // The body ended: whether the coded stream was complete.
  virtual bool complete() const = 0;
};

class DecoderChain {
 public:
  // Builds the chain for a Content-Encoding value. Returns 0, or
  // VORP_BAD_CONTENT_ENCODING for a coding this build cannot undo or for
  // more than kMaxCodings of them; error() then says which.
  int setup(std::string_view content_encoding);
  bool empty() const { return stages_.empty(); }
  const std::string &error() const { return error_; }
  int write(const char *data, size_t len, const Output &out);
  int finish(const Output &out);

 private:
  struct Stage {
    std::unique_ptr<Decoder> decoder;
    std::vector<char> out;  // what this stage made, the next one's input
    size_t made = 0;
    size_t taken = 0;  // how much of `out` the next stage has used
  };
  std::vector<Stage> stages_;  // first undoes the outermost coding
  std::string error_;
};

// The Accept-Encoding value naming every coding built in.
const char *supported_encodings();

}  // namespace vorp::http1
