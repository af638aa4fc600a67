/*
 * Starts sftp and scp transfers: begin() refuses URLs and quote lines that cannot work, then asks
 * for a connection that several transfers may share. attach() puts one SshSession on that
 * connection. open_stream() binds the session to the transfer's sink and makes the SFTP or SCP
 * stream on top of it.
 */
#ifdef VORP_HAVE_LIBSSH2
#include "engine/ssh_handlers.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/connection.h"
#include "engine/ssh_streams.h"
#include "engine/transfer.h"
#include "proto/ssh/quote.h"
#include "vorp/url.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

// The user setting, else the URL's user, else the local login name.
SshLogin login_of(ProtoSink &sink) {
  SshLogin l;
  Settings &set = sink.settings();
  // The setting replaces the URL's user and password together. Only the first colon splits:
  // "bob:a:b" gives user "bob" and password "a:b", "bob:" an empty password, and "bob" none.
  if (set.userpwd_set) {
    size_t colon = set.userpwd.find(':');
    l.user = set.userpwd.substr(0, colon);
    l.has_password = colon != std::string::npos;
    if (l.has_password) l.password = set.userpwd.substr(colon + 1);
  } else {
    std::string user, pass;
    if (vorp_url_get(sink.url(), VORP_UPART_USER, &user, VORP_UF_DECODE) == VORP_URL_OK)
      l.user = user;
    if (vorp_url_get(sink.url(), VORP_UPART_PASSWORD, &pass, VORP_UF_DECODE) == VORP_URL_OK) {
      l.password = pass;
      l.has_password = true;
    }
  }
  // Also reached with a setting such as ":secret", which keeps its password and takes the local
  // name.
  if (l.user.empty()) {
    if (const passwd *pw = getpwuid(getuid())) l.user = pw->pw_name;
    else if (const char *u = std::getenv("USER")) l.user = u;
  }
  return l;
}

// Quote lines are checked before anything connects.
int check_quotes(ProtoSink &sink) {
  const SshSettings &s = sink.settings().ssh;
  for (const auto *list : {&s.quote, &s.post_quote}) {
    for (const std::string &line : *list) {
      std::string error;
      if (!ssh::parse_quote(line, &error)) return sink.fail(VORP_QUOTE_ERROR, error);
    }
  }
  return VORP_OK;
}

}  // namespace

std::string ssh_url_path(ProtoSink &sink) {
  std::string path;
  vorp_url_get(sink.url(), VORP_UPART_PATH, &path, VORP_UF_DECODE);
  return path;
}

int SshHandler::begin(Transfer &t) const {
  ProtoSink &sink = t.proto_sink();
  std::string path = ssh_url_path(sink);
  // Decoding turns %00 into a NUL, which would cut the path short wherever it is used as a C
  // string.
  if (path.find('\0') != std::string::npos)
    return sink.fail(VORP_URL_MALFORMAT, "The URL's path holds a NUL byte");
  if (!sftp_) {
    if (path.empty() || path == "/" || path.back() == '/')
      return sink.fail(VORP_URL_MALFORMAT, "SCP needs a file name in the URL");
  } else {
    int rc = check_quotes(sink);
    if (rc != VORP_OK) return rc;
  }
  ConnPlan plan;
  // Only the user name goes into the plan; open_stream() works out the login again, password
  // included.
  plan.login = login_of(sink).user;
  // Parallel transfers to one host share a session, a channel each.
  plan.may_multiplex = true;
  return t.begin_connection(plan);
}

std::unique_ptr<Session> SshHandler::attach(Connection &c, std::string_view) const {
  return std::make_unique<SshSession>(c, sftp_);
}

int SshHandler::open_stream(ProtoSink &sink, Connection *conn, bool,
                            std::unique_ptr<ProtoStream> *out) const {
  auto *session = dynamic_cast<SshSession *>(conn->session.get());
  if (!session) return sink.fail(VORP_SSH, "The connection carries no SSH session");
  // The session reports errors and traffic through the bound sink, so this comes before the stream
  // is made.
  session->bind(&sink);
  *out = sftp_ ? make_sftp_stream(sink, *session, login_of(sink))
               : make_scp_stream(sink, *session, login_of(sink));
  return VORP_OK;
}

}  // namespace vorp::engine
#endif
