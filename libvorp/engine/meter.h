// The library's own progress meter for one transfer: one line, redrawn in
// place a few times a second, ended before any other text reaches the same
// stream and left standing at the end. The engine feeds it figures; the
// meter keeps the speed history and does the drawing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vorp/vorp.h"

namespace vorp::engine {

// One moment of a transfer, as the meter shows it.
struct MeterFigures {
  bool upload = false;   // the figures are of sending, not receiving
  VorpOff done = 0;      // bytes of the whole file, resumed part included
  VorpOff total = -1;    // the whole file's size, -1 unknown
  double now_speed = 0;  // bytes a second over the last few seconds
  double avg_speed = 0;  // bytes a second over this run
  int64_t spent_ms = 0;
};

// The line for these figures, at most `width` - 1 characters (the last
// column is left free so that no terminal wraps). Pure: tested without I/O.
std::string meter_line(const MeterFigures &f, int width);

class Meter {
 public:
  static constexpr int64_t kRedrawMs = 250;
  static constexpr int64_t kWindowMs = 5000;  // the span of the current speed

  // A new transfer: `base` bytes (a resumed part) count as done already.
  void start(FILE *out, int64_t now_ms, VorpOff base);
  // Redraws when due. `moved` counts only the bytes of this run.
  void update(int64_t now_ms, bool upload, VorpOff moved, VorpOff total, bool final);
  // Ends a drawn line so that the next text starts on a line of its own.
  void break_line();
  // Before a trace event: text and headers always print, data only its first
  // piece after other text (one note per run of data), so only those break.
  void before_trace(bool text);

 private:
  struct Sample {
    int64_t ms;
    VorpOff bytes;
  };
  static constexpr int kSamples = 32;
  FILE *out_ = nullptr;
  int64_t start_ms_ = 0;
  int64_t drawn_ms_ = -1;
  VorpOff base_ = 0;
  bool open_ = false;  // a line is drawn and not ended
  size_t drawn_len_ = 0;
  Sample samples_[kSamples] = {};
  int first_ = 0, count_ = 0;
  bool last_upload_ = false;
  bool data_traced_ = false;
  int width() const;
};

}  // namespace vorp::engine
