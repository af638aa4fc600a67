// An FTP control connection's life between transfers: the command/reply
// machine with its login state, and reply bytes read but not yet used.
#pragma once

#include <memory>
#include <string>

#include "engine/protocol.h"
#include "proto/ftp/control.h"
#include "proto/ftp/reply.h"

namespace vorp::engine {

class FtpSession : public Session {
 public:
  explicit FtpSession(Connection &c) : conn_(c) {}
  // Says QUIT (without waiting for the answer) when the connection is idle
  // and logged in.
  ~FtpSession() override;
  bool multiplexes() const override { return false; }
  bool can_take_stream() const override {
    return streams_ == 0 && (!control || control->reusable());
  }
  void stream_opened() override { ++streams_; }
  void stream_closed() override {
    if (streams_ > 0) --streams_;
  }
  // Servers speak unasked only to close (421 on an idle timeout).
  bool idle_readable(Connection &) override { return false; }

  std::unique_ptr<ftp::Control> control;  // made by the first stream
  ftp::ReplyReader reader;
  std::string pending;  // read, not yet part of a reply handed on

 private:
  Connection &conn_;
  int streams_ = 0;
};

}  // namespace vorp::engine
