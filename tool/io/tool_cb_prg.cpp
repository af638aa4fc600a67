/*
 * Draws the transfer progress bar on the error stream. progressbarinit prepares the state, then
 * tool_progress_cb records each set of figures and passes them to progress_bar_update, which
 * limits the drawing rate and picks the form. A known total gives a row of hashes with a
 * percentage, an unknown one a moving animation. Both start with a carriage return and overwrite
 * the previous frame.
 */
#include "io/tool_cb_prg.h"

#include <climits>
#include <cstring>

#include "core/tool_cfgable.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"

namespace {

// 500000 * sin(2 * 3.1415 * (i + 1) / 200) + 500000, truncated. Kept as data
// so that every target draws the same frames whatever its floating point.
constexpr int kSineTable[200] = {
    515704, 531394, 547052, 562664, 578214, 593687, 609068, 624341, 639491, 654504, 669364, 684057,
    698568, 712883, 726989, 740870, 754513, 767906, 781034, 793885, 806445, 818704, 830647, 842265,
    853545, 864476, 875047, 885248, 895069, 904500, 913532, 922156, 930363, 938145, 945495, 952406,
    958870, 964881, 970434, 975522, 980141, 984286, 987954, 991139, 993840, 996054, 997778, 999011,
    999752, 999999, 999754, 999014, 997783, 996060, 993848, 991148, 987964, 984298, 980154, 975536,
    970449, 964898, 958888, 952426, 945516, 938168, 930386, 922180, 913558, 904527, 895097, 885277,
    875077, 864507, 853577, 842299, 830682, 818739, 806482, 793922, 781072, 767945, 754553, 740910,
    727030, 712925, 698610, 684100, 669407, 654548, 639536, 624386, 609113, 593733, 578260, 562710,
    547098, 531440, 515751, 500046, 484341, 468651, 452993, 437381, 421830, 406357, 390976, 375703,
    360552, 345539, 330679, 315985, 301474, 287158, 273052, 259170, 245525, 232132, 219003, 206152,
    193590, 181331, 169386, 157768, 146487, 135555, 124983, 114781, 104959, 95526,  86493,  77868,
    69660,  61876,  54525,  47613,  41147,  35135,  29581,  24491,  19871,  15724,  12056,  8868,
    6166,   3951,   2225,   990,    248,    0,      244,    982,    2212,   3933,   6144,   8842,
    12025,  15690,  19832,  24448,  29534,  35084,  41092,  47554,  54462,  61809,  69589,  77794,
    86415,  95445,  104873, 114692, 124891, 135460, 146389, 157667, 169282, 181224, 193480, 206039,
    218888, 232015, 245406, 259048, 272928, 287032, 301346, 315856, 330548, 345407, 360419, 375568,
    390841, 406221, 421693, 437243, 452854, 468513, 484202, 499907,
};

// Sizes the line buffers on the stack, so a bar width must pass through progress_bar_width before
// it is used for drawing.
constexpr int kMaxBarWidth = 400;

// Tests before adding because signed overflow is undefined: INT64_MAX - 5 plus 10 gives INT64_MAX.
int64_t add_saturating(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  return a + b;
}

// The animation for an unknown total: the indicator and four marks.
void draw_indicator(ProgressBar *bar, bool moved) {
  char line[kMaxBarWidth + 2];
  int width = bar->width;
  line[0] = '\r';
  std::memset(line + 1, ' ', width);
  // The terminal may have shrunk since the last frame.
  if (bar->indicator_pos > width - 6) bar->indicator_pos = width - 6;
  // With the position at most width - 6, the five characters end by column width - 1.
  std::memcpy(line + 1 + bar->indicator_pos, "-=O=-", 5);
  // Scales the table's 0 to 999999 to columns. At width 80 the step is 12820, so the largest value
  // lands in column 1 + 78 = 79.
  int step = 1000000 / (width - 2);
  for (unsigned k = 0; k < 20; k += 5) {
    int col = 1 + kSineTable[(bar->tick + k) % 200] / step;
    if (col > width) col = width;
    line[col] = '#';
  }
  std::fwrite(line, 1, width + 1, bar->out);
  // The wave repeats after 100 frames. The marks read up to 15 entries past tick, hence the modulo
  // above.
  bar->tick += 2;
  if (bar->tick >= 200) bar->tick -= 200;
  // The indicator moves only when bytes have moved, while the hash marks advance on every frame.
  if (moved) bar->indicator_pos += bar->indicator_step;
  if (bar->indicator_pos >= width - 6) {
    bar->indicator_pos = width - 6;
    bar->indicator_step = -1;
  } else if (bar->indicator_pos < 0) {
    bar->indicator_pos = 0;
    bar->indicator_step = 1;
  }
}

}  // namespace

