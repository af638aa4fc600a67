/*
 * Undoes the content codings of a response body in a streaming way. setup() turns the header value
 * into a row of decoders, write() pushes each piece of the body through them and hands the result
 * to the caller's output function, and finish() drains what is held back and checks that each
 * stream reached its end. Every decoder's step() reports how much it took and made, and has_more()
 * tells the chain to call it again even without new input. Which decoders exist depends on the
 * libraries built in.
 */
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

// Size of each stage's output buffer, which step() gets as `room`.
constexpr size_t kOut = 16384;

#ifdef VORP_HAVE_ZLIB
// Decodes gzip, or deflate with a fallback to the raw form. The fallback needs the input from its
// very start, so consumed bytes are remembered in seen_ until the first output appears and are
// then fed again from replay_.
class ZlibDecoder : public Decoder {
 public:
  explicit ZlibDecoder(bool gzip) : gzip_(gzip) {
    // Zeroed allocator fields make zlib use its own default allocation functions.
    std::memset(&z_, 0, sizeof z_);
    // Adding 16 to the window bits makes zlib expect a gzip wrapper; without it a zlib wrapper is
    // expected, and a negative value, as in the retry below, means no wrapper at all.
    ok_ = inflateInit2(&z_, gzip ? 16 + MAX_WBITS : MAX_WBITS) == Z_OK;
  }
  ~ZlibDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  int step(const char *in, size_t len, size_t *used, char *out, size_t room,
           size_t *made) override {
    *used = *made = 0;
    more_ = false;
    if (!ok_) return VORP_OUT_OF_MEMORY;
    if (ended_) {
      *used = len;
      return len ? VORP_BAD_CONTENT_ENCODING : VORP_OK;
    }
    // After switching to raw deflate, the bytes the first try took go in again.
    const bool replaying = replay_pos_ < replay_.size();
    // Replayed bytes go before the caller's. While they last, `*used` stays 0, so the caller's
    // input is offered again afterwards.
    const char *src = replaying ? replay_.data() + replay_pos_ : in;
    size_t src_len = replaying ? replay_.size() - replay_pos_ : len;
    z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(src));
    z_.avail_in = static_cast<uInt>(src_len);
    z_.next_out = reinterpret_cast<Bytef *>(out);
    z_.avail_out = static_cast<uInt>(room);
    int zr = inflate(&z_, Z_NO_FLUSH);
    size_t took = src_len - z_.avail_in;
    size_t got = room - z_.avail_out;
    // Only possible before any output: after that, starting over would deliver the same data
    // twice. tried_raw_ limits it to one attempt.
    if (zr == Z_DATA_ERROR && !gzip_ && !tried_raw_ && total_out_ == 0 && got == 0) {
      // Some servers send raw deflate without the zlib wrapper.
      tried_raw_ = true;
      inflateEnd(&z_);
      std::memset(&z_, 0, sizeof z_);
      // If this fails, ok_ turns false and the destructor does not end the already ended stream a
      // second time.
      ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
      if (!ok_) return VORP_OUT_OF_MEMORY;
      // seen_ holds what earlier calls consumed. The input of this call is not in it, and as
      // `*used` is still 0 the caller will pass it again.
      replay_.swap(seen_);
      replay_pos_ = 0;
      more_ = true;  // go again, with the same input
      return VORP_OK;
    }
    // Z_BUF_ERROR only means that no progress was possible with this input and room, so it is not
    // a failure of the stream.
    if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR) return VORP_BAD_CONTENT_ENCODING;
    total_out_ += got;
    *made = got;
    if (replaying) {
      replay_pos_ += took;
      more_ = true;  // then the caller's input
    } else {
      *used = took;
      if (!gzip_ && !tried_raw_ && total_out_ == 0 && seen_.size() < 64) seen_.append(in, took);
    }
    if (zr == Z_STREAM_END) {
      ended_ = true;
      more_ = false;
      if (!replaying) *used = len;  // trailing bytes after the stream are ignored
      return VORP_OK;
    }
    // A full buffer may mean that zlib holds more output, so another call is asked for even when
    // the input is used up.
    if (z_.avail_out == 0) more_ = true;
    return VORP_OK;
  }
  bool has_more() const override { return more_; }
  bool complete() const override {
    // A body without a single byte counts as complete; once input has gone in, only the end of the
    // stream does.
    return ended_ || (total_out_ == 0 && seen_.empty() && replay_.empty() && z_.total_in == 0);
  }

 private:
  z_stream z_;
  bool gzip_;
  bool ok_ = false;
  bool ended_ = false;
  bool tried_raw_ = false;
  bool more_ = false;
  size_t total_out_ = 0;
  std::string seen_;  // start of a deflate stream, kept for the raw retry
  std::string replay_;
  size_t replay_pos_ = 0;
};
#endif

