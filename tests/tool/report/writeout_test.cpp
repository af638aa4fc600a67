// The write-out template language, its values for a transfer, and the JSON
// forms. Values that need a network transfer are covered by the
// whole-program tests; here a file:// transfer stands in where the library
// must have done something.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/tool_transfer.h"
#include "report/tool_writeout.h"
#include "report/tool_writeout_json.h"
#include "support/tool_dynbuf.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"
#include "vorp/slist.h"

namespace {

class WriteOut : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_stderr = open_memstream(&errbuf, &errlen);
    handle = vorp_easy_init();
    ASSERT_NE(handle, nullptr);
    xfer.handle = handle;
  }
  void TearDown() override {
    std::fclose(tool_stderr);
    tool_stderr = stderr;
    std::free(errbuf);
    vorp_easy_cleanup(handle);
    for (const std::string &f : files) std::remove(f.c_str());
  }
  // What the template prints on standard output.
  std::string run(const char *format, int result = 0) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    write_out_format(out, format, xfer, result);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
  }
  std::string err() {
    std::fflush(tool_stderr);
    return std::string(errbuf, errlen);
  }
  std::string temp_name(const char *tag) {
    std::string path =
        ::testing::TempDir() + "writeout_" + std::to_string(getpid()) + "_" + tag + ".txt";
    files.push_back(path);
    return path;
  }
  static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  VorpEasy *handle = nullptr;
  WriteOutTransfer xfer;
  char *errbuf = nullptr;
  size_t errlen = 0;
  std::vector<std::string> files;
};

TEST(WriteOutTable, SortedAndFound) {
  ASSERT_EQ(variable_count, 72u);
  for (size_t i = 0; i < variable_count; ++i) {
    if (i) {
      EXPECT_LT(std::string(variables[i - 1].name), variables[i].name);
    }
    EXPECT_EQ(find_variable(variables[i].name, std::strlen(variables[i].name)), &variables[i]);
  }
  EXPECT_EQ(find_variable("url.", 4), nullptr);
  size_t directives = 0;
  for (size_t i = 0; i < variable_count; ++i) directives += !variables[i].writer;
  EXPECT_EQ(directives, 5u);
}

