// Form fields into the tool's form tree (names, file names, types,
// headers, encoders, nesting, messages), the conversion into a library MIME
// body, and the standard-input part callbacks.
#include "cmdline/tool_formparse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"
#include "vorp/mime.h"

namespace {

// Checks how form field arguments become a tree of FormNode objects, and how that tree becomes a
// MIME body. The fixture keeps one configuration whose root and current pointers carry nesting
// from one parse to the next, and captures tool messages in memory. Tests parse fields, then
// compare a one-line text rendering of the tree and the captured messages with expected strings.
// Conversion tests serialize the library object and search the resulting text, while the
// standard-input tests swap descriptor 0 and call the read and seek callbacks directly on a node.
std::string describe(const FormNode *container);

std::string describe_node(const FormNode *n) {
  // Indexed directly by kind, so the order of these names has to follow the numeric values of the
  // FORM_ constants.
  static const char *kinds[] = {"?",       "parts",      "data",         "file",
                                "content", "stdin-file", "stdin-content"};
  std::string s = kinds[n->kind];
  if (n->name) s += " name=" + *n->name;
  if (n->kind != FORM_PARTS) s += " [" + n->data + "]";
  // Attributes print in this fixed order whatever order the field gave them: "n=v;type=text/plain
  // ;filename=x" renders the file name before the type.
  if (n->filename) s += " filename=" + *n->filename;
  if (n->type) s += " type=" + *n->type;
  if (n->encoder) s += " encoder=" + *n->encoder;
  for (const std::string &h : n->headers) s += " h=" + h;
  if (n->kind == FORM_PARTS) s += " (" + describe(n) + ")";
  return s;
}

// Children oldest first, separated by " | ".
std::string describe(const FormNode *container) {
  std::vector<const FormNode *> order;
  // The child list starts at the newest node and next leads to older ones, so inserting each at
  // the front restores the order of parsing.
  for (const FormNode *n = container->children; n; n = n->next) order.insert(order.begin(), n);
  std::string s;
  for (const FormNode *n : order) s += (s.empty() ? "" : " | ") + describe_node(n);
  return s;
}

// Each test gets a new configuration, message buffer and directory. The message stream replaces
// tool_stderr, so whatever the tool prints there can be compared exactly.
class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything is printed, as the tests expect each warning on a single line, even with
    // a long path in it.
    setenv("COLUMNS", "300", 1);
    config = config_alloc(&global);
    global.first_config = global.last_config = config;
    // The stream allocates errbuf and updates both variables only on a flush or close.
    tool_stderr = open_memstream(&errbuf, &errlen);
    dir = ::testing::TempDir() + "forms_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
  }
  void TearDown() override {
    // Closing comes before the free because the open stream still uses the buffer; afterwards the
    // memory belongs to the caller.
    std::fclose(tool_stderr);
    tool_stderr = stderr;
    std::free(errbuf);
    config_free(config);  // releases the form tree
    std::filesystem::remove_all(dir);
  }
  // Returns the messages since the previous call and starts an empty capture. The flush makes
  // errbuf and errlen current, and the text is copied before the buffer is freed. Calling it just
  // to drop earlier output is therefore valid too.
  std::string err() {
    std::fflush(tool_stderr);
    std::string text(errbuf, errlen);
    std::fclose(tool_stderr);
    std::free(errbuf);
    errbuf = nullptr;
    tool_stderr = open_memstream(&errbuf, &errlen);
    return text;
  }
  // Passes the addresses of both tree pointers, so an opening "(" in one call decides where the
  // field of the next call is attached.
  int form(const std::string &field, bool literal = false) {
    return formparse(config, field.c_str(), &config->form_root, &config->form_current, literal);
  }
  std::string tree() { return config->form_root ? describe(config->form_root) : ""; }
  std::string file(const std::string &name, const std::string &content) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  GlobalSettings global;
  ToolConfig *config = nullptr;
  char *errbuf = nullptr;
  size_t errlen = 0;
  std::string dir;
};

