/*
 * Moves one file over an SSH channel as a state machine that never waits: run() goes through the
 * phases until libssh2, the writer or the reader would block, returns kInProgress, and resumes in
 * the same phase on the next call. Setup logs in and finds the path, open() gets the channel, and
 * either the read or the write phase moves the data. Both directions then share the closing
 * phases. The session is shared with other streams, so opening a channel is claimed first and
 * released afterwards.
 */
#ifdef VORP_HAVE_LIBSSH2
// One SCP transfer on a ready session: a channel running the remote copy
// program, the file's bytes, then the channel closed in order so the
// session can carry the next one.
#include <sys/stat.h>

#include "engine/connection.h"
#include "engine/settings.h"
#include "engine/ssh_streams.h"
#include "engine/transfer.h"
#include "proto/ssh/path.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr int kAgain = LIBSSH2_ERROR_EAGAIN;
constexpr size_t kBuffer = 256 * 1024;
constexpr unsigned long kWindow = 8 * 1024 * 1024;

class ScpStream : public SshChannelStream {
 public:
  ScpStream(ProtoSink &sink, SshSession &ssh, SshLogin login)
      : SshChannelStream(sink, ssh, std::move(login)) {}

  ~ScpStream() override {
    ssh_.bind(&sink_);
    // A channel is still held here only when the transfer ended before kFree finished, since that
    // phase clears the pointer.
    if (channel_) {
      ssh_.settle(true);
      libssh2_channel_free(channel_);
      ssh_.settle(false);
    }
    ssh_.leave(&sink_);
  }

  // A transfer that failed or was dropped midway never reaches kDone, so its connection is not
  // offered to the next one.
  bool reusable() const override { return phase_ == Phase::kDone; }

 private:
  // Listed in running order, except that kRead and kWrite are alternatives and a transfer without
  // a body goes from kSetup straight to kDone.
  enum class Phase { kSetup, kOpen, kRead, kWrite, kSendEof, kWaitEof, kWaitClosed, kFree,
                     kDone };
  int run() override;
  bool reading() const override { return phase_ == Phase::kRead; }
  int open();
  int fail_open();

  Phase phase_ = Phase::kSetup;
  std::string path_;
  LIBSSH2_CHANNEL *channel_ = nullptr;
  // For a download, bytes still to be read from the channel; for an upload, bytes still to be
  // taken from the caller's reader, which may run ahead of what has been written.
  VorpOff remaining_ = 0;
  std::string buf_;
  size_t buf_pos_ = 0;
};

int ScpStream::fail_open() {
  std::string why = ssh_.last_error();
  // The remote program's complaint comes back as the error text.
  if (why.find("No such file") != std::string::npos)
    return sink_.fail(VORP_REMOTE_FILE_NOT_FOUND, "SCP: " + why);
  // Without its first letter the text matches both "Permission denied" and "permission denied".
  if (why.find("ermission denied") != std::string::npos)
    return sink_.fail(VORP_REMOTE_ACCESS_DENIED, "SCP: " + why);
  // libssh2 drops the remote program's complaint about a file it cannot
  // send; at this point that is a missing or unreadable file.
  if (!set_.upload && libssh2_session_last_errno(ssh_.ssh()) == LIBSSH2_ERROR_SCP_PROTOCOL)
    return sink_.fail(VORP_REMOTE_FILE_NOT_FOUND,
                      "SCP could not fetch " + path_ + ": no such file, or not readable");
  return ssh_.fail(set_.upload ? VORP_UPLOAD_FAILED : VORP_SSH,
                   std::string("SCP could not ") + (set_.upload ? "send " : "fetch ") + path_);
}

// Called again from kOpen until the channel is there or has failed. libssh2 keeps a half-finished
// open in the session, so the claim is held across those calls to keep another stream from
// starting its own in between.
int ScpStream::open() {
  if (int rc = ssh_.claim_opening(&sink_); rc != VORP_OK) return rc;
  if (set_.upload) {
    if (set_.upload_size < 0)
      return sink_.fail(VORP_UPLOAD_FAILED, "SCP needs the upload's size in advance");
    // SCP announces mode and size ahead of the data, hence the check for a known size. The mask
    // keeps the permission bits and drops the file type: 0100644 becomes 0644.
    channel_ = libssh2_scp_send64(ssh_.ssh(), path_.c_str(),
                                  static_cast<int>(set_.new_file_perms & 07777),
                                  static_cast<libssh2_int64_t>(set_.upload_size), 0, 0);
  } else {
    libssh2_struct_stat st{};
    channel_ = libssh2_scp_recv2(ssh_.ssh(), path_.c_str(), &st);
    if (channel_) {
      // A wider window keeps the sender going while we write out.
      libssh2_channel_receive_window_adjust2(channel_, kWindow, 1, nullptr);
      remaining_ = static_cast<VorpOff>(st.st_size);
      sink_.conn_info().content_length_download = remaining_;
      if (set_.file_time) sink_.conn_info().file_time = static_cast<VorpOff>(st.st_mtime);
    }
  }
  // A null channel with this error means "call again", not failure, so the claim must not be
  // released yet.
  if (!channel_ && libssh2_session_last_errno(ssh_.ssh()) == kAgain) return kInProgress;
  ssh_.done_opening(&sink_);
  if (!channel_) return fail_open();
  remaining_ = set_.upload ? set_.upload_size : remaining_;
  phase_ = set_.upload ? Phase::kWrite : Phase::kRead;
  return VORP_OK;
}

