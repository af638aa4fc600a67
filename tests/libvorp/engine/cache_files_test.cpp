// The HSTS and alt-svc cache files through the engine: read at the first
// transfer, honoured, written back at cleanup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "server_process.h"
#include "vorp/easy.h"

namespace {

// Runs transfers with an HSTS or alt-svc cache file set on the handle and compares the file's text
// before and after. Each test seeds a file with write_file, gives its path to a handle built by
// handle(), and ends that handle by cleanup or reset, since the write-back happens there; only
// then does slurp read the result. File names carry the process id, so two runs of the binary at
// once do not share a file. Response bodies are dropped by sink, as the assertions look at result
// codes, the effective URL and the saved text.
size_t sink(char *, size_t size, size_t n, void *) { return size * n; }

std::string temp_path(const char *name) {
  return std::string(::testing::TempDir()) + "/" + name + std::to_string(getpid());
}

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

VorpEasy *handle(const std::string &url) {
  VorpEasy *h = vorp_easy_init();
  vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
  vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, sink);
  vorp_easy_setopt(h, VORPOPT_TIMEOUT_MS, 10000L);
  return h;
}

TEST(Hsts, KnownHostGoesToHttpsAndTheFileIsKept) {
  std::string file = temp_path("hsts");
  long long later = static_cast<long long>(time(nullptr)) + 86400;
  write_file(file,
             "# hsts\nexample.test " + std::to_string(later) + " subdomains\nold.test 1000 host\n");
  // What https gives now; the upgraded request must end the same way, and
  // must never go out in plain text (nothing listens for it).
  VorpEasy *direct = handle("https://www.example.test/");
  int https_result = vorp_easy_perform(direct);
  vorp_easy_cleanup(direct);

  VorpEasy *h = handle("http://www.example.test/page");
  vorp_easy_setopt(h, VORPOPT_HSTS, file.c_str());
  EXPECT_EQ(vorp_easy_perform(h), https_result);
  EXPECT_NE(https_result, VORP_OK);
  const char *url = nullptr;
  // The URL is filled in although the transfer failed. It shows that just the scheme was changed
  // and the path /page was kept.
  vorp_easy_getinfo(h, VORPINFO_EFFECTIVE_URL, &url);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "https://www.example.test/page");
  vorp_easy_cleanup(h);

  std::string saved = slurp(file);
  EXPECT_NE(saved.find("example.test " + std::to_string(later) + " subdomains"), std::string::npos)
      << saved;
  EXPECT_EQ(saved.find("old.test"), std::string::npos);  // expired
  unlink(file.c_str());
}

TEST(Hsts, ResetWritesTheFileItIsAboutToForget) {
  std::string file = temp_path("hsts-reset");
  long long later = static_cast<long long>(time(nullptr)) + 86400;
  write_file(file, "example.test " + std::to_string(later) + " subdomains\nold.test 1000 host\n");
  VorpEasy *h = handle("http://www.example.test/");
  vorp_easy_setopt(h, VORPOPT_HSTS, file.c_str());
  vorp_easy_perform(h);
  vorp_easy_reset(h);
  std::string saved = slurp(file);
  EXPECT_NE(saved.find("example.test"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("old.test"), std::string::npos) << saved;  // written back at the reset
  // Marker text in place of the entries makes a second write-back visible: if cleanup still knew
  // the path, this line would be replaced.
  write_file(file, "untouched\n");
  vorp_easy_cleanup(h);  // the reset handle names no file any more
  EXPECT_EQ(slurp(file), "untouched\n");
  unlink(file.c_str());
}

TEST(Hsts, PlainHttpHeadersAreIgnoredAndUnusedHandlesWriteNothing) {
  ServerProcess server;
  std::string file = temp_path("hsts2");
  write_file(file, "keep.test 4102444800 host\n");
  VorpEasy *idle = handle(server.url("/altsvc"));
  vorp_easy_setopt(idle, VORPOPT_HSTS, "/nonexistent-dir/hsts");
  vorp_easy_setopt(idle, VORPOPT_HSTS, file.c_str());
  vorp_easy_cleanup(idle);  // never ran: the file stays as it was
  EXPECT_EQ(slurp(file), "keep.test 4102444800 host\n");

  VorpEasy *h = handle(server.url("/altsvc"));
  vorp_easy_setopt(h, VORPOPT_HSTS, file.c_str());
  ASSERT_EQ(vorp_easy_perform(h), VORP_OK);
  ASSERT_EQ(vorp_easy_perform(h), VORP_OK);  // still plain: the header came over http
  vorp_easy_cleanup(h);
  std::string saved = slurp(file);
  EXPECT_NE(saved.find("keep.test 4102444800 host"), std::string::npos);
  // The seeded entry must survive the write-back, but the server's own address must not have
  // gained one from the two plain answers.
  EXPECT_EQ(saved.find("127.0.0.1"), std::string::npos) << saved;
  unlink(file.c_str());
}

TEST(AltSvc, AnnouncementsReachTheFile) {
  ServerProcess server;
  std::string file = temp_path("altsvc");
  // An entry for another origin, to show that the write-back adds to what was read instead of
  // replacing it.
  write_file(file, "h2 other.test 443 h2 alt.other.test 8443 4102444800 1\n");
  VorpEasy *h = handle(server.url("/altsvc"));
  vorp_easy_setopt(h, VORPOPT_ALTSVC, file.c_str());
  ASSERT_EQ(vorp_easy_perform(h), VORP_OK);
  vorp_easy_cleanup(h);
  std::string saved = slurp(file);
  EXPECT_NE(saved.find("h2 other.test 443 h2 alt.other.test 8443 4102444800 1"), std::string::npos)
      << saved;
  // The new entry is keyed by the origin asked, with the port this run's server got. The searched
  // text stops after 9443, because the expiry that follows depends on when the answer came.
  EXPECT_NE(
      saved.find("http/1.1 127.0.0.1 " + std::to_string(server.port()) + " h2 127.0.0.1 9443 "),
      std::string::npos)
      << saved;
  unlink(file.c_str());
}

}  // namespace
