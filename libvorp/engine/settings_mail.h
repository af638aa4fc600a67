// What the mail roles set: sender, recipients, the login's SASL details,
// TLS on a clear-text connection, upload flags.
#pragma once

#include <string>
#include <vector>

namespace vorp::engine {

struct MailSettings {
  bool from_set = false;
  std::string from;  // "" with from_set: the null sender
  std::vector<std::string> rcpt;
  bool rcpt_allowfails = false;
  bool auth_set = false;  // the AUTH= parameter of MAIL FROM
  std::string auth;
  std::string authzid;
  bool sasl_ir = false;
  std::string login_options;
  // TLS on a connection that starts in clear text (also FTP's): 0 none,
  // 1 try, 2 the control connection, 3 required.
  long use_tls = 0;
  bool list_only = false;
  long upload_flags = 0;  // answered 1, deleted 2, draft 4, flagged 8, seen 16
};

}  // namespace vorp::engine
