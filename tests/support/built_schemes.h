// The schemes this build registers, in --version order: the optional
// protocols follow their build switches (VORP_HAVE_<name>).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// Builds the list of scheme names that tests expect of this build: six are fixed and the others
// join by preprocessor switch. The sort at the end fixes the order, so a block may append its
// names without regard to their place.
inline std::vector<std::string> built_schemes() {
  std::vector<std::string> v{"dict", "file", "gopher", "gophers", "http", "https"};
#ifdef VORP_HAVE_LDAP
  v.push_back("ldap");
  v.push_back("ldaps");
#endif
#ifdef VORP_HAVE_MQTT
  v.push_back("mqtt");
#endif
#ifdef VORP_HAVE_TELNET
  v.push_back("telnet");
#endif
#ifdef VORP_HAVE_TFTP
  v.push_back("tftp");
#endif
#ifdef VORP_HAVE_WEBSOCKET
  v.push_back("ws");
  v.push_back("wss");
#endif
#ifdef VORP_HAVE_FTP
  v.insert(v.end(), {"ftp", "ftps"});
#endif
#ifdef VORP_HAVE_LIBSSH2
  v.insert(v.end(), {"scp", "sftp"});
#endif
#ifdef VORP_HAVE_MAIL
  v.insert(v.end(), {"imap", "imaps", "pop3", "pop3s", "smtp", "smtps"});
#endif
  std::sort(v.begin(), v.end());
  return v;
}
