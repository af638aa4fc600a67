// --variable definitions and {{name}} expansion: values, ranges, files and
// the environment, every function, and the exact messages and codes.
#include "cmdline/tool_vars.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"

namespace {

// Fixture that sends tool_stderr into a memory stream, so a test can compare messages word for
// word. Each test has its own GlobalSettings, and TearDown removes the variables and the temporary
// files that file() created.
class Variables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Warnings are wrapped to the terminal width. The longest one expected here quotes a
    // 128-character name, so a wide terminal is needed to keep it on one line.
    setenv("COLUMNS", "300", 1);
    // errbuf and errlen are only up to date after a flush or close of the stream, which is why
    // err() flushes before it reads them.
    tool_stderr = open_memstream(&errbuf, &errlen);
    global.trace_type = 1;  // show notes
  }
  void TearDown() override {
    varcleanup(&global);
    // varcleanup must reset the list head as well as release the entries; this is checked after
    // each test.
    EXPECT_EQ(global.variables, nullptr);
    // The stream may still write to or move errbuf until it is closed, so the buffer is freed only
    // after fclose.
    std::fclose(tool_stderr);
    tool_stderr = stderr;
    std::free(errbuf);
    for (const std::string &path : made) std::remove(path.c_str());
  }
  // Returns what was written since the previous call and starts an empty capture. The text is
  // copied out before the stream is closed and its buffer freed, and in the table loops each case
  // therefore sees only its own messages.
  std::string err() {
    std::fflush(tool_stderr);
    std::string text(errbuf, errlen);
    std::fclose(tool_stderr);
    std::free(errbuf);
    errbuf = nullptr;
    tool_stderr = open_memstream(&errbuf, &errlen);
    return text;
  }
  // Searches the list from its head by exact name. The optional keeps apart a variable that is not
  // defined (nullopt) and one defined as an empty string, as "e=" does.
  std::optional<std::string> value(const char *name) {
    for (VariableEntry *v = global.variables; v; v = v->next)
      if (v->name == name) return v->content;
    return std::nullopt;
  }
  // Creates a file with exactly these bytes and returns its path. The process id and the counter
  // keep names distinct between parallel runs and within one test.
  std::string file(const std::string &content) {
    std::string path =
        ::testing::TempDir() + "vars_" + std::to_string(getpid()) + "_" + std::to_string(++files);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    made.push_back(path);
    return path;
  }
  struct Expanded {
    int rc;
    bool replaced;
    std::string text;
  };
  // Runs varexpand on one line. The buffer is read only when something was replaced; otherwise it
  // must have been left empty, so a failed or unchanged expansion cannot hand back partial text.
  Expanded expand(const std::string &line) {
    DynBuffer out;
    // Value initialization makes replaced false even if varexpand returns before setting it.
    Expanded e{};
    e.rc = varexpand(&global, line.c_str(), &out, &e.replaced);
    if (e.replaced) e.text.assign(vorpx_dyn_ptr(&out), vorpx_dyn_len(&out));
    if (!e.replaced) {
      EXPECT_EQ(vorpx_dyn_len(&out), 0u);
    }
    return e;
  }

  GlobalSettings global;
  char *errbuf = nullptr;
  size_t errlen = 0;
  int files = 0;
  std::vector<std::string> made;
};

