#pragma once

// Trace output: the readable form of -v, the hex dump of --trace and the
// text dump of --trace-ascii, with optional time and transfer-id prefixes.

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct VorpEasy;

// Line state shared by every transfer of the run.
struct TraceState {
  bool mid_line = false;    // the last verbose output did not end a line
  bool data_noted = false;  // a data note was printed since the last header or text
  bool second_valid = false;
  int64_t cached_second = 0;
  char cached_text[16] = {};  // "%02d:%02d:%02d" of cached_second in local time
};

// How one event is rendered.
struct TraceStyle {
  int trace_type = 3;         // GlobalSettings::trace_type
  const char *stamp = "";     // time prefix, "" without --trace-time
  const char *ids = "";       // "[xfer-conn] ", "" without --trace-ids
  bool data_visible = false;  // the body is shown on the same terminal: no data notes
};

// The --trace-time prefix for `tv` ("13:04:05.012345 ") into `out`.
void trace_stamp(TraceState *state, const struct timeval &tv, char *out, size_t size);

// Renders one library event of `kind` (VorpDebugKind) to `out`.
void trace_render(FILE *out, TraceState *state, const TraceStyle &style, int kind, const char *data,
                  size_t size);

// The library's debug callback; the user pointer is the section (ToolConfig).
int tool_debug_cb(VorpEasy *handle, int kind, char *data, size_t size, void *userdata);

// The current wall-clock time.
struct timeval tvrealnow();
