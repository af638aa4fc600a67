// The meter's line for given figures: what it says and that it fits.
#include "engine/meter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vorp::engine::meter_line;
using vorp::engine::MeterFigures;

// Converts the MiB figures of the tests to bytes, so that 50 becomes 52428800 and prints back as
// "50.0 MiB".
constexpr double kMiB = 1024.0 * 1024.0;

// Takes sizes in MiB, speeds in MiB/s and time in milliseconds. Fractions of a byte are cut off,
// so 0.001 MiB becomes 1048 bytes. A negative total becomes -1, the mark for an unknown size.
MeterFigures figures(double done_mib, double total_mib, double now_mib_s, double avg_mib_s,
                     int64_t spent_ms) {
  MeterFigures f;
  f.done = static_cast<VorpOff>(done_mib * kMiB);
  f.total = total_mib < 0 ? -1 : static_cast<VorpOff>(total_mib * kMiB);
  f.now_speed = now_mib_s * kMiB;
  f.avg_speed = avg_mib_s * kMiB;
  f.spent_ms = spent_ms;
  return f;
}

TEST(MeterLine, SaysItAllWhenThereIsRoom) {
  MeterFigures f = figures(50, 238.4, 50, 25, 2000);
  // 50 of 238.4 MiB is 20.97 %, shown as 20, so the percentage is cut, not rounded. The time left
  // follows the current speed: 188.4 MiB at 50 MiB/s is 3.77 s, shown as 0:04, while the average
  // speed would give about 7.5 s.
  EXPECT_EQ(meter_line(f, 200),
            " 20%  50.0 MiB of 238.4 MiB  50.0 MiB/s  (avg 25.0 MiB/s)  0:02 spent  0:04 left");
  EXPECT_EQ(meter_line(f, 90), meter_line(f, 200));
  // Narrower: short units first, then the least needed figures go.
  EXPECT_EQ(meter_line(f, 60), " 20% 50.0M/238.4M 50.0M/s avg 25.0M/s 0:02 spent 0:04 left");
  // The average and the time spent are dropped first. This form takes 35 characters of the 39
  // allowed at this width.
  EXPECT_EQ(meter_line(f, 40), " 20% 50.0M/238.4M 50.0M/s 0:04 left");
  EXPECT_EQ(meter_line(f, 30), " 20% 50.0M/238.4M 0:04 left");
}

TEST(MeterLine, FitsEveryWidthWhateverTheFigures) {
  const MeterFigures cases[] = {
      figures(0, 0.001, 0, 0, 0),
      figures(1023.9 * 1024 * 1024, 1023.9 * 1024 * 1024, 1e6, 1e6, 359999000),
      figures(3, -1, 1, 1, 61000),  // size unknown
      figures(100, 50, 1, 1, 1000),  // more than announced
  };
  for (const MeterFigures &f : cases) {
    for (int width = 40; width <= 200; ++width) {
      std::string line = meter_line(f, width);
      // The line must leave at least one column of the width free.
      EXPECT_LE(line.size(), static_cast<size_t>(width - 1)) << width << ": " << line;
      if (f.total > 0) {
        EXPECT_NE(line.find('%'), std::string::npos) << line;
      }
    }
  }
  EXPECT_EQ(meter_line(figures(3, -1, 1, 1, 61000), 200),
            "3.0 MiB  1.0 MiB/s  (avg 1.0 MiB/s)  1:01 spent");
  // Twice the announced size would be 200 %, but the figure stops at 100.
  EXPECT_EQ(meter_line(figures(100, 50, 1, 1, 1000), 200).substr(0, 4), "100%");
  // With a speed of zero there is nothing to divide by, so a placeholder stands in for the time
  // left.
  EXPECT_NE(meter_line(figures(1, 2, 0, 0, 0), 200).find("--:-- left"), std::string::npos);
}

TEST(MeterLine, Uploads) {
  MeterFigures f = figures(1, 2, 1, 1, 1000);
  f.upload = true;
  EXPECT_EQ(meter_line(f, 200).substr(0, 26), " 50%  sent 1.0 MiB of 2.0 ");
  EXPECT_EQ(meter_line(f, 40).substr(0, 16), " 50% up 1.0M/2.0");
}

}  // namespace
