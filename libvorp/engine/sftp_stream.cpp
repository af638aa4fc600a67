/*
 * Works as a state machine that run() drives: each step does what it can, then either moves phase_
 * on or returns kInProgress with phase_ unchanged, so the next run() repeats the same libssh2
 * call. The quote lists run first and last, with the body between them. For a body, the stat step
 * settles offset_ and remaining_, the open step positions handle_ by them, and the read, list and
 * write steps move data between handle_ and the sink. What must survive a return is kept in
 * members, not locals. Callers get the class only as a ProtoStream from make_sftp_stream.
 */
#ifdef VORP_HAVE_LIBSSH2
// One SFTP transfer on a ready session: the quote commands before, the
// download, listing or upload, the quote commands after. Every libssh2
// call may answer "again"; the state says where to call in next time.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "engine/connection.h"
#include "engine/settings.h"
#include "engine/ssh_streams.h"
#include "engine/transfer.h"
#include "proto/ssh/path.h"
#include "proto/ssh/quote.h"
#include "vorp/date.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

// libssh2's own "again", which is not the engine's kInProgress: each step has to translate it, or
// the caller would take it for an error.
constexpr int kAgain = LIBSSH2_ERROR_EAGAIN;
constexpr size_t kReadBuffer = 512 * 1024;  // libssh2 keeps this much asked for at once
// The most that one read_upload() call is asked for; libssh2 may then accept it in several smaller
// writes.
constexpr size_t kWriteBuffer = 256 * 1024;

const char *fx_text(unsigned long fx) {
  switch (fx) {
    case LIBSSH2_FX_EOF: return "End of file";
    case LIBSSH2_FX_NO_SUCH_FILE: return "No such file or directory";
    case LIBSSH2_FX_PERMISSION_DENIED: return "Permission denied";
    case LIBSSH2_FX_FAILURE: return "Operation failed";
    case LIBSSH2_FX_BAD_MESSAGE: return "Bad message";
    case LIBSSH2_FX_OP_UNSUPPORTED: return "Operation not supported";
    case LIBSSH2_FX_NO_SUCH_PATH: return "No such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "File already exists";
    case LIBSSH2_FX_WRITE_PROTECT: return "Write protected";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "No space left";
    case LIBSSH2_FX_QUOTA_EXCEEDED: return "Quota exceeded";
    case LIBSSH2_FX_DIR_NOT_EMPTY: return "Directory not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY: return "Not a directory";
    case LIBSSH2_FX_INVALID_FILENAME: return "Invalid file name";
    default: return "SFTP failure";
  }
}

// VORP_SSH doubles as "no closer match": step_open() tests for it to pick VORP_UPLOAD_FAILED, so
// giving a status its own case here also changes what a failed upload reports.
int fx_code(unsigned long fx) {
  switch (fx) {
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH: return VORP_REMOTE_FILE_NOT_FOUND;
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT: return VORP_REMOTE_ACCESS_DENIED;
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return VORP_REMOTE_FILE_EXISTS;
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED: return VORP_REMOTE_DISK_FULL;
    default: return VORP_SSH;
  }
}

// "a-b", "a-" or "-n" (the last n bytes); only the first of several ranges.
bool parse_range(std::string r, VorpOff size, VorpOff *from, VorpOff *to) {
  // With size 1000, "0-499,600-700" is cut to "0-499", "-200" gives 800 to 999, and "900-2000" is
  // clamped to 900 to 999. The size must be known, since the open-ended forms are worked out from
  // it.
  r = r.substr(0, r.find(','));
  size_t dash = r.find('-');
  if (dash == std::string::npos) return false;
  auto num = [](const std::string &t, VorpOff *v) {
    // Digits only, so a sign as in "--5" is refused. Eighteen digits stay below the 64-bit limit,
    // which keeps stoll from throwing; an empty text, as both sides of "-" are, fails as well.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 18)
      return false;
    *v = std::stoll(t);
    return true;
  };
  std::string a = r.substr(0, dash), b = r.substr(dash + 1);
  VorpOff x = 0, y = 0;
  if (a.empty()) {
    if (!num(b, &y)) return false;
    *from = y >= size ? 0 : size - y;
    *to = size - 1;
    return true;
  }
  if (!num(a, &x)) return false;
  // An open end is not compared with the start, so "2000-" on a 1000-byte file succeeds with from
  // beyond the end; step_stat() catches that case.
  if (b.empty()) {
    y = size - 1;
  } else if (!num(b, &y) || y < x) {
    return false;
  }
  *from = x;
  *to = y < size ? y : size - 1;
  return true;
}

