/*
 * Checks how response headers are parsed, printed and saved. The parser tests run tables of header
 * lines, plus pseudo-random ones, through the Content-Disposition and ETag functions and look at
 * the result and the extracted value. HeaderPrintTest prints lines to a temporary file and
 * compares the terminal escape sequences byte for byte, which depend on the styled flag, the base
 * URL and the VTE_VERSION variable. The last test writes a stored header list to a stream that
 * works and to one that fails.
 */
#include "io/tool_cb_hdr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/tool_transfer.h"

namespace {

TEST(ContentDisposition, FileNames) {
  // Each row pairs a raw line with the name expected from it. Only the part after the last slash
  // or backslash counts, so "a/b\\c/d" gives "d", and when nothing usable is left, as with "dir/"
  // or "..", there is no name at all. Of two filename parameters the first one wins.
  const struct {
    const char *line;
    const char *name;  // null: no name
  } cases[] = {
      {"Content-Disposition: attachment; filename=\"../x/report.pdf\"\r\n", "report.pdf"},
      {"Content-Disposition: attachment; filename=a.txt; size=3\r\n", "a.txt"},
      {"content-disposition: attachment; filename='b c'\r\n", "b c"},
      {"Content-Disposition: inline; filename=plain.txt\r\n", "plain.txt"},
      {"Content-Disposition: filename=\"first\"; filename=\"second\"\r\n", "first"},
      {"Content-Disposition: attachment; name=x; filename=y.bin\n", "y.bin"},
      {"Content-Disposition: attachment; filename=\"unterminated\r\n", "unterminated"},
      // Directory parts are never taken from the server.
      {"Content-Disposition: attachment; filename=\"/etc/passwd\"\r\n", "passwd"},
      {"Content-Disposition: attachment; filename=\"..\\\\..\\\\win.ini\"\r\n", "win.ini"},
      {"Content-Disposition: attachment; filename=\"a/b\\\\c/d\"\r\n", "d"},
      {"Content-Disposition: attachment; filename=\"dir/\"\r\n", nullptr},
      {"Content-Disposition: attachment; filename=\"dir\\\\\"\r\n", nullptr},
      {"Content-Disposition: attachment; filename=\"..\"\r\n", nullptr},
      {"Content-Disposition: attachment; filename=.\r\n", nullptr},
      {"Content-Disposition: attachment; filename=\"\"\r\n", nullptr},
      {"Content-Disposition: attachment; filename=\r\n", nullptr},
      // Case matters for the parameter name; filename* is another parameter.
      {"Content-Disposition: attachment; FILENAME=up.txt\r\n", nullptr},
      {"Content-Disposition: attachment; filename*=UTF-8''x.txt\r\n", nullptr},
      {"Content-Disposition: attachment\r\n", nullptr},
      {"Content-Disposition: attachment; size=3\r\n", nullptr},
      {"Content-Type: text/plain; filename=no.txt\r\n", nullptr},
      {"Content-Disposition:\r\n", nullptr},
      // A line feed inside the quotes still ends the name.
      {"Content-Disposition: attachment; filename=\"a\nb\"\r\n", "a"},
      // Control characters never reach the file name.
      {"Content-Disposition: attachment; filename=\"a\x1b[2Jb\tc\x7f\"\r\n", "a_[2Jb_c_"},
      {"Content-Disposition: attachment; filename=\x01\r\n", "_"},
  };
  for (const auto &c : cases) {
    std::string name = "untouched";
    bool found = parse_cd_filename(c.line, &name);
    if (c.name) {
      EXPECT_TRUE(found) << c.line;
      EXPECT_EQ(name, c.name) << c.line;
    } else {
      // Only the return value matters here; the name is printed to help with a failure.
      EXPECT_FALSE(found) << c.line << " gave " << name;
    }
  }
}

TEST(ContentDisposition, NulEndsTheName) {
  // The explicit length keeps the bytes behind the embedded NUL. Built from the bare literal, the
  // string would stop at "ab" and the test would prove nothing.
  std::string line("Content-Disposition: attachment; filename=ab\0cd\r\n", 50);
  std::string name;
  ASSERT_TRUE(parse_cd_filename(line, &name));
  EXPECT_EQ(name, "ab");
}

TEST(ContentDisposition, NoNameEverLeavesTheDirectory) {
  // Random lines built from the characters that matter: whatever is found
  // is a plain name in the output directory.
  const std::string alphabet("/\\.;'\"= \r\naf\0", 13);
  // The alphabet lacks most letters of "filename=", so only these whole pieces can produce a line
  // that has a name. The loop below picks with % 7, which must match the number of entries.
  const std::string pieces[] = {"filename=", "attachment", "..", "/", "\\", "\"", ";"};
  // The fixed seed gives the same lines on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps around by definition.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; round++) {
    std::string line = "Content-Disposition: ";
    int parts = 1 + next() % 12;
    for (int i = 0; i < parts; i++) {
      if (next() % 2)
        line += pieces[next() % 7];
      else
        line += alphabet[next() % alphabet.size()];
    }
    std::string name;
    // A line without a name is a valid outcome; the rules below apply to the names that are found.
    if (!parse_cd_filename(line, &name)) continue;
    ASSERT_FALSE(name.empty()) << line;
    // The length of 5 makes the NUL part of the forbidden set, where a plain literal would end
    // before it.
    ASSERT_EQ(name.find_first_of(std::string("/\\\r\n\0", 5)), std::string::npos) << line;
    ASSERT_NE(name, ".") << line;
    ASSERT_NE(name, "..") << line;
  }
}

