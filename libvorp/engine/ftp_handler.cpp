/*
 * Turns a transfer's settings and URL into an FTP plan, and connects the FTP session and stream to
 * the engine. begin() makes the plan to learn the login and when TLS starts, then asks the
 * transfer for a connection; attach() gives a connection its session, and open_stream() makes the
 * plan again for the stream that runs on it. The handler keeps nothing between these calls but
 * whether TLS is implicit. Input that would break a command line is refused while planning, so
 * begin() fails before it asks for a connection.
 */
#include "engine/ftp_handler.h"

#include <cstdlib>
#include <functional>

#include "auth/netrc.h"
#include "engine/ftp_session.h"
#include "engine/ftp_stream.h"
#include "engine/transfer.h"
#include "proto/ftp/codes.h"
#include "proto/ftp/path.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

// The status is dropped, so a caller that must tell a missing part from an empty one calls
// vorp_url_get itself, as credentials() does.
std::string url_part(ProtoSink &sink, VorpUrlPart part, unsigned flags = 0) {
  std::string v;
  vorp_url_get(sink.url(), part, &v, flags);
  return v;
}

// The login: the user setting, else the URL's, else .netrc when asked;
// no user at all is an anonymous login.
int credentials(ProtoSink &sink, std::string *user, std::string *password) {
  const Settings &set = sink.settings();
  user->clear();
  password->clear();
  std::string url_user, url_pass;
  bool url_has_user = vorp_url_get(sink.url(), VORP_UPART_USER, &url_user, VORP_UF_DECODE) == VORP_URL_OK;
  bool url_has_pass =
      vorp_url_get(sink.url(), VORP_UPART_PASSWORD, &url_pass, VORP_UF_DECODE) == VORP_URL_OK;
  bool have = false;
  if (set.userpwd_set) {
    // Only the first colon splits: "joe:a:b" is user "joe" with password "a:b". Without a colon
    // the password stays empty.
    size_t colon = set.userpwd.find(':');
    *user = set.userpwd.substr(0, colon);
    if (colon != std::string::npos) *password = set.userpwd.substr(colon + 1);
    have = true;
  } else if (url_has_user && set.netrc != 2) {
    *user = url_user;
    *password = url_pass;
    have = true;
  }
  // The user setting rules the file out altogether. With netrc at 1 a URL that has both user and
  // password does too, while a URL with only a user still has its password looked up. With 2 the
  // URL's login is not taken, but its user name still selects the entry.
  if (set.netrc != 0 && !set.userpwd_set && !(have && url_has_pass && set.netrc == 1)) {
    std::string path =
        set.netrc_file.empty() ? auth::netrc_default_path(getenv("HOME")) : set.netrc_file;
    std::string text;
    // An unreadable file is only noted and the login found so far stands; a file that cannot be
    // parsed fails the transfer.
    if (auth::netrc_read_file(path, &text) == auth::NetrcResult::kFileError) {
      sink.note("Could not read the .netrc file " + path + "\n");
    } else {
      auth::NetrcEntry e;
      size_t line = 0;
      // The host is looked up in its punycode form, so an international name has to be written
      // that way in the file.
      auth::NetrcResult r = auth::netrc_lookup(text, url_part(sink, VORP_UPART_HOST, VORP_UF_PUNYCODE),
                                               url_has_user ? url_user : std::string(), &e, &line);
      if (r == auth::NetrcResult::kSyntaxError)
        return sink.fail(VORP_NETRC_MALFORMED,
                         ".netrc parser error in " + path + " line " + std::to_string(line));
      if (r == auth::NetrcResult::kFound) {
        *user = e.has_login ? e.login : (url_has_user ? url_user : std::string());
        *password = e.password;
      }
    }
  }
  // Both go out inside commands.
  if (user->find_first_of("\r\n") != std::string::npos ||
      password->find_first_of("\r\n") != std::string::npos)
    return sink.fail(VORP_LOGIN_DENIED, "A line break in the user name or password");
  return VORP_OK;
}

// Values other than these two, unknown ones included, mean no condition.
ftp::TimeCondition time_condition(long v) {
  switch (v) {
    case VORP_TIMECOND_IF_MODIFIED_SINCE: return ftp::TimeCondition::kIfModifiedSince;
    case VORP_TIMECOND_IF_UNMODIFIED_SINCE: return ftp::TimeCondition::kIfUnmodifiedSince;
    default: return ftp::TimeCondition::kNone;
  }
}

