// Active-mode FTP: the socket the server connects back to.
#pragma once

#include <string>

namespace vorp::engine {

struct Connection;

class FtpListener {
 public:
  FtpListener() = default;
  FtpListener(const FtpListener &) = delete;
  FtpListener &operator=(const FtpListener &) = delete;
  ~FtpListener();

  // Listens at `where`: "-" (or empty) the control connection's
  // local address, an interface name, or a numeric address, each with an
  // optional ":port" or ":low-high". VORP_OK with the numeric address and
  // port to announce, or a result code with `error` set.
  int open(const std::string &where, const Connection &control, std::string *address, int *port,
           std::string *error);
  int fd() const { return fd_; }
  // The server's connection once it came: VORP_OK with *out set,
  // kInProgress meanwhile, else a result code with `error` set.
  int accept_one(int *out, std::string *error);

 private:
  int fd_ = -1;
};

}  // namespace vorp::engine
