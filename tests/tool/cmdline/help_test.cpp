// Help screens laid out for given widths, and the version screen.
#include "cmdline/tool_help.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline/tool_libinfo.h"
#include "vorp/vorp.h"

namespace {

struct Captured {
  std::string out, err;
};

// Runs the printer on two in-memory streams, so a test can check which stream a text went to as
// well as its wording.
Captured help(const char *subject, size_t cols) {
  char *obuf = nullptr, *ebuf = nullptr;
  size_t olen = 0, elen = 0;
  FILE *out = open_memstream(&obuf, &olen);
  FILE *err = open_memstream(&ebuf, &elen);
  help_print(out, err, subject, cols);
  // The buffer and its length are dependable only once the stream has been flushed or closed, so
  // both are closed before the strings are built. The buffers come from malloc and belong to the
  // caller, hence the free calls after the copy.
  std::fclose(out);
  std::fclose(err);
  Captured c{std::string(obuf, olen), std::string(ebuf, elen)};
  std::free(obuf);
  std::free(ebuf);
  return c;
}

// A newline at the very end adds no empty element, while blank lines inside the text do count. The
// line totals in the tests below depend on this.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The longest option text, "-u, --user <user:password>", has 26 characters. With a gap of two,
// every description starts 28 characters after the start of the option.
const char kUsageRows79[] =
    " -d, --data <data>           HTTP POST data\n"
    " -f, --fail                  Fail fast with no output on HTTP errors\n"
    " -h, --help <subject>        Get help for commands\n"
    " -o, --output <file>         Write to file instead of stdout\n"
    " -O, --remote-name           Write output to file named as remote file\n"
    " -i, --show-headers          Show response headers in output\n"
    " -s, --silent                Silent mode\n"
    " -T, --upload-file <file>    Transfer local FILE to destination\n"
    " -u, --user <user:password>  Server user and password\n"
    " -A, --user-agent <name>     Send User-Agent <name> to server\n"
    " -v, --verbose               Make the operation more talkative\n"
    " -V, --version               Show version number and quit\n";

// Adds three lines to the screen, since the leading newline makes a blank one.
const char kCategoryIntro[] =
    "\nThis is not the full help; this menu is split into categories.\n"
    "Use \"--help category\" to get an overview of all categories, which are:\n";

TEST(Help, UsageScreenAt79) {
  // Category names wrap before a line would pass the width, and the blank after the last comma
  // stays. The first line has 78 characters; "output, " would bring it to 86, beyond 79.
  Captured c = help(nullptr, 79);
  EXPECT_EQ(c.out, std::string("Usage: vorp [options...] <url>\n") + kUsageRows79 + kCategoryIntro +
                       "auth, connection, vorp, deprecated, dns, file, ftp, global, http, imap, "
                       "ldap, \n"
                       "output, pop3, post, proxy, scp, sftp, smtp, ssh, telnet, tftp, timeout, "
                       "tls, \n"
                       "upload, verbose.\n"
                       "Use \"--help all\" to list all options\n");
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(help("", 79).out, c.out);  // an empty subject means none
}

TEST(Help, UsageScreenAt40ShrinksTheOptionColumn) {
  std::vector<std::string> l = lines(help(nullptr, 40).out);
  // The sum is the usage line, twelve options, three lines of introduction, five of categories and
  // the closing hint. The categories therefore start at index 1 + 12 + 3 = 16.
  ASSERT_EQ(l.size(), 1 + 12 + 3 + 5 + 1u);
  // widest description 39: the option column becomes 40 - 39 = 1
  EXPECT_EQ(l[1], " -d, --data <data>  HTTP POST data");
  // a description too long for the line gets no column at all
  EXPECT_EQ(l[2], " -f, --fail  Fail fast with no output on HTTP errors");
  // This line has 36 characters, and "dns, " would make 41, one more than the width of 40.
  EXPECT_EQ(l[16], "auth, connection, vorp, deprecated, ");
  EXPECT_EQ(l[17], "dns, file, ftp, global, http, imap, ");
  EXPECT_EQ(l[20], "timeout, tls, upload, verbose.");
}

// Widths are unsigned, so a subtraction that falls below zero would wrap to a huge padding. The
// bound is 1 + 45 + 2 + 60 = 108: the leading blank, the option, the gap and the description.
TEST(Help, VeryNarrowWidthNeverPadsPastTheLine) {
  for (size_t cols : {0, 1, 5, 20, 21}) {
    for (const std::string &line : lines(help("all", cols).out))
      EXPECT_LE(line.size(), 1 + 45 + 2 + 60u) << cols << ": " << line;
  }
}

TEST(Help, OneCategory) {
  // The subject is matched without regard to case, while the heading shows the name in lower case.
  Captured c = help("TLS", 79);
  std::vector<std::string> l = lines(c.out);
  // One heading and 64 options. This total, like the others below, has to change whenever an
  // option joins or leaves the category.
  ASSERT_EQ(l.size(), 65u);
  EXPECT_EQ(l[0], "tls: TLS/SSL related");
  // Options without a short letter are indented so that their long names line up with those that
  // have one.
  EXPECT_EQ(help("tftp", 79).out,
            "tftp: TFTP protocol\n"
            "     --tftp-blksize <value>  Set TFTP BLKSIZE option\n"
            "     --tftp-no-options       Do not send any TFTP options\n");
  EXPECT_EQ(lines(help("deprecated", 79).out).size(), 9u);
}

TEST(Help, AllAndCategoryList) {
  // At this width the total must stay one line per option; it changes with the help table.
  EXPECT_EQ(lines(help("ALL", 200).out).size(), 269u);
  Captured cats = help("category", 79);
  std::vector<std::string> l = lines(cats.out);
  // The same 25 categories as in the list at the end of the usage screen, in the same order, so
  // the last index is 24.
  ASSERT_EQ(l.size(), 25u);
  EXPECT_EQ(l[0], " auth        Authentication methods");
  EXPECT_EQ(l[2], " vorp        The command line tool itself");
  EXPECT_EQ(l[24], " verbose     Tracing, logging etc");
  // An unknown name is answered on the normal output, with the full category list after the
  // notice.
  Captured unknown = help("nosuch", 79);
  EXPECT_EQ(unknown.out,
            "Unknown category provided, here is a list of all categories:\n\n" + cats.out);
}

TEST(Help, OptionAsSubjectIsRefusedOnErrorStream) {
  // A leading dash marks the subject as an option and not a category, so the answer goes to the
  // error stream and the normal output stays empty.
  Captured c = help("--verbose", 79);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "Cannot comply. This vorp was built without built-in manual\n");
}

