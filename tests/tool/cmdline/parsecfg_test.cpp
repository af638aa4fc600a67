// Configuration files against the records they fill and the exact messages,
// the line reader, and the default-file search order.
#include "cmdline/tool_parsecfg.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"

namespace {

using Texts = std::vector<std::string>;

// Returns the path so that calls can be nested. Binary mode keeps \r\n as given, and the unnamed
// stream closes at the end of its statement, so the file is complete on return.
std::string write_file(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("COLUMNS", "300", 1);  // no wrapping of long messages
    global.first_config = global.last_config = config_alloc(&global);
    tool_stderr = open_memstream(&errbuf, &errlen);
    // The process id and test name keep the directories of tests running in parallel apart.
    dir = ::testing::TempDir() + "parsecfg_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir.c_str(), 0700);
  }
  void TearDown() override {
    std::fclose(tool_stderr);
    tool_stderr = stderr;
    std::free(errbuf);
    config_free(global.last_config);
    std::filesystem::remove_all(dir);
  }
  std::string err() {
    std::fflush(tool_stderr);
    return std::string(errbuf, errlen);
  }
  std::string file(const std::string &name, const std::string &content) {
    return write_file(dir + "/" + name, content);
  }
  // Entries without a url are skipped rather than read through an empty optional.
  static Texts urls(const ToolConfig *config) {
    Texts out;
    for (getout *e = config->url_list; e; e = e->next)
      if (e->url) out.push_back(*e->url);
    return out;
  }

  GlobalSettings global;
  char *errbuf = nullptr;
  size_t errlen = 0;
  std::string dir;
};

TEST_F(ConfigFile, LineSyntax) {
  struct Case {
    const char *content;
    int rc;
    Texts urls;
    const char *write_out;  // null: not set
    const char *messages;   // "%F" stands for the file name
  } cases[] = {
      {"url = x\n", 0, {"x"}, nullptr, ""},
      {"url:x\n", 0, {"x"}, nullptr, ""},
      {"url x\n", 0, {"x"}, nullptr, ""},
      {"url=x\nurl\t::==y", 0, {"x", "y"}, nullptr, ""},
      {"--url x\n", 0, {"x"}, nullptr, ""},
      {"--url=x\n", 2, {}, nullptr, "vorp: %F:1: '--url=x' is unknown\n"},
      {"-o=file\nurl u\n", 0, {"u"}, nullptr, ""},
      {"verbose yes\n",
       10,
       {},
       nullptr,
       "vorp: %F:1: 'verbose' had unsupported trailing garbage\n"},
      {"verbose\n", 0, {}, nullptr, ""},
      {"verbose\r\n", 2, {}, nullptr, "vorp: %F:1: 'verbose\r' is unknown\n"},
      {"url x\r\n", 0, {"x"}, nullptr, ""},
      {" url x\n",
       2,
       {},
       nullptr,
       "Warning: %F:1: warning: '' uses unquoted whitespace\n"
       "Warning: This may cause side-effects. Consider using double quotes?\n"
       "vorp: %F:1: '' is unknown\n"},
      {" url\n", 2, {}, nullptr, "vorp: %F:1: '' is unknown\n"},
      {"url\n", 3, {}, nullptr, "vorp: %F:1: 'url' requires parameter\n"},
      {"# comment\n\n   \n\t# more\nurl a # trailing comment\n", 0, {"a"}, nullptr, ""},
      {"\n# c\nurl a\n\n#\nnosuch\n", 2, {"a"}, nullptr, "vorp: %F:2: 'nosuch' is unknown\n"},
      {"write-out \"a b\\tc\\n\\\"q\\\" \\\\ \\x\" ignored\n", 0, {}, "a b\tc\n\"q\" \\ x", ""},
      {"write-out \"unterminated \\", 0, {}, "unterminated ", ""},
      {"write-out \"\"\n", 0, {}, "", ""},
      {"write-out a b\n",
       0,
       {},
       "a",
       "Warning: %F:1: warning: 'write-out' uses unquoted whitespace\n"
       "Warning: This may cause side-effects. Consider using double quotes?\n"},
      {"url x\nurl   y   \t\nurl z\t#c\n", 0, {"x", "y", "z"}, nullptr, ""},
      {"url last-line-without-newline", 0, {"last-line-without-newline"}, nullptr, ""},
      {"url a\nnosuch\nurl b\n", 2, {"a"}, nullptr, "vorp: %F:2: 'nosuch' is unknown\n"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content);
    // The section must be freed while global still points to it; only then can global be replaced
    // and a new section be allocated for it.
    TearDown();
    global = GlobalSettings();
    SetUp();
    std::string path = file("case" + std::to_string(++n), c.content);
    EXPECT_EQ(parseconfig(path.c_str(), &global), c.rc);
    EXPECT_EQ(urls(global.last_config), c.urls);
    const OptString &wo = global.last_config->write_out;
    if (c.write_out) {
      EXPECT_EQ(wo, std::string(c.write_out));
    } else {
      EXPECT_FALSE(wo.has_value());
    }
    std::string expected = c.messages;
    // A message can name the file twice, so every %F is replaced. The loop ends only because the
    // path itself contains no %F.
    for (size_t at; (at = expected.find("%F")) != std::string::npos;) expected.replace(at, 2, path);
    EXPECT_EQ(err(), expected);
  }
}

