/*
 * Feeds debug events to the trace renderer and compares the text it writes with exact
 * expectations, then checks where the debug callback sends that text. TraceTest passes each event
 * through one TraceState, so what an event prints can depend on the events before it; a test sets
 * style_ first, sends its events, and reads the file back once. DebugCallbackTest goes through
 * tool_debug_cb instead, with the destination held in GlobalSettings between calls.
 */
#include "io/tool_cb_dbg.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"

namespace {

// Renders events into a memory file and hands back what was written.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override { std::fclose(out_); }
  // The length is passed separately, so data may hold any bytes and need not end in a newline.
  // state_ carries over from call to call within a test.
  void event(int kind, const std::string &data) {
    trace_render(out_, &state_, style_, kind, data.data(), data.size());
  }
  // Returns everything written since SetUp, not just the last event. The flush and rewind are
  // needed because the stream switches from writing to reading.
  std::string output() {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) text.append(buf, n);
    return text;
  }

  FILE *out_ = nullptr;
  TraceState state_;
  TraceStyle style_;
};

TEST_F(TraceTest, VerbosePrefixesEachLine) {
  event(VORP_DEBUG_TEXT, "Connected\n");
  // The empty line that ends the headers gets a prefix of its own, hence the bare "> " in the
  // expected text.
  event(VORP_DEBUG_HEADER_OUT, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  event(VORP_DEBUG_HEADER_IN, "HTTP/1.1 200 OK\r\n");
  event(VORP_DEBUG_DATA_IN, std::string(100, 'x'));
  event(VORP_DEBUG_DATA_IN, std::string(50, 'x'));  // noted once per run of data
  event(VORP_DEBUG_TEXT, "Done\n");
  event(VORP_DEBUG_DATA_OUT, "abc");
  EXPECT_EQ(output(),
            "* Connected\n"
            "> GET / HTTP/1.1\r\n> Host: h\r\n> \r\n"
            "< HTTP/1.1 200 OK\r\n"
            "{ [100 bytes data]\n"
            "* Done\n"
            "} [3 bytes data]\n");
}

TEST_F(TraceTest, VerboseContinuesAnUnfinishedLine) {
  event(VORP_DEBUG_TEXT, "partial ");
  event(VORP_DEBUG_TEXT, "rest\n");
  // One event holds a complete line and an open one. The next event of the same kind finishes the
  // open line, so " more" follows "unterminated" with no second "> ".
  event(VORP_DEBUG_HEADER_OUT, "A: 1\r\nunterminated");
  event(VORP_DEBUG_HEADER_OUT, " more\n");
  event(VORP_DEBUG_TEXT, "x\n");
  EXPECT_EQ(output(), "* partial rest\n> A: 1\r\n> unterminated more\n* x\n");
}

TEST_F(TraceTest, VerboseDataNoteHiddenWhenBodyShowsOnTheSameTerminal) {
  style_.data_visible = true;
  event(VORP_DEBUG_DATA_IN, "abc");
  EXPECT_EQ(output(), "");
}

TEST_F(TraceTest, VerbosePrefixCarriesStampAndIds) {
  style_.stamp = "09:15:02.000123 ";
  style_.ids = "[0-1] ";
  event(VORP_DEBUG_TEXT, "hi\n");
  // A single event with two lines repeats the whole prefix, stamp and ids included, on both.
  event(VORP_DEBUG_HEADER_OUT, "A\nB\n");
  EXPECT_EQ(output(),
            "09:15:02.000123 [0-1] * hi\n09:15:02.000123 [0-1] > A\n"
            "09:15:02.000123 [0-1] > B\n");
}

TEST_F(TraceTest, VerboseUnknownKindResetsTheLineState) {
  event(VORP_DEBUG_TEXT, "no end");
  // The unknown kind prints nothing, not even a newline, but it forgets that a line was open. The
  // next text therefore starts with a fresh "* " right behind "no end".
  event(99, "ignored");
  event(VORP_DEBUG_TEXT, "next\n");
  EXPECT_EQ(output(), "* no end* next\n");
}

TEST_F(TraceTest, HexDumpPadsTheLastRow) {
  style_.trace_type = TRACE_BIN;
  // 16 bytes fill the first row and 3 are left for the second. The 13 missing cells are padded
  // with 3 spaces each so that the text column lines up, and the three unprintable bytes show as
  // dots there.
  std::string data = "0123456789abcdef\x01\x7f\xff";
  event(VORP_DEBUG_DATA_IN, data);
  EXPECT_EQ(output(),
            "<= Recv data, 19 bytes (0x13)\n"
            "0000: 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 0123456789abcdef\n"
            "0010: 01 7f ff " +
                std::string(13 * 3, ' ') + "...\n");
}

TEST_F(TraceTest, AsciiDumpSplitsAtCrLfAndWrapsAt64) {
  style_.trace_type = TRACE_ASCII;
  // Row offsets count the CR LF pairs that are not shown: 14 characters plus 2 put the second row
  // at 0x10, and 7 plus 2 more put the empty last row at 0x19.
  event(VORP_DEBUG_HEADER_OUT, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  // 70 characters make one row of 64 and one of 6, which starts at 0x40.
  std::string longline(70, 'a');
  event(VORP_DEBUG_DATA_OUT, longline);
  event(VORP_DEBUG_TEXT, "note\n");
  // The leading CR LF gives an empty row, so the next one starts at offset 2, where the tab is
  // shown as a dot.
  event(VORP_DEBUG_TLS_DATA_IN, "\r\n\tz");
  EXPECT_EQ(output(),
            "=> Send header, 27 bytes (0x1b)\n"
            "0000: GET / HTTP/1.1\n"
            "0010: Host: h\n"
            "0019: \n"
            "=> Send data, 70 bytes (0x46)\n"
            "0000: " +
                std::string(64, 'a') +
                "\n"
                "0040: aaaaaa\n"
                "== Info: note\n"
                "<= Recv SSL data, 4 bytes (0x4)\n"
                "0000: \n"
                "0002: .z\n");
}

TEST_F(TraceTest, DumpTitlesForEveryKind) {
  style_.trace_type = TRACE_BIN;
  style_.stamp = "S ";
  style_.ids = "[1-2] ";
  // Without data the title is still printed, with no rows under it. An unknown kind, such as 42
  // below, gets no title even though it has data.
  event(VORP_DEBUG_HEADER_IN, "");
  event(VORP_DEBUG_TLS_DATA_OUT, "");
  event(42, "x");
  EXPECT_EQ(output(),
            "S [1-2] <= Recv header, 0 bytes (0x0)\nS [1-2] => Send SSL data, 0 bytes (0x0)\n");
}

TEST(TraceStamp, LocalTimeWithMicroseconds) {
  // The stamp is in local time, so the zone is pinned to make the expected text the same on every
  // machine.
  setenv("TZ", "UTC", 1);
  tzset();
  TraceState state;
  char out[40];
  // 33302 seconds after the epoch is 09:15:02 in UTC, and the 123 microseconds are padded to six
  // digits.
  struct timeval tv = {9 * 3600 + 15 * 60 + 2, 123};
  trace_stamp(&state, tv, out, sizeof out);
  EXPECT_STREQ(out, "09:15:02.000123 ");
  // Same second: the cached text is reused.
  tv.tv_usec = 999999;
  trace_stamp(&state, tv, out, sizeof out);
  EXPECT_STREQ(out, "09:15:02.999999 ");
  // A new second must replace the cached text, otherwise the stamp would still say 09:15:02.
  tv.tv_sec += 3600;
  tv.tv_usec = 0;
  trace_stamp(&state, tv, out, sizeof out);
  EXPECT_STREQ(out, "10:15:02.000000 ");
}

// The callback itself: destination rules.
class DebugCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = config_alloc(&global_);
    ASSERT_NE(config_, nullptr);
    global_.trace_type = TRACE_ASCII;
  }
  void TearDown() override {
    // The stream is closed here only when the callback opened it itself.
    if (global_.trace_stream_owned) std::fclose(global_.trace_stream);
    config_free(config_);
  }
  GlobalSettings global_;
  ToolConfig *config_ = nullptr;
};

