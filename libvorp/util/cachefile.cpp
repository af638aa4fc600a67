/*
 * Reads whole files under a size cap, replaces them through a temporary file, and splits lines
 * into blank-separated fields. The two file functions return errno values for the caller to test,
 * and no state is kept between calls.
 */
#include "util/cachefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vorp::util {

int read_small_file(const std::string &path, size_t max, std::string *text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text->clear();
  char buf[16384];
  int err = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    // Exactly `max` bytes pass; one more stops the read, and `text` keeps what was appended
    // before.
    if (text->size() + size_t(n) > max) {
      err = EFBIG;
      break;
    }
    text->append(buf, size_t(n));
  }
  close(fd);
  return err;
}

int replace_file(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmpXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return errno;
  size_t off = 0;
  int err = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    off += size_t(n);
  }
  if (close(fd) != 0 && !err) err = errno;
  // Renaming only once the writes and the close have succeeded keeps a partial file from replacing
  // the old one.
  if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) unlink(tmp.c_str());
  return err;
}

size_t split_fields(std::string_view line, std::string_view *fields, size_t max) {
  size_t n = 0;
  for (;;) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return n;
    // Tested after the blanks are skipped, so trailing blanks don't count as one more field.
    if (n == max) return max + 1;
    line.remove_prefix(start);
    size_t end = line.find_first_of(" \t");
    fields[n++] = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  }
}

}  // namespace vorp::util
