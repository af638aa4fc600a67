/*
 * Transfers one file over TFTP, down or up, on a UDP socket that the stream opens for itself. The
 * protocol's decisions come from tftp::Transfer: the stream hands it datagrams, expired timers and
 * upload data, and run() carries out the events it answers with. A step first waits for the name
 * lookup, then opens the socket and sends the request; after that it serves pending upload data,
 * waiting datagrams and the timers, in that order. The first final result is kept and returned by
 * later steps.
 */
#include "engine/tftp_handler.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/clock.h"
#include "engine/name_lookup.h"
#include "engine/settings.h"
#include "engine/transfer.h"
#include "proto/tftp/transfer.h"
#include "vorp/escape.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

// Above the largest payload a UDP datagram can carry, so recvfrom never cuts one short.
constexpr size_t kMaxDatagram = 65536;
// Bounds one step under a flood of datagrams. What remains stays in the socket, and poll reports
// it readable again at once.
constexpr int kDatagramsPerStep = 64;

std::string url_part(ProtoSink &sink, VorpUrlPart part, unsigned flags = 0) {
  std::string v;
  vorp_url_get(sink.url(), part, &v, flags);
  return v;
}

// The file name from the URL path: without the leading "/" and a
// ";mode=" suffix (transfers are always binary), decoded.
int file_name(ProtoSink &sink, std::string *out) {
  std::string path = url_part(sink, VORP_UPART_PATH);
  // Only one slash goes: "/dir/a;mode=octet" asks for "dir/a", while "//dir/a" keeps an absolute
  // "/dir/a". The suffix is cut before decoding, so an encoded "%3Bmode=" stays part of the name.
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  size_t mode = path.rfind(";mode=");
  if (mode != std::string::npos) path.erase(mode);
  *out = vorp_unescape(path);
  // The request ends the name with a zero byte, so a decoded %00 would make the server see a
  // shorter name.
  if (out->empty() || out->find('\0') != std::string::npos)
    return sink.fail(VORP_URL_MALFORMAT, "Missing or bad file name in the TFTP URL");
  return VORP_OK;
}

// Compares addresses without ports, because a TFTP server answers from a port other than the one
// the request went to. The port goes to the core separately.
bool same_host(const sockaddr_storage &a, const sockaddr_storage &b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in &>(b).sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr, 16) == 0;
  return false;
}

void set_port(sockaddr_storage *sa, uint16_t port) {
  if (sa->ss_family == AF_INET) reinterpret_cast<sockaddr_in *>(sa)->sin_port = htons(port);
  if (sa->ss_family == AF_INET6) reinterpret_cast<sockaddr_in6 *>(sa)->sin6_port = htons(port);
}

class TftpStream : public ProtoStream {
 public:
  TftpStream(ProtoSink &sink, tftp::TftpSettings s, std::string host)
      : sink_(sink), core_(s), host_(std::move(host)), upload_(s.upload) {
    Settings &set = sink.settings();
    // The lookup gets an IPv6 literal without its brackets, "[::1]" as "::1"; host_ keeps them for
    // the error message.
    std::string bare = host_.size() > 2 && host_.front() == '[' ? host_.substr(1, host_.size() - 2)
                                                                 : host_;
    lookup_.start(set, sink.loop(), bare, s.port);
    // Five minutes unless the caller set a limit. The clock starts here, so time spent on the name
    // lookup comes out of the same allowance.
    long ct = set.connect_timeout_ms > 0 ? set.connect_timeout_ms : 300000;
    answer_by_ms_ = now_ms() + ct;
    if (upload_) sink.conn_info().content_length_upload = set.upload_size;
  }
  ~TftpStream() override {
    if (fd_ >= 0) close(fd_);
  }

