// What the option tests share: a fresh global record with one section, the
// tool's error stream caught in memory, the dispatcher for one option or a
// whole command line, and temporary files removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"

// A boolean option and the field its --name / --no-name pair sets.
struct FlagCase {
  const char *flag;
  std::function<bool(ToolConfig *)> field;
};

class SectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("COLUMNS", "400", 1);  // no wrapping of long messages
    global = GlobalSettings();
    global.first_config = global.last_config = config_alloc(&global);
    tool_stderr = open_memstream(&errbuf, &errlen);
  }
  void TearDown() override {
    release();
    for (const std::string &f : files) std::remove(f.c_str());
  }
  // A fresh section and error stream; temporary files stay until the end.
  void reset() {
    release();
    SetUp();
  }
  // One option, with or without an argument, into the last section.
  int opt(const char *flag, const char *arg = nullptr) {
    bool used = false;
    return getparameter(flag, arg, &used, global.last_config);
  }
  // A whole command line (the program name is added).
  int parse(std::vector<std::string> args) {
    args.insert(args.begin(), "vorp");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_args(&global, static_cast<int>(args.size()), argv.data());
  }
  std::string err() {
    std::fflush(tool_stderr);
    return std::string(errbuf, errlen);
  }
  // Each --flag sets its field in the last section and --no-flag clears it.
  void expect_flag_pairs(std::span<const FlagCase> cases) {
    for (const FlagCase &c : cases) {
      SCOPED_TRACE(c.flag);
      std::string on = std::string("--") + c.flag;
      std::string off = std::string("--no-") + c.flag;
      ASSERT_EQ(opt(on.c_str()), PARAM_OK);
      EXPECT_TRUE(c.field(global.last_config));
      ASSERT_EQ(opt(off.c_str()), PARAM_OK);
      EXPECT_FALSE(c.field(global.last_config));
    }
  }
  std::string temp_file(const std::string &content) {
    // ctest runs each case as its own process, in parallel: the pid keeps
    // their files apart.
    std::string path = ::testing::TempDir() + "section_" + std::to_string(getpid()) + "_" +
                       std::to_string(files.size()) + ".txt";
    std::ofstream(path, std::ios::binary) << content;
    files.push_back(path);
    return path;
  }

  GlobalSettings global;
  char *errbuf = nullptr;
  size_t errlen = 0;
  std::vector<std::string> files;

 private:
  void release() {
    std::fclose(tool_stderr);
    tool_stderr = stderr;
    std::free(errbuf);
    errbuf = nullptr;
    errlen = 0;
    config_free(global.last_config);
  }
};
