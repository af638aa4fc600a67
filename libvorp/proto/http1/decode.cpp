#include "proto/http1/decode.h"

#include <cstring>
#include <string>

#include "proto/http1/response.h"
#include "vorp/vorp.h"

#ifdef VORP_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef VORP_HAVE_BROTLI
#include <brotli/decode.h>
#endif
#ifdef VORP_HAVE_ZSTD
#include <zstd.h>
#endif

namespace vorp::http1 {

namespace {

constexpr size_t kOut = 16384;

#ifdef VORP_HAVE_ZLIB
class ZlibDecoder : public Decoder {
 public:
  explicit ZlibDecoder(bool gzip) : gzip_(gzip) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, gzip ? 16 + MAX_WBITS : MAX_WBITS) == Z_OK;
  }
  ~ZlibDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  int write(const char *data, size_t len, const Output &out) override {
    if (!ok_) return VORP_OUT_OF_MEMORY;
    if (ended_) return len ? VORP_BAD_CONTENT_ENCODING : VORP_OK;
    z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z_.avail_in = static_cast<uInt>(len);
    char buf[kOut];
    while (z_.avail_in > 0 || z_.avail_out == 0) {
      z_.next_out = reinterpret_cast<Bytef *>(buf);
      z_.avail_out = sizeof buf;
      int zr = inflate(&z_, Z_NO_FLUSH);
      size_t got = sizeof buf - z_.avail_out;
      if (zr == Z_DATA_ERROR && !gzip_ && !tried_raw_ && total_out_ == 0) {
        // Some servers send raw deflate without the zlib wrapper.
        tried_raw_ = true;
        inflateEnd(&z_);
        std::memset(&z_, 0, sizeof z_);
        ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
        if (!ok_) return VORP_OUT_OF_MEMORY;
        std::string again = seen_ + std::string(data, len);
        seen_.clear();
        return write(again.data(), again.size(), out);
      }
      if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR) return VORP_BAD_CONTENT_ENCODING;
      if (got) {
        total_out_ += got;
        int rc = out(buf, got);
        if (rc) return rc;
      }
      if (zr == Z_STREAM_END) {
        ended_ = true;
        // Trailing bytes after the end of the stream are ignored.
        return VORP_OK;
      }
      if (zr == Z_BUF_ERROR && got == 0) break;
    }
    if (!gzip_ && !tried_raw_ && total_out_ == 0 && seen_.size() < 64) seen_.append(data, len);
    return VORP_OK;
  }
  int finish(const Output &) override {
    return (ended_ || (total_out_ == 0 && seen_.empty() && z_.total_in == 0))
               ? VORP_OK
               : VORP_BAD_CONTENT_ENCODING;
  }

 private:
  z_stream z_;
  bool gzip_;
  bool ok_ = false;
  bool ended_ = false;
  bool tried_raw_ = false;
  size_t total_out_ = 0;
  std::string seen_;  // start of a deflate stream, kept for the raw retry
};
#endif

#ifdef VORP_HAVE_BROTLI
class BrotliDecoder : public Decoder {
 public:
  BrotliDecoder() : st_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override {
    if (st_) BrotliDecoderDestroyInstance(st_);
  }
  int write(const char *data, size_t len, const Output &out) override {
    if (!st_) return VORP_OUT_OF_MEMORY;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(data);
    size_t avail_in = len;
    for (;;) {
      uint8_t buf[kOut];
      uint8_t *next_out = buf;
      size_t avail_out = sizeof buf;
      BrotliDecoderResult r =
          BrotliDecoderDecompressStream(st_, &avail_in, &in, &avail_out, &next_out, nullptr);
      size_t got = sizeof buf - avail_out;
      if (got) {
        int rc = out(reinterpret_cast<char *>(buf), got);
        if (rc) return rc;
      }
      if (r == BROTLI_DECODER_RESULT_ERROR) return VORP_BAD_CONTENT_ENCODING;
      if (r == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return VORP_OK;
      }
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return VORP_OK;
    }
  }
  int finish(const Output &) override { return ended_ ? VORP_OK : VORP_BAD_CONTENT_ENCODING; }