TEST_F(DebugCallbackTest, OpensTheNamedFileOnceAndKeepsIt) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char dir[] = "/tmp/dbgtestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/trace.txt";
  global_.trace = path;
  char a[] = "one\n";
  char b[] = "two\n";
  tool_debug_cb(nullptr, VORP_DEBUG_TEXT, a, 4, config_);
  EXPECT_TRUE(global_.trace_stream_owned);
  FILE *kept = global_.trace_stream;
  tool_debug_cb(nullptr, VORP_DEBUG_TEXT, b, 4, config_);
  EXPECT_EQ(global_.trace_stream, kept);
  // The trace stream is still open and may hold buffered text, which the second handle below would
  // not see without a flush.
  std::fflush(kept);
  FILE *in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, in);
  std::fclose(in);
  EXPECT_EQ(std::string(buf, n), "== Info: one\n== Info: two\n");
  // The file has to go first, since rmdir removes only empty directories.
  std::remove(path.c_str());
  rmdir(dir);
}

TEST_F(DebugCallbackTest, UnopenableFileFallsBackToTheErrorStreamEachTime) {
  FILE *saved = tool_stderr;
  tool_stderr = std::tmpfile();
  // Opening a file does not create missing directories, so this path fails on both calls.
  global_.trace = "/nonexistent/dir/trace";
  char a[] = "x\n";
  tool_debug_cb(nullptr, VORP_DEBUG_TEXT, a, 2, config_);
  tool_debug_cb(nullptr, VORP_DEBUG_TEXT, a, 2, config_);
  EXPECT_EQ(global_.trace_stream, nullptr);  // tried again next time
  std::fflush(tool_stderr);
  std::rewind(tool_stderr);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, tool_stderr);
  EXPECT_EQ(std::string(buf, n), "== Info: x\n== Info: x\n");
  std::fclose(tool_stderr);
  tool_stderr = saved;
}

}  // namespace
