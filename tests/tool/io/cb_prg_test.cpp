#include "io/tool_cb_prg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/tool_cfgable.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"

namespace {

// A bar drawing into a temporary file at a fixed terminal width.
class BarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("COLUMNS", "80", 1);
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    ToolConfig config;
    progressbarinit(&bar_, &config);
    bar_.out = out_;
  }
  void TearDown() override {
    std::fclose(out_);
    unsetenv("COLUMNS");
  }
  // Everything drawn since the last call.
  std::string drawn() {
    std::fflush(out_);
    long end = std::ftell(out_);
    std::string text(static_cast<size_t>(end - read_), '\0');
    std::fseek(out_, read_, SEEK_SET);
    size_t got = std::fread(text.data(), 1, text.size(), out_);
    text.resize(got);
    read_ = end;
    std::fseek(out_, 0, SEEK_END);
    return text;
  }
  static ToolTimestamp at(int64_t ms) {
    return {100 + ms / 1000, static_cast<int>(ms % 1000) * 1000};
  }
  static std::string bar_line(int hashes, const char *percent) {
    return "\r" + std::string(hashes, '#') + std::string(73 - hashes, ' ') + " " + percent;
  }

  ProgressBar bar_{};
  FILE *out_ = nullptr;
  long read_ = 0;
};

TEST_F(BarTest, InitTakesWidthResumeOffsetAndStartPhase) {
  EXPECT_EQ(bar_.width, 80);
  EXPECT_EQ(bar_.tick, 150u);
  EXPECT_EQ(bar_.indicator_step, 1);
  EXPECT_EQ(bar_.resume_offset, 0);
  ToolConfig resumed;
  resumed.continue_at_set = true;
  resumed.continue_at = 1000;
  progressbarinit(&bar_, &resumed);
  EXPECT_EQ(bar_.resume_offset, 1000);
}

TEST_F(BarTest, WidthIsClampedToTwentyAndFourHundred) {
  const struct {
    const char *columns;
    int width;
  } cases[] = {{"80", 80}, {"21", 21}, {"5000", 400}, {"400", 400}};
  for (const auto &c : cases) {
    setenv("COLUMNS", c.columns, 1);
    EXPECT_EQ(progress_bar_width(), c.width) << c.columns;
  }
}

TEST_F(BarTest, KnownTotalDrawsHashesAndPercent) {
  EXPECT_TRUE(progress_bar_update(&bar_, at(0), 1000, 250, 0, 0));
  EXPECT_EQ(drawn(), bar_line(18, " 25.0%"));  // 73 * 0.25 = 18.25
  // Rate limited: less than 100 ms later nothing is drawn ...
  EXPECT_FALSE(progress_bar_update(&bar_, at(50), 1000, 500, 0, 0));
  EXPECT_EQ(drawn(), "");
  // ... and an unchanged position draws nothing however late.
  EXPECT_FALSE(progress_bar_update(&bar_, at(5000), 1000, 250, 0, 0));
  EXPECT_EQ(drawn(), "");
  // The end is drawn even right after another update.
  EXPECT_TRUE(progress_bar_update(&bar_, at(200), 1000, 500, 0, 0));
  EXPECT_EQ(drawn(), bar_line(36, " 50.0%"));
  EXPECT_TRUE(progress_bar_update(&bar_, at(210), 1000, 1000, 0, 0));
  EXPECT_EQ(drawn(), bar_line(73, "100.0%"));
}

TEST_F(BarTest, UploadAndDownloadFiguresAreAdded) {
  progress_bar_update(&bar_, at(0), 0, 0, 400, 100);
  EXPECT_EQ(drawn(), bar_line(18, " 25.0%"));
}

TEST_F(BarTest, ResumeOffsetCountsAsDone) {
  bar_.resume_offset = 1000;
  progress_bar_update(&bar_, at(0), 1000, 1, 0, 0);  // 1001 of 2000
  EXPECT_EQ(drawn(), bar_line(36, " 50.0%"));
}

TEST_F(BarTest, MoreThanAnnouncedIsDrawnFull) {
  progress_bar_update(&bar_, at(0), 100, 150, 0, 0);
  EXPECT_EQ(drawn(), bar_line(73, "100.0%"));
}

TEST_F(BarTest, NarrowTerminalStillGetsTwentyColumns) {
  bar_.width = 0;
  setenv("COLUMNS", "30", 1);  // width follows the terminal on every draw
  progress_bar_update(&bar_, at(0), 100, 50, 0, 0);
  EXPECT_EQ(drawn(), "\r" + std::string(11, '#') + std::string(12, ' ') + "  50.0%");
}