TEST_F(Forms, SingleFields) {
  // A type runs on across semicolons that introduce parameters, so "type=a/b;type=c/d" is one
  // value, whereas " ;filename=x" begins a new attribute. In "@a.txt,b.txt;type=t/u" the type
  // belongs to the last file only. An unclosed quote is kept as ordinary text. With literal set,
  // "@", "<", ";" and "=)" lose their special meaning.
  struct Case {
    const char *field;
    bool literal;
    int rc;
    const char *tree;
    const char *messages;
  } cases[] = {
      {"name=value", false, 0, "data name=name [value]", ""},
      {"name=  padded \t", false, 0, "data name=name [padded]", ""},
      {"=anonymous", false, 0, "data [anonymous]", ""},
      {"name=", false, 0, "data name=name []", ""},
      {"a=b=c", false, 0, "data name=a [b=c]", ""},
      {"n=v;type=text/plain", false, 0, "data name=n [v] type=text/plain", ""},
      {"n=v;TYPE= text/plain", false, 0, "data name=n [v] type=text/plain", ""},
      {"n=v;type=text/plain; charset=utf-8", false, 0,
       "data name=n [v] type=text/plain; charset=utf-8", ""},
      {"n=v;type=text/plain;charset=utf-8 ;format=flowed", false, 0,
       "data name=n [v] type=text/plain;charset=utf-8 ;format=flowed", ""},
      {"n=v;type=a/b;type=c/d", false, 0, "data name=n [v] type=a/b;type=c/d", ""},
      {"n=v;filename=f.txt;encoder=base64 ;headers=X-A: 1;headers=\"X-B: ;2\"", false, 0,
       "data name=n [v] filename=f.txt encoder=base64 h=X-A: 1 h=X-B: ;2", ""},
      {"n=v;filename=\"a;b\\\"c\\\\d\"", false, 0, "data name=n [v] filename=a;b\"c\\d", ""},
      {"n=\"quoted \\\"value\\\" ;x\"", false, 0, "data name=n [quoted \"value\" ;x]", ""},
      {"n=\"q\"  \t;type=a/b", false, 0, "data name=n [q] type=a/b", ""},
      {"n=\"q\" tail;type=a/b", false, 0, "data name=n [q] type=a/b",
       "Warning: Trailing data after quoted form parameter\n"},
      {"n=\"unclosed", false, 0, "data name=n [\"unclosed]", ""},
      {"n=v;foo=bar", false, 0, "data name=n [v]", "Warning: skip unknown form field: foo=bar\n"},
      {"n=v;", false, 0, "data name=n [v]", ""},
      {"n=v;type=text/plain junk", false, 0, "data name=n [v] type=text/plain",
       "Warning: garbage at end of field specification: junk\n"},
      {"n=v;type=text/plain ;filename=x", false, 0, "data name=n [v] filename=x type=text/plain",
       ""},
      {"name=@a.txt", false, 0, "file name=name [a.txt]", ""},
      {"name=@a.txt;type=text/x;filename=shown;encoder=7bit", false, 0,
       "file name=name [a.txt] filename=shown type=text/x encoder=7bit", ""},
      {"name=@a.txt,b.txt;type=t/u", false, 0,
       "parts name=name (file [a.txt] | file [b.txt] type=t/u)", ""},
      {"name=@\"a,b.txt\"", false, 0, "file name=name [a,b.txt]", ""},
      {"name=<a.txt", false, 0, "content name=name [a.txt]", ""},
      {"name=<a.txt;filename=x", false, 0, "content name=name [a.txt]",
       "Warning: Field filename not allowed here: x\n"},
      {"name=<a.txt;type=t/u;encoder=base64", false, 0,
       "content name=name [a.txt] type=t/u encoder=base64", ""},
      {"name=@a.txt", true, 0, "data name=name [@a.txt]", ""},
      {"name=<a;type=x", true, 0, "data name=name [<a;type=x]", ""},
      {"=)", true, 0, "data [)]", ""},
      {"novalue", false, 1, "", "Warning: Illegally formatted input field\n"},
      {"=)", false, 1, "", "Warning: no multipart to terminate\n"},
      {"x=)", false, 0, "data name=x [)]", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    tool_mime_free(config->form_root);
    // Both pointers are cleared together, since the current one would otherwise point into the
    // tree just freed.
    config->form_root = config->form_current = nullptr;
    EXPECT_EQ(form(c.field, c.literal), c.rc);
    EXPECT_EQ(tree(), c.tree);
    EXPECT_EQ(err(), c.messages);
  }
}

// "(" opens a container that takes the following fields until "=)" closes the innermost one. Here
// a holds b, c and e, c holds d, and after two closings f lands at the top level. A disallowed
// attribute only warns, and the container is still created.
TEST_F(Forms, NestedMultiparts) {
  EXPECT_EQ(form("a=(;type=multipart/alternative;headers=X-Outer: 1;encoder=8bit"), 0);
  EXPECT_EQ(err(), "Warning: Field encoder not allowed here: 8bit\n");
  EXPECT_EQ(form("b=x"), 0);
  EXPECT_EQ(form("c=(;filename=no"), 0);
  EXPECT_EQ(err(), "Warning: Field filename not allowed here: no\n");
  EXPECT_EQ(form("d=y"), 0);
  EXPECT_EQ(form("=)"), 0);
  EXPECT_EQ(form("e=z"), 0);
  EXPECT_EQ(form("=)"), 0);
  EXPECT_EQ(form("f=top"), 0);
  EXPECT_EQ(tree(),
            "parts name=a type=multipart/alternative h=X-Outer: 1 (data name=b [x] | parts name=c "
            "(data name=d [y]) | data name=e [z]) | data name=f [top]");
  // Both containers are already closed, so a third terminator is an error and not a no-op.
  EXPECT_EQ(form("=)"), 1);
  EXPECT_EQ(err(), "Warning: no multipart to terminate\n");
}

TEST_F(Forms, HeaderFiles) {
  // With its 8-character name prefix this makes a line of 1208 characters, beyond the limit of
  // 998.
  std::string long_value(1200, 'v');
  std::string path = file("headers",
                          "X-One: 1\r\n"
                          "# a comment\n"
                          "X-Folded: a\n"
                          "\tb\n"
                          "\n"
                          "  c  \n"
                          "X-Long: " +
                              long_value + "\n" + "X-Last: end");
  EXPECT_EQ(form("n=v;headers=@" + path), 0);
  // The limit covers the whole header, so 998 - 8 = 990 characters of the value survive.
  std::string cut = "X-Long: " + long_value.substr(0, 998 - 8);
  // Lines that begin with a blank continue the header before them. "X-Folded: a" gains "\tb", the
  // empty line adds nothing, and "  c  " loses only its trailing blanks. The last header counts
  // although no newline ends it.
  EXPECT_EQ(tree(), "data name=n [v] h=X-One: 1 h=X-Folded: a\tb  c h=" + cut + " h=X-Last: end");
  EXPECT_EQ(err(), "Warning: File " + path + " line 7: header too long (truncated)\n");

  // Blanks between "<" and the path are skipped, and the path ends at the semicolon, so the type
  // is still parsed.
  EXPECT_EQ(form("m=v;headers=< " + path + ";type=t/u"), 0);
  EXPECT_EQ(err(), "Warning: File " + path + " line 7: header too long (truncated)\n");

  // A header file that cannot be opened costs a warning only; the field and its later attributes
  // stay. The read error below fails the whole field instead.
  EXPECT_EQ(form("o=v;headers=@/nonexistent/h;type=t/u"), 0);
  EXPECT_EQ(err(), "Warning: Cannot read from /nonexistent/h: No such file or directory\n");
  EXPECT_NE(tree().find("data name=o [v] type=t/u"), std::string::npos);

  // a directory opens but cannot be read
  EXPECT_EQ(form("p=v;headers=@" + dir), 1);
  // rfind with position 0 tests for a prefix, leaving the system's own error text out of the
  // comparison.
  EXPECT_EQ(err().rfind("vorp: Header file " + dir + " read error: ", 0), 0u);
}

// Reads a whole MIME body with a fixed boundary.
std::string body(VorpMime *mime) {
  EXPECT_EQ(vorp_mime_set_boundary(mime, "BOUNDARY"), 0);
  VorpMimeReader *reader = vorp_mime_reader(mime);
  std::string out;
  char buf[1000];
  // A read that yields zero bytes ends the loop, and so does an error code, which leaves a shorter
  // text for the callers' searches to catch.
  size_t n = 0;
  while (vorp_mime_read(reader, buf, sizeof(buf), &n) == 0 && n) out.append(buf, n);
  // Only the reader is released; the MIME object stays with the caller.
  vorp_mime_reader_free(reader);
  return out;
}

TEST_F(Forms, ConvertsToLibraryMimeInCommandLineOrder) {
  std::string a = file("a.txt", "AAA");
  std::string b = file("b.txt", "BBB");
  ASSERT_EQ(form("first=one;type=text/plain;headers=X-H: 1"), 0);
  // The file name applies to the second file alone, so the first is announced as a.txt, without
  // its directory.
  ASSERT_EQ(form("files=@" + a + "," + b + ";filename=renamed"), 0);
  ASSERT_EQ(form("content=<" + a), 0);
  ASSERT_EQ(form("nest=(;type=multipart/mixed"), 0);
  ASSERT_EQ(form("inner=two;encoder=base64"), 0);
  ASSERT_EQ(form("=)"), 0);
  VorpMime *mime = nullptr;
  ASSERT_EQ(tool2vorpmime(config->form_root, &mime), 0);
  std::string text = body(mime);
  tool_vorpmime_free(mime);

  // Searches from the start each time and returns the first match, so the needles may be checked
  // in any order; positions are compared separately below.
  auto at = [&](const std::string &needle) {
    size_t p = text.find(needle);
    EXPECT_NE(p, std::string::npos) << needle << "\n in \n" << text;
    return p;
  };
  size_t first = at("Content-Disposition: form-data; name=\"first\"\r\n");
  at("Content-Type: text/plain\r\n");
  at("X-H: 1\r\n");
  size_t files = at("name=\"files\"");
  at("filename=\"a.txt\"");
  at("filename=\"renamed\"");
  at("AAA");
  at("BBB");
  size_t content = at("Content-Disposition: form-data; name=\"content\"\r\n");
  size_t nest = at("name=\"nest\"");
  at("Content-Type: multipart/mixed");
  size_t inner = at("name=\"inner\"");
  // "dHdv" is the base64 form of "two", which shows that the content was encoded and not just
  // labelled.
  at("Content-Transfer-Encoding: base64\r\n\r\ndHdv");
  // Increasing offsets prove that parts come out in command-line order although the tree links the
  // newest first.
  EXPECT_LT(first, files);
  EXPECT_LT(files, content);
  EXPECT_LT(content, nest);
  EXPECT_LT(nest, inner);
  // content given with "<" announces no file name
  EXPECT_EQ(text.substr(content, nest - content).find("filename"), std::string::npos);

  // a library failure is passed on and no object comes back
  tool_mime_free(config->form_root);
  config->form_root = config->form_current = nullptr;
  // The parser stores any encoder name, so an unknown one comes to light only in the conversion.
  ASSERT_EQ(form("bad=x;encoder=nosuch"), 0);
  // A non-null start value makes the later check meaningful: the pointer is null only if the
  // conversion sets it.
  mime = reinterpret_cast<VorpMime *>(1);
  EXPECT_NE(tool2vorpmime(config->form_root, &mime), 0);
  EXPECT_EQ(mime, nullptr);
}

// Runs `fn` with standard input taken from `fd`.
template <typename Fn>
void with_stdin(int fd, Fn fn) {
  std::fflush(stdin);
  // Keeps the original input reachable so that it can be put back after the call.
  int saved = dup(0);
  // Replaces the descriptor beneath the stdin stream, so code using either one reads from fd. The
  // caller still owns fd and closes it.
  dup2(fd, 0);
  // End-of-file and error flags belong to the stream, not the descriptor, so they are cleared on
  // the way in and again on the way out.
  std::clearerr(stdin);
  // Puts a regular file at offset 0; a pipe cannot seek, and rewind leaves its data alone.
  std::rewind(stdin);
  fn();
  std::clearerr(stdin);
  dup2(saved, 0);
  close(saved);
}

TEST_F(Forms, StdinFromPipeIsReadAtOnce) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "piped data", 10), 10);
  // Without this the pipe would still have a writer, and reading to the end of input would block.
  close(p[1]);
  with_stdin(p[0], [&] { EXPECT_EQ(form("up=@-"), 0); });
  close(p[0]);
  FormNode *node = config->form_root->children;
  ASSERT_EQ(node->kind, FORM_STDIN_FILE);
  EXPECT_TRUE(node->in_memory);
  EXPECT_EQ(node->size, 10);
  EXPECT_EQ(node->data, "piped data");

  char buf[8];
  // Standard input is already restored here, so these bytes can only come from the copy held in
  // the node.
  EXPECT_EQ(tool_mime_stdin_read(buf, 1, 6, node), 6u);
  EXPECT_EQ(std::string(buf, 6), "piped ");
  EXPECT_EQ(tool_mime_stdin_read(buf, 1, 8, node), 4u);  // cut to the rest
  EXPECT_EQ(tool_mime_stdin_read(buf, 1, 8, node), 0u);
  EXPECT_EQ(tool_mime_stdin_seek(node, 2, SEEK_SET), 0);
  EXPECT_EQ(tool_mime_stdin_read(buf, 1, 3, node), 3u);
  EXPECT_EQ(std::string(buf, 3), "ped");
  // The last read ended at 2 + 3 = 5, so one step back gives 4.
  EXPECT_EQ(tool_mime_stdin_seek(node, -1, SEEK_CUR), 0);
  EXPECT_EQ(node->position, 4);
  // Counted from the size: 10 - 3 = 7. An offset of -11 would land at -1, before the start, and is
  // refused.
  EXPECT_EQ(tool_mime_stdin_seek(node, -3, SEEK_END), 0);
  EXPECT_EQ(node->position, 7);
  EXPECT_EQ(tool_mime_stdin_seek(node, -11, SEEK_END), VORP_MIME_SEEK_CANT);

  // the converted part carries the data and the default file name "-"
  VorpMime *mime = nullptr;
  // The seeks left the position at 7; the body must begin with the first byte.
  ASSERT_EQ(tool_mime_stdin_seek(node, 0, SEEK_SET), 0);
  ASSERT_EQ(tool2vorpmime(config->form_root, &mime), 0);
  std::string text = body(mime);
  vorp_mime_free(mime);
  EXPECT_NE(text.find("name=\"up\"; filename=\"-\""), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\npiped data\r\n"), std::string::npos) << text;
}

