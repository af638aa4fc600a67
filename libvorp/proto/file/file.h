// file:// transfers: local file reading with ranges and resume, writing for
// uploads. The engine drives them in steps and hands data to callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorp::file {

// A byte range "a-b", "a-" or "-n" resolved against a file size.
struct Span {
  int64_t first = 0;
  int64_t last = -1;  // inclusive; -1 to the end
};
// Parses the range text; false when it is malformed. Only the first of
// several comma-separated ranges is used.
bool parse_range(const std::string &text, int64_t size, Span *out);

class Reader {
 public:
  ~Reader();
  // Opens the file for download; `resume` skips that many bytes (-1: none
  // asked). Returns 0, VORP_FILE_COULDNT_READ, VORP_RANGE_ERROR or
  // VORP_BAD_RESUME.
  int open(const std::string &path, int64_t resume, const std::string &range);
  // Reads the next piece; 0 bytes at the end. Returns -1 on a read error.
  long read(char *buf, size_t room);
  int64_t size() const { return size_; }          // whole file
  int64_t expected() const { return expected_; }  // bytes this transfer delivers
  int64_t mtime() const { return mtime_; }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t expected_ = 0;
  int64_t left_ = 0;
  int64_t mtime_ = -1;
};

class Writer {
 public:
  ~Writer();
  // Creates or truncates the file, or appends (also for a resume offset
  // other than 0, which starts writing at that place; -1 appends).
  int open(const std::string &path, int64_t resume, bool append, long mode);
  // Writes everything; false on failure.
  bool write(const char *data, size_t len);
  int error() const { return errno_; }

 private:
  int fd_ = -1;
  int errno_ = 0;
};

// The local path of a file URL's path part (percent-decoded); false when it
// holds a NUL byte.
bool url_path_to_file(const std::string &url_path, std::string *out);

}  // namespace vorp::file