  int step() override {
    if (result_ != kInProgress) return result_;
    // No descriptor yet means the request has not been sent, so this block runs through to the end
    // just once.
    if (fd_ < 0) {
      if (!lookup_.done()) return kInProgress;
      int rc = open_socket();
      if (rc != VORP_OK) return finish(rc);
      tftp::Events ev;
      core_.start(ev);
      if ((rc = run(ev)) != kInProgress) return rc;
    }
    // An earlier read of the caller's data came up short; go on filling the same block.
    if (need_ > 0) {
      int rc = gather_upload();
      if (rc != kInProgress) return rc;
    }
    // Read before looking at the timers, so that an answer already waiting in the socket counts
    // before a deadline is judged missed.
    int rc = receive();
    if (rc != kInProgress) return rc;
    int64_t now = now_ms();
    if (!answered_ && now >= answer_by_ms_)
      return finish(sink_.fail(VORP_OPERATION_TIMEDOUT, "TFTP server did not answer in time"));
    if (deadline_ms_ && now >= deadline_ms_) {
      tftp::Events ev;
      // Cleared first, so that run() arms a new deadline even when the core sends nothing in
      // reply.
      deadline_ms_ = 0;
      core_.on_timeout(ev);
      if ((rc = run(ev)) != kInProgress) return rc;
    }
    return kInProgress;
  }

  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) override {
    // Only ever shortens the wait: a negative *timeout_ms means none is set yet, and a deadline
    // already past becomes 0.
    auto at_most = [timeout_ms](int64_t t) {
      if (t < 0) t = 0;
      if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
    };
    if (fd_ < 0) {
      if (lookup_.done()) at_most(0);
      return;
    }
    // No descriptor announces the caller's data, so it is asked for by time: every 100 ms while
    // sending is paused, otherwise at once.
    if (need_ > 0) at_most(sink_.paused() & VORP_PAUSE_SEND ? 100 : 0);
    if (deadline_ms_) at_most(deadline_ms_ - now);
    if (!answered_) at_most(answer_by_ms_ - now);
    // While the caller takes no data receive() reads nothing, and polling a readable socket would
    // then wake the loop without end.
    if (sink_.may_deliver()) fds->push_back({fd_, POLLIN, 0});
  }

  bool waits_for_resolver() const override { return lookup_.waits(); }

 private:
  int finish(int rc) {
    result_ = rc;
    return rc;
  }

  // Uses the first address only. The socket is not connected, so answers from another port of the
  // server still arrive.
  int open_socket() {
    const std::vector<net::Address> &addrs = lookup_.addresses();
    if (addrs.empty()) return sink_.fail(VORP_COULDNT_RESOLVE_HOST, "Could not resolve host: " + host_);
    Info &info = sink_.conn_info();
    info.t_namelookup = sink_.elapsed_us();
    Settings &set = sink_.settings();
    const net::Address &a = addrs.front();
    if (set.opensocket_fn) {
      VorpSocketRequest req = {a.family(), SOCK_DGRAM, IPPROTO_UDP,
                               reinterpret_cast<const sockaddr *>(&a.sa),
                               static_cast<unsigned>(a.len)};
      fd_ = set.opensocket_fn(set.opensocket_data, VORP_SOCKET_MAIN, &req);
    } else {
      fd_ = socket(a.family(), SOCK_DGRAM, IPPROTO_UDP);
    }
    if (fd_ < 0) {
      info.os_errno = errno;
      return sink_.fail(VORP_COULDNT_CONNECT, std::string("Could not open a UDP socket: ") + strerror(errno));
    }
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    // receive() reads until the socket would block; on a blocking socket it would hang there. This
    // covers a socket from the callback too.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (set.sockopt_fn && set.sockopt_fn(set.sockopt_data, fd_, VORP_SOCKET_MAIN) == VORP_SOCKOPT_ERROR)
      return sink_.fail(VORP_COULDNT_CONNECT, "The socket callback refused the socket");
    server_ = a.sa;
    server_len_ = a.len;
    info.remote_ip = net::address_text(reinterpret_cast<const sockaddr *>(&server_));
    info.remote_port = net::address_port(reinterpret_cast<const sockaddr *>(&server_));
    // UDP has no handshake, so the connect time is the moment the socket is ready.
    info.t_connect = sink_.elapsed_us();
    sink_.note("Sending the TFTP request to " + info.remote_ip + " port " +
               std::to_string(info.remote_port) + "\n");
    return VORP_OK;
  }

  // Carries out the core's events in order; kInProgress while it goes on.
  int run(tftp::Events &ev) {
    bool sent = false;
    for (size_t i = 0; i < ev.size(); ++i) {
      tftp::Event &e = ev[i];
      switch (e.kind) {
        case tftp::Event::kSend: {
          int rc = send_to(e.bytes, e.port);
          if (rc != VORP_OK) return finish(rc);
          sent = true;
          break;
        }
        case tftp::Event::kWrite: {
          int rc = sink_.write_body(e.bytes.data(), e.bytes.size());
          if (rc != VORP_OK) {
            // The server hears why; the failure is already reported.
            tftp::Events bye;
            // The abort may yield a last packet for the server. Its send result is ignored, so the
            // write failure stays the result.
            core_.abort(rc, "write failed", bye);
            for (auto &b : bye)
              if (b.kind == tftp::Event::kSend) send_to(b.bytes, b.port);
            return finish(rc);
          }
          break;
        }
        case tftp::Event::kSize: sink_.conn_info().content_length_download = e.size; break;
        case tftp::Event::kNeedData:
          // Only noted here; step() or receive() does the reading once the events are carried out.
          need_ = static_cast<size_t>(e.size);
          chunk_.clear();
          break;
        // Ends the loop: events queued behind this one are not carried out.
        case tftp::Event::kDone: return finish(VORP_OK);
        case tftp::Event::kFailed: return finish(sink_.fail(e.code, e.message));
      }
    }
    // The resend deadline moves only when something was sent or none was running. With a wait of
    // 3000 ms, a send at 10000 sets 13000, and a datagram at 12000 that causes no send leaves it
    // there, so stray packets cannot put off the resend.
    int wait = core_.timeout_ms();
    if (wait == 0) deadline_ms_ = 0;
    else if (sent || deadline_ms_ == 0) deadline_ms_ = now_ms() + wait;
    return kInProgress;
  }

  // The port comes with each event and is set on a copy; server_ keeps the address as looked up.
  int send_to(const std::string &bytes, uint16_t port) {
    sockaddr_storage to = server_;
    set_port(&to, port);
    ssize_t n = sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                       server_len_);
    if (n < 0) {
      // A datagram the kernel would not take now is as good as lost: the
      // retransmission timer covers it.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS)
        return VORP_OK;
      sink_.conn_info().os_errno = errno;
      return sink_.fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
    }
    sink_.sent(static_cast<size_t>(n));
    // An unbound socket gets its local port at the first send, so it can be asked for only now. It
    // is asked once, even if that fails.
    if (!local_known_) {
      sockaddr_storage local;
      socklen_t len = sizeof local;
      if (getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &len) == 0) {
        sink_.conn_info().local_ip = net::address_text(reinterpret_cast<sockaddr *>(&local));
        sink_.conn_info().local_port = net::address_port(reinterpret_cast<sockaddr *>(&local));
      }
      local_known_ = true;
    }
    return VORP_OK;
  }

  int receive() {
    buf_.resize(kMaxDatagram);
    // Checked before each datagram, since the body written for the last one may have made the
    // caller pause.
    for (int i = 0; i < kDatagramsPerStep && sink_.may_deliver(); ++i) {
      sockaddr_storage from;
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf_.data(), buf_.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        // An earlier datagram was refused (ICMP); the timer resends.
        if (errno == ECONNREFUSED) continue;
        sink_.conn_info().os_errno = errno;
        return finish(sink_.fail(VORP_RECV_ERROR, std::string("Recv failure: ") + strerror(errno)));
      }
      // Only the server's host may take part; other senders are not told.
      if (!same_host(from, server_)) continue;
      sink_.received(static_cast<size_t>(n));
      uint16_t port = static_cast<uint16_t>(net::address_port(reinterpret_cast<sockaddr *>(&from)));
      bool was_idle = !answered_;
      tftp::Events ev;
      core_.on_datagram(port, std::string_view(buf_.data(), static_cast<size_t>(n)), ev);
      // Only a datagram the core reacts to counts as the first answer; one it ignores leaves the
      // connect deadline running.
      if (was_idle && !ev.empty()) answered_ = true;
      int rc = run(ev);
      if (rc != kInProgress) return rc;
      // Supplies the next block in the same step, without another round through poll.
      if (need_ > 0) {
        rc = gather_upload();
        if (rc != kInProgress) return rc;
      }
    }
    return kInProgress;
  }

  // Reads the caller's data until the block is full or the input ends.
  int gather_upload() {
    // A block may take several steps. With 512 bytes needed and 200 read before a pause, chunk_
    // keeps the 200 and the next call asks for the other 312.
    while (chunk_.size() < need_) {
      size_t room = need_ - chunk_.size();
      size_t old = chunk_.size();
      chunk_.resize(need_);
      size_t got = 0;
      int rc = sink_.read_upload(chunk_.data() + old, room, &got);
      chunk_.resize(old + got);
      if (rc == kInProgress) return kInProgress;
      if (rc != VORP_OK) {
        tftp::Events bye;
        core_.abort(rc, "read failed", bye);
        for (auto &b : bye)
          if (b.kind == tftp::Event::kSend) send_to(b.bytes, b.port);
        return finish(rc);
      }
      // End of input: the block goes out short, perhaps empty, which is how TFTP marks the last
      // one.
      if (got == 0) break;
    }
    // Reset before run(), whose events may ask for the next block and set it again.
    need_ = 0;
    tftp::Events ev;
    core_.supply(chunk_, ev);
    return run(ev);
  }

  ProtoSink &sink_;
  tftp::Transfer core_;
  std::string host_;
  bool upload_;
  NameLookup lookup_;
  int fd_ = -1;
  sockaddr_storage server_{};
  socklen_t server_len_ = 0;
  bool answered_ = false;  // the server's first answer came
  bool local_known_ = false;
  int64_t answer_by_ms_ = 0;
  int64_t deadline_ms_ = 0;  // resend when nothing came by then; 0: none
  size_t need_ = 0;          // bytes the core waits for (upload)
  std::string chunk_;
  std::string buf_;
  // Anything but kInProgress is final; set through finish().
  int result_ = kInProgress;
};

}  // namespace

