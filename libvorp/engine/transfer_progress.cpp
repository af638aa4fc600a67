// Time limits, the speed check and progress reporting.

#include "engine/transfer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>

#include "auth/netrc.h"
#include "engine/clock.h"
#include "engine/http_handler.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "proto/http1/request.h"
#include "proxy/haproxy.h"
#include "util/ascii.h"
#include "vorp/date.h"
#include "vorp/url.h"

namespace vorp::engine {

// The limits are tried in order, whole transfer, connecting, then speed, and the first one passed
// decides the error. A value of zero turns off the first and the last.
int Transfer::check_timers() {
  int64_t ms = now_ms();
  int64_t el_ms = elapsed_us() / 1000;
  if (set.timeout_ms > 0 && el_ms >= set.timeout_ms) {
    return fail(VORP_OPERATION_TIMEDOUT, "Operation timed out after " + std::to_string(el_ms) +
                                             " milliseconds with " + std::to_string(recv_bytes_) +
                                             " bytes received");
  }
  if (phase_ == Phase::kConnect && job_ && ms >= job_->deadline_ms()) {
    return fail(VORP_OPERATION_TIMEDOUT,
                std::string(job_->resolving() ? "Resolving" : "Connection") +
                    " timed out after " + std::to_string(el_ms) + " milliseconds");
  }
  // A pause suspends the check, since bytes held back on request say nothing about the link.
  if (set.low_speed_limit > 0 && set.low_speed_time > 0 &&
      (phase_ == Phase::kExchange || phase_ == Phase::kFile) && !(paused_ & VORP_PAUSE_ALL)) {
    // At least a second between samples evens out bursts and keeps the divisor below from being
    // zero.
    if (ms - speed_sample_ms_ >= 1000) {
      VorpOff moved = recv_bytes_ + sent_bytes_ - speed_sample_bytes_;
      // Both directions count: 3000 bytes over 1500 ms give 3000 * 1000 / 1500 = 2000 per second.
      VorpOff speed = moved * 1000 / (ms - speed_sample_ms_);
      speed_sample_ms_ = ms;
      speed_sample_bytes_ = recv_bytes_ + sent_bytes_;
      if (speed < set.low_speed_limit) {
        // The slow stretch starts a second back because this sample already covers that time. With
        // low_speed_time 3 and slow samples at 5000, 6000 and 7000 ms, it starts at 4000 and the
        // third sample fails the transfer.
        if (slow_since_ms_ == 0) slow_since_ms_ = ms - 1000;
        if (ms - slow_since_ms_ >= set.low_speed_time * 1000)
          return fail(VORP_OPERATION_TIMEDOUT, "Operation too slow. Less than " +
                                                   std::to_string(set.low_speed_limit) +
                                                   " bytes/sec transferred the last " +
                                                   std::to_string(set.low_speed_time) + " seconds");
      } else {
        // One sample at or above the limit ends the stretch, so only unbroken slowness fails.
        slow_since_ms_ = 0;
      }
    }
  }
  return VORP_OK;
}

void Transfer::draw_meter(bool final) {
  // Sending shows while nothing has come back yet; a file:// upload counts its own.
  bool up = set.upload || (info.size_download == 0 && body_sent_ > 0);
  VorpOff sent = scheme_ == "file" ? info.size_upload : body_sent_;
  meter_.update(now_ms(), up, up ? sent : info.size_download,
                up ? info.content_length_upload : info.content_length_download, final);
}

void Transfer::progress(bool force) {
  if (set.no_progress) return;
  bool own_meter = !set.progress_fn;
  if (set.progress_fn) {
    int64_t ms = now_ms();
    VorpOff sum = info.size_download + body_sent_ + info.size_upload;
    // Unforced calls are dropped when the counts are unchanged and the last report is under 50 ms
    // old, unless the transfer is paused.
    if (!force && sum == last_progress_sum_ && ms - last_progress_ms_ < 50 && !paused_) return;
    last_progress_ms_ = ms;
    last_progress_sum_ = sum;
    // A size that is not positive, such as an unknown one, reaches the callback as 0.
    VorpOff dltotal = info.content_length_download > 0 ? info.content_length_download : 0;
    VorpOff ultotal = info.content_length_upload > 0 ? info.content_length_upload : 0;
    VorpOff ulnow = scheme_ == "file" ? info.size_upload : body_sent_;
    ++in_callback_;
    int r = set.progress_fn(set.progress_data, dltotal, info.size_download, ultotal, ulnow);
    --in_callback_;
    // This return value asks for the built-in meter on top of the callback.
    if (r == VORP_PROGRESSFUNC_CONTINUE) {
      own_meter = true;
    } else if (r != 0 && phase_ != Phase::kDone) {
      // Other nonzero returns end the transfer; in kDone they are ignored, so it is not finished
      // twice.
      result_ = fail(VORP_ABORTED_BY_CALLBACK, "Callback aborted");
      finish(result_);
      return;
    }
  }
  // The library's own meter, for callers that install no callback of theirs.
  if (own_meter) draw_meter(force);
}

}  // namespace vorp::engine