TEST_F(WriteOut, LiteralsEscapesAndPercents) {
  struct Case {
    const char *format;
    std::string out;
  } cases[] = {
      {"100%", "100%"},
      {"%%d", "%d"},
      {"%x\\q", "%x\\q"},
      {"a\\nb\\tc\\rd", "a\nb\tc\rd"},
      {"end\\", "end\\"},
      {"%{url", "%{url"},
      {"%header{x", "%header{x"},
      {"%output{>>f", "%output{f"},
      {"plain text", "plain text"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(run(c.format), c.out);
  }
  EXPECT_EQ(err(), "");
}

TEST_F(WriteOut, UnknownVariablesAreReportedAndSkipped) {
  EXPECT_EQ(run("a%{foo}b%{url_effectiveXXXXXXXXXXX}c%{}d"), "abcd");
  EXPECT_EQ(err(),
            "vorp: unknown --write-out variable: 'foo'\n"
            "vorp: unknown --write-out variable: 'url_effectiveXXXXXXXXXXX'\n"
            "vorp: unknown --write-out variable: ''\n");
}

TEST_F(WriteOut, ToolValues) {
  xfer.url = "http://user:pw@example.com/p/a?q=1#frag";
  xfer.filename = "out.html";
  xfer.num_headers = 7;
  xfer.num_retries = 2;
  xfer.url_num = 3;
  EXPECT_EQ(run("%{url}|%{filename_effective}|%{num_headers}|%{num_retries}|%{urlnum}|"
                "%{exitcode}|%{errormsg}|%{num_certs}|%{certs}"),
            "http://user:pw@example.com/p/a?q=1#frag|out.html|7|2|3|0||0|");
  EXPECT_EQ(run("%{url.scheme} %{url.user} %{url.password} %{url.host} %{url.port} %{url.path} "
                "%{url.query} %{url.fragment} [%{url.options}%{url.zoneid}]"),
            "http user pw example.com 80 /p/a q=1 frag []");
  // a guessed scheme and a URL without query
  xfer.url = "ftp.example.com/x";
  EXPECT_EQ(run("%{url.scheme} %{url.port} [%{url.query}]"), "ftp 21 []");
  // a URL above the 31-bit range is not shown
  xfer.url_num = 2147483648u;
  EXPECT_EQ(run("[%{urlnum}]"), "[]");
}

TEST_F(WriteOut, ErrorMessageOnlyForFailures) {
  EXPECT_EQ(run("[%{errormsg}]", 0), "[]");
  EXPECT_EQ(run("%{exitcode}:%{errormsg}", 7), std::string("7:") + vorp_easy_strerror(7));
  char buffer[VORP_ERROR_SIZE] = "Failed to connect to host";
  xfer.error_buffer = buffer;
  EXPECT_EQ(run("%{errormsg}", 7), "Failed to connect to host");
}

TEST_F(WriteOut, CodesWithoutResponseAreZeroFilled) {
  EXPECT_EQ(run("%{http_code} %{response_code} %{http_connect}\\n"), "000 000 000\n");
  EXPECT_EQ(run("%{time_total}|%{size_download}|%{num_redirects}"), "0.000000|0|0");
}

TEST_F(WriteOut, OnErrorStopsForSuccess) {
  EXPECT_EQ(run("%{onerror}failed", 0), "");
  EXPECT_EQ(run("a%{onerror}b", 0), "a");
  EXPECT_EQ(run("a%{onerror}b %{exitcode}", 6), "ab 6");
}

TEST_F(WriteOut, StreamSwitches) {
  xfer.url = "http://h/";
  EXPECT_EQ(run("%{url}%{stderr}%{url}%{stdout}!"), "http://h/!");
  EXPECT_EQ(err(), "http://h/");
}

TEST_F(WriteOut, OutputFiles) {
  std::string first = temp_name("first");
  std::string second = temp_name("second");
  xfer.url = "http://h/1";
  std::string format = "%output{>>" + first + "}%{url}\\n";
  EXPECT_EQ(run(format.c_str()), "");
  xfer.url = "http://h/2";
  EXPECT_EQ(run(format.c_str()), "");
  EXPECT_EQ(slurp(first), "http://h/1\nhttp://h/2\n");

  // without >> the file is truncated; a second %output closes the first
  format = "a%output{" + first + "}b%output{" + second + "}c%{stdout}d";
  EXPECT_EQ(run(format.c_str()), "ad");
  EXPECT_EQ(slurp(first), "b");
  EXPECT_EQ(slurp(second), "c");
  // a file that cannot be opened keeps the current stream
  EXPECT_EQ(run("x%output{/nonexistent/dir/f}y"), "xy");
}

TEST_F(WriteOut, JsonObject) {
  xfer.url = "http://h/\"q\"";
  std::string json = run("%{json}", 7);
  EXPECT_EQ(json.substr(0, 28), "{\"certs\":null,\"conn_id\":-1,\"");
  EXPECT_NE(json.find(",\"errormsg\":\""), std::string::npos);
  EXPECT_NE(json.find(",\"exitcode\":7,"), std::string::npos);
  EXPECT_NE(json.find(",\"http_code\":0,"), std::string::npos);  // no zero fill
  EXPECT_NE(json.find(",\"url\":\"http://h/\\\"q\\\"\","), std::string::npos);
  EXPECT_NE(json.find(",\"time_total\":0.000000,"), std::string::npos);
  EXPECT_EQ(json.find("onerror"), std::string::npos);
  EXPECT_EQ(json.find("header_json"), std::string::npos);
  std::string tail = std::string(",\"vorp_version\":\"") + VORP_VERSION + "\"}";
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  EXPECT_NE(run("%{json}", 0).find("\"errormsg\":null,"), std::string::npos);
}

TEST(JsonQuoting, EscapesControlAndQuoteBytes) {
  DynBuffer buf(1000);
  const char text[] = "A\"b\\c\b\f\n\r\t\x01\x1f\x7f\xc3\xa9Z";
  ASSERT_EQ(jsonquoted(text, sizeof(text) - 1, &buf, false), 0);
  EXPECT_STREQ(vorpx_dyn_ptr(&buf), "A\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9Z");
  vorpx_dyn_reset(&buf);
  ASSERT_EQ(jsonquoted("Content-TYPE", 12, &buf, true), 0);
  EXPECT_STREQ(vorpx_dyn_ptr(&buf), "content-type");
  // the buffer's limit stops the work with its code
  DynBuffer small(8);
  EXPECT_NE(jsonquoted("\n\n\n\n\n", 5, &small, false), 0);
}

TEST(JsonQuoting, TooLongStringPrintsNothing) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  std::string huge(60000, '"');  // doubles past the limit when escaped
  EXPECT_FALSE(jsonWriteString(out, huge.c_str(), false));
  EXPECT_TRUE(jsonWriteString(out, "", false));
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len), "\"\"");
  std::free(buf);
}

