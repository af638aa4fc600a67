// The FTP group of a transfer's settings, as the handle layer sets it.
#pragma once

#include <string>
#include <vector>

namespace vorp::engine {

struct FtpGroup {
  std::string port;  // active mode: "-", an interface or address, ":lo-hi" ports
  bool use_epsv = true;
  bool use_eprt = true;
  long ssl_ccc = 0;  // 0 none, 1 passive, 2 active
  std::string account;
  bool skip_pasv_ip = true;
  long file_method = 1;  // 1 multicwd, 2 nocwd, 3 singlecwd
  std::string alternative_to_user;
  bool use_pret = false;
  long create_dirs = 0;  // 0 none, 1 make, 2 make and retry
  std::vector<std::string> quote, post_quote, pre_quote;
  long use_tls = 0;  // 0 none, 1 try, 2 control, 3 all
  bool crlf = false;
  bool transfer_text = false;
  bool list_only = false;
  long accept_timeout_ms = 60000;
};

}  // namespace vorp::engine
