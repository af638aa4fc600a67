#include "io/tool_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/tool_cfgable.h"
#include "support/tool_dynbuf.h"
#include "support/tool_msgs.h"

namespace {

int open_exclusive(const char *name) {
  int fd;
  do {
    fd = open(name, O_CREAT | O_WRONLY | O_EXCL, 0666);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

// stdio sizes a file's buffer by its block size (4 or 8 KiB), so a 10 KiB
// body went out in two writes; most bodies a callback hands over fit this.
constexpr size_t kFileBuffer = 32 * 1024;

// Files and devices such as /dev/null only. Terminals keep stdio's line
// buffering, pipes and sockets its smaller blocks, so a reader there sees
// data as soon as before.
void size_buffer(OutputStream *outs) {
  struct stat st;
  int fd = fileno(outs->stream);
  if (fstat(fd, &st) != 0) return;
  if (S_ISCHR(st.st_mode)) {
    // The driver behind a device number decides; one answer per run saves
    // an ioctl per transfer to the same device.
    static dev_t known_rdev = 0;
    static bool known = false, known_tty = false;
    if (!known || known_rdev != st.st_rdev) {
      known_tty = isatty(fd);
      known_rdev = st.st_rdev;
      known = true;
    }
    if (known_tty) return;
  } else if (!S_ISREG(st.st_mode)) {
    return;
  }
  if (!outs->buffer) outs->buffer.reset(new (std::nothrow) char[kFileBuffer]);
  if (outs->buffer && setvbuf(outs->stream, outs->buffer.get(), _IOFBF, kFileBuffer) != 0)
    outs->buffer.reset();
}

}  // namespace

bool tool_create_output_file(OutputStream *outs, ToolConfig *config) {
  GlobalSettings *global = config->global;
  const char *name = outs->filename;
  FILE *file = nullptr;

  if (config->clobber_mode == 2 || (config->clobber_mode == 0 && !outs->from_content_disposition)) {
    file = std::fopen(name, "wb");
    if (!file) {
      warnf(global, "Failed to open the file %s: %s", name, std::strerror(errno));
      return false;
    }
  } else {
    int fd = open_exclusive(name);
    int err = errno;
    char *requested_owned = nullptr;
    if (fd == -1 && config->clobber_mode == 1 && (err == EEXIST || err == EISDIR)) {
      // Room for a dot, up to 11 digits and the NUL.
      size_t len = std::strlen(name);
      char *numbered = static_cast<char *>(std::malloc(len + 13));
      if (!numbered) {
        errorf(global, "out of memory");
        return false;
      }
      for (int i = 1; i < 100 && fd == -1 && (err == EEXIST || err == EISDIR); i++) {
        std::snprintf(numbered, len + 13, "%s.%d", name, i);
        fd = open_exclusive(numbered);
        err = errno;
      }
      // The requested name stays alive for the warning below.
      if (outs->owns_filename) requested_owned = outs->filename;
      outs->filename = numbered;
      outs->owns_filename = true;
    }
    if (fd == -1) {
      warnf(global, "Failed to open the file %s: %s", name, std::strerror(err));
      std::free(requested_owned);
      return false;
    }
    std::free(requested_owned);
    file = fdopen(fd, "wb");
    if (!file) {
      err = errno;
      close(fd);
      warnf(global, "Failed to open the file %s: %s", outs->filename, std::strerror(err));
      return false;
    }
  }
  outs->stream = file;
  size_buffer(outs);
  outs->bytes = 0;
  outs->initial_size = 0;
  outs->regular_file = true;
  outs->opened_by_tool = true;
  return true;
}

int create_dir_hierarchy(const char *path, GlobalSettings *global) {
  size_t len = std::strlen(path);
  DynBuffer dirbuf(len + 1);
  const char *p = path;
  int result = 0;
  while (*p) {
    const char *comp = p;
    while (*comp == '/') comp++;
    const char *end = comp;
    while (*end && *end != '/') end++;
    if (end == comp) break;  // only slashes were left
    result = vorpx_dyn_addn(&dirbuf, p, static_cast<size_t>(end - p));
    if (result) return result;
    if (!*end) break;  // the last component is the file itself
    p = end;
    const char *dir = vorpx_dyn_ptr(&dirbuf);
    if (mkdir(dir, 0750) == -1 && errno != EEXIST && errno != EACCES) {
      switch (errno) {
        case ENOSPC:
          errorf(global, "No space left on the file system that will contain the directory %s",
                 dir);
          break;
        case EROFS: errorf(global, "%s resides on a read-only file system", dir); break;
        case ENAMETOOLONG: errorf(global, "The directory name %s is too long", dir); break;
        case EDQUOT:
          errorf(global, "Cannot create directory %s because you exceeded your quota", dir);
          break;
        default: errorf(global, "Error creating directory %s", dir); break;
      }
      return 23;
    }
  }
  return result;
}
