// Starts the scripted test server (a Python script beside this file) as a
// child process on a loopback port, and stops it when destroyed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ServerProcess {
 public:
  // The arguments go to the script: "6" for an IPv6-only server, "unix"
  // and a path for a Unix socket.
  // `name` picks another script beside this file.
  explicit ServerProcess(const char *arg = nullptr, const char *arg2 = nullptr,
                         const char *name = "scripted_server.py") {
    const char *src = std::getenv("TEST_SRCDIR");
    std::string script = std::string(src ? src : "tests") + "/libvorp/engine/" + name;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", script.c_str(), arg, arg2, static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE *f = fdopen(out[0], "r");
    if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) fclose(f);
  }
  ~ServerProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string &path, const char *host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};
