/*
 * Checks how the path of a URL is split into directory changes, a file name or a listing, and a
 * transfer type. Each row gives a path and a method, and plan_path fills a PathPlan that is
 * compared field by field. A return of 0 means the plan is usable; 3 means the path was refused.
 */
#include "proto/ftp/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vorp::ftp::FileMethod;
using vorp::ftp::PathPlan;
using vorp::ftp::plan_path;
using Strings = std::vector<std::string>;

TEST(FtpPath, WalksByMethod) {
  struct Case {
    const char *path;
    FileMethod method;
    // The directories to enter, in order. For /a/b/f.txt the three methods give "a" then "b", a
    // single "a/b", or none, with the directories then kept in the file name.
    Strings cwds;
    const char *file;
    // Filled when a listing is wanted without changing directory; otherwise the directory has been
    // entered already.
    const char *list_dir;
    bool listing;
    // The letter of a ;type= suffix in lower case, or 0 without one. An unknown letter such as x
    // leaves the suffix in the file name.
    char type;
  } cases[] = {
      {"/a/b/f.txt", FileMethod::kMultiCwd, {"a", "b"}, "f.txt", "", false, 0},
      {"/a/b/f.txt", FileMethod::kSingleCwd, {"a/b"}, "f.txt", "", false, 0},
      {"/a/b/f.txt", FileMethod::kNoCwd, {}, "a/b/f.txt", "", false, 0},
      {"/f.txt", FileMethod::kMultiCwd, {}, "f.txt", "", false, 0},
      {"/f.txt", FileMethod::kSingleCwd, {}, "f.txt", "", false, 0},
      {"/", FileMethod::kMultiCwd, {}, "", "", true, 0},
      {"", FileMethod::kMultiCwd, {}, "", "", true, 0},
      {"/a/b/", FileMethod::kMultiCwd, {"a", "b"}, "", "", true, 0},
      {"/a/b/", FileMethod::kSingleCwd, {"a/b"}, "", "", true, 0},
      {"/a/b/", FileMethod::kNoCwd, {}, "", "a/b/", true, 0},
      // %2F makes the path absolute.
      {"/%2Fetc/x/f", FileMethod::kMultiCwd, {"/", "etc", "x"}, "f", "", false, 0},
      {"/%2Fetc/x/f", FileMethod::kSingleCwd, {"/etc/x"}, "f", "", false, 0},
      {"/%2Fetc/f", FileMethod::kNoCwd, {}, "/etc/f", "", false, 0},
      {"/%2F/f", FileMethod::kMultiCwd, {"/"}, "f", "", false, 0},
      // Empty components are no directory.
      {"/a//b/f", FileMethod::kMultiCwd, {"a", "b"}, "f", "", false, 0},
      // Escapes are decoded per component; an encoded slash stays in its name.
      {"/my%20dir/a%2Fb", FileMethod::kMultiCwd, {"my dir"}, "a/b", "", false, 0},
      {"/d/f;type=a", FileMethod::kMultiCwd, {"d"}, "f", "", false, 'a'},
      {"/d/f;type=I", FileMethod::kMultiCwd, {"d"}, "f", "", false, 'i'},
      {"/d/;type=d", FileMethod::kMultiCwd, {"d"}, "", "", true, 'd'},
      {"/d/f;type=x", FileMethod::kMultiCwd, {"d"}, "f;type=x", "", false, 0},
  };
  for (const auto &c : cases) {
    PathPlan p;
    ASSERT_EQ(plan_path(c.path, c.method, &p), 0) << c.path;
    EXPECT_EQ(p.cwds, c.cwds) << c.path << " method " << static_cast<int>(c.method);
    EXPECT_EQ(p.file, c.file) << c.path;
    EXPECT_EQ(p.list_dir, c.list_dir) << c.path;
    EXPECT_EQ(p.listing, c.listing) << c.path;
    EXPECT_EQ(p.type, c.type) << c.path;
  }
}

TEST(FtpPath, LineBreaksCannotReachTheServer) {
  // A decoded CR or LF would end the command and start another.
  for (const char *path : {"/f%0D%0ADELE%20x", "/d%0A/f", "/%00", "/a/b%0d"}) {
    // The refusal must not depend on the method, since each one puts the decoded names into
    // commands. A zero byte is refused as well.
    for (auto m : {FileMethod::kMultiCwd, FileMethod::kSingleCwd, FileMethod::kNoCwd}) {
      PathPlan p;
      EXPECT_EQ(plan_path(path, m, &p), 3) << path;
    }
  }
}

}  // namespace
