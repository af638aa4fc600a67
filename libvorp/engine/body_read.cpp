/*
 * Reads one chunk of a request body from the caller's source, asking for no more than the
 * announced size leaves, and sorts the result into data, end, pause or failure. Failures go
 * through the sink, which supplies the code for *failed.
 */
#include "engine/body_read.h"

#include <string>

#include "engine/http1_stream.h"

namespace vorp::engine {

BodyRead read_callback_body(BodySource &b, VorpOff sent, char *out, size_t room,
                            HttpStreamSink &sink, size_t *n, bool *eof, int *failed) {
  *n = 0;
  if (sink.paused() & VORP_PAUSE_SEND) return BodyRead::kHeld;
  // A negative size means unknown and sets no limit. With size 10, sent 8 and room 100, room
  // becomes 2; once all is sent it is 0, the callback is skipped and *eof is set.
  if (b.size >= 0 && static_cast<VorpOff>(room) > b.size - sent)
    room = static_cast<size_t>(b.size - sent);
  size_t got = room == 0 ? 0 : b.read(out, room);
  if (got == VORP_READFUNC_ABORT) {
    std::string why = b.failure ? b.failure() : std::string();
    *failed = why.empty() ? sink.fail(VORP_ABORTED_BY_CALLBACK, "operation aborted by callback")
                          : sink.fail(VORP_READ_ERROR, why);
    return BodyRead::kFailed;
  }
  if (got == VORP_READFUNC_PAUSE) {
    sink.pause_send();
    return BodyRead::kPaused;
  }
  if (got > room) {
    *failed = sink.fail(VORP_READ_ERROR, "read function returned funny value");
    return BodyRead::kFailed;
  }
  if (got == 0 && b.size >= 0 && sent < b.size) {
    *failed = sink.fail(VORP_PARTIAL_FILE, "Upload ended early: " + std::to_string(sent) + " of " +
                                               std::to_string(b.size) + " bytes");
    return BodyRead::kFailed;
  }
  *n = got;
  *eof = got == 0 || (b.size >= 0 && sent + static_cast<VorpOff>(got) >= b.size);
  return BodyRead::kData;
}

}  // namespace vorp::engine
