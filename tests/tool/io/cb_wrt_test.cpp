// Output files: creation on the first write, no-clobber numbering, the
// binary-to-terminal guard and directory creation.
#include "io/tool_cb_wrt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/tool_cfgable.h"
#include "core/tool_transfer.h"
#include "io/tool_output.h"
#include "support/tool_msgs.h"

namespace {

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = tool_stderr;
    errors_ = std::tmpfile();
    tool_stderr = errors_;
    config = config_alloc(&global);
    char tmpl[] = "/tmp/vorp-cbwrt-XXXXXX";
    dir = mkdtemp(tmpl);
    per.config = config;
  }
  void TearDown() override {
    if (per.outs.stream) std::fclose(per.outs.stream);
    per.outs.stream = nullptr;
    if (per.outs.owns_filename) std::free(per.outs.filename);
    config_free(config);
    tool_stderr = saved_;
    std::fclose(errors_);
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE();
  }
  std::string path(const std::string &name) { return dir + "/" + name; }
  void touch(const std::string &name) {
    FILE *f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("old", f);
    std::fclose(f);
  }
  std::string content(const std::string &name) {
    FILE *f = std::fopen(path(name).c_str(), "rb");
    if (!f) return "<missing>";
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    std::fclose(f);
    return s;
  }
  std::string errors() {
    std::fflush(errors_);
    std::rewind(errors_);
    std::string all;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, errors_)) > 0) all.append(buf, n);
    return all;
  }
  void name_output(const std::string &name) {
    target = path(name);
    per.outs.filename = target.data();
    per.outs.regular_file = true;
  }
  size_t write(const std::string &data) {
    std::string copy = data;
    return tool_write_cb(copy.data(), 1, copy.size(), &per);
  }

  GlobalSettings global;
  ToolConfig *config = nullptr;
  PerTransfer per;
  std::string dir, target;
  FILE *errors_ = nullptr;
  FILE *saved_ = nullptr;
};

}  // namespace

TEST_F(OutputTest, FirstWriteCreatesTheFileAndCountsBytes) {
  name_output("out");
  EXPECT_EQ(content("out"), "<missing>");
  EXPECT_EQ(write("abc"), 3u);
  EXPECT_EQ(write("de"), 2u);
  EXPECT_TRUE(per.outs.opened_by_tool);
  EXPECT_EQ(per.outs.bytes, 5);
  std::fflush(per.outs.stream);
  EXPECT_EQ(content("out"), "abcde");
}

TEST_F(OutputTest, PiecesAcrossTheBufferArriveWholeAndInOrder) {
  name_output("out");
  std::string body;
  for (size_t n : {size_t{1}, size_t{10240}, size_t{40000}, size_t{32768}, size_t{70001}}) {
    std::string piece;
    for (size_t i = 0; i < n; ++i) piece.push_back(static_cast<char>('a' + (body.size() + i) % 23));
    EXPECT_EQ(write(piece), n);
    body += piece;
  }
  ASSERT_EQ(std::fclose(per.outs.stream), 0);
  per.outs.stream = nullptr;
  EXPECT_EQ(content("out"), body);
}

TEST_F(OutputTest, DefaultModeOverwrites) {
  touch("out");
  name_output("out");
  EXPECT_EQ(write("new"), 3u);
  std::fflush(per.outs.stream);
  EXPECT_EQ(content("out"), "new");
}

TEST_F(OutputTest, NoClobberTakesTheNextFreeNumber) {
  config->clobber_mode = 1;
  touch("out");
  touch("out.1");
  name_output("out");
  ASSERT_TRUE(tool_create_output_file(&per.outs, config));
  EXPECT_EQ(std::string(per.outs.filename), path("out.2"));
  EXPECT_TRUE(per.outs.owns_filename);
  EXPECT_EQ(content("out"), "old");
}

TEST_F(OutputTest, NoClobberGivesUpAfterNinetyNine) {
  config->clobber_mode = 1;
  touch("out");
  for (int i = 1; i <= 99; i++) touch("out." + std::to_string(i));
  name_output("out");
  EXPECT_EQ(write("x"), static_cast<size_t>(-1));
  EXPECT_NE(errors().find("Failed to open the file " + path("out") + ": File exists"),
            std::string::npos)
      << errors();
}

TEST_F(OutputTest, ExistingContentDispositionNameIsNeitherOverwrittenNorNumbered) {
  touch("cd");
  name_output("cd");
  per.outs.from_content_disposition = true;
  EXPECT_FALSE(tool_create_output_file(&per.outs, config));
  EXPECT_EQ(per.outs.filename, target.data());
  EXPECT_EQ(content("cd"), "old");
}

TEST_F(OutputTest, PermissionFailureIsNotNumbered) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  config->clobber_mode = 1;
  ASSERT_EQ(mkdir(path("ro").c_str(), 0500), 0);
  name_output("ro/out");
  EXPECT_FALSE(tool_create_output_file(&per.outs, config));
  EXPECT_EQ(per.outs.filename, target.data());
  EXPECT_FALSE(per.outs.owns_filename);
}

TEST_F(OutputTest, BinaryToTerminalIsRefusedEarlyOnly) {
  global.is_tty = true;
  per.outs.stream = std::tmpfile();
  std::string binary("a\0b", 3);
  EXPECT_EQ(write(binary), static_cast<size_t>(-1));
  EXPECT_TRUE(config->error_already_shown);
  EXPECT_NE(errors().find("Binary output can mess up your terminal."), std::string::npos);
  // Text passes; after 2000 bytes nothing is checked any more.
  EXPECT_EQ(write(std::string(2000, 'x')), 2000u);
  EXPECT_EQ(write(binary), 3u);
  // --output - lets it through from the start.
  per.outs.bytes = 0;
  config->stdout_explicit = true;
  EXPECT_EQ(write(binary), 3u);
}

TEST_F(OutputTest, DirectoryHierarchy) {
  EXPECT_EQ(create_dir_hierarchy("x", &global), 0);
  EXPECT_EQ(create_dir_hierarchy(path("a/b/f").c_str(), &global), 0);
  struct stat st;
  EXPECT_EQ(stat(path("a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(stat(path("a/b/f").c_str(), &st), 0);  // the file itself is not made
  EXPECT_EQ(create_dir_hierarchy(path("a/b/f").c_str(), &global), 0);  // existing is fine
  EXPECT_EQ(create_dir_hierarchy(path("t/u/").c_str(), &global), 0);
  EXPECT_EQ(stat(path("t/u").c_str(), &st), 0);
  EXPECT_EQ(stat("x", &st), -1);  // a bare name creates nothing

  touch("file");
  EXPECT_EQ(create_dir_hierarchy(path("file/sub/f").c_str(), &global), 23);
  EXPECT_NE(errors().find("Error creating directory " + path("file/sub")), std::string::npos)
      << errors();
}
