// One real nginx on loopback with a TLS server per certificate or protocol
// set, and a blocking socket driver for the TLS filter.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tls/tls.h"

namespace tlstest {

inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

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
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

class NginxTls {
 public:
  // servers: name -> lines for the server block (certificate, protocols...).
  NginxTls(const std::map<std::string, std::string> &servers, const std::string &root_file_size) {
    char tmpl[] = "/tmp/vorp-nginx-tls-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/root");
    std::ofstream(dir_ + "/root/index.html") << "hello over tls\n";
    if (!root_file_size.empty()) {
      std::ofstream(dir_ + "/root/big.bin").close();
      std::filesystem::resize_file(dir_ + "/root/big.bin", std::stoull(root_file_size));
    }
    std::ofstream conf(dir_ + "/nginx.conf");
    conf << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\ndaemon off;\npid "
         << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
         << "events { worker_connections 256; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_
         << "/proxy;\n  fastcgi_temp_path " << dir_ << "/fcgi;\n  uwsgi_temp_path " << dir_
         << "/uwsgi;\n  scgi_temp_path " << dir_ << "/scgi;\n"
         << "  default_type application/octet-stream;\n";
    for (auto &[name, lines] : servers) {
      int port = free_port();
      ports_[name] = port;
      conf << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n    root " << dir_
           << "/root;\n    " << lines << "\n  }\n";
    }
    conf << "}\n";
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~NginxTls() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const {
    for (auto &[name, port] : ports_) {
      int fd = connect_loopback(port);
      if (fd < 0) return false;
      close(fd);
    }
    return true;
  }
  int port(const std::string &name) const { return ports_.at(name); }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
  std::map<std::string, int> ports_;
  pid_t pid_ = -1;
};

// Drives a TlsSession over a blocking socket.
struct SocketTls {
  int fd = -1;
  std::unique_ptr<vorp::tls::TlsSession> tls;

  ~SocketTls() {
    if (fd >= 0) close(fd);
  }
  bool flush() {
    uint8_t buf[16384];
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
    ssize_t n = recv(fd, tls->in_space(65536), 65536, 0);
    if (n > 0)
      tls->commit_in(static_cast<size_t>(n));
    else
      tls->feed_eof();
  }
  int handshake() {
    int rc;
    while ((rc = tls->handshake()) == vorp::tls::kTlsAgain) {
      flush();
      fill();
    }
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
