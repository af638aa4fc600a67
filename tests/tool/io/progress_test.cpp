#include "io/tool_progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MeterSize, FiveCharacterForms) {
  constexpr int64_t k = 1024, M = k * k, G = M * k, T = G * k;
  const struct {
    int64_t bytes;
    const char *text;
  } cases[] = {
      {0, "    0"},
      {99999, "99999"},
      {100000, "  97k"},
      {10000 * k - 1, "9999k"},
      {10 * M, "10.0M"},
      {10 * M + M / 2, "10.5M"},
      {11 * M - 1, "10.9M"},  // the last bytes of a unit still read .9
      {100 * M - 1, "99.9M"},
      {100 * M, " 100M"},
      {10000 * M - 1, "9999M"},
      {10000 * M, " 9.7G"},
      {100 * G, " 100G"},
      {10000 * G, "   9T"},
      {10000 * T, "   9P"},
      {INT64_MAX, "8191P"},
  };
  for (const auto &c : cases) {
    char out[6];
    meter_size(out, c.bytes);
    EXPECT_STREQ(out, c.text) << c.bytes;
  }
}

TEST(MeterTime, EightCharacterForms) {
  const struct {
    int64_t seconds;
    const char *text;
  } cases[] = {
      {0, "--:--:--"},
      {-5, "--:--:--"},
      {1, " 0:00:01"},
      {3599, " 0:59:59"},
      {99 * 3600 + 3599, "99:59:59"},
      {360000, "  4d 04h"},
      {999 * 86400 + 3600 * 23, "999d 23h"},
      {1000 * 86400, "   1000d"},
  };
  for (const auto &c : cases) {
    char out[9];
    meter_time(out, c.seconds);
    EXPECT_STREQ(out, c.text) << c.seconds;
  }
}

ToolTimestamp at(int64_t ms) { return {1000 + ms / 1000, static_cast<int>(ms % 1000) * 1000}; }

TEST(MeterLine, LayoutMatchesTheHeader) {
  MeterState state;
  MeterFigures f;
  f.downloaded = 5000;
  f.total_download = 10000;
  f.all_xfers = 3;
  f.live = 2;
  f.upload_known = true;  // but the upload total is 0: no percent
  // 5000 bytes in 2 s: 2500 bytes/s, total 4 s, 2 s left, 2 s spent.
  std::string line = meter_status_line(&state, at(2000), at(0), f, false);
  EXPECT_EQ(line, "\r 50 --   5000     0     3     2   0:00:04  0:00:02  0:00:02  2500      ");
  // Columns line up with the header.
  const std::string header = "DL% UL%  Dled  Uled  Xfers  Live Total     Current  Left    Speed";
  EXPECT_EQ(line.find("2500") + 4, header.size() + 1);
  // The final line ends the output.
  line = meter_status_line(&state, at(4000), at(0), f, true);
  EXPECT_EQ(line.substr(line.size() - 5), "    \n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(MeterLine, UnknownSizesAndZeroSpeedShowDashes) {
  MeterState state;
  MeterFigures f;
  f.downloaded = 0;
  f.total_download = 500;
  f.download_known = false;
  f.all_xfers = 1;
  f.live = 1;
  std::string line = meter_status_line(&state, at(0), at(0), f, false);
  EXPECT_EQ(line, "\r--  --      0     0     1     1  --:--:-- --:--:-- --:--:--     0      ");
}

TEST(MeterLine, SpeedComesFromTheOldestOfTenSamples) {
  MeterState state;
  MeterFigures f;
  f.total_download = 100 * 1000 * 1000;
  // 1000 bytes a second for ten seconds ...
  for (int i = 1; i <= 10; i++) {
    f.downloaded = i * 1000;
    meter_status_line(&state, at(i * 1000), at(0), f, false);
  }
  EXPECT_TRUE(state.ring_wrapped);
  // ... then 10000 bytes in the next second: measured against the sample
  // taken at 2 s (the oldest left), (20000 - 2000) / 9 s = 2000 bytes/s.
  f.downloaded = 20000;
  std::string line = meter_status_line(&state, at(11000), at(0), f, false);
  EXPECT_NE(line.find(" 2000      "), std::string::npos) << line;
  // Upload speed wins when it is larger: 1000000 / 9 s against the 3 s sample.
  f.uploaded = 1000 * 1000;
  line = meter_status_line(&state, at(12000), at(0), f, false);
  EXPECT_NE(line.find("  108k      "), std::string::npos) << line;
}

TEST(MeterLine, PercentOfHugeFiguresDoesNotOverflow) {
  MeterState state;
  MeterFigures f;
  f.downloaded = INT64_MAX / 2;
  f.total_download = INT64_MAX;
  f.uploaded = 1;
  f.total_upload = 3;
  std::string line = meter_status_line(&state, at(1000), at(0), f, false);
  EXPECT_EQ(line.substr(0, 9), "\r 50  33 ");
}

}  // namespace
