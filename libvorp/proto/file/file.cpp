#include "proto/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/ascii.h"
#include "vorp/vorp.h"

namespace vorp::file {

namespace {

// Takes bare digits only, no sign or blank. Eighteen digits stay below the int64_t maximum, so the
// loop cannot overflow.
bool parse_num(const std::string &s, int64_t *out) {
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

bool parse_range(const std::string &text, int64_t size, Span *out) {
  std::string r = text.substr(0, text.find(','));
  size_t dash = r.find('-');
  if (dash == std::string::npos) return false;
  std::string a = r.substr(0, dash), b = r.substr(dash + 1);
  int64_t x = 0, y = 0;
  if (a.empty()) {
    if (!parse_num(b, &y)) return false;
    // With size 1000, "-200" starts at 800, while "-2000" starts at 0 instead of going negative.
    out->first = y >= size ? 0 : size - y;
    out->last = -1;
    return true;
  }
  if (!parse_num(a, &x)) return false;
  out->first = x;
  if (b.empty()) {
    out->last = -1;
    return true;
  }
  if (!parse_num(b, &y) || y < x) return false;
  out->last = y;
  return true;
}

bool url_path_to_file(const std::string &p, std::string *out) {
  out->clear();
  for (size_t i = 0; i < p.size(); ++i) {
    // A percent sign without two hex digits after it is kept literally: "%41" gives "A", "%4"
    // stays "%4".
    if (p[i] == '%' && i + 2 < p.size() && ascii::hex_value(p[i + 1]) >= 0 && ascii::hex_value(p[i + 2]) >= 0) {
      char c = static_cast<char>(ascii::hex_value(p[i + 1]) * 16 + ascii::hex_value(p[i + 2]));
      // The open() calls take the path through c_str(), where a NUL would cut it short.
      if (c == 0) return false;
      *out += c;
      i += 2;
    } else {
      *out += p[i];
    }
  }
  return true;
}

Reader::~Reader() {
  if (fd_ >= 0) close(fd_);
}

int Reader::open(const std::string &path, int64_t resume, const std::string &range) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return VORP_FILE_COULDNT_READ;
  struct stat st;
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) return VORP_FILE_COULDNT_READ;
  size_ = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  mtime_ = static_cast<int64_t>(st.st_mtime);
  int64_t first = 0, last = -1;
  if (!range.empty()) {
    Span s;
    if (!parse_range(range, size_ < 0 ? 0 : size_, &s)) return VORP_RANGE_ERROR;
    first = s.first;
    last = s.last;
  } else if (resume > 0) {
    if (size_ >= 0 && resume > size_) return VORP_BAD_RESUME;
    first = resume;
  }
  if (size_ >= 0) {
    if (first > size_) return VORP_RANGE_ERROR;
    // An end past the file is clamped: 900-2000 of 1000 bytes gives last 999 and 100 bytes.
    // Starting exactly at the end gives 0 bytes, not an error.
    if (last < 0 || last >= size_) last = size_ - 1;
    expected_ = last - first + 1;
    if (expected_ < 0) expected_ = 0;
  } else {
    expected_ = -1;
  }
  left_ = expected_;
  if (first > 0 && lseek(fd_, static_cast<off_t>(first), SEEK_SET) < 0) return VORP_BAD_RESUME;
  return VORP_OK;
}

long Reader::read(char *buf, size_t room) {
  if (left_ == 0) return 0;
  // left_ is negative when the size is unknown; the read is then uncapped and ends when ::read
  // returns 0.
  if (left_ > 0 && static_cast<int64_t>(room) > left_) room = static_cast<size_t>(left_);
  for (;;) {
    ssize_t n = ::read(fd_, buf, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (left_ > 0) left_ -= n;
    return static_cast<long>(n);
  }
}

Writer::~Writer() {
  if (fd_ >= 0) close(fd_);
}

int Writer::open(const std::string &path, int64_t resume, bool append, long mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (append || resume < 0)
    flags |= O_APPEND;
  else if (resume == 0)
    flags |= O_TRUNC;
  fd_ = ::open(path.c_str(), flags, static_cast<mode_t>(mode ? mode : 0644));
  if (fd_ < 0) {
    errno_ = errno;
    return VORP_FILE_COULDNT_READ;
  }
  // O_TRUNC is not set in this case, so the first resume bytes survive; whatever followed them is
  // cut off.
  if (resume > 0 && !append) {
    if (lseek(fd_, static_cast<off_t>(resume), SEEK_SET) < 0 ||
        ftruncate(fd_, static_cast<off_t>(resume)) != 0) {
      errno_ = errno;
      return VORP_BAD_RESUME;
    }
  }
  return VORP_OK;
}

bool Writer::write(const char *data, size_t len) {
  // ::write may take only part of the data, so the remainder is offered again.
  while (len > 0) {
    ssize_t n = ::write(fd_, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errno_ = errno;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vorp::file