#ifdef VORP_HAVE_BROTLI
class BrotliDecoder : public Decoder {
 public:
  BrotliDecoder() : st_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override {
    if (st_) BrotliDecoderDestroyInstance(st_);
  }
  int step(const char *in, size_t len, size_t *used, char *out, size_t room,
           size_t *made) override {
    *used = *made = 0;
    more_ = false;
    if (!st_) return VORP_OUT_OF_MEMORY;
    if (ended_) {
      *used = len;
      return len ? VORP_BAD_CONTENT_ENCODING : VORP_OK;
    }
    const uint8_t *next_in = reinterpret_cast<const uint8_t *>(in);
    size_t avail_in = len;
    uint8_t *next_out = reinterpret_cast<uint8_t *>(out);
    size_t avail_out = room;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(st_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    if (r == BROTLI_DECODER_RESULT_ERROR) return VORP_BAD_CONTENT_ENCODING;
    *used = len - avail_in;
    *made = room - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      ended_ = true;
      *used = len;
    }
    // The decoder still has output that did not fit in `room`; the chain calls again before
    // feeding this stage's successor new data is finished.
    more_ = r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    return VORP_OK;
  }
  bool has_more() const override { return more_; }
  bool complete() const override { return ended_; }

 private:
  BrotliDecoderState *st_;
  bool ended_ = false;
  bool more_ = false;
};
#endif

#ifdef VORP_HAVE_ZSTD
// Decodes one zstd frame or several in a row: frame_done_ drops to false when a further frame
// starts and returns to true at its end. It begins as true, so an empty body counts as complete.
class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : ds_(ZSTD_createDStream()) {
    if (ds_) ZSTD_initDStream(ds_);
  }
  ~ZstdDecoder() override {
    if (ds_) ZSTD_freeDStream(ds_);
  }
  int step(const char *in, size_t len, size_t *used, char *out, size_t room,
           size_t *made) override {
    *used = *made = 0;
    more_ = false;
    if (!ds_) return VORP_OUT_OF_MEMORY;
    ZSTD_inBuffer i = {in, len, 0};
    ZSTD_outBuffer o = {out, room, 0};
    // Returns 0 once a frame is fully decoded and flushed, otherwise an error or a hint that more
    // is to come.
    size_t r = ZSTD_decompressStream(ds_, &o, &i);
    if (ZSTD_isError(r)) return VORP_BAD_CONTENT_ENCODING;
    *used = i.pos;
    *made = o.pos;
    // A call that moved nothing says nothing about where the frame stands:
    // after a frame that filled the buffer exactly, the extra call must not
    // undo its end.
    if (i.pos || o.pos) frame_done_ = r == 0;
    more_ = o.pos == o.size;
    return VORP_OK;
  }
  bool has_more() const override { return more_; }
  bool complete() const override { return frame_done_; }

 private:
  ZSTD_DStream *ds_;
  bool frame_done_ = true;
  bool more_ = false;
};
#endif

}  // namespace

