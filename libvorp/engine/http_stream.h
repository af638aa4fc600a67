// One request/response exchange on a connection, whatever the wire format:
// what the transfer drives and asks about.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorp::engine {

class HttpStream {
 public:
  virtual ~HttpStream() = default;
  // Sends and reads what it can; VORP_OK while under way (and after the
  // response, from sink.response_done()), a failure, or VORP_GOT_NOTHING.
  virtual int step() = 0;
  virtual void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) const = 0;
  // What the response head means for the sending side.
  virtual void informational(long code) = 0;
  // A final answer arrived; one before the body went out stops it.
  virtual void final_head(long code) = 0;
  // May the connection carry the next request?
  virtual bool reusable() = 0;
  // The response's announced body size, -1 when none was announced.
  virtual int64_t content_length() const = 0;
  // Does that size frame the body (not chunked, not until close)?
  virtual bool length_framed() const = 0;
  // Did the server say it never processed the request (so it may go again
  // on a fresh connection, as one sent on a connection that died unseen)?
  virtual bool unprocessed() const { return false; }
  // Transfer codings to undo ("gzip" of "gzip, chunked"); none on HTTP/2.
  virtual std::string transfer_codings() const { return {}; }
};

}  // namespace vorp::engine
