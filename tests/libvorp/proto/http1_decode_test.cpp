/*
 * Checks that the HTTP/1 content decoders give back the plain body however the coded bytes are
 * split. The helpers compress a sample text and push it through a DecoderChain in a fixed order:
 * setup with the coding list, write for each piece, then finish. The tests cover single and
 * stacked codings, the limit on stacking, damaged input and the advertised list. Build flags
 * decide which codings take part, so expectations change with the libraries compiled in.
 */
#include "proto/http1/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#ifdef VORP_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef VORP_HAVE_ZSTD
#include <zstd.h>
#endif

#include "vorp/vorp.h"

namespace {

using vorp::http1::DecoderChain;

#ifdef VORP_HAVE_ZLIB
// window_bits selects the wrapper as zlib defines it: 16 + MAX_WBITS writes gzip, MAX_WBITS a zlib
// stream, and a negative value raw deflate with no header or checksum.
std::string zlib_compress(const std::string &in, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // There is a single deflate call, so the buffer must hold the whole result. The 128 spare bytes
  // leave room for wrapper and block overhead when the input hardly shrinks, as when gzip output
  // is compressed again.
  std::string out(in.size() + 128, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
#endif

// Decodes in pieces of `step` bytes; returns the first error or 0.
int decode(const std::string &encoding, const std::string &in, size_t step, std::string *out) {
  DecoderChain chain;
  int rc = chain.setup(encoding);
  // A refused list returns before any write, so `out` stays as the caller passed it.
  if (rc) return rc;
  auto sink = [out](const char *d, size_t n) {
    out->append(d, n);
    return 0;
  };
  for (size_t pos = 0; pos < in.size(); pos += step) {
    rc = chain.write(in.data() + pos, std::min(step, in.size() - pos), sink);
    if (rc) return rc;
  }
  // Half a body is still a valid beginning, so truncation can only show once the chain is told
  // that no more input follows.
  return chain.finish(sink);
}

// The text is 58,890 bytes long, so decoding it yields far more than one 16 KiB buffer.
const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of the decoded body\n";
  return s;
}();

TEST(ContentDecoding, EveryBuiltInCodingRoundTrips) {
  struct Case {
    const char *encoding;
    std::string coded;
    std::string plain;
  };
  // The br and zstd bodies contain NUL bytes, so their lengths (29 and 32) are given explicitly; a
  // plain C string would end at the first NUL. The identity row stands outside the conditionals
  // and keeps the table filled in a build without libraries.
  const std::vector<Case> cases = {
#ifdef VORP_HAVE_ZLIB
      {"gzip", zlib_compress(kText, 16 + MAX_WBITS), kText},
      {"x-gzip", zlib_compress(kText, 16 + MAX_WBITS), kText},
      {"deflate", zlib_compress(kText, MAX_WBITS), kText},
      {"deflate", zlib_compress(kText, -MAX_WBITS), kText},  // raw deflate, as some servers send
      {"gzip, identity", zlib_compress(kText, 16 + MAX_WBITS), kText},
#endif
#ifdef VORP_HAVE_BROTLI
      {"br",
       std::string("\x1b\x26\x00\x00\xc4\x6d\xec\x7b\x96\xfd\xee\x92\x4e\x10\x08\xd1\xa9\x24\x21"
                   "\x2a\x9a\x4b\xeb\x9b\xa6\x5c\x9f\x14\x00",
                   29),
       "brotli body, brotli body, brotli body!\n"},
#endif
#ifdef VORP_HAVE_ZSTD
      {"zstd",
       std::string("\x28\xb5\x2f\xfd\x04\x58\x9d\x00\x00\x68\x7a\x73\x74\x64\x20\x62\x6f\x64\x79"
                   "\x2c\x20\x21\x0a\x01\x00\xa6\x8b\x17\x81\x26\x71\xf2",
                   32),
       "zstd body, zstd body, zstd body!\n"},
#endif
      {"identity", "as is", "as is"},
  };
  for (const Case &c : cases) {
    // One byte splits headers and trailers everywhere, 13 gives uneven cuts, and 1 MiB exceeds all
    // the coded inputs, so each arrives in one write.
    for (size_t step : {size_t{1}, size_t{13}, size_t{1 << 20}}) {
      SCOPED_TRACE(std::string(c.encoding) + " step " + std::to_string(step));
      std::string out;
      EXPECT_EQ(decode(c.encoding, c.coded, step, &out), VORP_OK);
      EXPECT_EQ(out, c.plain);
    }
  }
}

TEST(ContentDecoding, StackedCodingsAreUndoneInReverseOrder) {
#ifndef VORP_HAVE_ZLIB
  GTEST_SKIP() << "built without zlib";
#else
  // The inner call runs first, so the zlib stream ends up inside the gzip one. The list names
  // codings in the order applied, and the decoder has to start from its right end.
  std::string twice = zlib_compress(zlib_compress(kText, MAX_WBITS), 16 + MAX_WBITS);
  std::string out;
  EXPECT_EQ(decode("deflate, gzip", twice, 100, &out), VORP_OK);
  EXPECT_EQ(out, kText);
#endif
}

TEST(ContentDecoding, AtMostFiveStackedCodings) {
#ifndef VORP_HAVE_ZLIB
  GTEST_SKIP() << "built without zlib";
#else
  std::string coded = kText, names;
  for (int layers = 1; layers <= 6; ++layers) {
    coded = zlib_compress(coded, 16 + MAX_WBITS);
    names += layers > 1 ? ", gzip" : "gzip";
    SCOPED_TRACE(layers);
    std::string out;
    int rc = decode(names, coded, 997, &out);
    if (layers <= 5) {
      EXPECT_EQ(rc, VORP_OK);
      EXPECT_EQ(out, kText);
    } else {
      EXPECT_EQ(rc, VORP_BAD_CONTENT_ENCODING);
      // Six layers fail in setup, before any data could reach the sink.
      EXPECT_EQ(out, "");
    }
  }
  // A huge list is refused at once, whatever is in it; identity is no layer.
  DecoderChain chain;
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "gzip,";
  EXPECT_EQ(chain.setup(many), VORP_BAD_CONTENT_ENCODING);
  EXPECT_EQ(chain.error(), "More than 5 stacked content codings");
  // Five gzip entries remain once the two identities are not counted, which is just within the
  // limit. The same chain was refused a moment ago, so this also shows that setup can be called
  // again after a failure.
  EXPECT_EQ(chain.setup("identity, gzip, identity, gzip, gzip, gzip, gzip"), VORP_OK);
#endif
}

#ifdef VORP_HAVE_ZSTD
TEST(ContentDecoding, ZstdFrameEndingExactlyAtABufferEnd) {
  // The decoder hands out 16 KiB at a time: frames ending on that boundary.
  for (size_t size : {size_t{16384}, size_t{49152}, size_t{16383}, size_t{16385}}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    std::string coded(ZSTD_compressBound(size), '\0');
    coded.resize(ZSTD_compress(coded.data(), coded.size(), plain.data(), size, 3));
    for (size_t step : {size_t{1}, size_t{5}, coded.size()}) {
      std::string out;
      EXPECT_EQ(decode("zstd", coded, step, &out), VORP_OK) << step;
      EXPECT_EQ(out.size(), size) << step;
    }
  }
}
#endif

TEST(ContentDecoding, BrokenOrUnknownInputIsAnError) {
  std::string out;
#ifdef VORP_HAVE_ZLIB
  std::string gz = zlib_compress(kText, 16 + MAX_WBITS);
  EXPECT_EQ(decode("gzip", gz.substr(0, gz.size() / 2), 64, &out), VORP_BAD_CONTENT_ENCODING);
  std::string corrupt = gz;
  // Offsets 20 and 21 lie past the 10-byte gzip header, so the damage hits the compressed data and
  // must surface as an inflate error or a checksum mismatch.
  corrupt[20] ^= 0x55;
  corrupt[21] ^= 0x55;
  out.clear();
  EXPECT_EQ(decode("gzip", corrupt, 64, &out), VORP_BAD_CONTENT_ENCODING);
#endif
  // A coding without its library is as unknown as one never heard of.
  EXPECT_EQ(decode("zstd", "not zstd at all", 4, &out), VORP_BAD_CONTENT_ENCODING);
  EXPECT_EQ(decode("br", std::string("\xff\xff\xff\xff", 4), 4, &out), VORP_BAD_CONTENT_ENCODING);
  DecoderChain chain;
  EXPECT_EQ(chain.setup("compress"), VORP_BAD_CONTENT_ENCODING);
#ifndef VORP_HAVE_ZLIB
  EXPECT_EQ(chain.setup("gzip"), VORP_BAD_CONTENT_ENCODING);
#endif
}

TEST(ContentDecoding, AdvertisesWhatIsBuiltIn) {
  std::string want;
#ifdef VORP_HAVE_ZLIB
  want += ", deflate, gzip";
#endif
#ifdef VORP_HAVE_BROTLI
  want += ", br";
#endif
#ifdef VORP_HAVE_ZSTD
  want += ", zstd";
#endif
  // Each part starts with ", ", and substr(2) cuts the first one: ", deflate, gzip, br" becomes
  // "deflate, gzip, br". An empty string needs its own branch, because substr(2) on it would
  // throw.
  EXPECT_EQ(vorp::http1::supported_encodings(), want.empty() ? want : want.substr(2));
}

}  // namespace
