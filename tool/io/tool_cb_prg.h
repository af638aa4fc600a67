#pragma once

// The single-line progress bar of -# for serial transfers, with a bouncing
// indicator while the total size is unknown.

#include <cstdint>
#include <cstdio>

#include "support/tool_util.h"
#include "vorp/vorp.h"

struct ToolConfig;

// Per-transfer state of the bar (the `progressbar` of a transfer).
struct ProgressBar {
  int calls;                // callback calls that got past the rate limit
  int64_t prev_point;       // position drawn last
  ToolTimestamp prev_time;  // when the bar was drawn last
  int width;                // line width in columns, 20..400
  FILE *out;                // where the bar is drawn
  int64_t resume_offset;    // bytes present before resuming; added to position and total
  unsigned tick;            // indicator animation phase, 0..199
  int indicator_pos;        // column of the "-=O=-" indicator
  int indicator_step;       // +1 or -1
};

// Terminal width clamped to 20..400.
int progress_bar_width();

// Resets `bar` for a new transfer of `config`.
void progressbarinit(ProgressBar *bar, const ToolConfig *config);

// One progress report at `now`: draws when due. Returns true when it wrote
// anything.
bool progress_bar_update(ProgressBar *bar, ToolTimestamp now, int64_t dltotal, int64_t dlnow,
                         int64_t ultotal, int64_t ulnow);

// The library's progress callback for -#; the user pointer is the transfer.
int tool_progress_cb(void *clientp, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal, VorpOff ulnow);
