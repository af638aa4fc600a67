// Runs a real nginx on a loopback port, serving a directory the test fills.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "../../support/nginx_runner.h"

// Owns one nginx whose document root is a directory inside the runner's own. The constructor
// writes the configuration and starts the server; tests then check ready() before they rely on it.
class NginxProcess {
 public:
  // `extra` goes into the server block.
  explicit NginxProcess(const std::string &extra = "") : nginx_("vorp-nginx") {
    root_ = nginx_.dir() + "/root";
    std::filesystem::create_directories(root_);
    port_ = nginxtest::free_port();
    // The raised keepalive_requests keeps nginx from closing a connection after its default number
    // of requests, which tests that count connections depend on.
    nginx_.start("  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " +
                     root_ + ";\n" + extra + "\n  }\n",
                 {port_}, "  keepalive_requests 100000;\n");
  }
  bool ready() const { return nginxtest::port_answers(port_); }
  // Binary mode writes the bytes unchanged, and an existing file of that name is replaced.
  void put(const std::string &name, const std::string &content) const {
    std::ofstream(root_ + "/" + name, std::ios::binary) << content;
  }
  const std::string &root() const { return root_; }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  nginxtest::NginxRunner nginx_;
  std::string root_;
  int port_ = 0;
};
