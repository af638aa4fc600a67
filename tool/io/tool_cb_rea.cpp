#include "io/tool_cb_rea.h"

#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/easy.h"

namespace {

// The upload position at the previous busy-wait call, for every transfer.
VorpOff last_upload_position = 0;

// Waits until `fd` is readable, at most `ms` milliseconds; false on timeout.
bool wait_readable(int fd, int64_t ms) {
  struct timeval timeout;
  timeout.tv_sec = static_cast<time_t>(ms / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  fd_set bits;
  FD_ZERO(&bits);
  FD_SET(fd, &bits);
  int rc;
  do {
    rc = select(fd + 1, &bits, nullptr, nullptr, &timeout);
  } while (rc < 0 && errno == EINTR);
  return rc != 0;
}

}  // namespace

size_t tool_read_cb(char *buffer, size_t size, size_t nmemb, void *userdata) {
  auto *per = static_cast<PerTransfer *>(userdata);
  ToolConfig *config = per->config;
  size_t room = size * nmemb;

  if (per->upload_size != -1) {
    // The descriptor's position is what was read of the file so far, also
    // after a rewind and in a later attempt that reopened the file.
    off_t pos = lseek(per->infd, 0, SEEK_CUR);
    if (pos >= 0) per->uploaded = pos;
    // Past the measured size too: a file cut there already read further.
    if (per->uploaded >= per->upload_size) return 0;
  }

  if (config->max_time) {
    int64_t elapsed = vorpx_timediff(vorpx_now(), per->start);
    if (elapsed > config->max_time) return 0;
    if (!wait_readable(per->infd, config->max_time - elapsed)) return 0;
  }

  ssize_t got;
  do {
    got = read(per->infd, buffer, room);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      errno = 0;
      config->upload_paused = true;
      return VORP_READFUNC_PAUSE;
    }
    // Other failures end the data; the library decides whether that is short.
    got = 0;
  }

  if (per->upload_size != -1 && per->uploaded + got > per->upload_size) {
    int64_t excess = per->uploaded + got - per->upload_size;
    warnf(config->global,
          "File size larger in the end than when started. Dropping at least %lld bytes",
          static_cast<long long>(excess));
    got = per->upload_size > per->uploaded ? static_cast<ssize_t>(per->upload_size - per->uploaded)
                                           : 0;
  }
  per->uploaded += got;
  config->upload_paused = false;
  return static_cast<size_t>(got);
}

int tool_seek_cb(void *userdata, VorpOff offset, int whence) {
  auto *per = static_cast<PerTransfer *>(userdata);
  off_t pos = lseek(per->infd, static_cast<off_t>(offset), whence);
  if (pos == -1) return VORP_SEEKFUNC_CANTSEEK;
  per->uploaded = pos;
  return VORP_SEEKFUNC_OK;
}

int tool_readbusy_cb(void *clientp, VorpOff, VorpOff, VorpOff, VorpOff ulnow) {
  auto *per = static_cast<PerTransfer *>(clientp);
  ToolConfig *config = per->config;
  if (config->upload_paused) {
    if (ulnow == last_upload_position) {
      // Nothing moved since last time: give the input a moment.
      struct pollfd p = {per->infd, POLLIN, 0};
      poll(&p, 1, 1);
    }
    config->upload_paused = false;
    vorp_easy_pause(per->handle, VORP_PAUSE_NONE);
  }
  last_upload_position = ulnow;
  return per->no_progress ? 0 : VORP_PROGRESSFUNC_CONTINUE;
}
