/*
 * Stores FTP settings in the ftp group of a Settings object, with one function for numbers and one
 * for text. Both switch on the option id, check the value before writing it, and answer
 * VORP_BAD_FUNCTION_ARGUMENT for an id they don't handle. A refused call leaves the settings as
 * they were.
 */
#include "core/setopt_ftp.h"

#include <climits>

namespace vorp::core {

namespace {

// Clamps instead of wrapping where long has 32 bits: 3000000000 becomes 2147483647. Range checks
// must still come first, since a clamped value would look valid.
long narrow(long long v) {
  return v > LONG_MAX ? LONG_MAX : (v < LONG_MIN ? LONG_MIN : static_cast<long>(v));
}

}  // namespace

int ftp_number(engine::Settings &s, VorpOpt id, long long v) {
  engine::FtpGroup &f = s.ftp;
  switch (id) {
    case VORPOPT_CRLF: f.crlf = v != 0; break;
    case VORPOPT_TRANSFER_TEXT: f.transfer_text = v != 0; break;
    case VORPOPT_LIST_ONLY: f.list_only = v != 0; break;
    case VORPOPT_FTP_USE_EPSV: f.use_epsv = v != 0; break;
    case VORPOPT_FTP_USE_EPRT: f.use_eprt = v != 0; break;
    case VORPOPT_FTP_SKIP_PASV_IP: f.skip_pasv_ip = v != 0; break;
    case VORPOPT_FTP_USE_PRET: f.use_pret = v != 0; break;
    case VORPOPT_USE_TLS:
      if (v < 0 || v > 3) return VORP_BAD_FUNCTION_ARGUMENT;
      f.use_tls = narrow(v);
      break;
    case VORPOPT_FTP_SSL_CCC:
      if (v < 0 || v > 2) return VORP_BAD_FUNCTION_ARGUMENT;
      f.ssl_ccc = narrow(v);
      break;
    case VORPOPT_FTP_FILE_METHOD:
      // 0 is the default method.
      if (v < 0 || v > 3) return VORP_BAD_FUNCTION_ARGUMENT;
      // Zero is stored as 1, so 0 and 1 end up as the same method and f.file_method never receives
      // 0 here.
      f.file_method = v == 0 ? 1 : narrow(v);
      break;
    case VORPOPT_FTP_CREATE_DIRS:
      if (v < 0 || v > 2) return VORP_BAD_FUNCTION_ARGUMENT;
      f.create_dirs = narrow(v);
      break;
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

int ftp_text(engine::Settings &s, VorpOpt id, const char *v, const std::string &t) {
  // These go out inside commands: a line break would end one and start another.
  if (t.find_first_of("\r\n") != std::string::npos) return VORP_BAD_FUNCTION_ARGUMENT;
  engine::FtpGroup &f = s.ftp;
  switch (id) {
    // A null v clears the port whatever t holds; the other two options store t without looking at
    // v.
    case VORPOPT_FTP_PORT: f.port = v ? t : std::string(); break;
    case VORPOPT_FTP_ACCOUNT: f.account = t; break;
    case VORPOPT_FTP_ALTERNATIVE_TO_USER: f.alternative_to_user = t; break;
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

}  // namespace vorp::core
