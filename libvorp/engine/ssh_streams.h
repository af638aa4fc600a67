// The streams of the SSH handlers (sftp_stream.cpp, scp_stream.cpp).
#pragma once

#include <memory>
#include <utility>

#include "engine/proto_stream.h"
#include "engine/settings.h"
#include "engine/ssh_session.h"

namespace vorp::engine {

// What an SFTP or SCP stream shares with the other: the session it runs on,
// how a step goes there, and what it waits for.
class SshChannelStream : public ProtoStream {
 public:
  int step() override {
    ssh_.bind(&sink_);
    int rc = run();
    ssh_.stepped(&sink_);
    return rc;
  }
  void fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) override {
    if (reading() && !sink_.may_deliver()) return;
    if (paused_upload_) return;
    // Stopped for fairness with work left: libssh2 may hold data already
    // read, which no readiness will announce.
    if (yielded_) *timeout_ms = 0;
    ssh_.fill_poll(fds, now_ms, timeout_ms);
  }

 protected:
  SshChannelStream(ProtoSink &sink, SshSession &ssh, SshLogin login)
      : sink_(sink), ssh_(ssh), login_(std::move(login)), set_(sink.settings()) {
    ssh_.join(&sink_);
  }
  virtual int run() = 0;
  // Delivering the body: waits while the caller takes no more.
  virtual bool reading() const = 0;

  ProtoSink &sink_;
  SshSession &ssh_;
  SshLogin login_;
  Settings &set_;
  bool paused_upload_ = false;
  bool yielded_ = false;
  bool upload_eof_ = false;
};

std::unique_ptr<ProtoStream> make_sftp_stream(ProtoSink &sink, SshSession &session,
                                              SshLogin login);
std::unique_ptr<ProtoStream> make_scp_stream(ProtoSink &sink, SshSession &session,
                                             SshLogin login);

// The URL's path, percent-decoded ("" when it has none).
std::string ssh_url_path(ProtoSink &sink);

}  // namespace vorp::engine
