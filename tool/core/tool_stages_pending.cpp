// Stand-ins for stages whose modules are not built yet. Each one fails or
// does nothing visibly; none pretends to have done work. Delete a stand-in
// when its real definition lands.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/tool_callbacks.h"
#include "core/tool_cfgable.h"
#include "core/tool_setopt.h"
#include "core/tool_stages.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

// Header handling: only the -D dump is served until the header module lands.
size_t tool_header_cb(char *data, size_t size, size_t nitems, void *user) {
  PerTransfer *per = static_cast<PerTransfer *>(user);
  size_t bytes = size * nitems;
  if (per->config->dump_header && per->heads.stream &&
      std::fwrite(data, 1, bytes, per->heads.stream) != bytes)
    return static_cast<size_t>(-1);
  return bytes;
}

// Uploads read the descriptor as it is; pausing and the -T . busy loop come
// with the upload module.
size_t tool_read_cb(char *buffer, size_t size, size_t nitems, void *user) {
  PerTransfer *per = static_cast<PerTransfer *>(user);
  ssize_t got;
  do {
    got = read(per->infd, buffer, size * nitems);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return VORP_READFUNC_ABORT;
  per->uploaded += got;
  return static_cast<size_t>(got);
}

int tool_seek_cb(void *user, VorpOff offset, int origin) {
  PerTransfer *per = static_cast<PerTransfer *>(user);
  if (lseek(per->infd, static_cast<off_t>(offset), origin) == -1) return VORP_SEEKFUNC_CANTSEEK;
  return VORP_SEEKFUNC_OK;
}

int tool_readbusy_cb(void *, VorpOff, VorpOff, VorpOff, VorpOff) { return 0; }

// No bar yet: the library's own meter is drawn instead.
int tool_progress_cb(void *, VorpOff, VorpOff, VorpOff, VorpOff) {
  return VORP_PROGRESSFUNC_CONTINUE;
}

// The combined parallel meter comes with the progress module; aborting for
// --fail-early works already.
int xferinfo_cb(void *user, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal, VorpOff ulnow) {
  PerTransfer *per = static_cast<PerTransfer *>(user);
  per->dltotal = dltotal;
  per->dlnow = dlnow;
  per->ultotal = ultotal;
  per->ulnow = ulnow;
  return per->abort ? 1 : 0;
}

// Traces are written by the trace module; until then nothing is shown.
int tool_debug_cb(VorpEasy *, int, char *, size_t, void *) { return 0; }

