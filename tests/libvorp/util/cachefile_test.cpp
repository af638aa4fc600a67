// Cache files: whole reads with a size bound, atomic replacement, and the
// line and field splitting of the HSTS and alt-svc formats.
#include "util/cachefile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

using namespace vorp::util;

// Exercises the cache file helpers on real files, and the line and field splitters on literals
// alone. The fixture gives each test its own temporary directory and removes it afterwards;
// names() serves both that cleanup and the checks that a replacement left no second file behind.
// Results are compared as errno values, with 0 for success.
class CacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/cachefile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir needs an empty directory: a test that leaves a subdirectory, or a dot file that
    // names() skips, would leave the directory behind.
    for (const std::string &name : names()) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR *d = opendir(dir_.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
  }
  std::string dir_;
};

TEST_F(CacheFile, ReadsWholeFilesUpToTheBound) {
  std::string text;
  EXPECT_EQ(read_small_file(dir_ + "/none", 100, &text), ENOENT);
  const std::string body(40000, 'x');  // more than one read's worth
  std::ofstream(dir_ + "/f") << body;
  // The bound is inclusive: 40000 bytes pass with a bound of 40000 and fail with 39999.
  EXPECT_EQ(read_small_file(dir_ + "/f", body.size(), &text), 0);
  EXPECT_EQ(text, body);
  EXPECT_EQ(read_small_file(dir_ + "/f", body.size() - 1, &text), EFBIG);
  EXPECT_EQ(read_small_file(dir_, 100, &text), EISDIR);
}

TEST_F(CacheFile, ReplaceLeavesOnlyTheNewFile) {
  const std::string path = dir_ + "/cache";
  std::ofstream(path) << "old contents that are longer\n";
  ASSERT_EQ(replace_file(path, "new\n"), 0);
  std::string text;
  ASSERT_EQ(read_small_file(path, 100, &text), 0);
  EXPECT_EQ(text, "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"cache"});  // no temporary left behind

  // A folder that cannot be written: the error, and the old file untouched.
  if (geteuid() != 0) {
    // Root ignores these mode bits, hence the check above. The 0700 must come back before TearDown
    // can unlink anything.
    chmod(dir_.c_str(), 0500);
    EXPECT_EQ(replace_file(path, "newer\n"), EACCES);
    chmod(dir_.c_str(), 0700);
    ASSERT_EQ(read_small_file(path, 100, &text), 0);
    EXPECT_EQ(text, "new\n");
  }
  EXPECT_EQ(replace_file(dir_ + "/no/such/dir/f", "x"), ENOENT);
  EXPECT_EQ(names(), std::vector<std::string>{"cache"});
}

TEST(CacheLines, SkipsBlanksAndComments) {
  std::vector<std::string> seen;
  for_each_line("a b\r\n\n  \t\r\n# note\n  #also\n\tc \nlast",
                [&](std::string_view l) { seen.emplace_back(l); });
  // Leading blanks go but trailing ones stay, as in "c ", and a last line without a newline still
  // counts.
  EXPECT_EQ(seen, (std::vector<std::string>{"a b", "c ", "last"}));
}

TEST(CacheLines, SplitsFields) {
  struct Case {
    std::string_view line;
    size_t count;
    std::vector<std::string_view> fields;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"  \t ", 0, {}},
      {"one", 1, {"one"}},
      {"a  b\tc", 3, {"a", "b", "c"}},
      {" a b c \t", 3, {"a", "b", "c"}},
      {"a b c d", 4, {"a", "b", "c"}},  // one more than room: max + 1
      {"a b c d e f", 4, {"a", "b", "c"}},
  };
  for (const Case &c : cases) {
    std::string_view f[3];
    // With room for three fields, six words also return 4: the count says "too many", not how
    // many.
    EXPECT_EQ(split_fields(c.line, f, 3), c.count) << c.line;
    for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(f[i], c.fields[i]) << c.line;
  }
}

}  // namespace
