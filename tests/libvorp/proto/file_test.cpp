/*
 * Tests reading, writing and path decoding for file URLs against real files in a fresh temporary
 * directory. The fixture writes a ten-byte file before each of its tests and removes everything
 * afterwards. Reader is checked by draining it, Writer by reopening its output after the writer
 * has gone out of scope.
 */
#include "proto/file/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vorp/vorp.h"

namespace {

using vorp::file::Reader;

class FileProto : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vorp-file-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/ten";
    // The temporary stream is destroyed at the end of this statement, which flushes the digits
    // before a test opens the file.
    std::ofstream(path_) << "0123456789";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    std::remove((dir_ + "/out").c_str());
    // rmdir only removes an empty directory, so both possible files go first.
    rmdir(dir_.c_str());
  }
  std::string read_all(Reader &r) {
    std::string s;
    // Three bytes at a time forces several reads, so a range has to hold across calls.
    char buf[3];
    for (long n; (n = r.read(buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  std::string dir_, path_;
};

TEST_F(FileProto, RangesAndResumeSelectTheBytes) {
  struct Case {
    int64_t resume;
    const char *range;
    int rc;
    const char *want;
  };
  // Resuming at 10, the exact size, is an empty success; 11 is an error. An end beyond the file is
  // clipped, and of several ranges only the first is read.
  const Case cases[] = {
      {0, "", VORP_OK, "0123456789"},
      {4, "", VORP_OK, "456789"},
      {10, "", VORP_OK, ""},
      {11, "", VORP_BAD_RESUME, ""},
      {0, "2-4", VORP_OK, "234"},
      {0, "7-", VORP_OK, "789"},
      {0, "-3", VORP_OK, "789"},
      {0, "8-100", VORP_OK, "89"},
      {0, "1-2,5-6", VORP_OK, "12"},
      {0, "5-2", VORP_RANGE_ERROR, ""},
      {0, "x-1", VORP_RANGE_ERROR, ""},
      {0, "20-", VORP_RANGE_ERROR, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.range) + " resume " + std::to_string(c.resume));
    Reader r;
    ASSERT_EQ(r.open(path_, c.resume, c.range), c.rc);
    if (c.rc == VORP_OK) {
      EXPECT_EQ(read_all(r), c.want);
      EXPECT_EQ(r.expected(), static_cast<int64_t>(std::string(c.want).size()));
    }
  }
}

TEST_F(FileProto, MissingFilesAndDirectoriesCannotBeRead) {
  Reader a, b;
  EXPECT_EQ(a.open(dir_ + "/nope", 0, ""), VORP_FILE_COULDNT_READ);
  EXPECT_EQ(b.open(dir_, 0, ""), VORP_FILE_COULDNT_READ);
}

TEST_F(FileProto, WriterTruncatesAppendsAndResumes) {
  std::string out = dir_ + "/out";
  auto contents = [&] {
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    vorp::file::Writer w;
    ASSERT_EQ(w.open(out, 0, false, 0644), VORP_OK);
    ASSERT_TRUE(w.write("abcdef", 6));
  }
  {
    vorp::file::Writer w;
    // Resuming at 3 keeps "abc" and drops the old tail, so writing "XY" leaves "abcXY" and not
    // "abcXYf".
    ASSERT_EQ(w.open(out, 3, false, 0644), VORP_OK);
    ASSERT_TRUE(w.write("XY", 2));
  }
  EXPECT_EQ(contents(), "abcXY");
  {
    vorp::file::Writer w;
    ASSERT_EQ(w.open(out, 0, true, 0644), VORP_OK);
    ASSERT_TRUE(w.write("++", 2));
  }
  EXPECT_EQ(contents(), "abcXY++");
  vorp::file::Writer bad;
  EXPECT_EQ(bad.open(dir_ + "/no/such/dir/f", 0, false, 0644), VORP_FILE_COULDNT_READ);
}

TEST(FileUrlPath, DecodesEscapesButRefusesNul) {
  std::string out;
  // Malformed escapes such as "%zz" and a final "%" pass through unchanged.
  EXPECT_TRUE(vorp::file::url_path_to_file("/a%20b/%41%4a%zz%", &out));
  EXPECT_EQ(out, "/a b/AJ%zz%");
  EXPECT_FALSE(vorp::file::url_path_to_file("/a%00b", &out));
}

}  // namespace