int ScpStream::run() {
  yielded_ = false;
  if (!ssh_.keepalive()) return ssh_.fail(VORP_SSH, "SSH keepalive failed");
  for (;;) {
    int rc = VORP_OK;
    switch (phase_) {
      case Phase::kSetup:
        rc = ssh_.setup(login_);
        if (rc != VORP_OK) return rc;
        // Relative paths start in the home directory: "/~/" means just that.
        path_ = ssh::remote_path(ssh_url_path(sink_), "");
        // No channel is opened in this case, so the file's size and time stay unknown and a
        // missing file goes unnoticed.
        if (set_.no_body) {
          phase_ = Phase::kDone;
          break;
        }
        phase_ = Phase::kOpen;
        break;
      case Phase::kOpen:
        rc = open();
        if (rc != VORP_OK) return rc;
        break;
      case Phase::kRead: {
        if (buf_.size() < kBuffer) buf_.resize(kBuffer);
        // An empty file skips the loop and goes straight to closing, without a call to
        // write_body().
        for (int rounds = 0; remaining_ > 0; ++rounds) {
          // Asked before each read, so that data for a paused writer stays in the channel.
          if (!sink_.may_deliver()) return kInProgress;
          // After 64 rounds of at most 256 KiB, 16 MiB in all, the stream gives way so that one
          // fast download cannot hold up the others on the loop. yielded_ records that it stopped
          // with work left, not for want of data.
          if (rounds == 64) {
            yielded_ = true;
            return kInProgress;
          }
          // Never asks for more than the file has left, so whatever the remote side sends after
          // the file stays out of the body: with 100000 bytes to go, want is 100000, not 262144.
          size_t want = remaining_ < static_cast<VorpOff>(buf_.size())
                            ? static_cast<size_t>(remaining_) : buf_.size();
          ssize_t n = libssh2_channel_read(channel_, buf_.data(), want);
          if (n == kAgain) return kInProgress;
          if (n < 0) return ssh_.fail(VORP_SSH, "SCP download of " + path_ + " failed");
          // Zero bytes before the end of the file is a shortfall only if the channel is at its
          // end; otherwise more is still to come.
          if (n == 0) {
            if (libssh2_channel_eof(channel_))
              return sink_.fail(VORP_PARTIAL_FILE, "SCP download of " + path_ + " ended early");
            return kInProgress;
          }
          remaining_ -= n;
          rc = sink_.write_body(buf_.data(), static_cast<size_t>(n));
          if (rc != VORP_OK) return rc;
        }
        phase_ = Phase::kSendEof;
        break;
      }
      case Phase::kWrite: {
        for (int rounds = 0; rounds < 64; ++rounds) {
          if (buf_pos_ == buf_.size() && !upload_eof_) {
            buf_.resize(kBuffer);
            size_t got = 0;
            rc = sink_.read_upload(buf_.data(), buf_.size(), &got);
            paused_upload_ = rc == kInProgress;
            if (paused_upload_) {
              buf_.clear();
              return kInProgress;
            }
            if (rc != VORP_OK) return rc;
            buf_.resize(got);
            buf_pos_ = 0;
            if (got == 0) upload_eof_ = true;
            // With an announced size of 300000, a full first read of 262144 leaves 37856, and a
            // second read that brings more than that fails here before any of it is sent.
            if (static_cast<VorpOff>(got) > remaining_)
              return sink_.fail(VORP_READ_ERROR, "The upload is longer than its announced size");
            remaining_ -= static_cast<VorpOff>(got);
          }
          if (buf_pos_ == buf_.size()) break;
          ssize_t n = libssh2_channel_write(channel_, buf_.data() + buf_pos_,
                                            buf_.size() - buf_pos_);
          if (n == kAgain) return kInProgress;
          if (n < 0) return ssh_.fail(VORP_SSH, "SCP upload of " + path_ + " failed");
          buf_pos_ += static_cast<size_t>(n);
        }
        // The rounds ran out before the reader reported its end, or with bytes still unwritten, so
        // the phase stays and carries on at the next step.
        if (buf_pos_ != buf_.size() || !upload_eof_) {
          yielded_ = true;
          return kInProgress;
        }
        if (remaining_ > 0)
          return sink_.fail(VORP_READ_ERROR, "The upload is shorter than its announced size");
        phase_ = Phase::kSendEof;
        break;
      }
      case Phase::kSendEof: {
        // Closing takes several calls that may each have to wait. Giving each its own phase lets a
        // retry resume at the one that blocked without repeating those before it.
        int r = libssh2_channel_send_eof(channel_);
        if (r == kAgain) return kInProgress;
        phase_ = Phase::kWaitEof;
        break;
      }
      case Phase::kWaitEof: {
        int r = libssh2_channel_wait_eof(channel_);
        if (r == kAgain) return kInProgress;
        phase_ = Phase::kWaitClosed;
        break;
      }
      case Phase::kWaitClosed: {
        int r = libssh2_channel_wait_closed(channel_);
        if (r == kAgain) return kInProgress;
        phase_ = Phase::kFree;
        break;
      }
      case Phase::kFree: {
        int r = libssh2_channel_free(channel_);
        if (r == kAgain) return kInProgress;
        // Cleared so that the destructor does not free the channel a second time.
        channel_ = nullptr;
        phase_ = Phase::kDone;
        break;
      }
      case Phase::kDone: return VORP_OK;
    }
  }
}

}  // namespace

// The stream's destructor still calls the session and passes it the sink's address, so both must
// outlive the stream.
std::unique_ptr<ProtoStream> make_scp_stream(ProtoSink &sink, SshSession &session,
                                             SshLogin login) {
  return std::make_unique<ScpStream>(sink, session, std::move(login));
}

}  // namespace vorp::engine
#endif