TEST_F(ConfigFile, UnreadableFileGivesOneWithoutMessage) {
  EXPECT_EQ(parseconfig((dir + "/nothing").c_str(), &global), 1);
  EXPECT_EQ(parseconfig(dir.c_str(), &global), 1);  // a directory opens but does not read
  EXPECT_EQ(err(), "");
}

// The leading next finds a section without a url and does nothing; the second one follows url a
// and appends. That first->next is the last section shows there are exactly two.
TEST_F(ConfigFile, NextOpensASectionOnlyAfterAUrl) {
  std::string path = file("cfg", "next\nurl a\n-o out\nnext\nurl b\n");
  ASSERT_EQ(parseconfig(path.c_str(), &global), 0);
  ToolConfig *first = global.first_config;
  ASSERT_NE(first, global.last_config);
  EXPECT_EQ(first->next, global.last_config);
  EXPECT_EQ(global.last_config->prev, first);
  EXPECT_EQ(urls(first), Texts{"a"});
  EXPECT_EQ(urls(global.last_config), Texts{"b"});
  EXPECT_EQ(err(), "");
}

TEST_F(ConfigFile, NestedFilesAndTheirLimit) {
  std::string inner = file("inner", "url inner\nnext\n");
  // The path is written without quotes, so a temporary directory with a blank in its name would
  // cut it short.
  std::string outer = file("outer", "url outer\nconfig " + inner + "\nurl after\n");
  ASSERT_EQ(parseconfig(outer.c_str(), &global), 0);
  // the inner file opened a new section; the outer file continues in it
  EXPECT_EQ(urls(global.first_config), (Texts{"outer", "inner"}));
  EXPECT_EQ(urls(global.last_config), Texts{"after"});

  TearDown();
  global = GlobalSettings();
  SetUp();
  // The file includes itself, so the nesting limit is what ends the recursion. The levels may each
  // add a message, hence the searches for parts instead of a full comparison.
  std::string self = file("self", "url s\nconfig " + dir + "/self\n");
  EXPECT_EQ(parseconfig(self.c_str(), &global), PARAM_READ_FAILED);
  std::string messages = err();
  EXPECT_NE(messages.find("configuration files nested more than 16 deep"), std::string::npos);
  EXPECT_NE(messages.find("vorp: " + self + ":2: 'config' error encountered when reading a file"),
            std::string::npos);
}

TEST_F(ConfigFile, OverlongLineFailsWithOne) {
  // With "url " in front, the line exceeds the limit by at least four characters. The null
  // url_list below shows that no shortened url is stored.
  std::string path = file("long", "url " + std::string(kConfigLineMax, 'x') + "\n");
  EXPECT_EQ(parseconfig(path.c_str(), &global), 1);
  EXPECT_EQ(global.last_config->url_list, nullptr);
}

struct Lines {
  Texts lines;
  bool error = false;
};

// my_get_line returns false at the end of input as well as for a line over the limit; the error
// flag tells them apart. buf is used again for each line, so its text is copied out before the
// next call.
Lines read_lines(const std::string &content, size_t limit) {
  Lines out;
  FILE *f = fmemopen(const_cast<char *>(content.data()), content.size(), "r");
  DynBuffer buf(limit);
  while (my_get_line(f, &buf, &out.error)) out.lines.emplace_back(vorpx_dyn_ptr(&buf));
  std::fclose(f);
  return out;
}