// Checks the name before anything starts and then drops it; open_stream() works it out again. The
// plan asks for no socket because the stream opens its own.
int TftpHandler::begin(Transfer &t) const {
  std::string name;
  int rc = file_name(t.proto_sink(), &name);
  if (rc != VORP_OK) return rc;
  ConnPlan plan;
  plan.socket = SocketKind::kNone;
  return t.begin_connection(plan);
}

int TftpHandler::open_stream(ProtoSink &sink, Connection *, bool,
                             std::unique_ptr<ProtoStream> *out) const {
  Settings &set = sink.settings();
  tftp::TftpSettings s;
  int rc = file_name(sink, &s.filename);
  if (rc != VORP_OK) return rc;
  std::string port = url_part(sink, VORP_UPART_PORT);
  s.port = static_cast<uint16_t>(port.empty() ? default_port() : atoi(port.c_str()));
  s.upload = set.upload;
  s.upload_size = set.upload_size;
  s.blksize = static_cast<uint32_t>(set.small.tftp_blksize);
  s.no_options = set.small.tftp_no_options;
  if (set.connect_timeout_ms > 0) {
    // Resend often enough that the tries fit the time the first answer has.
    long each = set.connect_timeout_ms / s.max_tries;
    // Kept between 100 and 3000 ms: a share of 50 becomes 100, one of 5000 becomes 3000. Without a
    // connect timeout try_ms keeps its default.
    s.try_ms = static_cast<int>(each < 100 ? 100 : each > 3000 ? 3000 : each);
  }
  *out = std::make_unique<TftpStream>(sink, s, url_part(sink, VORP_UPART_HOST, VORP_UF_PUNYCODE));
  return VORP_OK;
}

}  // namespace vorp::engine
