/*
 * Reads and sets a file's modification time in whole seconds and reports failures through warnf;
 * only the reading side also returns a status to its caller.
 */
#include "support/tool_filetime.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "support/tool_msgs.h"

int getfiletime(const char *filename, const MessageSettings *global, int64_t *stamp) {
  struct stat st;
  if (stat(filename, &st) != 0) {
    warnf(global, "Failed to get filetime: %s", std::strerror(errno));
    // *stamp is left unwritten here, so callers must check the result before using it.
    return 1;
  }
  *stamp = static_cast<int64_t>(st.st_mtime);
  return 0;
}

void setfiletime(int64_t stamp, const char *filename, const MessageSettings *global) {
  if (stamp < 0) return;
  // A 32-bit time_t would silently wrap a time after 2038.
  if (static_cast<int64_t>(static_cast<time_t>(stamp)) != stamp) {
    warnf(global, "Failed to set filetime %lld on '%s': %s", static_cast<long long>(stamp),
          filename, std::strerror(EOVERFLOW));
    return;
  }
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(stamp);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // A relative name is resolved against the working directory, and flag 0 makes a symbolic link's
  // target receive the times.
  if (utimensat(AT_FDCWD, filename, times, 0) != 0)
    warnf(global, "Failed to set filetime %lld on '%s': %s", static_cast<long long>(stamp),
          filename, std::strerror(errno));
}
