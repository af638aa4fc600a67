#pragma once

// Clocks, waits, descriptor mode and sorting helpers shared by the tool.

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// A point on the monotonic clock.
struct ToolTimestamp {
  int64_t sec = 0;
  int usec = 0;  // 0..999999
};

ToolTimestamp vorpx_now();
// Milliseconds from `older` to `newer`, saturated to the int64 range.
int64_t vorpx_timediff(ToolTimestamp newer, ToolTimestamp older);
// Fills `tv` and returns it; null (and `tv` untouched) for a negative value.
struct timeval *vorpx_mstotv(struct timeval *tv, int64_t ms);
// Sleeps; 0 when done or interrupted by a signal, -1 on error (EINVAL when
// negative).
int vorpx_wait_ms(int64_t ms);
// Switches O_NONBLOCK on or off; 0 or the failing call's result.
int vorpx_nonblock(int fd, bool on);
size_t vorpx_sotouz(int64_t value);

// Case-insensitive ordering; a null text sorts before any text.
int struplocompare(const char *p1, const char *p2);
// The same for qsort over arrays of text pointers.
int struplocompare4sort(const void *p1, const void *p2);