// Ranges are zero-based and include both ends: "n[1-3]=uvwxyz" keeps offsets 1 to 3, "vwx". An end
// past the value is cut to its length, and a start past it gives an empty but defined variable.
// For an imported variable the range is checked but applied only to the fallback: [1-2] leaves
// "from-env" whole and turns "fallback" into "al".
TEST_F(Variables, Definitions) {
  setenv("VARS_TEST_SET", "from-env", 1);
  unsetenv("VARS_TEST_UNSET");
  // One character over the longest accepted name; the 127-character case below is the other side
  // of that limit.
  std::string name128(128, 'n');
  struct Case {
    std::string arg;
    int rc;
    std::string name;
    std::optional<std::string> value;  // nullopt: not defined
    std::string message;
  } cases[] = {
      {"name=hello", 0, "name", "hello", ""},
      {"e=", 0, "e", "", ""},
      {"sp=a b=c", 0, "sp", "a b=c", ""},
      {"n[1-3]=uvwxyz", 0, "n", "vwx", ""},
      {"n[0-0]=abc", 0, "n", "a", ""},
      {"n[1-]=xyz", 0, "n", "yz", ""},
      {"n[1-99]=xyz", 0, "n", "yz", ""},
      {"n[10-]=xyz", 0, "n", "", ""},
      {"n[3-1]=xyz", 23, "n", std::nullopt, ""},
      {"n[1]=xyz", 23, "n", std::nullopt, ""},
      {"n[1-2=xyz", 23, "n", std::nullopt, ""},
      {"n[1-2x]=xyz", 23, "n", std::nullopt, ""},
      {"n[1-99999999999999999999]=x", 23, "n", std::nullopt, ""},
      {"n[a-1]=x", 0, "n", std::nullopt, "Warning: Bad --variable syntax, skipping: n[a-1]=x\n"},
      {"name", 0, "name", std::nullopt, "Warning: Bad --variable syntax, skipping: name\n"},
      {"na-me=x", 0, "na", std::nullopt, "Warning: Bad --variable syntax, skipping: na-me=x\n"},
      {"=x", 0, "", std::nullopt, "Warning: Bad variable name length (0), skipping\n"},
      {name128 + "=x", 0, "n", std::nullopt, "Warning: Bad variable name length (128), skipping\n"},
      {std::string(127, 'k') + "=ok", 0, std::string(127, 'k'), "ok", ""},
      {"%VARS_TEST_SET", 0, "VARS_TEST_SET", "from-env", ""},
      {"%VARS_TEST_SET=other", 0, "VARS_TEST_SET", "from-env", ""},
      {"%VARS_TEST_SET[1-2]", 0, "VARS_TEST_SET", "from-env", ""},
      {"%VARS_TEST_SET[2-1]", 23, "VARS_TEST_SET", std::nullopt, ""},
      {"%VARS_TEST_UNSET", 21, "VARS_TEST_UNSET", std::nullopt,
       "vorp: Variable 'VARS_TEST_UNSET' import fail, not set\n"},
      {"%VARS_TEST_UNSET=fallback", 0, "VARS_TEST_UNSET", "fallback", ""},
      {"%VARS_TEST_UNSET[1-2]=fallback", 0, "VARS_TEST_UNSET", "al", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    // Many cases reuse the name "n". Without this cleanup a refused case could find the value of
    // an earlier one, and a repeated definition would add an overwrite note to the expected
    // message.
    varcleanup(&global);
    EXPECT_EQ(setvariable(&global, c.arg.c_str()), c.rc);
    // For a refused argument such as "na-me=x" the lookup uses "na", the part before the bad
    // character, to show that no entry was made under the shortened name.
    EXPECT_EQ(value(c.name.c_str()), c.value);
    EXPECT_EQ(err(), c.message);
  }
}

TEST_F(Variables, FromFiles) {
  // The length is passed because the data holds a null byte; without it the string would end after
  // "ab".
  std::string data("ab\0cdef\n", 8);
  std::string path = file(data);
  EXPECT_EQ(setvariable(&global, ("whole@" + path).c_str()), 0);
  EXPECT_EQ(value("whole"), data);
  EXPECT_EQ(setvariable(&global, ("part[2-4]@" + path).c_str()), 0);
  // Offsets 2 to 4 are the null byte, 'c' and 'd', so the range counts raw bytes and does not stop
  // at the null.
  EXPECT_EQ(value("part"), std::string("\0cd", 3));
  EXPECT_EQ(setvariable(&global, ("tail[6-]@" + path).c_str()), 0);
  EXPECT_EQ(value("tail"), "f\n");
  // An empty file is not a read failure: it defines the variable with an empty value.
  EXPECT_EQ(setvariable(&global, ("empty@" + file("")).c_str()), 0);
  EXPECT_EQ(value("empty"), "");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(setvariable(&global, "missing@/nonexistent/vars"), PARAM_READ_FAILED);
  EXPECT_EQ(err(), "vorp: Failed to open /nonexistent/vars: No such file or directory\n");
  EXPECT_EQ(value("missing"), std::nullopt);

  // defined without complaint, but refused when expanded
  Expanded e = expand("x{{whole}}");
  EXPECT_EQ(e.rc, PARAM_EXPAND_FAILED);
  EXPECT_FALSE(e.replaced);
  EXPECT_EQ(err(), "vorp: variable contains null byte\n");
}

// The first definition must be silent and the second must print a note, which shows only because
// SetUp raised trace_type.
TEST_F(Variables, RedefinitionWins) {
  ASSERT_EQ(setvariable(&global, "name=one"), 0);
  EXPECT_EQ(err(), "");
  ASSERT_EQ(setvariable(&global, "name=two"), 0);
  EXPECT_EQ(err(), "Note: Overwriting variable 'name'\n");
  EXPECT_EQ(expand("{{name}}").text, "two");
}

TEST_F(Variables, Expansion) {
  ASSERT_EQ(setvariable(&global, "name=hello"), 0);
  ASSERT_EQ(setvariable(&global, "pad=  a b\t\r\n"), 0);
  // Mixes what JSON must escape (quote, backslash, control characters) with what must pass
  // unchanged: the slash and the two bytes of a UTF-8 character.
  ASSERT_EQ(setvariable(&global, "js=q\"b\\s/\x01\t\n\xc3\xa9"), 0);
  ASSERT_EQ(setvariable(&global, "u=a b&c/d~"), 0);
  ASSERT_EQ(setvariable(&global, "enc=aGVsbG8gd29ybGQ="), 0);
  ASSERT_EQ(setvariable(&global, "bad64=!!!"), 0);
  ASSERT_EQ(setvariable(&global, "empty="), 0);
  // Differs from "name" only in case; the {{Name}} row shows that lookup is case-sensitive.
  ASSERT_EQ(setvariable(&global, "Name=upper"), 0);
  // Drops anything the definitions printed, so that the first row compares only its own output.
  err();
  // Functions run from left to right: {{pad:trim:url}} trims to "a b" first and then encodes it as
  // "a%20b". The replaced flag tells an empty result from an untouched line: "{{unknown}}" gives
  // true with no text, "no references" gives false. An unknown function fails the whole line even
  // when the value is empty, and the message quotes the chain from its first colon.
  struct Case {
    const char *line;
    int rc;
    bool replaced;
    const char *text;
    const char *message;
  } cases[] = {
      {"{{name}}", 0, true, "hello", ""},
      {"a{{name}}b{{name}}c", 0, true, "ahellobhelloc", ""},
      {"{{Name}}", 0, true, "upper", ""},
      {"{{name:b64}}", 0, true, "aGVsbG8=", ""},
      {"{{pad:trim}}", 0, true, "a b", ""},
      {"{{pad:trim:url}}", 0, true, "a%20b", ""},
      {"{{u:url}}", 0, true, "a%20b%26c%2Fd~", ""},
      {"{{js:json}}", 0, true, "q\\\"b\\\\s/\\u0001\\t\\n\xc3\xa9", ""},
      {"{{enc:64dec}}", 0, true, "hello world", ""},
      {"{{name:b64:64dec}}", 0, true, "hello", ""},
      {"{{bad64:64dec}}", 0, true, "[64dec-fail]", ""},
      {"[{{empty:trim:json:url:b64:64dec}}]", 0, true, "[]", ""},
      {"[{{unknown}}]", 0, true, "[]", ""},
      {"{{unknown}}", 0, true, "", ""},
      {"no references", 0, false, "", ""},
      {"\\{{name}}", 0, true, "{{name}}", ""},
      {"x\\{{name}} {{name}}", 0, true, "x{{name}} hello", ""},
      {"{{name", 0, false, "", "Warning: missing close '}}' in '{{name'\n"},
      {"{{name}} {{name", 0, true, "hello {{name",
       "Warning: missing close '}}' in '{{name}} {{name'\n"},
      {"a{{}}b", 0, false, "", "Warning: bad variable name length 'a{{}}b'\n"},
      {"a{{}}b{{name}}", 0, true, "a{{}}bhello",
       "Warning: bad variable name length 'a{{}}b{{name}}'\n"},
      {"{{:trim}}", 0, false, "", "Warning: bad variable name length '{{:trim}}'\n"},
      {"{{na-me}}{{name}}", 0, true, "{{na-me}}hello", "Warning: bad variable name: na-me\n"},
      {"{{name:upper}}", 21, false, "", "vorp: unknown variable function in ':upper'\n"},
      {"{{name:trim:upper}}", 21, false, "", "vorp: unknown variable function in ':trim:upper'\n"},
      {"{{name:trim:}}", 21, false, "", "vorp: unknown variable function in ':trim:'\n"},
      {"{{name:trimx}}", 21, false, "", "vorp: unknown variable function in ':trimx'\n"},
      {"{{empty:upper}}", 21, false, "", "vorp: unknown variable function in ':upper'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Expanded e = expand(c.line);
    EXPECT_EQ(e.rc, c.rc);
    EXPECT_EQ(e.replaced, c.replaced);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(err(), c.message);
  }
  std::string long_name(128, 'x');
  Expanded e = expand("{{" + long_name + "}}");
  EXPECT_FALSE(e.replaced);
  EXPECT_EQ(err(), "Warning: bad variable name length '{{" + long_name + "}}'\n");
}

// Brackets the size limit of one expansion. Base64 turns 3 bytes into 4, so 6,000,000 bytes become
// 8,000,000 and fit, while two plain copies make 12,000,000 and do not.
TEST_F(Variables, ResultLimit) {
  std::string big(6000000, 'b');
  ASSERT_EQ(setvariable(&global, ("big=" + big).c_str()), 0);
  EXPECT_EQ(expand("{{big}}").text.size(), big.size());
  EXPECT_EQ(expand("{{big}}{{big}}").rc, PARAM_OUT_OF_MEMORY);
  EXPECT_EQ(expand("{{big:b64}}").rc, 0);  // 8 MB still fits
  // The value is now 7,600,000 bytes, still less than the 8,000,000 that fitted above, so it is
  // the encoded length of 10,133,336 that goes over the limit.
  ASSERT_EQ(setvariable(&global, ("big=" + big + std::string(1600000, 'c')).c_str()), 0);
  EXPECT_EQ(expand("{{big:b64}}").rc, PARAM_OUT_OF_MEMORY);  // 10.1 MB does not
}

}  // namespace