// The transfer's settings as the control machine reads them; refuses what
// cannot become commands.
int plan(ProtoSink &sink, bool implicit, ftp::FtpSettings *out, std::string *path, bool *ascii) {
  // Runs twice for a transfer, from begin() and open_stream(), so it must give the same result
  // from the same settings and have no lasting effects.
  const Settings &set = sink.settings();
  const FtpGroup &g = set.ftp;
  ftp::FtpSettings &f = *out;
  int rc = credentials(sink, &f.user, &f.password);
  if (rc != VORP_OK) return rc;
  f.account = g.account;
  f.alternative_to_user = g.alternative_to_user;
  f.tls_use = static_cast<ftp::TlsUse>(g.use_tls);
  f.implicit_tls = implicit;
  f.ccc_mode = static_cast<ftp::CccMode>(g.ssl_ccc);
  f.port = g.port;
  f.use_epsv = g.use_epsv;
  f.use_eprt = g.use_eprt;
  f.skip_pasv_ip = g.skip_pasv_ip;
  f.use_pret = g.use_pret;
  f.method = static_cast<ftp::FileMethod>(g.file_method);
  f.create_dirs = static_cast<int>(g.create_dirs);
  f.quote = g.quote;
  f.pre_quote = g.pre_quote;
  f.post_quote = g.post_quote;
  // A line break would end the command early and start another. The explicit length of 3 is needed
  // because the literal holds a NUL, at which a plain C string would stop.
  for (const auto *list : {&f.quote, &f.pre_quote, &f.post_quote})
    for (const std::string &q : *list)
      if (q.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return sink.fail(VORP_BAD_FUNCTION_ARGUMENT, "A line break in a quote command");
  if (set.custom_request.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return sink.fail(VORP_BAD_FUNCTION_ARGUMENT, "A line break in the custom command");
  f.use_ascii = g.transfer_text;
  f.list_only = g.list_only;
  f.upload = set.upload;
  f.append = set.append;
  f.no_body = set.no_body;
  f.file_time = set.file_time;
  f.time_condition = time_condition(set.time_condition);
  f.time_value = set.time_value;
  f.resume_from = set.resume_from;
  f.range = set.range;
  f.max_file_size = set.max_file_size;
  f.custom_request = set.custom_request;
  // The mode is marked as set only for an upload whose permissions differ from 0644: 0600 sets it,
  // 0644 does not.
  f.create_file_mode_set = set.upload && set.new_file_perms != 0644;
  f.create_file_mode = set.new_file_perms;

  *path = url_part(sink, VORP_UPART_PATH);
  ftp::PathPlan p;
  // The plan made here only checks the path and yields its type and whether it is a listing; the
  // caller gets the path as the URL has it.
  if (ftp::plan_path(*path, f.method, &p) != ftp::rc::kOk)
    return sink.fail(VORP_URL_MALFORMAT, "A line break or NUL in the URL path");
  // A type of 'a' in the path turns text mode on even when the setting is off. The separate ascii
  // result is true only for downloading a file in text mode: uploads, listings and type 'i' leave
  // it false.
  if (p.type == 'a') f.use_ascii = true;
  *ascii = !f.upload && !p.listing && f.use_ascii && p.type != 'i';
  return VORP_OK;
}

// Who the control connection is logged in as, and how it is protected: a
// kept connection serves only transfers that would log in the same way.
std::string login_key(const ftp::FtpSettings &f) {
  // The password enters as a hash, so its text is not in the key. A setting that changes how the
  // control connection is logged in or protected belongs in here, or transfers that differ in it
  // would share a connection.
  return f.user + '\n' + std::to_string(std::hash<std::string>{}(f.password)) + '\n' + f.account +
         '\n' + std::to_string(static_cast<int>(f.tls_use)) + std::to_string(static_cast<int>(f.ccc_mode));
}

}  // namespace

int FtpHandler::begin(Transfer &t) const {
  ftp::FtpSettings f;
  std::string path;
  bool ascii = false;
  int rc = plan(t.proto_sink(), implicit_, &f, &path, &ascii);
  if (rc != VORP_OK) return rc;
  ConnPlan cp;
  // ftps encrypts from the first byte; ftp with TLS asked for connects in plain text and starts it
  // later.
  cp.tls = implicit_ ? TlsStart::kAtConnect
                     : (f.tls_use != ftp::TlsUse::kNone ? TlsStart::kLater : TlsStart::kNever);
  cp.login = login_key(f);
  // A caching HTTP proxy (without a tunnel) speaks FTP for us.
  cp.proxy_may_fetch = true;
  return t.begin_connection(cp);
}

std::unique_ptr<Session> FtpHandler::attach(Connection &c, std::string_view) const {
  return std::make_unique<FtpSession>(c);
}

int FtpHandler::open_stream(ProtoSink &sink, Connection *conn, bool,
                            std::unique_ptr<ProtoStream> *out) const {
  ftp::FtpSettings f;
  std::string path;
  bool ascii = false;
  int rc = plan(sink, implicit_, &f, &path, &ascii);
  if (rc != VORP_OK) return rc;
  // The cast gives null both for a missing session and for one of another protocol.
  auto *session = dynamic_cast<FtpSession *>(conn->session.get());
  if (!session) return sink.fail(VORP_FAILED_INIT, "The connection has no FTP session");
  *out = std::make_unique<FtpStream>(sink, *conn, *session, f, f, std::move(path), ascii);
  return VORP_OK;
}

}  // namespace vorp::engine