TEST_F(WriteOut, TooLongTextStaysValidJson) {
  std::string huge(60000, '"');
  xfer.url = huge.c_str();
  std::string json = run("%{json}");
  EXPECT_NE(json.find(",\"url\":null,"), std::string::npos);
}

TEST(HeaderJson, GroupsNamesInFirstOrder) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  header_json_print(out, {{"Content-Type", "text/plain"},
                          {"Set-Cookie", "a=1"},
                          {"X-Odd", "say \"hi\"\x01"},
                          {"set-cookie", "b=2"}});
  header_json_print(out, {});
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len),
            "{\"content-type\":[\"text/plain\"],\n"
            "\"set-cookie\":[\"a=1\",\"b=2\"],\n"
            "\"x-odd\":[\"say \\\"hi\\\"\\u0001\"]\n}"
            "{\n}");
  std::free(buf);
}

TEST(CertsText, PrefixDroppedAndLinesEnded) {
  std::string text;
  ASSERT_TRUE(certs_text(
      {{"Subject:CN=a", "Cert:-----BEGIN-----\nAAA\n-----END-----\n"}, {"cert:x", "Issuer:CN=b\n"}},
      &text));
  EXPECT_EQ(text, "Subject:CN=a\n-----BEGIN-----\nAAA\n-----END-----\nx\nIssuer:CN=b\n");
  ASSERT_TRUE(certs_text({}, &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(certs_text({{std::string(300000, 'x')}}, &text));
}

// The chain as the library hands it over.
TEST(CertChain, LibraryRecordBecomesTheChain) {
  VorpCertChain record = {{"Subject:CN=a", "Cert:AAA"}, {"Issuer:CN=b"}};
  std::vector<StringList> chain = cert_chain_lines(&record);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], (StringList{"Subject:CN=a", "Cert:AAA"}));
  EXPECT_EQ(chain[1], StringList{"Issuer:CN=b"});
  EXPECT_TRUE(cert_chain_lines(nullptr).empty());
}

// ourWriteOut passes the transfer's chain on; without one the values are
// absent.
TEST_F(WriteOut, TransferChainReachesTheTemplate) {
  GlobalSettings global;
  ToolConfig *config = config_alloc(&global);
  ASSERT_NE(config, nullptr);
  config->write_out = "%{num_certs}|%{certs}|";
  PerTransfer per;
  per.config = config;
  per.handle = handle;
  auto printed = [&] {
    ::testing::internal::CaptureStdout();
    ourWriteOut(config, &per, 0);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(printed(), "0||");
  VorpCertChain record = {{"Subject:CN=a", "Cert:AAA"}, {"Issuer:CN=b"}};
  per.certinfo = &record;
  EXPECT_EQ(printed(), "2|Subject:CN=a\nAAA\nIssuer:CN=b\n|");
  config_free(config);
}

TEST_F(WriteOut, FileTransferValues) {
  std::string path = temp_name("body");
  std::ofstream(path, std::ios::binary) << "hello";
  std::string url = "file://" + path;
  auto discard = [](char *, size_t size, size_t n, void *) -> size_t { return size * n; };
  ASSERT_EQ(vorp_easy_setopt(handle, VORPOPT_URL, url.c_str()), 0);
  ASSERT_EQ(
      vorp_easy_setopt(handle, VORPOPT_WRITE_FUNCTION, static_cast<VorpDataFunction>(discard)), 0);
  ASSERT_EQ(vorp_easy_perform(handle), 0);
  xfer.url = url.c_str();
  EXPECT_EQ(run("%{size_download} %{url_effective} %{urle.path} %{urle.scheme}"),
            "5 " + url + " " + path + " file");
  EXPECT_EQ(run("%header{content-type}|%{header_json}"), "|{\n}");
}

}  // namespace
