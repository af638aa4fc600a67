// One FTP transfer on a control connection: carries out what the control
// machine asks (commands, TLS, the data connection) without blocking.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "engine/ftp_listen.h"
#include "engine/ftp_session.h"
#include "engine/proto_stream.h"
#include "engine/wire.h"

namespace vorp::engine {

class FtpStream : public ProtoStream {
 public:
  // `login` opens the session's control machine when this is the
  // connection's first transfer; `ascii` converts a download's line ends.
  FtpStream(ProtoSink &sink, Connection &conn, FtpSession &session, const ftp::FtpSettings &login,
            ftp::FtpSettings transfer, std::string url_path, bool ascii);
  ~FtpStream() override;

  int step() override;
  void fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) override;
  bool reusable() const override;
  bool waits_for_resolver() const override { return job_ && job_->waits_for_resolver(); }

 private:
  // What is under way besides waiting for replies.
  enum class Wait { kNone, kControlTls, kControlClear, kConnect, kAccept, kDataTls, kData };

  int act(const ftp::Event &e);
  int step_wait();
  int read_replies(bool *progressed);
  void feed(ftp::Events &ev) {
    for (ftp::Event &e : ev) todo_.push_back(std::move(e));
  }
  int data_ready();
  int move_download();
  int move_upload();
  int finish_upload();
  int end_data();
  int stop_control_tls();

  ProtoSink &sink_;
  Connection &conn_;
  FtpSession &session_;
  Wire control_;
  ftp::FtpSettings set_;
  std::string path_;
  bool ascii_;

  std::deque<ftp::Event> todo_;
  Wait wait_ = Wait::kNone;
  bool finished_ = false;
  int result_ = VORP_OK;

  // The data connection and what it carries.
  std::unique_ptr<ConnectJob> job_;
  std::unique_ptr<Connection> data_;
  std::unique_ptr<Wire> data_wire_;
  FtpListener listener_;
  int64_t accept_deadline_ms_ = 0;
  bool upload_ = false;
  bool protect_ = false;
  int64_t skip_ = 0;   // upload bytes of the source still to pass over
  int64_t limit_ = -1; // download bytes still wanted (-1: all)
  bool source_done_ = false;
  bool cr_held_ = false;  // ASCII download: a CR waits for what follows
  bool prev_cr_ = false;  // --crlf upload: the last byte was a CR
  bool eof_seen_ = false;
  bool draining_ = false;     // upload sent: our close_notify is going out
  bool half_closed_ = false;  // upload: our half ended, waiting for the server's
  std::string buf_;
};

}  // namespace vorp::engine