// The header needs UTC, hence gmtime_r. In the C locale, 0 becomes "Thu, 01 Jan 1970 00:00:00
// GMT", 29 characters, well inside the buffer.
std::string http_date(time_t t) {
  char buf[64];
  struct tm tm {};
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

class SftpStream : public SshChannelStream {
 public:
  SftpStream(ProtoSink &sink, SshSession &ssh, SshLogin login)
      : SshChannelStream(sink, ssh, std::move(login)) {}

  // The order matters: the open handle lives on the SFTP channel, so it is closed before the
  // channel is given back, and leaving the session comes last. sftp_ is still null if the stream
  // ended before setup was through.
  ~SftpStream() override {
    ssh_.bind(&sink_);
    if (handle_) {
      // Cut short: let the close finish (briefly blocking) so the handle
      // is not left behind in the session.
      ssh_.settle(true);
      libssh2_sftp_close_handle(handle_);
      ssh_.settle(false);
    }
    ssh_.give_sftp(sftp_, phase_ == Phase::kDone);
    ssh_.leave(&sink_);
  }

  // A stream stopped by an error or cut short never reaches kDone, so its connection does not
  // count as reusable.
  bool reusable() const override { return phase_ == Phase::kDone; }

 private:
  // A download goes kSetup, kQuote, kStat, kOpen, kRead, kClose, kPostQuote, kDone. A listing
  // skips kStat and uses kList for kRead. An upload uses kWrite, passes kStatUpload only when
  // resuming or appending, and may go from kOpen through kMkdirs and back once.
  enum class Phase { kSetup, kQuote, kStat, kStatUpload, kOpen, kMkdirs, kRead, kList,
                     kWrite, kClose, kPostQuote, kDone };

  int run() override;
  bool reading() const override { return phase_ == Phase::kRead; }
  int fail_sftp(const std::string &what);
  unsigned long last_fx() const;
  int run_quote(const ssh::QuoteCmd &cmd);
  int step_quotes(const std::vector<std::string> &list, Phase next);
  int start_body();
  int step_stat();
  int step_open();
  int step_read();
  int step_list();
  int step_write();
  std::string path(const std::string &p) const { return ssh::remote_path(p, ssh_.home()); }

  Phase phase_ = Phase::kSetup;
  std::string path_;
  LIBSSH2_SFTP *sftp_ = nullptr;  // this stream's channel
  LIBSSH2_SFTP_HANDLE *handle_ = nullptr;
  LIBSSH2_SFTP_ATTRIBUTES attrs_{};
  bool listing_ = false;
  VorpOff offset_ = 0;     // where reading or writing starts
  VorpOff remaining_ = -1;  // bytes still wanted; -1 to the end
  std::string buf_;
  // Uploads only: how much of buf_ libssh2 has already accepted.
  size_t buf_pos_ = 0;
  // Limits the making of directories to one round; without it, an open that keeps failing with "no
  // such file" would loop between kOpen and kMkdirs for ever.
  bool made_dirs_ = false;
  std::vector<std::string> dirs_;
  // Index of the next entry of dirs_ to make, so that a call repeated after "again" is for the
  // same directory.
  size_t dir_ = 0;
  // Quote commands: which one, and how far it got.
  size_t quote_ = 0;
  // 0: not announced yet; 1: first request; 2: second request, which is the setstat or the
  // symlink; 3: the look-up after a symlink. Commands with a single request stay at 1.
  int quote_step_ = 0;
  // Filled by the first request and used by the second, with returns to the caller possible in
  // between, so it cannot be a local.
  LIBSSH2_SFTP_ATTRIBUTES quote_attrs_{};
};

// libssh2 keeps the last SFTP status until another replaces it, so it is read only when the
// session's latest error really is an SFTP one. 0 means the failure lies elsewhere, for instance
// in the connection.
unsigned long SftpStream::last_fx() const {
  if (libssh2_session_last_errno(ssh_.ssh()) != LIBSSH2_ERROR_SFTP_PROTOCOL) return 0;
  return libssh2_sftp_last_error(sftp_);
}

// With an SFTP status, the raw number goes to response_code and its mapped code is returned: a
// missing file gives VORP_REMOTE_FILE_NOT_FOUND and "Could not stat /x: No such file or
// directory". Without one, the session reports the failure as VORP_SSH.
int SftpStream::fail_sftp(const std::string &what) {
  unsigned long fx = last_fx();
  if (!fx) return ssh_.fail(VORP_SSH, what);
  sink_.conn_info().response_code = static_cast<long>(fx);
  return sink_.fail(fx_code(fx), what + ": " + fx_text(fx));
}

int SftpStream::run() {
  // Cleared on each entry; the loops set it when they stop at their round limit, which tells that
  // return from one that waits for the network.
  yielded_ = false;
  if (!ssh_.keepalive()) return ssh_.fail(VORP_SSH, "SSH keepalive failed");
  for (;;) {
    int rc = VORP_OK;
    switch (phase_) {
      case Phase::kSetup:
        rc = ssh_.setup(login_);
        if (rc != VORP_OK) return rc;
        rc = ssh_.take_sftp(&sink_, &sftp_);
        if (rc != VORP_OK) return rc;
        // path() builds on the session's home directory, so this has to wait until the session is
        // set up.
        path_ = path(ssh_url_path(sink_));
        listing_ = !path_.empty() && path_.back() == '/' && !set_.upload;
        phase_ = Phase::kQuote;
        break;
      case Phase::kQuote:
        rc = step_quotes(set_.ssh.quote, Phase::kStat);
        if (rc != VORP_OK) return rc;
        if (phase_ == Phase::kStat) {
          // kStat only marks the end of the quote list here; start_body() replaces it at once with
          // the phase the request really needs.
          rc = start_body();
          if (rc != VORP_OK) return rc;
        }
        break;
      case Phase::kStat:
      case Phase::kStatUpload:
        rc = step_stat();
        if (rc != VORP_OK) return rc;
        break;
      case Phase::kOpen:
      case Phase::kMkdirs:
        rc = step_open();
        if (rc != VORP_OK) return rc;
        break;
      case Phase::kRead:
        rc = step_read();
        if (rc != VORP_OK) return rc;
        break;
      case Phase::kList:
        rc = step_list();
        if (rc != VORP_OK) return rc;
        break;
      case Phase::kWrite:
        rc = step_write();
        if (rc != VORP_OK) return rc;
        break;
      case Phase::kClose: {
        int r = libssh2_sftp_close_handle(handle_);
        if (r == kAgain) return kInProgress;
        // Cleared before the result is checked: after any answer but "again" libssh2 has released
        // the handle, and the destructor must not close it a second time.
        handle_ = nullptr;
        if (r != 0) return fail_sftp("Closing " + path_ + " failed");
        quote_ = 0;
        phase_ = Phase::kPostQuote;
        break;
      }
      case Phase::kPostQuote:
        rc = step_quotes(set_.ssh.post_quote, Phase::kDone);
        if (rc != VORP_OK) return rc;
        break;
      case Phase::kDone: return VORP_OK;
    }
  }
}

// Runs the list's commands in turn, then moves to `next`.
int SftpStream::step_quotes(const std::vector<std::string> &list, Phase next) {
  while (quote_ < list.size()) {
    std::string error;
    std::optional<ssh::QuoteCmd> cmd = ssh::parse_quote(list[quote_], &error);
    if (!cmd) return sink_.fail(VORP_QUOTE_ERROR, error);
    int rc = run_quote(*cmd);
    if (rc == kInProgress) return rc;
    if (rc != VORP_OK) {
      if (!cmd->may_fail) return rc;
      sink_.note("Ignored the failure of: " + cmd->line + "\n");
    }
    ++quote_;
    quote_step_ = 0;
  }
  // Back to the first entry, because the list after the transfer uses the same index.
  quote_ = 0;
  phase_ = next;
  return VORP_OK;
}

int SftpStream::run_quote(const ssh::QuoteCmd &cmd) {
  LIBSSH2_SFTP *sftp = sftp_;
  // Both operands are treated as paths here, though for chmod, chown, chgrp and the time commands
  // the first is a value; those read cmd.args[0] directly.
  std::string a = cmd.args.size() > 0 ? path(cmd.args[0]) : "";
  std::string b = cmd.args.size() > 1 ? path(cmd.args[1]) : "";
  auto len = [](const std::string &s) { return static_cast<unsigned>(s.size()); };
  auto failed = [&](int r) {
    if (r == kAgain) return static_cast<int>(kInProgress);
    if (r >= 0) return static_cast<int>(VORP_OK);
    unsigned long fx = last_fx();
    std::string why = fx ? fx_text(fx) : ssh_.last_error();
    // A command allowed to fail returns the code without calling sink_.fail(), so no error is
    // recorded and step_quotes() can go on after a note.
    if (cmd.may_fail) return static_cast<int>(VORP_QUOTE_ERROR);
    return sink_.fail(VORP_QUOTE_ERROR, "Quote command failed: " + cmd.line + ": " + why);
  };
  // The step moves to 1 with the note, so a command repeated after "again" is announced once.
  if (quote_step_ == 0) {
    sink_.note("Quote: " + cmd.line + "\n");
    quote_step_ = 1;
  }
  switch (cmd.op) {
    case ssh::QuoteOp::kChmod:
    case ssh::QuoteOp::kChown:
    case ssh::QuoteOp::kChgrp:
    case ssh::QuoteOp::kAtime:
    case ssh::QuoteOp::kMtime: {
      // The file is the second operand; the current attributes come first.
      if (quote_step_ == 1) {
        int r = libssh2_sftp_stat_ex(sftp, b.c_str(), len(b), LIBSSH2_SFTP_STAT, &quote_attrs_);
        if (r != 0) return failed(r);
        LIBSSH2_SFTP_ATTRIBUTES &at = quote_attrs_;
        std::optional<unsigned long> v;
        const std::string &arg = cmd.args[0];
        if (cmd.op == ssh::QuoteOp::kChmod) {
          v = ssh::parse_mode(arg);
          // Setting flags to one group limits what the server changes. Owner and group travel as a
          // pair, as do the two times, which is why the current values are fetched first: for a
          // file owned by 1000:100, chown to 0 sends 0:100.
          at.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
          if (v) at.permissions = *v;
        } else if (cmd.op == ssh::QuoteOp::kChown || cmd.op == ssh::QuoteOp::kChgrp) {
          v = ssh::parse_id(arg);
          at.flags = LIBSSH2_SFTP_ATTR_UIDGID;
          if (v) (cmd.op == ssh::QuoteOp::kChown ? at.uid : at.gid) = *v;
        } else {
          int64_t t = vorp_getdate(arg.c_str());
          if (t >= 0) v = static_cast<unsigned long>(t);
          at.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
          if (v) (cmd.op == ssh::QuoteOp::kAtime ? at.atime : at.mtime) = *v;
        }
        if (!v)
          return cmd.may_fail ? static_cast<int>(VORP_QUOTE_ERROR)
                              : sink_.fail(VORP_QUOTE_ERROR,
                                           "Quote command failed: " + cmd.line + ": bad value");
        // The changed attributes are now complete; a setstat that has to wait is repeated from
        // here without a second stat, which would overwrite them.
        quote_step_ = 2;
      }
      return failed(libssh2_sftp_stat_ex(sftp, b.c_str(), len(b), LIBSSH2_SFTP_SETSTAT,
                                         &quote_attrs_));
    }
    case ssh::QuoteOp::kSymlink: {
      // "ln target link": the link is made, pointing at the target. This
      // libssh2 misreads the server's answer to a symlink request after
      // earlier requests on the channel, so the outcome is looked up.
      if (quote_step_ == 1) {
        // A link already there would pass the look-up below.
        int r = libssh2_sftp_stat_ex(sftp, b.c_str(), len(b), LIBSSH2_SFTP_LSTAT, &quote_attrs_);
        if (r == kAgain) return static_cast<int>(kInProgress);
        if (r == 0)
          return cmd.may_fail ? static_cast<int>(VORP_QUOTE_ERROR)
                              : sink_.fail(VORP_QUOTE_ERROR, "Quote command failed: " + cmd.line +
                                                                 ": the link already exists");
        quote_step_ = 2;
      }
      if (quote_step_ == 2) {
        int r = libssh2_sftp_symlink_ex(sftp, a.c_str(), len(a), b.data(), len(b),
                                        LIBSSH2_SFTP_SYMLINK);
        if (r == kAgain) return static_cast<int>(kInProgress);
        if (r >= 0) return static_cast<int>(VORP_OK);
        // Any error leads to the look-up, a real refusal included; only a link found there turns
        // it into success.
        quote_step_ = 3;
      }
      int r = libssh2_sftp_stat_ex(sftp, b.c_str(), len(b), LIBSSH2_SFTP_LSTAT, &quote_attrs_);
      if (r == kAgain) return static_cast<int>(kInProgress);
      if (r == 0 && LIBSSH2_SFTP_S_ISLNK(quote_attrs_.permissions)) return static_cast<int>(VORP_OK);
      return failed(r < 0 ? r : -1);
    }
    case ssh::QuoteOp::kMkdir: return failed(libssh2_sftp_mkdir_ex(sftp, a.c_str(), len(a), 0755));
    case ssh::QuoteOp::kRmdir: return failed(libssh2_sftp_rmdir_ex(sftp, a.c_str(), len(a)));
    case ssh::QuoteOp::kRm: return failed(libssh2_sftp_unlink_ex(sftp, a.c_str(), len(a)));
    case ssh::QuoteOp::kRename:
      return failed(libssh2_sftp_rename_ex(sftp, a.c_str(), len(a), b.c_str(), len(b),
                                           LIBSSH2_SFTP_RENAME_OVERWRITE |
                                               LIBSSH2_SFTP_RENAME_ATOMIC |
                                               LIBSSH2_SFTP_RENAME_NATIVE));
    case ssh::QuoteOp::kStatvfs: {
      LIBSSH2_SFTP_STATVFS st{};
      int r = libssh2_sftp_statvfs(sftp, a.c_str(), a.size(), &st);
      if (r != 0) return failed(r);
      const std::pair<const char *, libssh2_uint64_t> rows[] = {
          {"f_bsize", st.f_bsize},   {"f_frsize", st.f_frsize}, {"f_blocks", st.f_blocks},
          {"f_bfree", st.f_bfree},   {"f_bavail", st.f_bavail}, {"f_files", st.f_files},
          {"f_ffree", st.f_ffree},   {"f_favail", st.f_favail}, {"f_fsid", st.f_fsid},
          {"f_flag", st.f_flag},     {"f_namemax", st.f_namemax}};
      // Each field becomes one header line, such as "statvfs:f_bsize: 4096".
      for (const auto &[name, value] : rows) {
        int rc = sink_.header_out("statvfs:" + std::string(name) + ": " +
                                  std::to_string(value) + "\r\n");
        if (rc != VORP_OK) return rc;
      }
      return VORP_OK;
    }
    case ssh::QuoteOp::kPwd:
      return sink_.header_out("\"" + ssh_.home() + "\" is the current directory\r\n");
  }
  return VORP_OK;
}

int SftpStream::start_body() {
  if (set_.upload) {
    upload_eof_ = false;
    // Resuming or appending writes after what is there: ask how much.
    phase_ = set_.resume_from != 0 || set_.append ? Phase::kStatUpload : Phase::kOpen;
    // With append set, the server's file size decides instead, and step_stat() fills it in.
    if (set_.resume_from > 0 && !set_.append) offset_ = set_.resume_from;
    return VORP_OK;
  }
  phase_ = listing_ ? Phase::kOpen : Phase::kStat;
  return VORP_OK;
}

int SftpStream::step_stat() {
  int r = libssh2_sftp_stat_ex(sftp_, path_.c_str(), static_cast<unsigned>(path_.size()),
                               LIBSSH2_SFTP_STAT, &attrs_);
  if (r == kAgain) return kInProgress;
  if (phase_ == Phase::kStatUpload) {
    // A missing file is no failure here: the size counts as 0 and the upload starts at the
    // beginning.
    if (r != 0 && last_fx() != LIBSSH2_FX_NO_SUCH_FILE) return fail_sftp("Could not stat " + path_);
    VorpOff have = r == 0 && (attrs_.flags & LIBSSH2_SFTP_ATTR_SIZE)
                       ? static_cast<VorpOff>(attrs_.filesize) : 0;
    // A negative resume_from means "go on from what the server has": with 700 bytes there, offset_
    // becomes 700.
    if (set_.append || set_.resume_from < 0) offset_ = have;
    phase_ = Phase::kOpen;
    return VORP_OK;
  }
  if (r != 0) return fail_sftp("Could not stat " + path_);
  if (LIBSSH2_SFTP_S_ISDIR(attrs_.permissions) && (attrs_.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
    return sink_.fail(VORP_SSH, path_ + " is a directory; end the URL with / to list it");
  // Servers may leave attributes out, so each is used only if its flag is set; -1 stands for an
  // unknown size.
  VorpOff size = (attrs_.flags & LIBSSH2_SFTP_ATTR_SIZE) ? static_cast<VorpOff>(attrs_.filesize)
                                                         : -1;
  if ((attrs_.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) && set_.file_time)
    sink_.conn_info().file_time = static_cast<VorpOff>(attrs_.mtime);
  if (set_.no_body) {
    std::string head;
    if (size >= 0) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "Accept-ranges: bytes\r\n";
    if (attrs_.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
      head += "Last-Modified: " + http_date(static_cast<time_t>(attrs_.mtime)) + "\r\n";
    size_t pos = 0;
    while (pos < head.size()) {
      // Each line put into head ends in CRLF, so the search always finds one; the 2 keeps the CRLF
      // with its line.
      size_t e = head.find("\r\n", pos) + 2;
      // Shown as the answer too: that is all -I asks for here.
      std::string_view line = std::string_view(head).substr(pos, e - pos);
      int rc = sink_.header_out(line);
      if (rc == VORP_OK) rc = sink_.write_body(line.data(), line.size());
      if (rc != VORP_OK) return rc;
      pos = e;
    }
    if (size >= 0) sink_.conn_info().content_length_download = size;
    phase_ = Phase::kPostQuote;
    return VORP_OK;
  }
  if (!set_.range.empty() && size >= 0) {
    VorpOff from = 0, to = 0;
    if (!parse_range(set_.range, size, &from, &to))
      return sink_.fail(VORP_RANGE_ERROR, "Bad range: " + set_.range);
    // An empty file is let through and yields an empty body rather than an error.
    if (from >= size && size > 0)
      return sink_.fail(VORP_RANGE_ERROR, "The range starts beyond the file's end");
    offset_ = from;
    // Both ends are inclusive: "100-199" leaves 100 bytes.
    remaining_ = size == 0 ? 0 : to - from + 1;
  } else if (set_.resume_from > 0) {
    // An offset equal to the size is accepted: nothing remains, and step_read() finishes without
    // reading.
    if (size >= 0 && set_.resume_from > size)
      return sink_.fail(VORP_BAD_RESUME, "Offset beyond the file's size");
    offset_ = set_.resume_from;
    remaining_ = size >= 0 ? size - offset_ : -1;
  } else {
    remaining_ = size;
  }
  if (remaining_ >= 0) sink_.conn_info().content_length_download = remaining_;
  phase_ = Phase::kOpen;
  return VORP_OK;
}

int SftpStream::step_open() {
  LIBSSH2_SFTP *sftp = sftp_;
  if (phase_ == Phase::kMkdirs) {
    // Missing directories are made one by one; those already there fail,
    // which is fine: the open after them tells.
    while (dir_ < dirs_.size()) {
      const std::string &d = dirs_[dir_];
      int r = libssh2_sftp_mkdir_ex(sftp, d.c_str(), static_cast<unsigned>(d.size()), 0755);
      if (r == kAgain) return kInProgress;
      ++dir_;
    }
    phase_ = Phase::kOpen;
  }
  unsigned long flags = LIBSSH2_FXF_READ;
  int type = LIBSSH2_SFTP_OPENFILE;
  if (listing_) {
    flags = 0;
    type = LIBSSH2_SFTP_OPENDIR;
  } else if (set_.upload) {
    flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT;
    // Only a fresh upload empties the file first. Truncating on resume or append would destroy the
    // part to be kept, while leaving it out here would keep the tail of a longer old file.
    if (offset_ == 0 && !set_.append && set_.resume_from == 0) flags |= LIBSSH2_FXF_TRUNC;
  }
  handle_ = libssh2_sftp_open_ex(sftp, path_.c_str(), static_cast<unsigned>(path_.size()), flags,
                                 set_.new_file_perms, type);
  if (!handle_) {
    // A null handle may just mean that the answer is still on its way, so this comes before any
    // error handling.
    if (libssh2_session_last_errno(ssh_.ssh()) == kAgain) return kInProgress;
    if (set_.upload && set_.ssh.create_dirs && !made_dirs_ &&
        last_fx() == LIBSSH2_FX_NO_SUCH_FILE) {
      made_dirs_ = true;
      dirs_ = ssh::parent_dirs(path_);
      dir_ = 0;
      phase_ = Phase::kMkdirs;
      return VORP_OK;
    }
    unsigned long fx = last_fx();
    // Statuses with a code of their own, such as permission denied, keep it through fail_sftp();
    // only the unspecific ones become VORP_UPLOAD_FAILED.
    if (set_.upload && fx && fx_code(fx) == VORP_SSH)
      return sink_.fail(VORP_UPLOAD_FAILED, "Could not create " + path_ + ": " + fx_text(fx));
    return fail_sftp(std::string(listing_ ? "Could not list " : "Could not open ") + path_);
  }
  // This sets the position kept in the local handle and sends nothing, so it cannot answer
  // "again".
  if (offset_ > 0) libssh2_sftp_seek64(handle_, static_cast<libssh2_uint64_t>(offset_));
  // A plain append has resume_from 0 and skips nothing: the whole source goes after the existing
  // data.
  if (set_.upload && set_.resume_from != 0 && offset_ > 0) {
    // The part the server has is not read again: seek the source past it,
    // or read it away.
    bool skipped = set_.seek_fn && set_.seek_fn(set_.seek_data, offset_, SEEK_SET) == 0;
    VorpOff left = skipped ? 0 : offset_;
    std::string scratch(16384, '\0');
    // For an offset of 40000 this reads and drops 16384, 16384 and then 7232 bytes.
    while (left > 0) {
      size_t got = 0;
      int rc = sink_.read_upload(scratch.data(),
                                 left < static_cast<VorpOff>(scratch.size())
                                     ? static_cast<size_t>(left) : scratch.size(),
                                 &got);
      // Waiting is not possible here: the file is already open while the phase is still kOpen, so
      // a later call would open it again.
      if (rc != VORP_OK) return rc == kInProgress ? sink_.fail(VORP_READ_ERROR,
                                                               "Could not skip to the resume point")
                                                  : rc;
      if (got == 0) return sink_.fail(VORP_READ_ERROR, "The upload is shorter than the offset");
      left -= static_cast<VorpOff>(got);
    }
  }
  buf_.clear();
  buf_pos_ = 0;
  phase_ = listing_ ? Phase::kList : set_.upload ? Phase::kWrite : Phase::kRead;
  return VORP_OK;
}

int SftpStream::step_read() {
  // The buffer keeps its size for the whole download, and each read asks for all of it, even when
  // a range needs less.
  if (buf_.size() < kReadBuffer) buf_.resize(kReadBuffer);
  for (int rounds = 0; rounds < 64; ++rounds) {
    // Asked before the read, so that a refusal leaves no data taken from the handle with nowhere
    // to go.
    if (!sink_.may_deliver()) return kInProgress;
    if (remaining_ == 0) break;
    size_t want = buf_.size();
    ssize_t n = libssh2_sftp_read(handle_, buf_.data(), want);
    if (n == kAgain) return kInProgress;
    if (n < 0) return fail_sftp("Reading " + path_ + " failed");
    if (n == 0) break;
    size_t take = static_cast<size_t>(n);
    // The file may go on after the range, so the surplus is dropped: with 100 bytes remaining and
    // 30000 read, 100 are delivered. A remaining_ of -1 is neither clamped nor counted down.
    if (remaining_ > 0 && static_cast<VorpOff>(take) > remaining_)
      take = static_cast<size_t>(remaining_);
    if (remaining_ > 0) remaining_ -= static_cast<VorpOff>(take);
    int rc = sink_.write_body(buf_.data(), take);
    if (rc != VORP_OK) return rc;
    // Tested inside the loop because what follows the loop means "finished". Stopping after 64
    // reads gives other transfers a turn.
    if (rounds == 63) {
      yielded_ = true;
      return kInProgress;
    }
  }
  phase_ = Phase::kClose;
  return VORP_OK;
}

int SftpStream::step_list() {
  char name[1024], longentry[2048];
  for (int rounds = 0; rounds < 256; ++rounds) {
    if (!sink_.may_deliver()) return kInProgress;
    LIBSSH2_SFTP_ATTRIBUTES at{};
    int n = libssh2_sftp_readdir_ex(handle_, name, sizeof name, longentry, sizeof longentry, &at);
    if (n == kAgain) return kInProgress;
    if (n < 0) return fail_sftp("Listing " + path_ + " failed");
    if (n == 0) {
      phase_ = Phase::kClose;
      return VORP_OK;
    }
    // The long entry is the server's ready-made line in the style of ls -l; the bare name is used
    // when asked for or when the server sent none. n is the length of the name.
    std::string line = set_.ssh.list_only || !longentry[0] ? std::string(name, static_cast<size_t>(n))
                                                           : std::string(longentry);
    line += '\n';
    int rc = sink_.write_body(line.data(), line.size());
    if (rc != VORP_OK) return rc;
  }
  yielded_ = true;
  return kInProgress;
}

int SftpStream::step_write() {
  for (int rounds = 0; rounds < 64; ++rounds) {
    if (buf_pos_ == buf_.size() && !upload_eof_) {
      buf_.resize(kWriteBuffer);
      size_t got = 0;
      int rc = sink_.read_upload(buf_.data(), buf_.size(), &got);
      paused_upload_ = rc == kInProgress;
      if (paused_upload_) {
        buf_.clear();
        return kInProgress;
      }
      if (rc != VORP_OK) return rc;
      buf_.resize(got);
      buf_pos_ = 0;
      // An empty source gets here on the first read, after the open has already created the file,
      // so the result is an empty remote file.
      if (got == 0) upload_eof_ = true;
    }
    if (buf_pos_ == buf_.size()) {
      phase_ = Phase::kClose;
      return VORP_OK;
    }
    // After "again" libssh2 expects the same data once more; buf_pos_ moves only by what was
    // accepted, so the repeated call passes the same bytes. A partial write continues from there
    // in the next round.
    ssize_t n = libssh2_sftp_write(handle_, buf_.data() + buf_pos_, buf_.size() - buf_pos_);
    if (n == kAgain) return kInProgress;
    if (n < 0) return fail_sftp("Writing " + path_ + " failed");
    buf_pos_ += static_cast<size_t>(n);
  }
  yielded_ = true;
  return kInProgress;
}

}  // namespace

// The caller owns the stream, and nothing is sent until it runs. The destructor still uses the
// session and the sink, so both must outlive it.
std::unique_ptr<ProtoStream> make_sftp_stream(ProtoSink &sink, SshSession &session,
                                              SshLogin login) {
  return std::make_unique<SftpStream>(sink, session, std::move(login));
}

}  // namespace vorp::engine
#endif