TEST_F(BarTest, UnknownTotalBouncesTheIndicator) {
  setenv("COLUMNS", "30", 1);
  bar_.width = 30;
  // The first call only records the position.
  EXPECT_FALSE(progress_bar_update(&bar_, at(0), 0, 10, 0, 0));
  EXPECT_EQ(drawn(), "");
  // Under 100 ms: nothing.
  EXPECT_FALSE(progress_bar_update(&bar_, at(99), 0, 20, 0, 0));
  // Frame with tick 150: marks at 1 + table[150,155,160,165] / (1000000 / 28),
  // the table entries being 244, 8842, 29534 and 61809.
  EXPECT_TRUE(progress_bar_update(&bar_, at(100), 0, 20, 0, 0));
  EXPECT_EQ(drawn(), "\r##O=-" + std::string(25, ' '));
  // Later frames: tick 152 gives entries 2212, 12025, 41092, 77794.
  progress_bar_update(&bar_, at(200), 0, 30, 0, 0);
  // The indicator moved one column to the right, under the marks.
  EXPECT_EQ(drawn(), "\r###O=-" + std::string(24, ' '));
  EXPECT_EQ(bar_.tick, 154u);
  EXPECT_EQ(bar_.indicator_pos, 2);
  // Without progress the indicator stays where it is.
  progress_bar_update(&bar_, at(300), 0, 30, 0, 0);
  drawn();
  EXPECT_EQ(bar_.indicator_pos, 2);
}

TEST_F(BarTest, IndicatorTurnsAtBothEnds) {
  bar_.width = 21;
  setenv("COLUMNS", "21", 1);
  bar_.calls = 1;
  int64_t pos = 0;
  int max_seen = 0;
  bool turned = false;
  for (int i = 1; i < 60; i++) {
    progress_bar_update(&bar_, at(i * 100), 0, ++pos, 0, 0);
    std::string frame = drawn();
    ASSERT_EQ(frame.size(), 22u);
    if (bar_.indicator_pos > max_seen) max_seen = bar_.indicator_pos;
    if (bar_.indicator_step < 0) turned = true;
  }
  EXPECT_EQ(max_seen, 15);  // width - 6
  EXPECT_TRUE(turned);
  EXPECT_GE(bar_.indicator_pos, 0);
}

TEST_F(BarTest, TickWrapsAround) {
  bar_.tick = 198;
  bar_.calls = 1;
  progress_bar_update(&bar_, at(1000), 0, 1, 0, 0);
  EXPECT_EQ(bar_.tick, 0u);
}

TEST_F(BarTest, CallbackDrawsEachTransfersOwnBar) {
  FILE *saved = tool_stderr;
  tool_stderr = out_;
  GlobalSettings global;
  ToolConfig *config = config_alloc(&global);
  PerTransfer first;
  first.config = config;
  progressbarinit(&first.progressbar, config);
  EXPECT_FALSE(tool_progress_bar_drawn(&first));
  // Nothing to draw yet: the transfer's line needs no ending.
  EXPECT_EQ(tool_progress_cb(&first, 100, 0, 0, 0), 0);
  EXPECT_FALSE(tool_progress_bar_drawn(&first));
  first.progressbar.prev_time.sec -= 1;  // a second later
  EXPECT_EQ(tool_progress_cb(&first, 100, 50, 0, 0), 0);
  EXPECT_TRUE(tool_progress_bar_drawn(&first));
  EXPECT_EQ(first.dlnow, 50);
  EXPECT_EQ(drawn(), bar_line(36, " 50.0%"));
  // Too soon for another frame of the same bar.
  EXPECT_EQ(tool_progress_cb(&first, 100, 60, 0, 0), 0);
  EXPECT_EQ(drawn(), "");
  // The next transfer starts its own bar at once.
  PerTransfer second;
  second.config = config;
  progressbarinit(&second.progressbar, config);
  EXPECT_FALSE(tool_progress_bar_drawn(&second));
  EXPECT_EQ(tool_progress_cb(&second, 100, 25, 0, 0), 0);
  EXPECT_EQ(drawn(), bar_line(18, " 25.0%"));
  EXPECT_TRUE(tool_progress_bar_drawn(&second));
  tool_stderr = saved;
  config_free(config);
}

}  // namespace
