// The schemes this library speaks. A protocol joins by adding its handler
// to kHandlers; the capability record lists the same schemes.
#include <algorithm>
#include <array>
#include <iterator>

#ifdef VORP_HAVE_FTP
#include "engine/ftp_handler.h"
#endif
#include "engine/http_handler.h"
#ifdef VORP_HAVE_MAIL
#include "engine/mail_handlers.h"
#endif
#include "engine/simple_handlers.h"
#ifdef VORP_HAVE_LIBSSH2
#include "engine/ssh_handlers.h"
#endif
#ifdef VORP_HAVE_LDAP
#include "engine/ldap_handler.h"
#endif
#ifdef VORP_HAVE_MQTT
#include "engine/mqtt_handler.h"
#endif
#ifdef VORP_HAVE_TELNET
#include "engine/telnet_handler.h"
#endif
#ifdef VORP_HAVE_TFTP
#include "engine/tftp_handler.h"
#endif
#ifdef VORP_HAVE_WEBSOCKET
#include "engine/ws_handler.h"
#endif
#include "engine/protocol.h"
#include "engine/proto_stream.h"
#include "util/ascii.h"

namespace vorp::engine {

namespace {

// The handlers are constant objects shared by every transfer, so per-transfer state has to live
// elsewhere. kHandlers below points at them; an object defined here but not listed there is not
// found by find_handler().
const FileHandler kFile;
const HttpHandler kHttp("http", 80);
const HttpHandler kHttps("https", 443);
const DictHandler kDict;
const GopherHandler kGopher(false);
const GopherHandler kGophers(true);
#ifdef VORP_HAVE_FTP
const FtpHandler kFtp(false);
const FtpHandler kFtps(true);
#endif
#ifdef VORP_HAVE_MAIL
const MailHandler kImap(MailHandler::Kind::kImap, false);
const MailHandler kImaps(MailHandler::Kind::kImap, true);
const MailHandler kPop3(MailHandler::Kind::kPop3, false);
const MailHandler kPop3s(MailHandler::Kind::kPop3, true);
const MailHandler kSmtp(MailHandler::Kind::kSmtp, false);
const MailHandler kSmtps(MailHandler::Kind::kSmtp, true);
#endif
#ifdef VORP_HAVE_LIBSSH2
const SshHandler kScp(false);
const SshHandler kSftp(true);
#endif
#ifdef VORP_HAVE_LDAP
const LdapHandler kLdap(false);
const LdapHandler kLdaps(true);
#endif
#ifdef VORP_HAVE_MQTT
const MqttHandler kMqtt;
#endif
#ifdef VORP_HAVE_TELNET
const TelnetHandler kTelnet;
#endif
#ifdef VORP_HAVE_TFTP
const TftpHandler kTftp;
#endif
#ifdef VORP_HAVE_WEBSOCKET
const WsHandler kWs(false);
const WsHandler kWss(true);
#endif

// In any order: the capability record lists them sorted.
const Handler *const kHandlers[] = {
    &kDict, &kFile, &kGopher, &kGophers, &kHttp, &kHttps,
#ifdef VORP_HAVE_FTP
    &kFtp, &kFtps,
#endif
#ifdef VORP_HAVE_MAIL
    &kImap, &kImaps, &kPop3, &kPop3s, &kSmtp, &kSmtps,
#endif
#ifdef VORP_HAVE_LIBSSH2
    &kScp, &kSftp,
#endif
#ifdef VORP_HAVE_LDAP
    &kLdap, &kLdaps,
#endif
#ifdef VORP_HAVE_MQTT
    &kMqtt,
#endif
#ifdef VORP_HAVE_TELNET
    &kTelnet,
#endif
#ifdef VORP_HAVE_TFTP
    &kTftp,
#endif
#ifdef VORP_HAVE_WEBSOCKET
    &kWs, &kWss,
#endif
};

// The null-terminated name list, built from kHandlers so that the two cannot disagree. The array
// has one slot more than there are handlers; it starts out null and is left out of the sort, so it
// stays last as the terminator.
struct Names {
  std::array<const char *, std::size(kHandlers) + 1> list{};
  Names() {
    // data() drops the view's length, so every scheme() must return a view of a null-terminated
    // string that outlives this table, as a string literal does.
    for (size_t i = 0; i < std::size(kHandlers); ++i) list[i] = kHandlers[i]->scheme().data();
    // Alphabetical, as --version shows them.
    std::sort(list.begin(), list.end() - 1,
              [](const char *a, const char *b) { return std::string_view(a) < b; });
  }
};

}  // namespace

// The default for a handler that sets up no session of its own, as MqttHandler, which overrides
// only open_stream().
std::unique_ptr<Session> Handler::attach(Connection &, std::string_view) const { return nullptr; }

// The default for a handler without a ProtoStream; *out is left untouched, so callers must go by
// the result code.
int Handler::open_stream(ProtoSink &, Connection *, bool, std::unique_ptr<ProtoStream> *) const {
  return VORP_UNSUPPORTED_PROTOCOL;
}

const Handler *find_handler(std::string_view scheme) {
  // The comparison is exact, which is why the scheme must already be in lower case. The pointer
  // returned refers to a static object and must not be freed.
  for (const Handler *h : kHandlers)
    if (h->scheme() == scheme) return h;
  return nullptr;
}

// Items are trimmed and lowered before comparing, but `scheme` is not: "http, FTP" matches "ftp"
// on its second item and would not match "FTP". An empty list matches no scheme.
bool scheme_listed(const std::string &list, const std::string &scheme) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = ascii::lowered(std::string(ascii::trim(
        list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos))));
    if (item == "all" || item == scheme) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

const char *const *registered_schemes() {
  // Built on the first call and kept until the program exits, so the returned pointer stays valid
  // between calls.
  static const Names names;
  return names.list.data();
}

}  // namespace vorp::engine
