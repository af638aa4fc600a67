// The FTP group of a transfer's settings, as the session layer fills it from
// the transfer's own settings. Plain values only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto/ftp/path.h"

namespace vorp::ftp {

enum class TlsUse { kNone, kTry, kControl, kAll };
enum class CccMode { kNone = 0, kPassive = 1, kActive = 2 };
enum class TimeCondition { kNone = 0, kIfModifiedSince = 1, kIfUnmodifiedSince = 2 };

struct FtpSettings {
  // Login. An empty user logs in anonymously with `anonymous_password`.
  std::string user;
  std::string password;
  std::string anonymous_password = "vorp@";
  std::string account;              // sent with ACCT when the server asks (332)
  std::string alternative_to_user;  // a whole command, sent when USER is refused

  // TLS. `implicit_tls` is ftps://: the connection is protected from the
  // start and the data connections are too.
  TlsUse tls_use = TlsUse::kNone;
  bool implicit_tls = false;
  CccMode ccc_mode = CccMode::kNone;

  // Data connections. A non-empty `port` is the active-mode address as given
  // (the session layer turns it into a listening socket).
  std::string port;
  bool use_epsv = true;
  bool use_eprt = true;
  bool skip_pasv_ip = true;
  bool use_pret = false;

  // Paths and directories: `create_dirs` 0 off, 1 MKD then CWD, 2 the same
  // and a failing MKD still tries the CWD (another client may have made it).
  FileMethod method = FileMethod::kMultiCwd;
  int create_dirs = 0;

  // Commands around the transfer; a leading '*' lets one fail.
  std::vector<std::string> quote;       // after login, before the directory walk
  std::vector<std::string> pre_quote;   // just before the transfer command
  std::vector<std::string> post_quote;  // after the transfer

  // The transfer itself.
  bool use_ascii = false;
  bool list_only = false;  // NLST instead of LIST
  bool upload = false;
  bool append = false;
  bool no_body = false;    // report size and time only
  bool file_time = false;  // ask for the remote time
  TimeCondition time_condition = TimeCondition::kNone;
  int64_t time_value = 0;
  int64_t resume_from = 0;  // upload: below 0 resumes at the remote size
  std::string range;        // "a-b", "a-" or "-n"
  int64_t max_file_size = 0;
  std::string custom_request;  // replaces LIST/NLST
  bool create_file_mode_set = false;
  long create_file_mode = 0644;  // SITE CHMOD after an upload
};

}  // namespace vorp::ftp