const char *supported_encodings() {
  // Built once on the first call and kept until the program ends, so the returned pointer stays
  // valid.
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
  error_.clear();
  // The header lists codings in the order applied: undo them last first.
  // Names are counted before anything is made, so a long list costs nothing.
  std::vector<std::string_view> names;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view name = trim(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    // Skipped items do not count towards kMaxCodings.
    if (name.empty() || iequals(name, "identity")) continue;
    if (names.size() == kMaxCodings) {
      error_ = "More than " + std::to_string(kMaxCodings) + " stacked content codings";
      return VORP_BAD_CONTENT_ENCODING;
    }
    names.push_back(name);
  }
  // For "gzip, br" the body was gzipped first, so the Brotli decoder becomes stage 0 and the gzip
  // decoder stage 1.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    std::string_view name = *it;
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
    if (!d) {
      // Drops the stages made so far, so a failed setup leaves no half-built chain.
      stages_.clear();
      error_ = "Unrecognized content encoding type: " + std::string(name);
      return VORP_BAD_CONTENT_ENCODING;
    }
    Stage s;
    s.decoder = std::move(d);
    s.out.resize(kOut);
    stages_.push_back(std::move(s));
  }
  return VORP_OK;
}

// Runs the stages as a pipeline, without recursion: always the last stage
// that has input (or output held back) goes next, so a stage's buffer is
// only refilled once the stage after it has taken everything.
int DecoderChain::write(const char *data, size_t len, const Output &out) {
  const size_t n = stages_.size();
  if (n == 0) return len ? out(data, len) : VORP_OK;
  size_t first_taken = 0;
  int idle = 0;
  for (;;) {
    size_t i = n;
    while (i-- > 0) {
      // Stage 0 reads the caller's data; each other stage reads what is left in the buffer of the
      // one before it.
      size_t avail = i == 0 ? len - first_taken : stages_[i - 1].made - stages_[i - 1].taken;
      if (avail > 0 || stages_[i].decoder->has_more()) break;
    }
    // When no stage matches, the last `i--` wraps round to the largest size_t, which is why this
    // test finds it.
    if (i >= n) return VORP_OK;  // nothing left anywhere
    Stage &st = stages_[i];
    const char *in = i == 0 ? data + first_taken : stages_[i - 1].out.data() + stages_[i - 1].taken;
    size_t avail = i == 0 ? len - first_taken : stages_[i - 1].made - stages_[i - 1].taken;
    size_t used = 0, made = 0;
    int rc = st.decoder->step(in, avail, &used, st.out.data(), st.out.size(), &made);
    if (rc) return rc;
    if (i == 0)
      first_taken += used;
    else
      stages_[i - 1].taken += used;
    // A round without movement can be normal: the switch to raw deflate takes and makes nothing
    // but sets has_more(). Up to four such rounds in a row are allowed, and the fifth fails, so
    // the loop cannot spin forever.
    if (used == 0 && made == 0) {
      // Input it will not take, or a few rounds without any movement: stuck.
      if ((avail > 0 && !st.decoder->has_more()) || ++idle > 4) return VORP_BAD_CONTENT_ENCODING;
      continue;
    }
    idle = 0;
    // The last stage's output goes straight to the caller, so its made and taken stay unused; a
    // non-zero result from `out` stops the write and is passed on.
    if (i + 1 == n) {
      if (made) {
        rc = out(st.out.data(), made);
        if (rc) return rc;
      }
    } else {
      st.made = made;
      st.taken = 0;
    }
  }
}

int DecoderChain::finish(const Output &out) {
  // An empty write still runs the stages that hold back output, which must come out before the
  // completeness check. A body cut off in mid-stream then fails below.
  int rc = write(nullptr, 0, out);
  if (rc) return rc;
  for (const Stage &st : stages_)
    if (!st.decoder->complete()) return VORP_BAD_CONTENT_ENCODING;
  return VORP_OK;
}

}  // namespace vorp::http1
