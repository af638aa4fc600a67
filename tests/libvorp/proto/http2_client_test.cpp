// The HTTP/2 client without I/O against an in-memory nghttp2 server: a
// stream whose reader takes nothing holds back only itself.
#include <gtest/gtest.h>

#ifdef VORP_HAVE_NGHTTP2

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <map>
#include <string>

#include "proto/http2/client.h"

namespace {

constexpr uint32_t kWindow = 16384;
constexpr size_t kBody = 200000;  // many windows' worth

// A server answering every request with kBody bytes.
class Server {
 public:
  Server() {
    nghttp2_session_callbacks *cb;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame);
    nghttp2_session_server_new(&s_, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(s_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Server() { nghttp2_session_del(s_); }
  static int on_frame(nghttp2_session *s, const nghttp2_frame *f, void *user) {
    if (f->hd.type != NGHTTP2_HEADERS || !(f->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    static_cast<Server *>(user)->left_[f->hd.stream_id] = kBody;
    nghttp2_nv status = {(uint8_t *)":status", (uint8_t *)"200", 7, 3, NGHTTP2_NV_FLAG_NONE};
    nghttp2_data_provider prov{};
    prov.read_callback = [](nghttp2_session *, int32_t id, uint8_t *buf, size_t len,
                            uint32_t *flags, nghttp2_data_source *, void *u) -> ssize_t {
      size_t &left = static_cast<Server *>(u)->left_[id];
      size_t n = std::min(len, left);
      memset(buf, 'd', n);
      left -= n;
      if (left == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    nghttp2_submit_response(s, f->hd.stream_id, &status, 1, &prov);
    return 0;
  }
  nghttp2_session *s_ = nullptr;
  std::map<int32_t, size_t> left_;
};

struct Events : vorp::http2::StreamEvents {
  vorp::http2::Client *client = nullptr;
  int32_t id = 0;
  bool take = true;  // give the window back as bytes arrive
  size_t got = 0;
  bool closed = false;
  uint32_t error = 0;
  int on_field(std::string_view, std::string_view) override { return 0; }
  int on_block_end(bool) override { return 0; }
  int on_data(const char *, size_t n) override {
    got += n;
    if (take) client->consume(id, n);
    return 0;
  }
  void on_data_end() override {}
  void on_close(uint32_t e) override { closed = true, error = e; }
  ssize_t body(char *, size_t, bool *eof) override {
    *eof = true;
    return 0;
  }
};

// Moves bytes both ways until neither side has anything to say.
void pump(vorp::http2::Client &c, Server &srv) {
  for (int rounds = 0; rounds < 1000; ++rounds) {
    bool moved = false;
    ASSERT_EQ(c.produce(), 0);
    if (c.has_output()) {
      std::string &out = c.output();
      ASSERT_GE(nghttp2_session_mem_recv(srv.s_, (const uint8_t *)out.data() + c.output_pos(),
                                         out.size() - c.output_pos()),
                0);
      c.output_pos() = out.size();
      moved = true;
    }
    const uint8_t *p;
    ssize_t n;
    while ((n = nghttp2_session_mem_send(srv.s_, &p)) > 0) {
      ASSERT_EQ(c.feed(reinterpret_cast<const char *>(p), static_cast<size_t>(n)), 0);
      moved = true;
    }
    if (!moved) return;
  }
  FAIL() << "no end";
}

TEST(Http2Client, AStreamNotReadHoldsBackOnlyItself) {
  vorp::http2::Client c(kWindow);
  ASSERT_TRUE(c.ok());
  Server srv;
  vorp::http2::HeaderList get = {
      {":method", "GET"}, {":scheme", "http"}, {":authority", "a.test"}, {":path", "/"}};
  Events held, read;
  held.client = read.client = &c;
  held.take = false;
  held.id = c.submit(get, false, &held);
  read.id = c.submit(get, false, &read);
  ASSERT_GT(held.id, 0);
  ASSERT_GT(read.id, 0);
  pump(c, srv);
  // The reading stream got everything, through many connection windows;
  // the other one exactly its window and waits.
  EXPECT_TRUE(read.closed);
  EXPECT_EQ(read.got, kBody);
  EXPECT_FALSE(held.closed);
  EXPECT_EQ(held.got, kWindow);
  // Taken now: its window reopens and the rest comes.
  held.take = true;
  c.consume(held.id, held.got);
  pump(c, srv);
  EXPECT_TRUE(held.closed);
  EXPECT_EQ(held.error, 0u);
  EXPECT_EQ(held.got, kBody);
}

TEST(Http2Client, UpgradeSettingsAreWhatTheClientSends) {
  // ENABLE_PUSH 0 and INITIAL_WINDOW_SIZE, six bytes each (RFC 9113 6.5.1).
  vorp::http2::Client c(1u << 20);
  std::string p = c.upgrade_settings();
  EXPECT_EQ(p, std::string("\x00\x02\x00\x00\x00\x00\x00\x04\x00\x10\x00\x00", 12));
  EXPECT_EQ(vorp::http2::base64url(p), "AAIAAAAAAAQAEAAA");
  EXPECT_EQ(vorp::http2::base64url("\xfb\xff"), "-_8");
  EXPECT_EQ(vorp::http2::base64url(""), "");
}

}  // namespace

#else
TEST(Http2Client, NotBuiltIn) { GTEST_SKIP() << "built without nghttp2"; }
#endif
