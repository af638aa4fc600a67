// A stream's receive window that widens for a reader who keeps up: each
// time a whole window's worth was given back as it came, the window
// doubles, up to kWidestWindow. Each WINDOW_UPDATE wakes the sender and
// costs a send here, and a small window caps one stream below the link's
// speed; a reader that keeps up holds nothing back, so the width costs
// memory only if that reader falls behind later.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "proto/http2/client.h"

namespace vorp::http2 {

constexpr uint32_t kWidestWindow = 8u << 20;

class WindowGrowth {
 public:
  // `n` more bytes of `stream` were read as they came (and given back);
  // true when the window grew (a WINDOW_UPDATE is queued).
  bool prompt(Client &client, int32_t stream, size_t n) {
    if (window_ == 0) window_ = client.stream_window();
    if (window_ >= kWidestWindow) return false;
    taken_ += n;
    if (taken_ < window_) return false;
    taken_ = 0;
    window_ = std::min(kWidestWindow, window_ * 2);
    client.widen_window(stream, window_);
    return true;
  }
  // For a new stream.
  void reset() { *this = WindowGrowth(); }

 private:
  uint32_t window_ = 0;  // what the peer may send unread (0: the client's opening value)
  size_t taken_ = 0;     // given back as it came, since the window last grew
};

}  // namespace vorp::http2