 private:
  BrotliDecoderState *st_;
  bool ended_ = false;
};
#endif

#ifdef VORP_HAVE_ZSTD
class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : ds_(ZSTD_createDStream()) {
    if (ds_) ZSTD_initDStream(ds_);
  }
  ~ZstdDecoder() override {
    if (ds_) ZSTD_freeDStream(ds_);
  }
  int write(const char *data, size_t len, const Output &out) override {
    if (!ds_) return VORP_OUT_OF_MEMORY;
    ZSTD_inBuffer in = {data, len, 0};
    for (;;) {
      char buf[kOut];
      ZSTD_outBuffer o = {buf, sizeof buf, 0};
      size_t r = ZSTD_decompressStream(ds_, &o, &in);
      if (ZSTD_isError(r)) return VORP_BAD_CONTENT_ENCODING;
      if (o.pos) {
        int rc = out(buf, o.pos);
        if (rc) return rc;
      }
      frame_done_ = r == 0;
      if (in.pos == in.size && o.pos < o.size) return VORP_OK;
    }
  }
  int finish(const Output &) override { return frame_done_ ? VORP_OK : VORP_BAD_CONTENT_ENCODING; }

 private:
  ZSTD_DStream *ds_;
  bool frame_done_ = true;
};
#endif

}  // namespace

const char *supported_encodings() {
  static const std::string names = [] {
    std::string s;
    auto add = [&s](const char *n) {
      if (!s.empty()) s += ", ";
      s += n;
    };
#ifdef VORP_HAVE_ZLIB
    add("deflate");
    add("gzip");
#endif
#ifdef VORP_HAVE_BROTLI
    add("br");
#endif
#ifdef VORP_HAVE_ZSTD
    add("zstd");
#endif
    (void)add;  // unused when built without any decoder library
    return s;
  }();
  return names.c_str();
}

int DecoderChain::setup(std::string_view value) {
  stages_.clear();
  // The header lists codings in the order applied: undo them last first.
  std::vector<std::unique_ptr<Decoder>> applied;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view name = trim(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (name.empty() || iequals(name, "identity")) continue;
    std::unique_ptr<Decoder> d;
#ifdef VORP_HAVE_ZLIB
    if (iequals(name, "gzip") || iequals(name, "x-gzip"))
      d = std::make_unique<ZlibDecoder>(true);
    else if (iequals(name, "deflate"))
      d = std::make_unique<ZlibDecoder>(false);
#endif
#ifdef VORP_HAVE_BROTLI
    if (!d && iequals(name, "br")) d = std::make_unique<BrotliDecoder>();
#endif
#ifdef VORP_HAVE_ZSTD
    if (!d && iequals(name, "zstd")) d = std::make_unique<ZstdDecoder>();
#endif
    if (!d) return VORP_BAD_CONTENT_ENCODING;
    applied.push_back(std::move(d));
  }
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) stages_.push_back(std::move(*it));
  return VORP_OK;
}

int DecoderChain::pass(size_t stage, const char *data, size_t len, const Output &out) {
  if (stage == stages_.size()) return out(data, len);
  Output next = [this, stage, &out](const char *d, size_t n) { return pass(stage + 1, d, n, out); };
  return stages_[stage]->write(data, len, next);
}

int DecoderChain::write(const char *data, size_t len, const Output &out) {
  return pass(0, data, len, out);
}

int DecoderChain::finish_from(size_t stage, const Output &out) {
  if (stage == stages_.size()) return VORP_OK;
  Output next = [this, stage, &out](const char *d, size_t n) { return pass(stage + 1, d, n, out); };
  int rc = stages_[stage]->finish(next);
  if (rc) return rc;
  return finish_from(stage + 1, out);
}

int DecoderChain::finish(const Output &out) { return finish_from(0, out); }

}  // namespace vorp::http1