// The header name matches in any case, but the colon must follow it directly, so "ETagged" is
// refused. Blanks around the value are dropped, while the quotes and the W/ mark stay part of the
// tag. An empty value or a missing line end means no tag.
TEST(Etag, Values) {
  const struct {
    const char *line;
    const char *tag;
  } cases[] = {
      {"ETag: \"abc\"\r\n", "\"abc\""},
      {"etag:\t W/\"x y\"  \t\r\n", "W/\"x y\""},
      {"ETAG:x\n", "x"},
      {"ETag: \"abc\"", nullptr},  // no line end
      {"ETag:   \r\n", nullptr},
      {"ETagged: x\r\n", nullptr},
  };
  for (const auto &c : cases) {
    std::string_view tag;
    bool found = parse_etag(c.line, &tag);
    EXPECT_EQ(found, c.tag != nullptr) << c.line;
    // Guards the comparison, because c.tag is null in the rows that expect no tag.
    if (c.tag && found) {
      EXPECT_EQ(tag, c.tag) << c.line;
    }
  }
}

class HeaderPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The terminal that runs the tests may set this variable, and its value decides whether links
    // are printed.
    unsetenv("VTE_VERSION");
    out_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(out_);
    unsetenv("VTE_VERSION");
  }
  // Returns just the bytes this call added: it notes the offset before printing, reads from there
  // to the new end, and moves back to the end so that the next call appends. A test can thus print
  // several lines to one file.
  std::string print(const std::string &line, bool styled = true,
                    const char *base = "https://example.com/dir/page") {
    std::fflush(out_);
    long start = std::ftell(out_);
    print_header_line(out_, line, styled, base);
    std::fflush(out_);
    long end = std::ftell(out_);
    std::string text(static_cast<size_t>(end - start), '\0');
    // Besides finding the start, the seek is required between writing to a stream and reading from
    // it.
    std::fseek(out_, start, SEEK_SET);
    text.resize(std::fread(text.data(), 1, text.size(), out_));
    std::fseek(out_, 0, SEEK_END);
    return text;
  }
  FILE *out_ = nullptr;
};

TEST_F(HeaderPrintTest, PlainAndBoldNames) {
  EXPECT_EQ(print("Server: x\r\n", false), "Server: x\r\n");
  // Only the name is bold; the colon and the value stay outside the escape codes. The status line
  // and the empty line below have no colon and so come out unchanged.
  EXPECT_EQ(print("Server: x\r\n"), "\33[1mServer\33[0m: x\r\n");
  EXPECT_EQ(print("HTTP/1.1 200 OK\r\n"), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(print("\r\n"), "\r\n");
}

TEST_F(HeaderPrintTest, LocationBecomesAHyperlink) {
  // The link target is the resolved URL, while the visible text stays as the server sent it. The
  // sequence that closes the link comes after the line end.
  EXPECT_EQ(print("Location: /next\r\n"),
            "\33[1mLocation\33[0m: \33]8;;https://example.com/next\33\\/next\r\n\33]8;;\33\\");
  // The target drops port 80, the default for http, but the visible text keeps it.
  EXPECT_EQ(print("location:\thttp://other.example:80/a\r\n"),
            "\33[1mlocation\33[0m:\t\33]8;;http://other.example/a\33\\http://other.example:80/a\r\n"
            "\33]8;;\33\\");
  // A relative reference resolves against the page's directory.
  EXPECT_EQ(print("Location: sib\r\n"),
            "\33[1mLocation\33[0m: \33]8;;https://example.com/dir/sib\33\\sib\r\n\33]8;;\33\\");
}

TEST_F(HeaderPrintTest, LocationStaysPlainWhenItCannotBeLinked) {
  EXPECT_EQ(print("Location: gopher://h/x\r\n"), "\33[1mLocation\33[0m: gopher://h/x\r\n");
  EXPECT_EQ(print("Location: file:///etc/x\r\n"), "\33[1mLocation\33[0m: file:///etc/x\r\n");
  // Without a base URL there is nothing to resolve the relative reference against.
  EXPECT_EQ(print("Location: /x\r\n", true, nullptr), "\33[1mLocation\33[0m: /x\r\n");
  // A version of 4801 or one that is not a number turns links off, and 6003 turns them on. Where
  // exactly the limit lies between the two is not tested.
  setenv("VTE_VERSION", "4801", 1);
  EXPECT_EQ(print("Location: /x\r\n"), "\33[1mLocation\33[0m: /x\r\n");
  setenv("VTE_VERSION", "junk", 1);
  EXPECT_EQ(print("Location: /x\r\n"), "\33[1mLocation\33[0m: /x\r\n");
  setenv("VTE_VERSION", "6003", 1);
  EXPECT_NE(print("Location: /x\r\n").find("\33]8;;https://example.com/x"), std::string::npos);
}

TEST(WriteHeaders, WritesInOrderAndEmptiesTheList) {
  HeaderCallbackData data;
  data.headers = {"HTTP/1.1 200 OK\r\n", "A: 1\r\n"};
  FILE *out = std::tmpfile();
  EXPECT_EQ(tool_write_headers(&data, out), 0);
  EXPECT_TRUE(data.headers.empty());
  std::rewind(out);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf, out);
  EXPECT_EQ(std::string(buf, n), "HTTP/1.1 200 OK\r\nA: 1\r\n");
  std::fclose(out);

  // A stream that cannot take the bytes reports the short write.
  data.headers = {"A: 1\r\n"};
  // On Linux every write to this device fails for lack of space.
  FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // With a buffer the write would seem to succeed and fail only at the flush. Unbuffered, the
  // error reaches tool_write_headers itself.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(tool_write_headers(&data, full), 1);
  // The list is emptied after a failure too, so the headers are not kept for another try.
  EXPECT_TRUE(data.headers.empty());
  std::fclose(full);
}

}  // namespace
