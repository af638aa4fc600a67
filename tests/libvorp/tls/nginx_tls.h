// One real nginx on loopback with a TLS server per certificate or protocol
// set, and a blocking socket driver for the TLS filter.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../support/nginx_runner.h"
#include "tls/tls.h"

namespace tlstest {

using nginxtest::free_port;

// Returns a connected descriptor that the caller must close, or -1.
inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // A silent peer makes recv fail after five seconds, and SocketTls::fill then reports the end of
  // input. Without the limit a lost message would hang the test run.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

class NginxTls {
 public:
  // servers: name -> lines for the server block (certificate, protocols...).
  NginxTls(const std::map<std::string, std::string> &servers, const std::string &root_file_size)
      : nginx_("vorp-nginx-tls") {
    const std::string &dir = nginx_.dir();
    std::filesystem::create_directories(dir + "/root");
    std::ofstream(dir + "/root/index.html") << "hello over tls\n";
    // The size is a decimal string, and an empty one means that no big.bin is made. The file is
    // stretched to its size instead of being written, so a large one costs little time.
    if (!root_file_size.empty()) {
      std::ofstream(dir + "/root/big.bin").close();
      std::filesystem::resize_file(dir + "/root/big.bin", std::stoull(root_file_size));
    }
    std::string blocks;
    std::vector<int> ports;
    for (auto &[name, lines] : servers) {
      int port = free_port();
      ports_[name] = port;
      ports.push_back(port);
      blocks += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    root " +
                dir + "/root;\n    " + lines + "\n  }\n";
    }
    // Starts last, when the served files and all server blocks exist.
    nginx_.start(blocks, ports);
  }
  bool ready() const {
    for (auto &[name, port] : ports_)
      if (!nginxtest::port_answers(port)) return false;
    return true;
  }
  // Throws for a name that was not given to the constructor.
  int port(const std::string &name) const { return ports_.at(name); }
  const std::string &dir() const { return nginx_.dir(); }

 private:
  nginxtest::NginxRunner nginx_;
  std::map<std::string, int> ports_;
};

// Drives a TlsSession over a blocking socket.
struct SocketTls {
  // Owned once set: the destructor closes it. -1 means no socket.
  int fd = -1;
  std::unique_ptr<vorp::tls::TlsSession> tls;

  ~SocketTls() {
    if (fd >= 0) close(fd);
  }
  bool flush() {
    uint8_t buf[16384];
    // take_out is called until it returns 0, since more output may be pending than the buffer
    // holds. send may accept only a part, so the inner loop goes on from where it stopped.
    while (size_t n = tls->take_out(buf, sizeof buf)) {
      for (size_t off = 0; off < n;) {
        ssize_t w = send(fd, buf + off, n - off, MSG_NOSIGNAL);
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
      }
    }
    return true;
  }
  void fill() {
    // Receives straight into the session's own buffer; commit_in then says how many bytes really
    // arrived. An error or a timeout is treated like a close by the peer.
    ssize_t n = recv(fd, tls->in_space(65536), 65536, 0);
    if (n > 0)
      tls->commit_in(static_cast<size_t>(n));
    else
      tls->feed_eof();
  }
  int handshake() {
    int rc;
    while ((rc = tls->handshake()) == vorp::tls::kTlsAgain) {
      // Our bytes must leave before the blocking receive, or both ends would wait for each other.
      flush();
      fill();
    }
    // The last step can leave output behind, such as our final handshake message or an alert, and
    // the loop body no longer runs to send it.
    flush();
    return rc;
  }
  int send_text(const std::string &s) {
    int rc = tls->write(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    flush();
    return rc;
  }
  // Reads until the peer closes; returns the last step result.
  int read_all(std::string *out, size_t *count = nullptr) {
    uint8_t buf[65536];
    for (;;) {
      size_t got = 0;
      int rc = tls->read(buf, sizeof buf, &got);
      if (rc == vorp::tls::kTlsOk) {
        if (out) out->append(reinterpret_cast<char *>(buf), got);
        // Adds to the caller's counter without resetting it, so it must be initialised.
        if (count) *count += got;
        continue;
      }
      if (rc != vorp::tls::kTlsAgain) return rc;
      flush();
      fill();
    }
  }
};

}  // namespace tlstest
