// The engine against a real web server: ranges, conditions, compression,
// redirects, keep-alive and parallel transfers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nginx_process.h"
#include "vorp/easy.h"
#include "vorp/multi.h"

namespace {

// Adds the piece to the string passed as the user pointer and reports all of its bytes as taken. A
// body may arrive in several calls, hence the append.
size_t append_cb(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

// Owns one easy handle and the string its body goes to. The handle holds the address of `body`, so
// a Get must stay where it was built; the multi test therefore keeps its Gets behind unique_ptr,
// where a growing vector does not move them.
struct Get {
  explicit Get(const std::string &url) : h(vorp_easy_init()) {
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, append_cb);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, &body);
    vorp_easy_setopt(h, VORPOPT_TIMEOUT_MS, 10000L);
  }
  ~Get() { vorp_easy_cleanup(h); }
  // The handle is reused for several requests, and the callback appends, so the previous body has
  // to go first.
  int perform() {
    body.clear();
    return vorp_easy_perform(h);
  }
  long num(VorpInfo i) {
    // Starts at -1 so that a value that was not filled in differs from a real 0.
    long v = -1;
    vorp_easy_getinfo(h, i, &v);
    return v;
  }
  VorpEasy *h;
  std::string body;
};

// One nginx serves the whole suite, so tests must leave its files as they are. Both members are
// static because the suite's setup runs before any fixture object exists.
class WithNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vorp_global_init();
    // Compression applies to every type and to bodies from one byte up, so a client that asks for
    // it gets it for text.txt.
    nginx_ = new NginxProcess(
        "    gzip on; gzip_types *; gzip_min_length 1;\n"
        "    location = /old { return 301 /text.txt; }\n");
    // The string is static and would grow if the setup ran again in the same process, as with
    // repeated test runs.
    text_.clear();
    for (int i = 0; i < 5000; ++i) text_ += "line " + std::to_string(i) + "\n";
    nginx_->put("text.txt", text_);
    nginx_->put("ten.bin", "0123456789");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    vorp_global_cleanup();
  }
  static NginxProcess *nginx_;
  static std::string text_;
};
NginxProcess *WithNginx::nginx_ = nullptr;
std::string WithNginx::text_;

TEST_F(WithNginx, GetsRangesAndResumes) {
  ASSERT_TRUE(nginx_->ready());
  Get g(nginx_->url("/ten.bin"));
  ASSERT_EQ(g.perform(), VORP_OK);
  EXPECT_EQ(g.body, "0123456789");
  EXPECT_EQ(g.num(VORPINFO_RESPONSE_CODE), 200);
  // Both ends of a range are included, so 3-5 is three bytes.
  vorp_easy_setopt(g.h, VORPOPT_RANGE, "3-5");
  ASSERT_EQ(g.perform(), VORP_OK);
  EXPECT_EQ(g.body, "345");
  EXPECT_EQ(g.num(VORPINFO_RESPONSE_CODE), 206);
  // The range has to be withdrawn before the resume offset is tried on the same handle. Offset 8
  // of ten bytes leaves "89".
  vorp_easy_setopt(g.h, VORPOPT_RANGE, nullptr);
  vorp_easy_setopt(g.h, VORPOPT_RESUME_FROM, static_cast<VorpOff>(8));
  ASSERT_EQ(g.perform(), VORP_OK);
  EXPECT_EQ(g.body, "89");

  Get missing(nginx_->url("/none"));
  // With this option a 404 turns into an error result, yet the response code can still be read
  // afterwards.
  vorp_easy_setopt(missing.h, VORPOPT_FAIL_ON_ERROR, 1L);
  EXPECT_EQ(missing.perform(), VORP_HTTP_RETURNED_ERROR);
  EXPECT_EQ(missing.num(VORPINFO_RESPONSE_CODE), 404);
}

