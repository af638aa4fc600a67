/*
 * Wraps the system's clock, sleep, descriptor-flag and string-compare calls. Readings from
 * vorpx_now are turned into milliseconds by vorpx_timediff, and vorpx_wait_ms gets its timeout
 * from vorpx_mstotv.
 */
#include "support/tool_util.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/select.h>

#include <cerrno>
#include <climits>
#include <ctime>

ToolTimestamp vorpx_now() {
  ToolTimestamp now;
  struct timespec ts;
#ifdef CLOCK_MONOTONIC_RAW
  if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) == 0) {
    now.sec = ts.tv_sec;
    now.usec = static_cast<int>(ts.tv_nsec / 1000);
    return now;
  }
#endif
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
    now.sec = ts.tv_sec;
    now.usec = static_cast<int>(ts.tv_nsec / 1000);
    return now;
  }
  // The last resort is the wall clock, which can jump when the system time is set.
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  now.sec = tv.tv_sec;
  now.usec = static_cast<int>(tv.tv_usec);
  return now;
}

int64_t vorpx_timediff(ToolTimestamp newer, ToolTimestamp older) {
  // Beyond this many seconds the product would leave the int64 range.
  constexpr int64_t kMaxSec = INT64_MAX / 1000;
  int64_t diff = newer.sec - older.sec;
  // The bound itself saturates too: kMaxSec * 1000 lies 807 below INT64_MAX, and the microsecond
  // part can add up to 999.
  if (diff >= kMaxSec) return INT64_MAX;
  if (diff <= -kMaxSec) return INT64_MIN;
  // The microsecond part may be negative: 5 s 200000 us minus 3 s 700000 us gives 2000 - 500 =
  // 1500.
  return diff * 1000 + (newer.usec - older.usec) / 1000;
}

struct timeval *vorpx_mstotv(struct timeval *tv, int64_t ms) {
  if (ms < 0) return nullptr;
  int64_t sec = ms / 1000;
  // A 32-bit time_t cannot hold more; such a wait is forever anyway.
  if (sizeof(tv->tv_sec) < sizeof(int64_t) && sec > INT32_MAX) sec = INT32_MAX;
  tv->tv_sec = static_cast<time_t>(sec);
  tv->tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

int vorpx_wait_ms(int64_t ms) {
  if (ms == 0) return 0;
  if (ms < 0) {
    errno = EINVAL;
    return -1;
  }
  struct timeval tv;
  vorpx_mstotv(&tv, ms);
  // With no descriptor sets, select merely sleeps; a signal can end it early and the result is
  // still 0.
  if (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno != EINTR) return -1;
  return 0;
}

int vorpx_nonblock(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  if (static_cast<bool>(flags & O_NONBLOCK) == on) return 0;
  return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

size_t vorpx_sotouz(int64_t value) { return static_cast<size_t>(value); }

int struplocompare(const char *p1, const char *p2) {
  if (!p1) return p2 ? -1 : 0;
  if (!p2) return 1;
  return strcasecmp(p1, p2);
}

// qsort passes the addresses of array elements, which are themselves text pointers, hence the
// extra dereference.
int struplocompare4sort(const void *p1, const void *p2) {
  return struplocompare(*static_cast<const char *const *>(p1),
                        *static_cast<const char *const *>(p2));
}
