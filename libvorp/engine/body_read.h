// One read of a request body that comes from the caller's read callback,
// with the checks every wire format makes alike: the caller's pause, the
// announced size, an abort, a pause asked for now, a count that cannot be,
// a body ending before its size.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "engine/settings.h"

namespace vorp::engine {

class HttpStreamSink;

enum class BodyRead {
  kData,    // *n bytes in `out` (0 with *eof at the end)
  kHeld,    // the caller paused sending: nothing read
  kPaused,  // the read callback asked for a pause now (the sink was told)
  kFailed,  // *failed is the code, reported through the sink
};

// `sent` is what went out of this body so far.
BodyRead read_callback_body(BodySource &b, VorpOff sent, char *out, size_t room,
                            HttpStreamSink &sink, size_t *n, bool *eof, int *failed);

}  // namespace vorp::engine
