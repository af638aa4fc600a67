// file:// on the transfer: local reads and writes, no connection.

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

// Serves a file URL from the local disk: begin_file() opens the file and settles what can be known
// up front, then step_file() moves the data in slices. An upload creates file_writer_ and a
// download file_reader_, and step_file() tells the direction by which one exists. A download with
// neither left has nothing more to read, which is how an unmet time condition or a request without
// a body ends early. Both directions share buf_ and the pause flags with the other protocols.
int Transfer::begin_file() {
  std::string p, path;
  vorp_url_get(url_, VORP_UPART_PATH, &p, 0);
  if (!file::url_path_to_file(p, &path)) return fail(VORP_URL_MALFORMAT, "Bad file URL path");
  path_ = path;
  phase_ = Phase::kFile;
  // There is no lookup or connection to time, so the three marks share one moment.
  info.t_namelookup = info.t_connect = info.t_pretransfer = elapsed_us();
  if (set.upload) {
    file_writer_ = std::make_unique<file::Writer>();
    int rc = file_writer_->open(path, set.resume_from, set.append, set.new_file_perms);
    if (rc != VORP_OK) {
      info.os_errno = file_writer_->error();
      return fail(rc, "Can't open " + path + " for writing");
    }
    return VORP_OK;
  }
  file_reader_ = std::make_unique<file::Reader>();
  int rc = file_reader_->open(path, set.resume_from, set.range);
  if (rc != VORP_OK) {
    // errno has to be saved before the message strings are built, as later library calls may
    // change it.
    info.os_errno = errno;
    if (rc == VORP_FILE_COULDNT_READ) return fail(rc, "Couldn't open file " + path);
    return fail(rc, rc == VORP_BAD_RESUME ? "Offset beyond the end of file " + path
                                          : "Bad range for file " + path);
  }
  info.file_time = file_reader_->mtime();
  info.content_length_download = file_reader_->expected();
  if (set.time_condition != VORP_TIMECOND_NONE && set.time_value > 0) {
    // Equal times count as not modified: with mtime and time_value both 1000, the default
    // condition is unmet, while IF_UNMODIFIED_SINCE is met. One second later, at mtime 1001, the
    // two answers swap.
    int64_t mt = file_reader_->mtime();
    bool unmet = set.time_condition == VORP_TIMECOND_IF_UNMODIFIED_SINCE ? mt > set.time_value
                                                                         : mt <= set.time_value;
    if (unmet) {
      info.condition_unmet = 1;
      // Dropping the reader makes step_file() finish without delivering any content; the result is
      // still VORP_OK, with condition_unmet telling the caller why.
      file_reader_.reset();
      return VORP_OK;
    }
  }
  if (set.no_body) {
    // Headers describing the file, as HTTP would send them.
    if (file_reader_->size() >= 0) {
      int hr = header_out("Content-Length: " + std::to_string(file_reader_->expected()) + "\r\n");
      if (hr == VORP_OK) hr = header_out("Accept-ranges: bytes\r\n");
      if (hr == VORP_OK && set.file_time)
        hr = header_out("Last-Modified: " + vorp_http_date(file_reader_->mtime()) + "\r\n");
      if (hr == VORP_OK) hr = header_out("\r\n");
      if (hr != VORP_OK) return hr;
    }
  }
  if (set.no_body) file_reader_.reset();
  return VORP_OK;
}

// VORP_OK means the file is finished, kInProgress asks to be called again, and other values are
// errors.
int Transfer::step_file() {
  if (file_writer_) {
    if (paused_ & VORP_PAUSE_SEND) return net::Connector::kInProgress;
    // The cap on rounds gives other transfers on the loop a turn during a large file.
    for (int rounds = 0; rounds < 16; ++rounds) {
      size_t n = 0;
      int rc = read_upload(buf_.data(), buf_.size(), &n);
      if (rc != VORP_OK) return rc;
      if (n == 0) return VORP_OK;
      if (!file_writer_->write(buf_.data(), n)) {
        info.os_errno = file_writer_->error();
        return fail(VORP_WRITE_ERROR, "Failed writing to the file");
      }
      info.size_upload += static_cast<VorpOff>(n);
      sent_bytes_ += static_cast<VorpOff>(n);
    }
    return net::Connector::kInProgress;
  }
  if (paused_ & VORP_PAUSE_RECV) return net::Connector::kInProgress;
  // Output held back during a pause goes out before new data is read, which keeps the order, and
  // before the check for a missing reader, so that held headers are not lost.
  if (int rc = flush_pending(); rc != VORP_OK) return rc;
  if (!file_reader_) return VORP_OK;
  for (int rounds = 0; rounds < 16; ++rounds) {
    long n = file_reader_->read(buf_.data(), buf_.size());
    if (n < 0) {
      info.os_errno = errno;
      return fail(VORP_READ_ERROR, "Failed reading the file");
    }
    if (n == 0) return VORP_OK;
    // Set at the first bytes only; an empty file leaves it at 0.
    if (info.t_starttransfer == 0) info.t_starttransfer = elapsed_us();
    info.size_download += n;
    recv_bytes_ += n;
    int rc = deliver(buf_.data(), static_cast<size_t>(n));
    if (rc != VORP_OK) return rc;
    if (paused_ & VORP_PAUSE_RECV) return net::Connector::kInProgress;
  }
  return net::Connector::kInProgress;
}

}  // namespace vorp::engine