// The lower limit keeps width - 2, width - 6 and width - 7 positive in the drawing code; the upper
// one protects its buffers.
int progress_bar_width() {
  int cols = get_terminal_columns();
  if (cols < 20) return 20;
  if (cols > kMaxBarWidth) return kMaxBarWidth;
  return cols;
}

void progressbarinit(ProgressBar *bar, const ToolConfig *config) {
  *bar = ProgressBar{};
  if (config->continue_at_set) bar->resume_offset = config->continue_at;
  bar->width = progress_bar_width();
  bar->out = tool_stderr;
  // Starts at the low point of the sine, so the first marks appear at the left edge.
  bar->tick = 150;
  bar->indicator_step = 1;
}

bool progress_bar_update(ProgressBar *bar, ToolTimestamp now, int64_t dltotal, int64_t dlnow,
                         int64_t ultotal, int64_t ulnow) {
  int64_t total;
  int64_t point;
  // A negative offset is no byte count and stays out of the sums.
  if (bar->resume_offset < 0) {
    if (dltotal || ultotal) {
      total = dltotal + ultotal;
      point = dlnow + ulnow;
    } else {
      total = point = INT64_MAX;
    }
  } else {
    // Resuming at 1000 with 250 of 500 bytes received gives 1250 of 1500, shown as 83.3%.
    total = add_saturating(add_saturating(dltotal, ultotal), bar->resume_offset);
    point = add_saturating(add_saturating(dlnow, ulnow), bar->resume_offset);
  }

  bool drew = false;
  // The first call has no earlier time to compare with, so it skips the rate limit. Calls that
  // return early leave prev_time alone, and the interval runs on from the last accepted one.
  if (bar->calls) {
    int64_t since = vorpx_timediff(now, bar->prev_time);
    if (total) {
      if (point == bar->prev_point) return false;
      // At most ten updates a second, but the end is always drawn.
      if (since < 100 && point < total) return false;
    } else {
      if (since < 100) return false;
      bar->width = progress_bar_width();
      draw_indicator(bar, point != bar->prev_point);
      drew = true;
    }
  }

  bar->calls++;
  bar->width = progress_bar_width();
  if (total > 0 && point != bar->prev_point) {
    // More bytes than announced still show as 100%, and frac stays at most 1.
    if (point > total) total = point;
    double frac = static_cast<double>(point) / static_cast<double>(total);
    double percent = frac * 100.0;
    // The seven columns left over hold a space, five for the number and the percent sign. At width
    // 80 the area is 73, and 83.3% fills 60 of it.
    int area = bar->width - 7;
    int num = static_cast<int>(static_cast<double>(area) * frac);
    if (num > kMaxBarWidth) num = kMaxBarWidth;
    char hashes[kMaxBarWidth + 1];
    std::memset(hashes, '#', num);
    hashes[num] = '\0';
    std::fprintf(bar->out, "\r%-*s %5.1f%%", area, hashes, percent);
    drew = true;
  }
  std::fflush(bar->out);
  bar->prev_point = point;
  bar->prev_time = now;
  return drew;
}

int tool_progress_cb(void *clientp, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal,
                     VorpOff ulnow) {
  auto *per = static_cast<PerTransfer *>(clientp);
  // The last figures the library reported.
  per->dltotal = dltotal;
  per->dlnow = dlnow;
  per->ultotal = ultotal;
  per->ulnow = ulnow;
  if (progress_bar_update(&per->progressbar, vorpx_now(), dltotal, dlnow, ultotal, ulnow))
    per->progressbar_drawn = true;
  ToolConfig *config = per->config;
  if (config->upload_paused) {
    // Cleared before resuming, so that a pause requested during the call below is not lost.
    config->upload_paused = false;
    vorp_easy_pause(per->handle, VORP_PAUSE_NONE);
  }
  return 0;
}

bool tool_progress_bar_drawn(const PerTransfer *per) { return per->progressbar_drawn; }