TEST(LineReader, SkipsBlankAndCommentLinesAndKeepsCarriageReturns) {
  // 300 characters fit the limit of 1000 here but not the 200 used below, where reading stops and
  // "never" is not reached. Blanks around a kept line survive, as in the one with c.
  std::string longline(300, 'L');
  Lines got = read_lines("a\n\n  \t\n  # c\n#\nb\r\n" + longline + "\n \tc  \nlast", 1000);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.lines, (Texts{"a", "b\r", longline, " \tc  ", "last"}));

  got = read_lines("short\n" + longline + "\nnever", 200);
  EXPECT_TRUE(got.error);
  EXPECT_EQ(got.lines, Texts{"short"});

  // a NUL byte at the start of a piece ends the line like the end of input
  got = read_lines(std::string("one\n\0two\n", 9), 100);
  EXPECT_EQ(got.lines[0], "one");
}

class DefaultFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = ::testing::TempDir() + "findfile_" + std::to_string(getpid());
    mkdir(root.c_str(), 0700);
    // The old values are copied into strings because the pointer from getenv need not stay valid
    // after unsetenv. An empty optional records a variable that was unset, so TearDown can tell it
    // from an empty one.
    for (const char *v : {"VORP_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      const char *old = getenv(v);
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
  }
  void TearDown() override {
    std::filesystem::remove_all(root);
    for (auto &[name, value] : saved) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  std::string make_dir(const std::string &name) {
    std::string path = root + "/" + name;
    mkdir(path.c_str(), 0700);
    mkdir((path + "/.config").c_str(), 0700);
    return path;
  }
  std::string root;
  std::vector<std::pair<const char *, std::optional<std::string>>> saved;
};

TEST_F(DefaultFile, SearchOrder) {
  // the last resort is the account's own home directory
  const struct passwd *pw = getpwuid(geteuid());
  // Setting HOME does not change this directory, so a file there would break the checks that
  // expect std::nullopt.
  if (pw && !access((std::string(pw->pw_dir) + "/.vorprc").c_str(), R_OK))
    GTEST_SKIP() << "the account's own ~/.vorprc would be found";
  std::string vh = make_dir("vh"), xdg = make_dir("xdg"), home = make_dir("home");
  // every candidate exists; removing them one by one walks the order
  std::vector<std::string> order = {vh + "/.vorprc", xdg + "/vorprc", home + "/.vorprc"};
  for (const std::string &p : order) write_file(p, "");
  write_file(vh + "/.config/vorprc", "");
  write_file(home + "/.config/vorprc", "");
  setenv("VORP_HOME", vh.c_str(), 1);
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  // Each pass finds the best remaining candidate and then deletes it, so the next in order must
  // turn up: VORP_HOME, XDG_CONFIG_HOME, HOME.
  for (const std::string &p : order) {
    EXPECT_EQ(findfile(".vorprc", 1), p);
    unlink(p.c_str());
  }
  // XDG_CONFIG_HOME was the one dot-less place tried: the .config files are not
  EXPECT_EQ(findfile(".vorprc", 1), std::nullopt);

  unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset the .config directories count, the one under VORP_HOME before the
  // one under HOME.
  EXPECT_EQ(findfile(".vorprc", 1), vh + "/.config/vorprc");
  unsetenv("VORP_HOME");
  EXPECT_EQ(findfile(".vorprc", 1), home + "/.config/vorprc");
  EXPECT_EQ(findfile(".vorprc", 0), std::nullopt);  // dot scope 0 tries no dot-less name
  setenv("VORP_HOME", "", 1);                       // empty counts as unset
  EXPECT_EQ(findfile(".vorprc", 1), home + "/.config/vorprc");
  EXPECT_EQ(findfile("", 1), std::nullopt);
}

TEST_F(DefaultFile, ParseconfigWithoutNameReadsTheDefaultFile) {
  std::string home = make_dir("h2");
  // SetUp unset the other two variables, so HOME decides which file the null name leads to.
  setenv("HOME", home.c_str(), 1);
  write_file(home + "/.vorprc", "url from-default\n");
  GlobalSettings global;
  // This fixture has no section of its own, so the test allocates one and must free it at the end.
  global.first_config = global.last_config = config_alloc(&global);
  EXPECT_EQ(parseconfig(nullptr, &global), 0);
  ASSERT_NE(global.last_config->url_list, nullptr);
  EXPECT_EQ(*global.last_config->url_list->url, "from-default");
  config_free(global.last_config);
}

}  // namespace
