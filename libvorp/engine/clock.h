// Monotonic time for timers and measurements.
#pragma once

#include <cstdint>
#include <ctime>

namespace vorp::engine {

inline int64_t now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
inline int64_t now_ms() { return now_us() / 1000; }

}  // namespace vorp::engine
