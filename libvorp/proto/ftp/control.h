// The FTP control connection as a pure state machine: fed the server's
// replies and what the session layer did, it tells what to do next.
//
// One Control lives as long as its control connection and carries any number
// of transfers one after another. Actions come out as a list of events that
// the session layer carries out in order; an action that takes time (a TLS
// handshake, accepting the server's data connection) is finished before the
// next one starts. The Control never touches a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/ftp/path.h"
#include "proto/ftp/reply.h"
#include "proto/ftp/settings.h"

namespace vorp::ftp {

struct Event {
  enum Kind {
    kSend,           // write `text` (a command with CRLF); `trace` is what a trace shows
    kNote,           // informational text for the trace
    kStartTls,       // run the TLS handshake on the control connection now
    kStopTls,        // CCC accepted: end TLS on the control connection (`ccc` says how)
    kConnectData,    // open the data connection to host:port, then call data_connected()
    kListen,         // open a listening socket for active mode, then call listening()
    kAcceptData,     // accept the server's data connection (a timeout is code 12)
    kTransferBegin,  // data may flow now
    kHeader,         // a header line for the caller ("Content-Length: 5\r\n")
    kFileTime,       // the remote file's time in `value` (seconds since 1970)
    kConditionUnmet, // the time condition says no; nothing is transferred
    kEntryPath,      // the directory after login, in `text`
    kTransferDone,   // the transfer ended well; the Control is idle again
    kFailed,         // the transfer failed with `code` and message `text`
    kClose,          // close the control connection
  };
  explicit Event(Kind k) : kind(k) {}
  Kind kind;
  std::string text;
  std::string trace;
  std::string host;
  int port = 0;
  int code = 0;
  int64_t value = -1;
  // kTransferBegin: direction, expected bytes (-1 unknown), bytes of the
  // upload source to skip, and the most bytes to take (-1 all).
  bool upload = false;
  // kTransferBegin: run the TLS handshake on the data connection first.
  // Servers start it only after the transfer command, so it must not be
  // done when the connection is made.
  bool protect = false;
  int64_t skip = 0;
  int64_t limit = -1;
  CccMode ccc = CccMode::kNone;
};

using Events = std::vector<Event>;

class Control {
 public:
  // `control_host` is the host the control connection went to; data
  // connections go there unless the passive reply's address is to be used.
  Control(const FtpSettings &login, std::string control_host);

  // A transfer on this connection; it starts at once when the connection is
  // logged in and idle, else after the login.
  void start_transfer(const FtpSettings &settings, std::string_view url_path, Events &out);
  void on_reply(const Reply &reply, Events &out);
  // The passive data connection is up, or could not be made (`code`).
  void data_connected(Events &out);
  void data_failed(int code, Events &out);
  // The active-mode listening socket is bound to this numeric address.
  void listening(std::string_view address, int port, Events &out);
  // The data connection has ended (download: end of data; upload: all sent).
  void data_done(Events &out);
  // Ends the session: QUIT when idle, else just a close.
  void quit(Events &out);
  // The server closed the control connection.
  void closed(Events &out);

  bool idle() const { return state_ == State::kIdle; }
  bool busy() const { return state_ != State::kIdle && state_ != State::kClosed; }
  // Whether a later transfer may use this connection.
  bool reusable() const { return state_ == State::kIdle && !broken_; }
  const std::string &entry_path() const { return entry_path_; }
  bool entry_path_known() const { return entry_known_; }

 private:
  enum class State {
    kGreeting, kAuth, kUser, kAltUser, kPass, kAcct, kPbsz, kProt, kCcc, kPwd,
    kIdle, kQuote, kCwd, kMkd, kCwdAgain, kType, kMdtm, kSize, kPret, kEpsv, kPasv,
    kWaitConnect, kWaitListen, kEprt, kPort, kRest, kPreQuote, kTransferCmd,
    kTransfer, kChmod, kPostQuote, kQuit, kClosed,
  };
  enum class Job { kDownload, kUpload, kList, kInfo };

  void send(std::string command, Events &out, std::string trace = {});
  void note(std::string text, Events &out);
  void fail(int code, std::string text, Events &out, bool fatal = false);

  void after_login(Events &out);
  void begin(Events &out);
  void next_quote(Events &out);
  void next_cwd(Events &out);
  void after_cwd(Events &out);
  void send_type(Events &out);
  void after_type(Events &out);
  void after_mdtm(Events &out);
  void after_size(Events &out);
  void start_data(Events &out);
  void send_pasv(Events &out);
  void after_data_ready(Events &out);
  void next_pre_quote(Events &out);
  void send_transfer_command(Events &out);
  void maybe_complete(Events &out);
  void next_post_quote(Events &out);
  void finish(Events &out);
  bool time_condition_unmet() const;
  std::string transfer_verb() const;

  void login_reply(const Reply &r, Events &out);
  void transfer_reply(const Reply &r, Events &out);

  FtpSettings login_;
  std::string control_host_;
  State state_ = State::kGreeting;
  bool tls_on_ = false;
  bool data_protected_ = false;
  bool broken_ = false;
  bool epsv_ok_ = true;
  bool eprt_ok_ = true;
  bool alt_tried_ = false;
  bool entry_known_ = false;
  std::string entry_path_;
  std::vector<std::string> cwd_;  // directories entered since the entry path
  char type_ = 0;                 // the type last set, 'A' or 'I'

  // The transfer in hand.
  bool queued_ = false;
  FtpSettings set_;
  PathPlan plan_;
  Job job_ = Job::kDownload;
  std::vector<std::string> walk_;
  size_t walk_pos_ = 0;
  bool walk_from_entry_ = false;
  bool walk_each_ = false;
  size_t quote_pos_ = 0;
  std::string active_address_;
  int active_port_ = 0;
  bool tried_pasv_ = false;
  int64_t remote_size_ = -1;
  int64_t file_time_ = -1;
  int64_t start_ = 0;   // REST offset
  int64_t limit_ = -1;  // bytes wanted from start_
  int64_t skip_ = 0;    // upload bytes to skip
  bool size_missing_ = false;
  bool server_done_ = false;
  bool data_done_ = false;
  bool began_ = false;
};

}  // namespace vorp::ftp