TEST_F(Forms, StdinFromRegularFileStreamsFromTheCurrentPosition) {
  std::string path = file("in.txt", "skipREGULAR");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A regular file is not loaded during the parse, so the reads have to run while stdin is still
  // redirected.
  with_stdin(fd, [&] {
    char skip[4];
    ASSERT_EQ(std::fread(skip, 1, 4, stdin), 4u);
    EXPECT_EQ(form("c=<-"), 0);
    FormNode *node = config->form_root->children;
    ASSERT_EQ(node->kind, FORM_STDIN_CONTENT);
    EXPECT_FALSE(node->in_memory);
    // The origin is the stream's logical position after the four bytes of "skip", even where stdio
    // has buffered more. The size is the remainder, 11 - 4 = 7.
    EXPECT_EQ(node->origin, 4);
    EXPECT_EQ(node->size, 7);
    EXPECT_EQ(node->data, "");
    char buf[16];
    EXPECT_EQ(tool_mime_stdin_read(buf, 1, sizeof(buf), node), 7u);
    EXPECT_EQ(std::string(buf, 7), "REGULAR");
    // Seeks are relative to the origin: 3 means file offset 4 + 3 = 7, where "ULAR" begins.
    EXPECT_EQ(tool_mime_stdin_seek(node, 3, SEEK_SET), 0);
    EXPECT_EQ(tool_mime_stdin_read(buf, 1, sizeof(buf), node), 4u);
    EXPECT_EQ(std::string(buf, 4), "ULAR");
  });
  close(fd);
}

TEST_F(Forms, StdinReadErrorWarnsOnce) {
  int fd = open("/dev/null", O_WRONLY);  // reading a write-only descriptor fails
  ASSERT_GE(fd, 0);
  with_stdin(fd, [&] {
    EXPECT_EQ(form("c=<-"), 0);  // fails before any data: read during the transfer
    FormNode *node = config->form_root->children;
    // -1 stands for a length that is not known in advance.
    EXPECT_EQ(node->size, -1);
    EXPECT_FALSE(node->in_memory);
    // Drops whatever the parse printed, so the final comparison sees the messages of the two reads
    // only.
    err();
    char buf[4];
    EXPECT_EQ(tool_mime_stdin_read(buf, 1, 4, node), VORP_MIME_READ_ABORT);
    // The second read aborts as well but adds no message, so the single warning below covers both.
    EXPECT_EQ(tool_mime_stdin_read(buf, 1, 4, node), VORP_MIME_READ_ABORT);
    EXPECT_EQ(err(), "Warning: stdin: Bad file descriptor\n");
  });
  close(fd);
}

}  // namespace
