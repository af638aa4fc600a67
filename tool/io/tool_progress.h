#pragma once

// The progress meter of parallel mode: one header line and one status line,
// rewritten in place, that sum up every transfer of the run.

#include <cstdint>
#include <string>

#include "support/tool_util.h"
#include "vorp/vorp.h"

struct GlobalSettings;
struct PerTransfer;

// Sizes in at most five characters ("99999", "   97k", "10.0M", ...).
void meter_size(char out[6], int64_t bytes);
// Durations in at most eight characters ("--:--:--", " 0:59:59", "  4d 04h").
void meter_time(char out[9], int64_t seconds);

// Figures of one status line.
struct MeterFigures {
  int64_t downloaded = 0;
  int64_t uploaded = 0;
  int64_t total_download = 0;  // expected sizes of every transfer seen
  int64_t total_upload = 0;
  bool download_known = true;  // every transfer's download size is known
  bool upload_known = true;
  int64_t all_xfers = 0;  // transfers created so far
  int64_t live = 0;       // transfers running now
};

// The run-wide state of the meter.
struct MeterState {
  struct Sample {
    int64_t downloaded;
    int64_t uploaded;
    ToolTimestamp stamp;
  };
  bool header_printed = false;
  ToolTimestamp last_update;
  int64_t completed_download = 0;  // bytes of transfers that have ended
  int64_t completed_upload = 0;
  int64_t total_download = 0;  // expected sizes of every transfer seen
  int64_t total_upload = 0;
  Sample samples[10] = {};  // for the speed estimate
  unsigned sample_index = 0;
  bool ring_wrapped = false;
};

// Builds the status line for `figures` at `now` and records the speed sample.
// The line starts with a carriage return and ends with a newline only when
// `final`.
std::string meter_status_line(MeterState *state, ToolTimestamp now, ToolTimestamp start,
                              const MeterFigures &figures, bool final);

// The library's progress callback in parallel mode; the user pointer is the
// transfer. Non-zero asks the library to abort the transfer.
int xferinfo_cb(void *clientp, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal, VorpOff ulnow);

// Draws the meter when due (always when `final`); true when a line was printed.
bool progress_meter(GlobalSettings *global, ToolTimestamp *start, bool final);

// Folds the figures of a finished transfer into the run's sums.
void progress_finalize(PerTransfer *per);
