// Command lines against the records they fill, and against the exact
// messages and result codes of the dispatcher and the run-control handlers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_options.h"
#include "core/tool_cfgable.h"
#include "section_fixture.h"
#include "support/tool_msgs.h"

namespace {

// Closes the error text of every failing command line in the table below, which leaves it out of
// its rows. Warnings on a successful parse come without it, and so do the stops for version and
// manual.
const char kHint[] = "vorp: try 'vorp --help' for more information\n";

// feature_ssl is a process-wide flag outside the records in global, so it is cleared both before
// and after a test. Otherwise the test that turns TLS on would change the result of --cacert in
// whatever test runs next.
class ParseArgs : public SectionTest {
 protected:
  void SetUp() override {
    SectionTest::SetUp();
    feature_ssl = false;
  }
  void TearDown() override {
    SectionTest::TearDown();
    feature_ssl = false;
  }
  // Looked up on each call instead of being kept, so it names the current record even after a test
  // has run TearDown and SetUp in its middle.
  ToolConfig *first() { return global.first_config; }
  // Walks n steps along the first section's entries only; later sections must be reached through
  // next. A list that is too short gives null, so entry(3) on three entries is null and not an
  // error.
  getout *entry(size_t n) {
    getout *e = first()->url_list;
    while (e && n--) e = e->next;
    return e;
  }
};

// The rows fill this in field order. The text holds only the lines specific to the case, because
// the loop appends kHint itself.
struct Failure {
  std::vector<std::string> args;
  int rc;
  std::string stderr_text;  // exactly what the user sees
};

// The last line names the word being read when the check failed. That is why conflicting pairs
// appear in both orders: with -C first the blame falls on --no-clobber, with --no-clobber first on
// -C, while the line about the conflict stays the same.
TEST_F(ParseArgs, FailuresGiveCodeAndExactMessage) {
  // Some rows sit just past a limit. File modes are read as octal, so 8 is no digit at all, while
  // 1000 is well formed but too large. A rate of 2/s is stored as 500 ms, so 2000/s would leave
  // half a millisecond, less than the smallest whole interval. For --parallel-max, -1 is a number
  // with the wrong sign and 5k is no number, hence two different codes.
  const Failure cases[] = {
      // no prefix matching of long names
      {{"--verb"}, PARAM_UNKNOWN_OPTION, "vorp: option --verb: is unknown\n"},
      // an option and its argument are separate words on the command line
      {{"--output=file"}, PARAM_UNKNOWN_OPTION, "vorp: option --output=file: is unknown\n"},
      {{"-"}, PARAM_UNKNOWN_OPTION, "vorp: option -: is unknown\n"},
      {{"-s%"}, PARAM_UNKNOWN_OPTION, "vorp: option -s%: is unknown\n"},
      {{"--no-output", "f"},
       PARAM_NO_NEGATION,
       "vorp: option --no-output: the given option cannot be reversed with a --no- prefix\n"},
      // read as proxy with the prefix, not as noproxy
      {{"--no-proxy", "h"},
       PARAM_NO_NEGATION,
       "vorp: option --no-proxy: the given option cannot be reversed with a --no- prefix\n"},
      // only one prefix is recognised
      {{"--no-expand-verbose"},
       PARAM_UNKNOWN_OPTION,
       "vorp: option --no-expand-verbose: is unknown\n"},
      {{"--expand-no-buffer"},
       PARAM_UNKNOWN_OPTION,
       "vorp: option --expand-no-buffer: is unknown\n"},
      {{"--expand-verbose", "x"},
       PARAM_EXPAND_FAILED,
       "vorp: option --expand-verbose: variable expansion failure\n"},
      {{"-o"}, PARAM_MISSING_ARGUMENT, "vorp: option -o: requires parameter\n"},
      {{"http://a", "--write-out"},
       PARAM_MISSING_ARGUMENT,
       "vorp: option --write-out: requires parameter\n"},
      {{"--next"},
       PARAM_BAD_USE,
       "vorp: missing URL before --next\nvorp: option --next: is badly used here\n"},
      {{"-o", "f", "-:", "u"},
       PARAM_BAD_USE,
       "vorp: missing URL before --next\nvorp: option -:: is badly used here\n"},
      {{"-C", "-", "-J", "http://a"},
       PARAM_RESUME_WITH_HEADER_NAME,
       "vorp: --continue-at and --remote-header-name cannot be combined\n"},
      {{"--cacert", "ca.pem"},
       PARAM_NOT_SUPPORTED,
       "vorp: option --cacert: the installed libvorp version does not support this\n"},
      {{"-o", ""},
       PARAM_BLANK_ARGUMENT,
       "vorp: option -o: blank argument where content is expected\n"},
      {{"--url", ""},
       PARAM_BLANK_ARGUMENT,
       "vorp: option --url: blank argument where content is expected\n"},
      {{"--libvorp", "f.c"},
       PARAM_UNKNOWN_OPTION,
       "Warning: --libvorp option was disabled at build-time\nvorp: option --libvorp: is "
       "unknown\n"},
      {{"-C", "100", "--no-clobber"},
       PARAM_BAD_USE,
       "vorp: --continue-at is mutually exclusive with --no-clobber\n"
       "vorp: option --no-clobber: is badly used here\n"},
      {{"--no-clobber", "-C", "100"},
       PARAM_BAD_USE,
       "vorp: --continue-at is mutually exclusive with --no-clobber\n"
       "vorp: option -C: is badly used here\n"},
      {{"-r", "1-2", "-C", "5"},
       PARAM_BAD_USE,
       "vorp: --continue-at is mutually exclusive with --range\n"
       "vorp: option -C: is badly used here\n"},
      {{"-C", "5", "-r", "1-2"},
       PARAM_BAD_USE,
       "vorp: --continue-at is mutually exclusive with --range\n"
       "vorp: option -r: is badly used here\n"},
      {{"-C", "5", "--remove-on-error"},
       PARAM_BAD_USE,
       "vorp: --continue-at is mutually exclusive with --remove-on-error\n"
       "vorp: option --remove-on-error: is badly used here\n"},
      {{"--remove-on-error", "-C", "5"},
       PARAM_BAD_USE,
       "vorp: --continue-at is mutually exclusive with --remove-on-error\n"
       "vorp: option -C: is badly used here\n"},
      {{"-C", "5x"},
       PARAM_NOT_A_NUMBER,
       "vorp: option -C: expected a proper numerical parameter\n"},
      {{"--etag-save", "e", "http://a", "http://b"},
       PARAM_BAD_USE,
       "vorp: The etag options only work on a single URL\n"
       "vorp: option http://b: is badly used here\n"},
      {{"http://a", "http://b", "--etag-compare", "e"},
       PARAM_BAD_USE,
       "vorp: The etag options only work on a single URL\n"
       "vorp: option --etag-compare: is badly used here\n"},
      {{"--parallel-max", "-1"},
       PARAM_NEGATIVE_NUMBER,
       "vorp: option --parallel-max: expected a positive numerical parameter\n"},
      {{"--parallel-max", "5k"},
       PARAM_NOT_A_NUMBER,
       "vorp: option --parallel-max: expected a proper numerical parameter\n"},
      {{"--create-file-mode", "1000"},
       PARAM_NUMBER_TOO_LARGE,
       "vorp: option --create-file-mode: too large number\n"},
      {{"--create-file-mode", "8"},
       PARAM_NOT_A_NUMBER,
       "vorp: option --create-file-mode: expected a proper numerical parameter\n"},
      {{"--rate", "2000/s"}, PARAM_NUMBER_TOO_LARGE, "vorp: option --rate: too large number\n"},
      {{"--rate", "1/w"},
       PARAM_BAD_USE,
       "vorp: unsupported --rate unit\nvorp: option --rate: is badly used here\n"},
      {{"--url", "@/nonexistent/urls"},
       PARAM_READ_FAILED,
       "vorp: option --url: error encountered when reading a file\n"},
      {{"-w", "@/nonexistent/fmt"},
       PARAM_READ_FAILED,
       "vorp: Failed to open /nonexistent/fmt\n"
       "vorp: option -w: error encountered when reading a file\n"},
      {{"-K", "/nonexistent/cfg"},
       PARAM_READ_FAILED,
       "vorp: cannot read config from '/nonexistent/cfg'\n"
       "vorp: option -K: error encountered when reading a file\n"},
      {{"--trace", ""},
       PARAM_BLANK_ARGUMENT,
       "vorp: option --trace: blank argument where content is expected\n"},
      {{"-r", ""},
       PARAM_BLANK_ARGUMENT,
       "vorp: option -r: blank argument where content is expected\n"},
  };
  for (const Failure &c : cases) {
    // All rows share the same source lines, so without this trace a failure would not tell which
    // command line caused it.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The framework has already run SetUp once, so each row tears down first and sets up afresh;
    // the framework's own TearDown matches the last SetUp. Without the reset, an offset or range
    // from one row would conflict with options in the next, and err() would still hold the earlier
    // messages.
    TearDown();
    SetUp();
    // The parse has to run before err() is read. EXPECT is used instead of ASSERT so that one
    // wrong row does not hide the rows after it.
    EXPECT_EQ(parse(c.args), c.rc);
    EXPECT_EQ(err(), c.stderr_text + kHint);
  }
}

// The same words fail with PARAM_NOT_SUPPORTED in the table above; only the flag differs here,
// which shows that the flag decides.
TEST_F(ParseArgs, TlsOptionAcceptedWhenLibraryHasTls) {
  feature_ssl = true;
  ASSERT_EQ(parse({"--cacert", "ca.pem"}), PARAM_OK);
  EXPECT_EQ(first()->cacert, "ca.pem");
}

TEST_F(ParseArgs, RequestsStopWithoutMessage) {
  // The -o has no argument and would give PARAM_MISSING_ARGUMENT if it were reached, so this
  // result shows that -V ends the reading at once.
  EXPECT_EQ(parse({"-V", "-o"}), PARAM_VERSION_WANTED);
  EXPECT_EQ(parse({"--manual"}), PARAM_MANUAL_WANTED);
  // The negated forms ask for nothing, so reading goes on to the end and succeeds.
  EXPECT_EQ(parse({"--no-manual", "--no-version"}), PARAM_OK);
  EXPECT_EQ(err(), "");
}

TEST_F(ParseArgs, ShortClusters) {
  // Each letter of the cluster acts as an option of its own, and parsing continues with the next
  // word.
  ASSERT_EQ(parse({"-sSv", "-N"}), PARAM_OK);
  EXPECT_TRUE(global.silent);
  EXPECT_TRUE(global.show_error);
  EXPECT_EQ(global.verbosity, 1);
  EXPECT_FALSE(first()->buffer);  // -N is --no-buffer
  // Works on the same records as the parse before, so buffer goes from false back to true here and
  // is not merely found at a default.
  ASSERT_EQ(parse({"--buffer"}), PARAM_OK);
  EXPECT_TRUE(first()->buffer);
}

TEST_F(ParseArgs, ArgumentInClusterOrNextWord) {
  // Three ways to pass an argument: the rest of the word after -o, the next word when o is the
  // last letter of a cluster, and the next word after a lone -o. The outputs create entries that
  // the URLs then fill in order, so u3 meets file3 and there are three entries, not six.
  ASSERT_EQ(parse({"-ofile1", "-so", "file2", "-o", "file3", "u1", "u2", "u3"}), PARAM_OK);
  EXPECT_TRUE(global.silent);
  EXPECT_EQ(entry(0)->outfile, "file1");
  EXPECT_EQ(entry(1)->outfile, "file2");
  EXPECT_EQ(entry(2)->outfile, "file3");
  EXPECT_EQ(entry(2)->url, "u3");
  EXPECT_EQ(entry(3), nullptr);
}

TEST_F(ParseArgs, OutputsPairWithUrlsByPosition) {
  // An output goes to the first entry that lacks one, not to the URL named last. Here that is u1,
  // although u2 stands right before the -o.
  ASSERT_EQ(parse({"u1", "u2", "-o", "a"}), PARAM_OK);
  EXPECT_EQ(entry(0)->outfile, "a");
  EXPECT_FALSE(entry(1)->output_set);
  EXPECT_EQ(first()->url_total, 2u);
}

TEST_F(ParseArgs, DoubleDashEndsOptions) {
  // After the bare double dash even words that look like options are stored as URLs. The untouched
  // verbosity and the two entries in one section show that neither word was acted on.
  ASSERT_EQ(parse({"--", "-v", "--next"}), PARAM_OK);
  EXPECT_EQ(entry(0)->url, "-v");
  EXPECT_EQ(entry(1)->url, "--next");
  EXPECT_EQ(global.verbosity, 0);
}

TEST_F(ParseArgs, NextOpensFreshSection) {
  // Options belong to the section in which they stand: -R stays with the first, while -O, coming
  // after u2, marks the entry of the second.
  ASSERT_EQ(parse({"-R", "u1", "--next", "u2", "-O"}), PARAM_OK);
  ToolConfig *second = first()->next;
  // Stops the test here if no section was added, since the lines below dereference the pointer.
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(global.last_config, second);
  EXPECT_EQ(second->prev, first());
  EXPECT_TRUE(first()->remote_time);
  EXPECT_FALSE(second->remote_time);
  EXPECT_EQ(second->url_list->url, "u2");
  EXPECT_TRUE(second->url_list->use_remote_name);
}

TEST_F(ParseArgs, ResumeChecks) {
  // A fixed offset may be combined with -J, and --clobber with -C. Only the automatic offset "-"
  // conflicts with -J, and only --no-clobber with -C.
  ASSERT_EQ(parse({"-J", "-C", "100", "--clobber"}), PARAM_OK);
  EXPECT_EQ(first()->continue_at, 100);
  EXPECT_TRUE(first()->continue_at_set);
  EXPECT_FALSE(first()->continue_at_auto);
  EXPECT_EQ(first()->clobber_mode, 2);
  // No -J is given in this call: the one from the parse before is still in the record, and the new
  // automatic offset now conflicts with it.
  ASSERT_EQ(parse({"-C", "-"}), PARAM_RESUME_WITH_HEADER_NAME);
  // an earlier section is checked too, once all arguments were read
  TearDown();
  SetUp();
  ASSERT_EQ(parse({"-C", "-", "-J", "u", "--next", "-C", "-", "u2"}),
            PARAM_RESUME_WITH_HEADER_NAME);
  EXPECT_EQ(
      err(),
      std::string("vorp: --continue-at and --remote-header-name cannot be combined\n") + kHint);
  TearDown();
  SetUp();
  // The same two options in different sections do not conflict, because each section is checked by
  // itself.
  ASSERT_EQ(parse({"-C", "-", "u", "--next", "-J", "u2"}), PARAM_OK);
}

TEST_F(ParseArgs, VerboseCountsWithinOneWordOnly) {
  // Every v in one word raises the level by one, and the higher levels also switch the trace kind
  // to ASCII and turn on ids and times.
  ASSERT_EQ(parse({"-vvv"}), PARAM_OK);
  EXPECT_EQ(global.verbosity, 3);
  EXPECT_EQ(global.trace_type, TRACE_ASCII);
  EXPECT_TRUE(global.trace_ids);
  EXPECT_TRUE(global.trace_time);
  ASSERT_EQ(parse({"-v"}), PARAM_OK);  // a new word starts over
  EXPECT_EQ(global.verbosity, 1);
  EXPECT_EQ(global.trace_type, TRACE_PLAIN);
  EXPECT_FALSE(global.trace_ids);
  EXPECT_EQ(global.trace, "%");
  // Two separate words each start over, so the level is 1 and not 2. Neither of them warns, since
  // the trace kind left by the previous -v is already the plain one.
  ASSERT_EQ(parse({"-v", "-v"}), PARAM_OK);
  EXPECT_EQ(global.verbosity, 1);
  ASSERT_EQ(parse({"--no-verbose"}), PARAM_OK);
  EXPECT_EQ(global.verbosity, 0);
  EXPECT_EQ(global.trace_type, TRACE_NONE);
  // after -vvv the trace kind is ASCII, so the fresh -v reports taking over
  EXPECT_EQ(err(), "Warning: -v, --verbose overrides an earlier trace option\n");
}

TEST_F(ParseArgs, TraceOverrideWarnings) {
  // The three parses in this test share one set of records, so each trace option finds the kind
  // chosen by the one before it. The first --trace finds none and therefore does not warn.
  ASSERT_EQ(parse({"--trace", "t.bin", "-v"}), PARAM_OK);
  EXPECT_EQ(global.trace_type, TRACE_PLAIN);
  EXPECT_EQ(global.trace, "%");
  ASSERT_EQ(parse({"--trace-ascii", "t.txt"}), PARAM_OK);
  EXPECT_EQ(global.trace_type, TRACE_ASCII);
  EXPECT_EQ(global.trace, "t.txt");
  ASSERT_EQ(parse({"--trace", "t.bin"}), PARAM_OK);
  EXPECT_EQ(global.trace_type, TRACE_BIN);
  // err() gathers text over all parse calls since SetUp, so a single comparison checks the three
  // warnings and their order.
  EXPECT_EQ(err(),
            "Warning: -v, --verbose overrides an earlier trace option\n"
            "Warning: --trace-ascii overrides an earlier trace/verbose option\n"
            "Warning: --trace overrides an earlier trace/verbose option\n");
}

TEST_F(ParseArgs, TraceConfigItems) {
  // Items are separated by commas, blanks around them are skipped, and case does not matter.
  ASSERT_EQ(parse({"--trace-config", "ids, TIME"}), PARAM_OK);
  EXPECT_TRUE(global.trace_ids);
  EXPECT_TRUE(global.trace_time);
  // A leading minus turns an item off. Items that are not named keep their state, so ids stays on
  // from the parse before.
  ASSERT_EQ(parse({"--trace-config", "-time,http"}), PARAM_OK);
  EXPECT_TRUE(global.trace_ids);
  EXPECT_FALSE(global.trace_time);
  // Time is already off at this point, so ids is the one item whose change shows that "-all"
  // clears what earlier calls turned on.
  ASSERT_EQ(parse({"--trace-config", "-all"}), PARAM_OK);
  EXPECT_FALSE(global.trace_ids);
  // "idsx" is no spelling of ids: it goes to the library as a category
  ASSERT_EQ(parse({"--trace-config", "idsx"}), PARAM_OK);
  EXPECT_FALSE(global.trace_ids);
}

TEST_F(ParseArgs, DispatcherWarnings) {
  // An argument that looks like a flag is still taken as the argument: "-x" becomes a file name
  // and only draws a warning. The warnings come out in the order of the words.
  ASSERT_EQ(parse({"--metalink", "--random-file", "r", "--output", "-x", "-o", "\xe2\x80\x9cq",
                   "u1", "u2"}),
            PARAM_OK);
  EXPECT_EQ(entry(0)->outfile, "-x");
  // The three bytes are the UTF-8 form of a left double quotation mark. A hex escape runs on as
  // long as hex digits follow, so the letter after it must lie outside a to f; q ends the escape.
  EXPECT_EQ(entry(1)->outfile, "\xe2\x80\x9cq");
  EXPECT_EQ(entry(1)->url, "u2");  // the deprecated option consumed its argument
  EXPECT_EQ(err(),
            "Warning: --metalink is deprecated and has no function anymore\n"
            "Warning: --random-file is deprecated and has no function anymore\n"
            "Warning: The filename argument '-x' looks like a flag.\n"
            "Warning: The argument '\xe2\x80\x9cq' starts with a Unicode quote where maybe an "
            "ASCII \" was intended?\n");
}

// A malformed range never fails the parse; it is mended or passed on with a warning. Without a
// dash, the text after the leading digits is dropped and a dash added, so "500x" becomes "500-".
// With a dash present, "1-2x3y" is stored unchanged.
TEST_F(ParseArgs, RangeForms) {
  // An empty warning means that nothing at all may be printed for that row.
  struct {
    const char *arg;
    const char *stored;
    const char *warning;
  } cases[] = {
      {"500", "500-",
       "Warning: A specified range MUST include at least one dash (-). Appending one for you\n"},
      {"500x", "500-",
       "Warning: A specified range MUST include at least one dash (-). Appending one for you\n"},
      {"0-99,200-299", "0-99,200-299", ""},
      {"-500", "-500", ""},
      {"1-2x3y", "1-2x3y",
       "Warning: Invalid character is found in given range. A specified range MUST have only "
       "digits in 'start'-'stop'. The server's response to this request is uncertain.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    TearDown();
    SetUp();
    ASSERT_EQ(parse({"-r", c.arg}), PARAM_OK);
    EXPECT_EQ(first()->range, c.stored);
    EXPECT_EQ(err(), c.warning);
  }
}

TEST_F(ParseArgs, NumbersIntoRecords) {
  // Zero selects the default of 50 transfers, 644 is read as octal (420 in decimal), and 2/s
  // becomes 1000 / 2 = 500 ms between starts.
  ASSERT_EQ(parse({"--parallel-max", "0", "--create-file-mode", "644", "--rate", "2/s"}), PARAM_OK);
  EXPECT_EQ(global.parallel_max, 50);
  // The leading zero makes this an octal literal; a plain 644 would be a different mode.
  EXPECT_EQ(first()->create_file_mode, 0644);
  EXPECT_EQ(global.rate_interval_ms, 500);
  // A value above the limit is lowered to 300 and still succeeds, unlike a negative one, which is
  // an error.
  ASSERT_EQ(parse({"--parallel-max", "1000"}), PARAM_OK);
  EXPECT_EQ(global.parallel_max, 300);
  ASSERT_EQ(parse({"--parallel-max", "7"}), PARAM_OK);
  EXPECT_EQ(global.parallel_max, 7);
}

TEST_F(ParseArgs, BooleansAndTheirNegation) {
  ASSERT_EQ(parse({"-Z", "--parallel-immediate", "--fail-early", "--no-progress-meter",
                   "--no-styled-output", "-#", "--xattr", "-g", "--create-dirs", "--skip-existing",
                   "--remote-name-all", "--trace-ids", "--trace-time"}),
            PARAM_OK);
  EXPECT_TRUE(global.parallel);
  EXPECT_TRUE(global.parallel_immediate);
  EXPECT_TRUE(global.fail_early);
  EXPECT_FALSE(global.progress_meter);
  EXPECT_FALSE(global.styled_output);
  EXPECT_EQ(global.progress_bar, 1);
  EXPECT_TRUE(first()->xattr);
  EXPECT_TRUE(first()->globoff);
  EXPECT_TRUE(first()->create_dirs);
  EXPECT_TRUE(first()->skip_existing);
  EXPECT_TRUE(first()->remote_name_all);
  EXPECT_TRUE(global.trace_ids && global.trace_time);
  // Each option negated here was turned on by the parse above, so the false values below cannot be
  // mere defaults.
  ASSERT_EQ(parse({"--no-parallel", "--no-progress-bar", "--no-xattr"}), PARAM_OK);
  EXPECT_FALSE(global.parallel);
  EXPECT_EQ(global.progress_bar, 0);
  EXPECT_FALSE(first()->xattr);
}

TEST_F(ParseArgs, RemoteNameForms) {
  // --no-remote-name changes nothing unless --remote-name-all is on
  ASSERT_EQ(parse({"--no-remote-name", "u1"}), PARAM_OK);
  EXPECT_FALSE(entry(0)->output_set);
  // The entry for u1 from the first parse is still there without an output, so --no-remote-name
  // applies to that one: it counts as set, but without the remote name. The words u2 and u3 then
  // open new entries.
  ASSERT_EQ(parse({"--remote-name-all", "--no-remote-name", "u2", "u3"}), PARAM_OK);
  EXPECT_TRUE(entry(0)->output_set);
  EXPECT_FALSE(entry(0)->use_remote_name);
  EXPECT_TRUE(entry(1)->use_remote_name);  // new entries start with the remote name
  EXPECT_FALSE(entry(1)->output_set);
}

TEST_F(ParseArgs, UploadEntries) {
  // An empty argument is allowed for -T, unlike for -o, and means no upload for that URL. It still
  // takes up the first place, so up.txt goes to the second entry.
  ASSERT_EQ(parse({"-T", "", "-T", "up.txt", "u1", "u2"}), PARAM_OK);
  EXPECT_TRUE(entry(0)->upload_set);
  EXPECT_TRUE(entry(0)->no_upload);
  EXPECT_FALSE(entry(0)->infile);
  EXPECT_EQ(entry(1)->infile, "up.txt");
  EXPECT_FALSE(entry(1)->no_upload);
}

TEST_F(ParseArgs, UrlsFromFile) {
  // Comments, empty lines and lines of blanks yield no entry, even when the comment is indented.
  // The last URL has no newline after it and must still be read.
  std::string path = temp_file("# comment\nhttp://one\n\n   \n  # indented\nhttp://two");
  ASSERT_EQ(parse({"--url", "@" + path, "http://three"}), PARAM_OK);
  EXPECT_EQ(entry(0)->url, "http://one");
  EXPECT_EQ(entry(1)->url, "http://two");
  // URLs read from a file get the remote name and no globbing, while the URL given on the command
  // line right after them gets neither.
  EXPECT_TRUE(entry(0)->use_remote_name && entry(0)->no_glob);
  EXPECT_TRUE(entry(1)->use_remote_name && entry(1)->no_glob);
  EXPECT_EQ(entry(2)->url, "http://three");
  EXPECT_FALSE(entry(2)->use_remote_name || entry(2)->no_glob);
  EXPECT_EQ(first()->url_total, 3u);
}

TEST_F(ParseArgs, UrlFileLineTooLong) {
  // The line is 9 + 9000 = 9009 characters long. It must fail the whole option and not be cut
  // short, since a shortened URL would point somewhere else.
  std::string path = temp_file("http://a/" + std::string(9000, 'x') + "\n");
  EXPECT_EQ(parse({"--url", "@" + path}), PARAM_READ_FAILED);
}

TEST_F(ParseArgs, WriteOutForms) {
  // Line ends are removed when the format comes from a file, both the CRLF and the bare LF, so
  // three lines join into "abc".
  std::string path = temp_file("a\r\nb\nc\n");
  ASSERT_EQ(parse({"-w", "@" + path}), PARAM_OK);
  EXPECT_EQ(first()->write_out, "abc");
  ASSERT_EQ(parse({"-w", ""}), PARAM_OK);  // empty text is allowed here
  EXPECT_EQ(first()->write_out, "");
  std::string empty = temp_file("");
  // A file that exists but is empty clears the format and only warns, whereas a missing file fails
  // the parse. The record held an empty text from the call before, so this also shows that unset
  // and empty are kept apart.
  ASSERT_EQ(parse({"-w", "@" + empty}), PARAM_OK);
  EXPECT_FALSE(first()->write_out);
  EXPECT_EQ(err(), "Warning: Failed to read " + empty + "\n");
}

TEST_F(ParseArgs, ExpandWithoutReferencesKeepsText) {
  // With the prefix, the argument goes through variable expansion first; text that refers to no
  // variable has to come out unchanged.
  ASSERT_EQ(parse({"--expand-url", "http://plain", "--expand-output", "o"}), PARAM_OK);
  EXPECT_EQ(entry(0)->url, "http://plain");
  EXPECT_EQ(entry(0)->outfile, "o");
  // without a next word the prefix is ignored
  TearDown();
  SetUp();
  // With a word after it, the same option fails with PARAM_EXPAND_FAILED in the table above.
  EXPECT_EQ(parse({"--expand-verbose"}), PARAM_OK);
  EXPECT_EQ(global.verbosity, 1);
}

TEST(GetParameter, CountsEveryLetterOfACluster) {
  GlobalSettings global;
  // The handler is called here without the fixture, so the test links a single section as both
  // first and last by hand.
  global.first_config = global.last_config = config_alloc(&global);
  // Starts as true so that the false seen after the first call must have been written by that
  // call.
  bool used = true;
  EXPECT_EQ(getparameter("-sS", nullptr, &used, global.first_config), PARAM_OK);
  EXPECT_FALSE(used);
  EXPECT_EQ(options_in_argument, 2);
  // The count restarts with each word: s and o make 2 again, not 4. The o takes the next word,
  // which is reported through used so that the caller can skip it.
  EXPECT_EQ(getparameter("-so", "f", &used, global.first_config), PARAM_OK);
  EXPECT_TRUE(used);
  EXPECT_EQ(options_in_argument, 2);
  // a configuration file gives bare names
  EXPECT_EQ(getparameter("silent", nullptr, &used, global.first_config), PARAM_OK);
  EXPECT_EQ(getparameter("no-silent", nullptr, &used, global.first_config), PARAM_OK);
  EXPECT_FALSE(global.silent);
  config_free(global.last_config);
}

TEST(ParamText, KnownAndUnknownCodes) {
  EXPECT_STREQ(param2text(PARAM_TRAILING_GARBAGE), "had unsupported trailing garbage");
  EXPECT_STREQ(param2text(PARAM_UNKNOWN_PROTOCOL),
               "a specified protocol is unsupported by libvorp");
  EXPECT_STREQ(param2text(PARAM_VARIABLE_SYNTAX), "syntax error in --variable argument");
  EXPECT_STREQ(param2text(PARAM_OUT_OF_MEMORY), "out of memory");
  // Codes without a text of their own get a fallback string, not null, whether they are small or
  // far out of range.
  EXPECT_STREQ(param2text(1), "unknown error");
  EXPECT_STREQ(param2text(999), "unknown error");
}

}  // namespace