TEST_F(WithNginx, TimeConditionsAndRemoteTime) {
  Get g(nginx_->url("/ten.bin"));
  vorp_easy_setopt(g.h, VORPOPT_FILE_TIME, 1L);
  ASSERT_EQ(g.perform(), VORP_OK);
  long long mtime = -1;
  vorp_easy_getinfo(g.h, VORPINFO_FILE_TIME, &mtime);
  ASSERT_GT(mtime, 1700000000);
  vorp_easy_setopt(g.h, VORPOPT_TIME_CONDITION, static_cast<long>(VORP_TIMECOND_IF_MODIFIED_SINCE));
  // Asked with the file's own time, the server sees no later change and answers 304 without a
  // body. With a time 100 seconds earlier the file counts as modified and comes in full.
  vorp_easy_setopt(g.h, VORPOPT_TIME_VALUE, static_cast<VorpOff>(mtime));
  ASSERT_EQ(g.perform(), VORP_OK);
  EXPECT_EQ(g.num(VORPINFO_RESPONSE_CODE), 304);
  EXPECT_EQ(g.num(VORPINFO_CONDITION_UNMET), 1);
  EXPECT_EQ(g.body, "");
  vorp_easy_setopt(g.h, VORPOPT_TIME_VALUE, static_cast<VorpOff>(mtime - 100));
  ASSERT_EQ(g.perform(), VORP_OK);
  EXPECT_EQ(g.num(VORPINFO_CONDITION_UNMET), 0);
  EXPECT_EQ(g.body, "0123456789");
}

TEST_F(WithNginx, CompressedChunkedResponsesAndRedirects) {
#ifndef VORP_HAVE_ZLIB
  GTEST_SKIP() << "built without zlib";
#endif
  Get g(nginx_->url("/old"));
  vorp_easy_setopt(g.h, VORPOPT_FOLLOW_LOCATION, 1L);
  vorp_easy_setopt(g.h, VORPOPT_ACCEPT_ENCODING, "");
  ASSERT_EQ(g.perform(), VORP_OK);
  EXPECT_EQ(g.num(VORPINFO_REDIRECT_COUNT), 1);
  EXPECT_TRUE(g.body == text_) << g.body.size();
  // The download size counts bytes as they came over the network, before decompression. The text
  // is 48890 bytes long, so fewer than 24445 must have arrived although the decoded body equals
  // the whole text.
  long long wire = 0;
  vorp_easy_getinfo(g.h, VORPINFO_SIZE_DOWNLOAD, &wire);
  EXPECT_LT(wire, static_cast<long long>(text_.size()) / 2);  // it really came compressed
  Get head(nginx_->url("/text.txt"));
  vorp_easy_setopt(head.h, VORPOPT_NO_BODY, 1L);
  ASSERT_EQ(head.perform(), VORP_OK);
  EXPECT_EQ(head.body, "");
}

TEST_F(WithNginx, ManyRequestsShareOneConnection) {
  Get g(nginx_->url("/ten.bin"));
  long connects = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(g.perform(), VORP_OK);
    ASSERT_EQ(g.body, "0123456789");
    // Sums the new connections of each request: the first adds 1, and the other 199 must add 0.
    connects += g.num(VORPINFO_NUM_CONNECTS);
  }
  EXPECT_EQ(connects, 1);
}

TEST_F(WithNginx, ParallelTransfersThroughTheMulti) {
  VorpMulti *m = vorp_multi_init();
  std::vector<std::unique_ptr<Get>> gets;
  for (int i = 0; i < 20; ++i) {
    // Odd transfers fetch the long text and even ones the ten bytes, so a body delivered to the
    // wrong handle shows up in the comparison below.
    gets.push_back(std::make_unique<Get>(nginx_->url(i % 2 ? "/text.txt" : "/ten.bin")));
    ASSERT_EQ(vorp_multi_add_handle(m, gets.back()->h), VORPM_OK);
  }
  int running = 1, done = 0;
  // The limit on rounds ends the test with a failure instead of a hang if a transfer never
  // finishes.
  for (int rounds = 0; running && rounds < 10000; ++rounds) {
    vorp_multi_perform(m, &running);
    // Several transfers can finish in one perform call, so the messages are read until none is
    // left.
    while (VorpMsg *msg = vorp_multi_info_read(m, nullptr)) {
      EXPECT_EQ(msg->result, VORP_OK);
      ++done;
    }
    if (running) vorp_multi_poll(m, 1000, nullptr);
  }
  EXPECT_EQ(done, 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(gets[i]->body, i % 2 ? text_ : "0123456789");
    // Handles leave the multi before it is cleaned up; the Gets that own them live until the end
    // of the test.
    vorp_multi_remove_handle(m, gets[i]->h);
  }
  vorp_multi_cleanup(m);
}

}  // namespace
