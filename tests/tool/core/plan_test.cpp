// Naming and URL helpers of transfer construction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/tool_cfgable.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"

namespace {

// Sends messages to a temporary file for as long as the object lives. The old stream is put back
// before the file is closed, so tool_stderr stays usable when the scope ends.
struct Silence {
  Silence() : saved(tool_stderr), sink(std::tmpfile()) { tool_stderr = sink; }
  ~Silence() {
    tool_stderr = saved;
    std::fclose(sink);
  }
  FILE *saved;
  FILE *sink;
};

}  // namespace

// Trailing separators are dropped before the last segment is taken, so "/dir/" gives "dir", and a
// backslash separates like a slash. With no segment left the name is "vorp_response".
TEST(UrlFileName, TakesTheLastPathSegment) {
  Silence quiet;
  GlobalSettings global;
  struct Case {
    const char *url;
    const char *name;
  } cases[] = {
      {"http://h/a/b.txt", "b.txt"},    {"http://h/dir/", "dir"},
      {"http://h/", "vorp_response"},   {"http://h", "vorp_response"},
      {"h/x/y.tar.gz?q=1", "y.tar.gz"}, {"http://h/a%20b", "a%20b"},  // encoded form
      {"http://h/p/a\\b\\", "b"},       {"http://h/p/a\\b", "b"},
  };
  for (const Case &c : cases) {
    char *name = nullptr;
    EXPECT_EQ(get_url_file_name(&global, &name, c.url), 0) << c.url;
    EXPECT_STREQ(name, c.name) << c.url;
    std::free(name);
  }
  char *name = nullptr;
  EXPECT_NE(get_url_file_name(&global, &name, "http://[bad/"), 0);
  EXPECT_EQ(name, nullptr);
}

// Only the last component of the local path is added, percent-encoded, and only if the URL path is
// empty or ends in a slash and no query follows.
TEST(UrlFileName, AppendsTheUploadNameWhenThePathEndsInASlash) {
  struct Case {
    const char *url;
    const char *file;
    const char *want;
  } cases[] = {
      {"http://h/up/", "/tmp/my file", "http://h/up/my%20file"},
      {"http://h", "dir/a.txt", "http://h/a.txt"},
      {"http://h/up/?k=v", "a.txt", "http://h/up/?k=v"},
      {"http://h/up/x", "a.txt", "http://h/up/x"},
      {"ftp://h/in/", "a.txt", "ftp://h/in/a.txt"},
      // Mail URLs: the path is the EHLO name or the mailbox, never the file.
      {"smtp://h", "msg.eml", "smtp://h"},
      {"SMTPS://h/", "msg.eml", "SMTPS://h/"},
      {"smtp.example.org", "msg.eml", "smtp.example.org"},
      {"imap://h/Sent/", "msg.eml", "imap://h/Sent/"},
      {"imaps://h", "msg.eml", "imaps://h"},
  };
  for (const Case &c : cases) {
    // The function may replace the pointer, and the result is released with free, so the URL has
    // to start as a heap string.
    char *url = strdup(c.url);
    EXPECT_EQ(add_file_name_to_url(nullptr, &url, c.file), 0) << c.url;
    EXPECT_STREQ(url, c.want) << c.url;
    std::free(url);
  }
}

// An HTTP upload still expects a response body and an FTP upload does not; the scheme is compared
// without regard to case.
TEST(UrlFileName, BodyExpectedAndStandardInput) {
  EXPECT_TRUE(output_expected("ftp://h/", nullptr));
  EXPECT_TRUE(output_expected("HTTPS://h/", "f"));
  EXPECT_FALSE(output_expected("ftp://h/", "f"));
  EXPECT_TRUE(stdin_upload("-"));
  EXPECT_TRUE(stdin_upload("."));
  EXPECT_FALSE(stdin_upload("./f"));
}
