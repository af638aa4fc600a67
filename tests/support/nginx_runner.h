// A real nginx in a private temporary prefix on loopback: the caller gives the
// server blocks, this writes the configuration around them, starts nginx,
// waits until every port answers and stops it again.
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
#include <string>
#include <thread>
#include <vector>

namespace nginxtest {

// Runs nginx as a child process for tests that need a live server on loopback. A test first asks
// for ports, which the kernel picks when a socket binds to port 0, and writes them into its server
// blocks. Starting the runner then turns those blocks into a configuration, forks and executes
// nginx, and probes each port by connecting to it. The runner's temporary directory holds the
// configuration, logs and spool directories, and goes away with the runner.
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

inline bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Owns one directory and at most one live child; copying is disabled because two owners would
// signal the same pid and delete the same tree.
class NginxRunner {
 public:
  explicit NginxRunner(const char *name) {
    std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
  }
  NginxRunner(const NginxRunner &) = delete;
  NginxRunner &operator=(const NginxRunner &) = delete;
  ~NginxRunner() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // `servers` are whole server blocks; `ports` are the ports they listen on.
  void start(const std::string &servers, const std::vector<int> &ports,
             const std::string &http_extra = "") {
    std::ofstream conf(dir_ + "/nginx.conf");
    // As root, workers would otherwise switch to an unprivileged user, and mkdtemp makes the
    // directory accessible to its owner only. "daemon off" keeps nginx in the forked process, so
    // pid_ stays the one to signal and reap.
    conf << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\ndaemon off;\npid "
         << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
         << "events { worker_connections 256; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_
         << "/proxy;\n  fastcgi_temp_path " << dir_ << "/fcgi;\n  uwsgi_temp_path " << dir_
         << "/uwsgi;\n  scgi_temp_path " << dir_ << "/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << http_extra << servers << "}\n";
    // Closing flushes the text to disk before the child opens it.
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(),
            static_cast<char *>(nullptr));
      // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent.
      _exit(127);
    }
    auto all_up = [&] {
      for (int p : ports)
        if (!port_answers(p)) return false;
      return true;
    };
    // At most 200 sleeps of 25 ms, about five seconds, after which start returns either way.
    for (int i = 0; i < 200 && !all_up(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace nginxtest