// The lists are taken by value because the printer expects null-terminated arrays, and the
// terminator is appended to these copies.
Captured version(const char *tool, const char *lib, std::vector<const char *> protos,
                 std::vector<const char *> features) {
  protos.push_back(nullptr);
  features.push_back(nullptr);
  char *obuf = nullptr, *ebuf = nullptr;
  size_t olen = 0, elen = 0;
  FILE *out = open_memstream(&obuf, &olen);
  FILE *err = open_memstream(&ebuf, &elen);
  version_print(out, err, tool, "mips-unknown-linux-musl", lib, protos.data(), features.data());
  std::fclose(out);
  std::fclose(err);
  Captured c{std::string(obuf, olen), std::string(ebuf, elen)};
  std::free(obuf);
  std::free(ebuf);
  return c;
}

TEST(Version, ListsWhatTheRecordHolds) {
  // Protocols keep their order, but names that merely begin with rtmp are dropped whatever their
  // case, leaving plain rtmp. Features are sorted without regard to case, so HTTP2 comes after
  // brotli.
  Captured c = version("1.2.3", "1.2.3", {"file", "rtmp", "rtmps", "RTMPE", "http"},
                       {"zstd", "IPv6", "alt-svc", "HTTP2", "brotli"});
  EXPECT_EQ(c.out,
            "vorp 1.2.3 (mips-unknown-linux-musl) 1.2.3\n"
            "Release-Date: [unreleased]\n"
            "Protocols: file rtmp http\n"
            "Features: alt-svc brotli HTTP2 IPv6 zstd\n");
  EXPECT_EQ(c.err, "");
}

TEST(Version, EmptyListsMismatchAndDebug) {
  // An empty list leaves out its whole line, label included. The mismatch warning ends the normal
  // output, while the debug warning goes to the error stream.
  Captured c = version("1.2.3", "1.2.4", {}, {"debug"});
  EXPECT_EQ(c.out,
            "vorp 1.2.3 (mips-unknown-linux-musl) 1.2.4\n"
            "Release-Date: [unreleased]\n"
            "Features: debug\n"
            "WARNING: vorp and libvorp versions do not match. Functionality may be affected.\n");
  EXPECT_EQ(c.err, "WARNING: this libvorp is Debug-enabled, do not use in production\n\n");
  EXPECT_EQ(version("1", "1", {}, {}).out,
            "vorp 1 (mips-unknown-linux-musl) 1\nRelease-Date: [unreleased]\n");
}

// The screen the program prints lists exactly what the library's record holds.
TEST(Version, RealLibraryRecord) {
  ASSERT_EQ(get_libvorp_info(), 0);
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  ASSERT_NE(info, nullptr);
  std::string expected = std::string("vorp ") + VORP_VERSION + " (" + info->host + ") " +
                         info->version + "\nRelease-Date: [unreleased]\n";
  if (info->protocols && *info->protocols) {
    expected += "Protocols:";
    // strncasecmp gives zero for names starting with rtmp, so such a name is kept only when it is
    // exactly four characters long.
    for (const char *const *p = info->protocols; *p; ++p)
      if (strncasecmp(*p, "rtmp", 4) || std::string(*p).size() == 4)
        expected += std::string(" ") + *p;
    expected += "\n";
  }
  std::vector<std::string> features;
  for (const char *const *f = info->feature_names; f && *f; ++f) features.push_back(*f);
  if (!features.empty()) {
    // Sorts a copy of the names, ignoring case, since the library's own list may come in another
    // order than the screen.
    std::sort(features.begin(), features.end(), [](const std::string &a, const std::string &b) {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    expected += "Features:";
    for (const std::string &f : features) expected += " " + f;
    expected += "\n";
  }
  if (std::string(VORP_VERSION) != info->version)
    expected += "WARNING: vorp and libvorp versions do not match. Functionality may be affected.\n";

  // Text still buffered from earlier output must go out before descriptor 1 is redirected, or it
  // would land in the capture file.
  std::fflush(stdout);
  FILE *capture = tmpfile();
  // Keeps the real standard output open under another number so that it can be put back
  // afterwards.
  int saved = dup(1);
  dup2(fileno(capture), 1);
  tool_version_info();
  // Must come before the descriptor is restored; otherwise the buffered screen would go to the
  // real output and the capture would stay empty.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // The duplicated descriptor shares its file position with the capture, which therefore stands at
  // the end after the writing.
  std::rewind(capture);
  std::string got;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), capture)) > 0;) got.append(buf, n);
  std::fclose(capture);
  EXPECT_EQ(got, expected);
}

}  // namespace
