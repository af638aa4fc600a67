// MIME trees: byte-exact serialisation with fixed boundaries, encoders
// against Python's base64 / binascii.b2a_qp results, callbacks and rewind.
#include "vorp/mime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "vorp/vorp.h"

namespace {

struct MimeDeleter {
  void operator()(VorpMime *m) const { vorp_mime_free(m); }
};
using MimePtr = std::unique_ptr<VorpMime, MimeDeleter>;

// The fixed boundary makes the output predictable. EXPECT is used because ASSERT can only return
// from a void function.
MimePtr make(const char *boundary) {
  MimePtr m(vorp_mime_init());
  EXPECT_EQ(vorp_mime_set_boundary(m.get(), boundary), VORP_OK);
  return m;
}

// Reads the whole body with reads of `step` bytes; "<error N>" on failure.
std::string body(const VorpMime *m, size_t step = 100000) {
  VorpMimeReader *r = vorp_mime_reader(m);
  std::string out;
  std::string buf(step, '\0');
  // A read ends in one of three ways: an error code, zero bytes for the end of the body, or data
  // to append. On an error the bytes gathered so far are dropped, so callers compare against the
  // error string alone.
  for (;;) {
    size_t n = 0;
    int rc = vorp_mime_read(r, buf.data(), step, &n);
    if (rc) {
      vorp_mime_reader_free(r);
      return "<error " + std::to_string(rc) + ">";
    }
    if (n == 0) break;
    out.append(buf, 0, n);
  }
  vorp_mime_reader_free(r);
  return out;
}

// The name must be a writable array because mkstemp fills in the X characters. The file outlives
// this function, and the caller has to unlink it.
std::string temp_file(const std::string &content) {
  char name[] = "/tmp/mime_test_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return name;
}

TEST(Mime, FormFieldsAndFileByteExact) {
  MimePtr m = make("BOUNDARY");
  VorpMimePart *p = vorp_mime_addpart(m.get());
  ASSERT_EQ(vorp_mime_name(p, "a"), VORP_OK);
  ASSERT_EQ(vorp_mime_data(p, "1", VORP_MIME_NUL_TERMINATED), VORP_OK);
  std::string path = temp_file("file body");
  p = vorp_mime_addpart(m.get());
  ASSERT_EQ(vorp_mime_filedata(p, path.c_str()), VORP_OK);
  // Overrides the name that filedata takes from the path. The expected text/plain follows from the
  // .txt ending, as no type is set here.
  ASSERT_EQ(vorp_mime_filename(p, "x.txt"), VORP_OK);
  ASSERT_EQ(vorp_mime_name(p, "f"), VORP_OK);
  // Content from a file with its name removed announces no file name or type.
  p = vorp_mime_addpart(m.get());
  ASSERT_EQ(vorp_mime_filedata(p, path.c_str()), VORP_OK);
  ASSERT_EQ(vorp_mime_filename(p, nullptr), VORP_OK);
  ASSERT_EQ(vorp_mime_name(p, "c"), VORP_OK);
  // Binary data with a NUL, no name: the disposition stays bare.
  p = vorp_mime_addpart(m.get());
  // The explicit length carries the NUL; with VORP_MIME_NUL_TERMINATED the content would end after
  // "x".
  ASSERT_EQ(vorp_mime_data(p, "x\0y", 3), VORP_OK);
  ASSERT_EQ(vorp_mime_type(p, "application/x-thing"), VORP_OK);

  // Built in pieces because constructing a string from a plain literal stops at the first NUL, so
  // that byte is added with its own length.
  const std::string want = std::string(
                               "--BOUNDARY\r\n"
                               "Content-Disposition: form-data; name=\"a\"\r\n"
                               "\r\n"
                               "1\r\n"
                               "--BOUNDARY\r\n"
                               "Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\n"
                               "Content-Type: text/plain\r\n"
                               "\r\n"
                               "file body\r\n"
                               "--BOUNDARY\r\n"
                               "Content-Disposition: form-data; name=\"c\"\r\n"
                               "\r\n"
                               "file body\r\n"
                               "--BOUNDARY\r\n"
                               "Content-Disposition: form-data\r\n"
                               "Content-Type: application/x-thing\r\n"
                               "\r\n"
                               "x") +
                           std::string("\0", 1) +
                           "y\r\n"
                           "--BOUNDARY--\r\n";
  EXPECT_EQ(body(m.get()), want);
  // One-byte reads make the reader stop and resume at each position, including inside delimiters
  // and between CR and LF.
  EXPECT_EQ(body(m.get(), 1), want) << "byte-at-a-time reads";
  // The size is computed apart from reading and has to include delimiters, headers and line ends
  // as well as content.
  EXPECT_EQ(vorp_mime_size(m.get()), static_cast<int64_t>(want.size()));
  EXPECT_EQ(vorp_mime_content_type(m.get()), "multipart/form-data; boundary=BOUNDARY");
  unlink(path.c_str());
}

TEST(Mime, NestedMultipartHeadersAndQuoting) {
  MimePtr m = make("outer");
  VorpMimePart *p = vorp_mime_addpart(m.get());
  // The quote, CR and LF must come out as %22, %0D and %0A. Written raw, they would end the quoted
  // name early and turn the rest into a header line of its own.
  ASSERT_EQ(vorp_mime_name(p, "we\"ird\r\nX-Injected: 1"), VORP_OK);
  ASSERT_EQ(vorp_mime_data(p, "v", 1), VORP_OK);
  VorpSlist *h = vorp_slist_append(nullptr, "X-One: 1");
  h = vorp_slist_append(h, "content-type: text/x-custom");
  ASSERT_EQ(vorp_mime_headers(p, h), VORP_OK);
  vorp_slist_free_all(h);  // the part keeps its own copy

  VorpMime *sub = vorp_mime_init();
  ASSERT_EQ(vorp_mime_set_boundary(sub, "inner"), VORP_OK);
  // With a file name but no field name, a part inside multipart/mixed is announced as an
  // attachment, and its type comes from the .png ending. The next part has neither, so its header
  // block is just the blank line.
  VorpMimePart *s1 = vorp_mime_addpart(sub);
  ASSERT_EQ(vorp_mime_data(s1, "one", 3), VORP_OK);
  ASSERT_EQ(vorp_mime_filename(s1, "a.png"), VORP_OK);
  VorpMimePart *s2 = vorp_mime_addpart(sub);
  ASSERT_EQ(vorp_mime_data(s2, "two", 3), VORP_OK);
  p = vorp_mime_addpart(m.get());
  // On success ownership of sub passes to the part, but the pointer stays usable for adding parts
  // while the outer tree lives.
  ASSERT_EQ(vorp_mime_subparts(p, sub), VORP_OK);
  ASSERT_EQ(vorp_mime_name(p, "files"), VORP_OK);
  vorp_mime_free(sub);  // owned by the part now: no effect
  // A second nested level with a chosen multipart type.
  VorpMime *sub2 = vorp_mime_init();
  ASSERT_EQ(vorp_mime_set_boundary(sub2, "deep"), VORP_OK);
  // Added after sub was attached and after the ineffective free above, so it also proves that sub
  // is still alive. sub2 likewise gets its content only after it has been attached, and both
  // additions appear in the body.
  VorpMimePart *s3 = vorp_mime_addpart(sub);
  ASSERT_EQ(vorp_mime_subparts(s3, sub2), VORP_OK);
  // Replaces the default multipart/mixed; the boundary parameter is still appended to the chosen
  // type.
  ASSERT_EQ(vorp_mime_type(s3, "multipart/alternative"), VORP_OK);
  ASSERT_EQ(vorp_mime_data(vorp_mime_addpart(sub2), "three", 5), VORP_OK);

  const std::string want =
      "--outer\r\n"
      "Content-Disposition: form-data; name=\"we%22ird%0D%0AX-Injected: 1\"\r\n"
      "X-One: 1\r\n"
      "content-type: text/x-custom\r\n"
      "\r\n"
      "v\r\n"
      "--outer\r\n"
      "Content-Disposition: form-data; name=\"files\"\r\n"
      "Content-Type: multipart/mixed; boundary=inner\r\n"
      "\r\n"
      "--inner\r\n"
      "Content-Disposition: attachment; filename=\"a.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n"
      "one\r\n"
      "--inner\r\n"
      "\r\n"
      "two\r\n"
      "--inner\r\n"
      "Content-Type: multipart/alternative; boundary=deep\r\n"
      "\r\n"
      "--deep\r\n"
      "\r\n"
      "three\r\n"
      "--deep--\r\n"
      "\r\n"
      "--inner--\r\n"
      "\r\n"
      "--outer--\r\n";
  EXPECT_EQ(body(m.get()), want);
  EXPECT_EQ(body(m.get(), 3), want);
  EXPECT_EQ(vorp_mime_size(m.get()), static_cast<int64_t>(want.size()));
}

// Refused calls return an error code, and the tree must stay usable afterwards. The accepted
// attachment of sub to p comes early because the loop and double attachment checks depend on it.
TEST(Mime, TreeMistakesAreRefused) {
  MimePtr m = make("b");
  VorpMimePart *p = vorp_mime_addpart(m.get());
  EXPECT_EQ(vorp_mime_subparts(p, m.get()), VORP_BAD_FUNCTION_ARGUMENT) << "into itself";
  VorpMime *sub = vorp_mime_init();
  ASSERT_EQ(vorp_mime_subparts(p, sub), VORP_OK);
  VorpMimePart *inner = vorp_mime_addpart(sub);
  // The tree is already m, p, sub, inner; hanging m under inner would close a circle that neither
  // reading nor freeing could finish.
  EXPECT_EQ(vorp_mime_subparts(inner, m.get()), VORP_BAD_FUNCTION_ARGUMENT) << "loop via parent";
  EXPECT_EQ(vorp_mime_subparts(vorp_mime_addpart(m.get()), sub), VORP_BAD_FUNCTION_ARGUMENT)
      << "attached twice";
  EXPECT_EQ(vorp_mime_encoder(p, "rot13"), VORP_BAD_FUNCTION_ARGUMENT);
  // Encoder names are matched without regard to case.
  EXPECT_EQ(vorp_mime_encoder(p, "BASE64"), VORP_OK);
  EXPECT_EQ(vorp_mime_data(nullptr, "x", 1), VORP_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(vorp_mime_data(p, nullptr, 3), VORP_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(vorp_mime_filedata(p, ""), VORP_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(vorp_mime_addpart(nullptr), nullptr);
  // One character over the 70 that MIME allows for a boundary.
  const std::string too_long(71, 'a');
  for (const char *bad : {"", "has space", "semi;colon", "quote\"", too_long.c_str()})
    EXPECT_EQ(vorp_mime_set_boundary(m.get(), bad), VORP_BAD_FUNCTION_ARGUMENT) << bad;
  // Replacing nested content with data releases the nested tree (ASan checks).
  EXPECT_EQ(vorp_mime_data(p, "flat", 4), VORP_OK);
}

TEST(Mime, RandomBoundariesDiffer) {
  MimePtr a(vorp_mime_init()), b(vorp_mime_init());
  std::string ba = vorp_mime_boundary(a.get()), bb = vorp_mime_boundary(b.get());
  EXPECT_NE(ba, bb);
  EXPECT_EQ(ba.size(), 46u);
  // The first 24 characters are dashes and the 25th is not, which leaves 22 for the random part.
  // The next check limits the whole string to dashes, digits and letters, so it needs no quoting
  // in the Content-Type header.
  EXPECT_EQ(ba.find_first_not_of('-'), 24u);
  EXPECT_EQ(ba.find_first_not_of("-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
}

// Encoded content of a single unnamed part.
std::string encoded(const std::string &data, const char *encoder, size_t step = 100000) {
  MimePtr m = make("b");
  VorpMimePart *p = vorp_mime_addpart(m.get());
  EXPECT_EQ(vorp_mime_data(p, data.data(), data.size()), VORP_OK);
  EXPECT_EQ(vorp_mime_encoder(p, encoder), VORP_OK);
  std::string all = body(m.get(), step);
  if (all.rfind("<error", 0) == 0) return all;
  const std::string head = std::string("--b\r\nContent-Disposition: form-data\r\n") +
                           "Content-Transfer-Encoding: " + encoder + "\r\n\r\n";
  // The CRLF before the closing delimiter belongs to the delimiter, not to the content, so the
  // encoders must not add a line end of their own.
  const std::string tail = "\r\n--b--\r\n";
  EXPECT_EQ(all.substr(0, head.size()), head);
  EXPECT_EQ(vorp_mime_size(m.get()), static_cast<int64_t>(all.size()));
  return all.substr(head.size(), all.size() - head.size() - tail.size());
}

TEST(MimeEncoders, Base64MatchesPython) {
  std::string bytes;
  // 57 input bytes fill one 76-character line, so 200 bytes give three full lines and 29 bytes
  // over. Those make ten groups, 40 characters, with one "=" of padding.
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>(i));
  // base64.b64encode(bytes(range(200))) split into 76-character lines.
  const std::string want =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
      "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx\r\n"
      "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq\r\n"
      "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsc=";
  EXPECT_EQ(encoded(bytes, "base64"), want);
  // Five-byte reads never line up with the four-character groups for long, so pending output has
  // to survive between reads.
  EXPECT_EQ(encoded(bytes, "base64", 5), want);
  // The lengths 0 to 4 cover no padding, "==" and "=", and a further group after a complete one.
  const std::pair<const char *, const char *> small[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto &[in, out] : small) EXPECT_EQ(encoded(in, "base64"), out) << in;
}

// In the second case, 75 a's and the soft break "=" fill 76 characters; the next line holds 5 a's,
// "=3D", 67 b's and "=", again 76. A space or tab is escaped only before a line end or the end of
// the data. Literals are split after \xe9 because a following "e" would be read as part of the hex
// escape.
TEST(MimeEncoders, QuotedPrintableMatchesPython) {
  // Expected from binascii.b2a_qp(data, istext=True), soft breaks as "=\r\n".
  const std::pair<std::string, std::string> cases[] = {
      {"Caf\xe9 = cr\xe8me br\xfbl\xe9"
       "e; Caf\xe9 = cr\xe8me br\xfbl\xe9"
       "e; Caf\xe9 = cr\xe8me "
       "br\xfbl\xe9"
       "e; Caf\xe9 = cr\xe8me br\xfbl\xe9"
       "e; tail \t",
       "Caf=E9 =3D cr=E8me br=FBl=E9e; Caf=E9 =3D cr=E8me br=FBl=E9e; Caf=E9 =3D cr=\r\n"
       "=E8me br=FBl=E9e; Caf=E9 =3D cr=E8me br=FBl=E9e; tail =09"},
      {std::string(80, 'a') + "=" + std::string(74, 'b') + "\xff",
       std::string(75, 'a') + "=\r\naaaaa=3D" + std::string(67, 'b') + "=\r\n" +
           std::string(7, 'b') + "=FF"},
      {"line1 \r\nline2\t\r\n=end.", "line1=20\r\nline2=09\r\n=3Dend."},
  };
  for (const auto &[in, want] : cases) {
    EXPECT_EQ(encoded(in, "quoted-printable"), want);
    // Two-byte reads cut through the three-character escapes and the soft breaks.
    EXPECT_EQ(encoded(in, "quoted-printable", 2), want);
  }
  // A lone CR or LF is not a line break and must not pass as one.
  EXPECT_EQ(encoded("a\rb\nc", "quoted-printable"), "a=0Db=0Ac");
}

TEST(MimeEncoders, PassThroughAnd7bit) {
  // The length is given because the data begins with a NUL.
  const std::string bin("\x00\xff\r\n", 4);
  EXPECT_EQ(encoded(bin, "binary"), bin);
  EXPECT_EQ(encoded(bin, "8bit"), bin);
  EXPECT_EQ(encoded("plain ascii", "7bit"), "plain ascii");
  // Setting the 7bit encoder succeeds; the bytes above 127 are only met, and refused, while the
  // body is read.
  EXPECT_EQ(encoded("caf\xc3\xa9", "7bit"), "<error " + std::to_string(VORP_READ_ERROR) + ">");
}

// Large content through base64 in odd-sized reads: decoding it gives the
// input back and every line has 76 characters but the last.
TEST(MimeEncoders, Base64StreamsLargeFiles) {
  std::string data;
  // A fixed seed gives the same bytes on each run, and the unsigned arithmetic wraps by
  // definition. The count 100003 is 1754 lines of 57 bytes plus 25, so the last line is short and
  // ends in padding.
  uint32_t x = 12345;
  for (int i = 0; i < 100003; ++i) {
    x = x * 1103515245 + 12345;
    data.push_back(static_cast<char>(x >> 24));
  }
  std::string path = temp_file(data);
  MimePtr m = make("b");
  VorpMimePart *p = vorp_mime_addpart(m.get());
  ASSERT_EQ(vorp_mime_filedata(p, path.c_str()), VORP_OK);
  ASSERT_EQ(vorp_mime_encoder(p, "base64"), VORP_OK);
  std::string all = body(m.get(), 4097);
  // Base64 length follows from the input length alone, so the total is known even for a file.
  EXPECT_EQ(vorp_mime_size(m.get()), static_cast<int64_t>(all.size()));
  // The first blank line ends the part's headers; the content starts right after its four bytes.
  size_t start = all.find("\r\n\r\n") + 4;
  std::string text = all.substr(start, all.size() - start - std::strlen("\r\n--b--\r\n"));
  std::string decoded;
  int bits = 0, acc = 0;
  size_t line = 0;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      EXPECT_EQ(line, 76u);
      line = 0;
      continue;
    }
    ++line;
    // Padding counts towards the line length but carries no data bits.
    if (c == '=') continue;
    const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    acc = (acc << 6) | static_cast<int>(std::strchr(abc, c) - abc);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded.push_back(static_cast<char>((acc >> bits) & 255));
    }
  }
  EXPECT_LE(line, 76u);
  EXPECT_EQ(decoded, data);
  unlink(path.c_str());
}

// State shared between a test and its callbacks through the void pointer. It must outlive the
// reads, as the callbacks work on this object directly. The small max_chunk makes the reader cope
// with short reads: 16 bytes take at least six calls.
struct Source {
  std::string data;
  size_t pos = 0;
  int reads = 0;
  int seeks = 0;
  bool abort_now = false;
  size_t max_chunk = 3;
};

size_t source_read(char *buf, size_t size, size_t nitems, void *arg) {
  auto *s = static_cast<Source *>(arg);
  ++s->reads;
  if (s->abort_now) return VORP_MIME_READ_ABORT;
  // Takes the smallest of the room offered, the data left and the chunk limit. Once pos reaches
  // the end this gives 0, which signals the end of the data.
  size_t n = std::min({size * nitems, s->data.size() - s->pos, s->max_chunk});
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return n;
}

int source_seek(void *arg, int64_t offset, int origin) {
  auto *s = static_cast<Source *>(arg);
  ++s->seeks;
  // Only absolute positions from the start are accepted, which is enough for a rewind to offset 0.
  if (origin != SEEK_SET || offset < 0) return VORP_MIME_SEEK_FAIL;
  s->pos = static_cast<size_t>(offset);
  return VORP_MIME_SEEK_OK;
}

TEST(MimeCallbacks, ReadRewindAndErrors) {
  Source src;
  src.data = "streamed content";
  MimePtr m = make("b");
  VorpMimePart *p = vorp_mime_addpart(m.get());
  // The size is passed separately because a callback cannot be asked for it; the total below is
  // therefore known before any read.
  ASSERT_EQ(
      vorp_mime_data_cb(p, static_cast<int64_t>(src.data.size()), source_read, source_seek, &src),
      VORP_OK);
  ASSERT_EQ(vorp_mime_name(p, "s"), VORP_OK);
  const std::string want =
      "--b\r\nContent-Disposition: form-data; name=\"s\"\r\n\r\nstreamed content\r\n--b--\r\n";
  EXPECT_EQ(vorp_mime_size(m.get()), static_cast<int64_t>(want.size()));

  VorpMimeReader *r = vorp_mime_reader(m.get());
  EXPECT_EQ(vorp_mime_reader_size(r), static_cast<int64_t>(want.size()));
  char buf[64];
  size_t n = 0;
  // The header block takes 49 bytes, so 50 reach one byte into the content. That guarantees the
  // callback has been used and the rewind really needs a seek. It also shows that a read is filled
  // up across parts of the body and short callback results.
  ASSERT_EQ(vorp_mime_read(r, buf, 50, &n), VORP_OK);
  ASSERT_EQ(n, 50u);
  EXPECT_EQ(std::string(buf, n), want.substr(0, 50));
  // A resend: the callback is sought back and the body starts over.
  ASSERT_EQ(vorp_mime_rewind(r), VORP_OK);
  EXPECT_EQ(src.seeks, 1);
  std::string again;
  while (vorp_mime_read(r, buf, sizeof buf, &n) == VORP_OK && n) again.append(buf, n);
  EXPECT_EQ(again, want);
  vorp_mime_reader_free(r);

  // No seek callback: the body cannot be sent again once read.
  Source once;
  once.data = "x";
  MimePtr m2 = make("b");
  ASSERT_EQ(vorp_mime_data_cb(vorp_mime_addpart(m2.get()), 1, source_read, nullptr, &once),
            VORP_OK);
  r = vorp_mime_reader(m2.get());
  // Works without a seek callback because the source is still at its start.
  ASSERT_EQ(vorp_mime_rewind(r), VORP_OK) << "nothing read yet";
  while (vorp_mime_read(r, buf, sizeof buf, &n) == VORP_OK && n) {
  }
  // The source has been consumed and cannot be moved back, so the rewind must fail rather than
  // send a body with missing content.
  EXPECT_EQ(vorp_mime_rewind(r), VORP_READ_ERROR);
  vorp_mime_reader_free(r);

  // Abort from the callback, and data shorter than announced.
  Source bad;
  bad.data = "short";
  bad.abort_now = true;
  MimePtr m3 = make("b");
  VorpMimePart *bp = vorp_mime_addpart(m3.get());
  ASSERT_EQ(vorp_mime_data_cb(bp, 5, source_read, source_seek, &bad), VORP_OK);
  EXPECT_EQ(body(m3.get()), "<error " + std::to_string(VORP_ABORTED_BY_CALLBACK) + ">");
  bad.abort_now = false;
  bad.pos = 0;
  // Setting new content on the same part replaces the old callback setup. Ten bytes are announced
  // but the source ends after five, which must be an error because the announced total would no
  // longer match the body.
  ASSERT_EQ(vorp_mime_data_cb(bp, 10, source_read, source_seek, &bad), VORP_OK);
  EXPECT_EQ(body(m3.get()), "<error " + std::to_string(VORP_READ_ERROR) + ">");
  // Unknown size: read to the end, total unknown.
  bad.pos = 0;
  // With -1 the callback's return of 0 marks the end, so the same five bytes now make a complete
  // body.
  ASSERT_EQ(vorp_mime_data_cb(bp, -1, source_read, source_seek, &bad), VORP_OK);
  EXPECT_EQ(vorp_mime_size(m3.get()), -1);
  EXPECT_EQ(body(m3.get()), "--b\r\nContent-Disposition: form-data\r\n\r\nshort\r\n--b--\r\n");
}

TEST(MimeFiles, MissingFileAndQuotedPrintableFileSize) {
  MimePtr m = make("b");
  VorpMimePart *p = vorp_mime_addpart(m.get());
  // The path is not checked when it is set: the call succeeds, the size is unknown and the failure
  // appears on the first read.
  ASSERT_EQ(vorp_mime_filedata(p, "/nonexistent/dir/file.bin"), VORP_OK);
  EXPECT_EQ(vorp_mime_size(m.get()), -1);
  EXPECT_EQ(body(m.get()), "<error " + std::to_string(VORP_READ_ERROR) + ">");
  {
    // The reader says which file and why, for the transfer's error text.
    VorpMimeReader *r = vorp_mime_reader(m.get());
    char buf[256];
    size_t n = 0;
    // The text is empty until a read has failed.
    EXPECT_STREQ(vorp_mime_reader_error(r), "");
    EXPECT_EQ(vorp_mime_read(r, buf, sizeof buf, &n), VORP_READ_ERROR);
    EXPECT_STREQ(vorp_mime_reader_error(r),
                 "Cannot open the form file /nonexistent/dir/file.bin: No such file or directory");
    vorp_mime_reader_free(r);
  }
  std::string path = temp_file("a=b");
  // Replaces the missing file on the same part, which must read normally again.
  ASSERT_EQ(vorp_mime_filedata(p, path.c_str()), VORP_OK);
  ASSERT_EQ(vorp_mime_encoder(p, "quoted-printable"), VORP_OK);
  // Quoted-printable output grows with the content, here "a=b" to "a=3Db", so the file's length is
  // not enough to compute it.
  EXPECT_EQ(vorp_mime_size(m.get()), -1) << "not known without reading the file";
  // Only the last path component is announced, so local directories stay out of the body. The
  // temporary name has no extension, hence application/octet-stream.
  std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(body(m.get()),
            "--b\r\nContent-Disposition: form-data; filename=\"" + name +
                "\"\r\nContent-Type: application/octet-stream\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db\r\n--b--\r\n");
  unlink(path.c_str());
}

}  // namespace
