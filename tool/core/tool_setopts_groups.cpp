/*
 * Puts a section's settings on a transfer through a SetoptSink, group by group. setopts_groups
 * picks the FTP and SSH groups by URL scheme and the TLS group by library feature, with the limits
 * before SSH and the remaining settings last. SSH and TLS setup can end the sequence with a result
 * code; the other groups drop the sink's answers. config2setopts_groups supplies a sink that
 * writes to the real handle. The two socket callbacks are installed by the last group and run
 * later, when the library opens a socket.
 */
#include "core/tool_setopts_groups.h"
#include "core/tool_setopt_values.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_opts_http.h"
#include "cmdline/tool_parsecfg.h"
#include "core/tool_setopt.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

namespace {

// Case does not matter here, and scheme must not be null; the unknown mark "?" matches no pair.
bool scheme_in(const char *scheme, const char *a, const char *b) {
  return !strcasecmp(scheme, a) || !strcasecmp(scheme, b);
}

// An unset option still makes a call, with null, so an unguarded use clears the role, while
// callers that test the option first leave it alone.
int text(SetoptSink *sink, VorpOpt role, const OptString &value) {
  return sink->text(role, value ? value->c_str() : nullptr);
}

void warn_ignored(ToolConfig *config, const char *option) {
  warnf(config->global, "ignoring %s, not supported by libvorp with %s", option,
        tls_backend_name());
}

// A setting the library may lack: 4 only warns, naming the option.
void text_or_warn(ToolConfig *config, SetoptSink *sink, VorpOpt role, const OptString &value,
                  const char *option) {
  // An unset value makes no call at all. Just VORP_NOT_BUILT_IN is acted on; other results are
  // dropped.
  if (value && text(sink, role, value) == VORP_NOT_BUILT_IN) warn_ignored(config, option);
}

void ftp_group(ToolConfig *config, SetoptSink *sink) {
  text(sink, VORPOPT_FTP_PORT, config->ftp_port);
  if (!config->epsv) sink->num(VORPOPT_FTP_USE_EPSV, 0);
  if (!config->eprt) sink->num(VORPOPT_FTP_USE_EPRT, 0);
  if (config->ftp_ssl_ccc) sink->num(VORPOPT_FTP_SSL_CCC, config->ftp_ssl_ccc_mode);
  text(sink, VORPOPT_FTP_ACCOUNT, config->ftp_account);
  sink->num(VORPOPT_FTP_SKIP_PASV_IP, config->ftp_skip_pasv_ip);
  sink->num(VORPOPT_FTP_FILE_METHOD, config->ftp_method);
  text(sink, VORPOPT_FTP_ALTERNATIVE_TO_USER, config->ftp_alternative_to_user);
  if (config->ftp_pret) sink->num(VORPOPT_FTP_USE_PRET, 1);
}

void limits_group(ToolConfig *config, SetoptSink *sink) {
  sink->num(VORPOPT_LOW_SPEED_LIMIT, config->speed_limit);
  sink->num(VORPOPT_LOW_SPEED_TIME, config->speed_time);
  sink->num(VORPOPT_MAX_SEND_SPEED, config->limit_rate_send);
  sink->num(VORPOPT_MAX_RECV_SPEED, config->limit_rate_recv);
  // Sends 0 unless an offset was given, so an old offset on the handle cannot carry over.
  sink->num(VORPOPT_RESUME_FROM, config->continue_at_set ? config->continue_at : 0);
  text(sink, VORPOPT_KEY_PASSWORD, config->pass);
  text(sink, VORPOPT_PROXY_KEY_PASSWORD, config->proxy_pass);
}

// Sends the key files and host fingerprints, then makes sure there is something to check the host
// against: a known_hosts file, a fingerprint or the user's wish to skip the check. With none of
// these the setup fails.
int ssh_group(ToolConfig *config, SetoptSink *sink) {
  GlobalSettings *global = config->global;
  text(sink, VORPOPT_SSH_PRIVATE_KEY, config->key);
  text(sink, VORPOPT_SSH_PUBLIC_KEY, config->pubkey);
  text(sink, VORPOPT_SSH_HOST_KEY_MD5, config->hostpubmd5);
  text(sink, VORPOPT_SSH_HOST_KEY_SHA256, config->hostpubsha256);
  if (config->compressed_ssh) sink->num(VORPOPT_SSH_COMPRESSION, 1);
  // With insecure set the search is skipped, so a missing file neither warns nor fails.
  if (config->insecure) return VORP_OK;

  // Searched once per run; later transfers reuse the name found.
  if (!global->known_hosts) {
    std::optional<std::string> found = findfile(".ssh/known_hosts", 0);
    if (found) {
      // The copy outlives found and belongs to the global settings; it comes from strdup, so it
      // must go back through free.
      global->known_hosts = strdup(found->c_str());
      if (!global->known_hosts) return VORP_OUT_OF_MEMORY;
    }
  }
  if (global->known_hosts) {
    int rc = sink->text(VORPOPT_SSH_KNOWN_HOSTS, global->known_hosts);
    // Dropping a refused name makes the next transfer search again instead of reusing it.
    if (rc) {
      std::free(global->known_hosts);
      global->known_hosts = nullptr;
      return rc;
    }
    return VORP_OK;
  }
  // A fingerprint can identify the host without the file, so its absence is just a warning.
  if (config->hostpubmd5 || config->hostpubsha256) {
    warnf(global, "Couldn't find a known_hosts file");
    return VORP_OK;
  }
  errorf(global, "Couldn't find a known_hosts file");
  return VORP_FAILED_INIT;
}

// Sends certificates, trust settings, versions and ciphers for the server, the proxy and DoH. A
// refused CA directory or crypto engine ends the setup with the library's code; ciphers and pinned
// keys that are not built in just warn.
int tls_group(ToolConfig *config, SetoptSink *sink) {
  if (config->cacert) text(sink, VORPOPT_CA_INFO, config->cacert);
  if (config->proxy_cacert) text(sink, VORPOPT_PROXY_CA_INFO, config->proxy_cacert);
  if (config->capath) {
    int rc = text(sink, VORPOPT_CA_PATH, config->capath);
    if (rc) return rc;
  }
  // The server's CA directory serves the proxy too, silently where the
  // proxy cannot use one.
  if (config->proxy_capath || config->capath) {
    int rc = text(sink, VORPOPT_PROXY_CA_PATH,
                  config->proxy_capath ? config->proxy_capath : config->capath);
    // These two results are tolerated, while other errors end the setup. The warning depends on
    // proxy_capath because a user who gave just capath did not ask for a proxy directory.
    if (rc == VORP_NOT_BUILT_IN || rc == VORP_UNKNOWN_OPTION) {
      if (config->proxy_capath) warn_ignored(config, "--proxy-capath");
    } else if (rc) {
      return rc;
    }
  }
  if (config->crlfile) text(sink, VORPOPT_CRL_FILE, config->crlfile);
  // The proxy falls back to the server's revocation list, as with the CA directory above; with
  // neither set no call is made.
  if (config->proxy_crlfile || config->crlfile)
    text(sink, VORPOPT_PROXY_CRL_FILE,
         config->proxy_crlfile ? config->proxy_crlfile : config->crlfile);
  text_or_warn(config, sink, VORPOPT_PINNED_PUBLIC_KEY, config->pinnedpubkey, "--pinnedpubkey");
  text_or_warn(config, sink, VORPOPT_PROXY_PINNED_PUBLIC_KEY, config->proxy_pinnedpubkey,
               "--proxy-pinnedpubkey");
  if (config->curves) text(sink, VORPOPT_TLS_CURVES, config->curves);
  if (config->sigalgs) text(sink, VORPOPT_TLS_SIGALGS, config->sigalgs);
  if (config->write_out) sink->num(VORPOPT_CERT_INFO, 1);
  text(sink, VORPOPT_CLIENT_CERT, config->cert);
  text(sink, VORPOPT_PROXY_CLIENT_CERT, config->proxy_cert);
  text(sink, VORPOPT_CLIENT_CERT_TYPE, config->cert_type);
  text(sink, VORPOPT_PROXY_CLIENT_CERT_TYPE, config->proxy_cert_type);
  text(sink, VORPOPT_CLIENT_KEY, config->key);
  text(sink, VORPOPT_PROXY_CLIENT_KEY, config->proxy_key);
  text(sink, VORPOPT_CLIENT_KEY_TYPE, config->key_type);
  text(sink, VORPOPT_PROXY_CLIENT_KEY_TYPE, config->proxy_key_type);
  // Peer and host checks are switched off as a pair and nothing here turns them on, so without the
  // flag the handle's own setting stands. DoH and proxy have their own flags, which insecure does
  // not touch.
  if (config->insecure) {
    sink->num(VORPOPT_VERIFY_PEER, 0);
    sink->num(VORPOPT_VERIFY_HOST, 0);
  }
  if (config->doh_insecure) {
    sink->num(VORPOPT_DOH_VERIFY_PEER, 0);
    sink->num(VORPOPT_DOH_VERIFY_HOST, 0);
  }
  if (config->proxy_insecure) {
    sink->num(VORPOPT_PROXY_VERIFY_PEER, 0);
    sink->num(VORPOPT_PROXY_VERIFY_HOST, 0);
  }
  if (config->cert_status) sink->num(VORPOPT_CERT_STATUS, 1);
  if (config->doh_cert_status) sink->num(VORPOPT_DOH_CERT_STATUS, 1);
  // tls_max already sits above the minimum's bits.
  sink->num(VORPOPT_TLS_VERSION, static_cast<int64_t>(config->tls_version) | config->tls_max);
  if (config->proxy) sink->num(VORPOPT_PROXY_TLS_VERSION, config->proxy_tls_version);

  // Builds one number from independent flags. With ssl_allow_beast and ca_native set it is 1 | 8 =
  // 9; with none set it is 0 and no call is made.
  int64_t options = (config->ssl_allow_beast ? TLSOPT_ALLOW_BEAST : 0) |
                    (config->ssl_no_revoke ? TLSOPT_NO_REVOKE : 0) |
                    (config->ssl_revoke_best_effort ? TLSOPT_REVOKE_BEST_EFFORT : 0) |
                    (config->ca_native ? TLSOPT_NATIVE_CA : 0) |
                    (config->ssl_auto_client_cert ? TLSOPT_AUTO_CLIENT_CERT : 0) |
                    (config->tls_earlydata ? TLSOPT_EARLYDATA : 0);
  if (options) sink->num(VORPOPT_TLS_OPTIONS, options);
  // The proxy has flags for just three of these options, so the revocation and early data choices
  // do not reach it.
  int64_t proxy_options = (config->proxy_ssl_allow_beast ? TLSOPT_ALLOW_BEAST : 0) |
                          (config->proxy_ca_native ? TLSOPT_NATIVE_CA : 0) |
                          (config->proxy_ssl_auto_client_cert ? TLSOPT_AUTO_CLIENT_CERT : 0);
  if (proxy_options) sink->num(VORPOPT_PROXY_TLS_OPTIONS, proxy_options);

  text_or_warn(config, sink, VORPOPT_CIPHERS, config->ciphers, "--ciphers");
  text_or_warn(config, sink, VORPOPT_PROXY_CIPHERS, config->proxy_ciphers, "--proxy-ciphers");
  text_or_warn(config, sink, VORPOPT_TLS13_CIPHERS, config->tls13_ciphers, "--tls13-ciphers");
  text_or_warn(config, sink, VORPOPT_PROXY_TLS13_CIPHERS, config->proxy_tls13_ciphers,
               "--proxy-tls13-ciphers");
  if (!config->sessionid) sink->num(VORPOPT_TLS_SESSION_CACHE, 0);
  if (feature_ech) {
    if (config->ech) text(sink, VORPOPT_ECH, config->ech);
    if (config->ech_public) text(sink, VORPOPT_ECH, config->ech_public);
    if (config->ech_config) text(sink, VORPOPT_ECH, config->ech_config);
  }
  if (config->engine) {
    // A refused engine ends the setup before the USE_TLS and ALPN settings below are made.
    int rc = text(sink, VORPOPT_CRYPTO_ENGINE, config->engine);
    if (rc) return rc;
  }
  // The strictest request wins: with ssl_reqd and ssl both set, USETLS_ALL is sent and USETLS_TRY
  // is not.
  if (config->ssl_reqd)
    sink->num(VORPOPT_USE_TLS, USETLS_ALL);
  else if (config->ssl)
    sink->num(VORPOPT_USE_TLS, USETLS_TRY);
  else if (config->ftp_ssl_control)
    sink->num(VORPOPT_USE_TLS, USETLS_CONTROL);
  if (!config->alpn) sink->num(VORPOPT_ALPN, 0);
  return VORP_OK;
}

// Sends what no earlier group covered. The sink's answers are ignored, so a refused setting here
// does not fail the setup.
void remaining_settings(ToolConfig *config, SetoptSink *sink) {
  if (config->path_as_is) sink->num(VORPOPT_PATH_AS_IS, 1);
  if (config->remote_time || config->no_body) sink->num(VORPOPT_FILE_TIME, 1);
  sink->num(VORPOPT_CRLF, config->crlf);
  sink->list(VORPOPT_QUOTE, config->quote);
  sink->list(VORPOPT_POST_QUOTE, config->post_quote);
  sink->list(VORPOPT_PRE_QUOTE, config->pre_quote);
  sink->num(VORPOPT_TIME_CONDITION, library_time_condition(config->time_cond));
  sink->num(VORPOPT_TIME_VALUE, config->time_cond_value);
  text(sink, VORPOPT_CUSTOM_REQUEST, config->request);
  customrequest_helper(config, config->http_request,
                       config->request ? config->request->c_str() : nullptr);
  sink->stream(VORPOPT_STDERR, tool_stderr);
  text(sink, VORPOPT_INTERFACE, config->interface);
  text(sink, VORPOPT_KRB_LEVEL, config->krb);
  // The progress bar state is set up here once the progress module has one.
  if (config->dns_servers) text(sink, VORPOPT_DNS_SERVERS, config->dns_servers);
  if (config->dns_interface) text(sink, VORPOPT_DNS_INTERFACE, config->dns_interface);
  if (config->dns_ipv4_addr) text(sink, VORPOPT_DNS_LOCAL_IP4, config->dns_ipv4_addr);
  if (config->dns_ipv6_addr) text(sink, VORPOPT_DNS_LOCAL_IP6, config->dns_ipv6_addr);
  sink->list(VORPOPT_TELNET_OPTIONS, config->telnet_option);
  sink->num(VORPOPT_CONNECT_TIMEOUT_MS, config->connect_timeout);
  if (config->doh_url) text(sink, VORPOPT_DOH_URL, config->doh_url);
  // A set flag asks for the retry mode, 2, and not for plain creation, 1.
  sink->num(VORPOPT_FTP_CREATE_DIRS,
            config->ftp_create_dirs ? FTP_CREATE_DIRS_RETRY : FTP_CREATE_DIRS_NONE);
  if (config->max_filesize) sink->num(VORPOPT_MAX_FILE_SIZE, config->max_filesize);
  // 1 means IPv4 and 2 means IPv6; any other number leaves the choice open.
  sink->num(VORPOPT_IP_RESOLVE, config->ip_version == 1   ? VORP_IPRESOLVE_V4
                                : config->ip_version == 2 ? VORP_IPRESOLVE_V6
                                                          : VORP_IPRESOLVE_ANY);
  if (config->socks5_gssapi_nec) sink->num(VORPOPT_SOCKS5_GSSAPI_NEC, 1);
  if (config->socks5_auth) sink->num(VORPOPT_SOCKS5_AUTH, config->socks5_auth);
  if (config->service_name) text(sink, VORPOPT_SERVICE_NAME, config->service_name);
  sink->num(VORPOPT_IGNORE_CONTENT_LENGTH, config->ignore_content_length);
  // 0 stands for no chosen port, and the range has no meaning without a first port, so both are
  // skipped.
  if (config->local_port) {
    sink->num(VORPOPT_LOCAL_PORT, config->local_port);
    sink->num(VORPOPT_LOCAL_PORT_RANGE, config->local_port_range);
  }
  // Both decodings go off together, so the body is passed on as it came, with compression and
  // transfer coding left in place.
  if (config->raw) {
    sink->num(VORPOPT_CONTENT_DECODING, 0);
    sink->num(VORPOPT_TRANSFER_DECODING, 0);
  }
  if (!config->tcp_nodelay) sink->num(VORPOPT_TCP_NODELAY, 0);
  if (config->tcp_fastopen) sink->num(VORPOPT_TCP_FASTOPEN, 1);
  if (config->mptcp) sink->opensocket(tool_socket_open_mptcp_cb);
  if (!config->keepalive) {
    sink->num(VORPOPT_TCP_KEEPALIVE, 0);
  } else {
    sink->num(VORPOPT_TCP_KEEPALIVE, 1);
    // One time serves as idle time and probe interval: 60 gives 60 for both. A time or count of 0
    // makes no call.
    if (config->keepalive_time) {
      sink->num(VORPOPT_TCP_KEEPIDLE, config->keepalive_time);
      sink->num(VORPOPT_TCP_KEEPINTVL, config->keepalive_time);
    }
    if (config->keepalive_cnt) sink->num(VORPOPT_TCP_KEEPCNT, config->keepalive_cnt);
  }
  if (config->tftp_blksize && proto_tftp) sink->num(VORPOPT_TFTP_BLKSIZE, config->tftp_blksize);
  if (config->mail_from) text(sink, VORPOPT_MAIL_FROM, config->mail_from);
  if (!config->mail_rcpt.empty()) sink->list(VORPOPT_MAIL_RCPT, config->mail_rcpt);
  sink->num(VORPOPT_MAIL_RCPT_ALLOW_FAILS, config->mail_rcpt_allowfails);
  if (config->create_file_mode) sink->num(VORPOPT_NEW_FILE_PERMS, config->create_file_mode);
  if (config->proto_set) text(sink, VORPOPT_ALLOWED_PROTOCOLS, config->proto);
  if (config->proto_redir_set) text(sink, VORPOPT_REDIR_PROTOCOLS, config->proto_redir);
  if (!config->resolve.empty()) sink->list(VORPOPT_RESOLVE, config->resolve);
  if (!config->connect_to.empty()) sink->list(VORPOPT_CONNECT_TO, config->connect_to);
  if (feature_tls_srp) {
    if (config->tlsuser) text(sink, VORPOPT_TLS_AUTH_USER, config->tlsuser);
    if (config->tlspassword) text(sink, VORPOPT_TLS_AUTH_PASSWORD, config->tlspassword);
    if (config->tlsauthtype) text(sink, VORPOPT_TLS_AUTH_TYPE, config->tlsauthtype);
    if (config->proxy_tlsuser) text(sink, VORPOPT_PROXY_TLS_AUTH_USER, config->proxy_tlsuser);
    if (config->proxy_tlspassword)
      text(sink, VORPOPT_PROXY_TLS_AUTH_PASSWORD, config->proxy_tlspassword);
    if (config->proxy_tlsauthtype)
      text(sink, VORPOPT_PROXY_TLS_AUTH_TYPE, config->proxy_tlsauthtype);
  }
  if (config->delegation) sink->num(VORPOPT_GSSAPI_DELEGATION, config->delegation);
  if (config->mail_auth) text(sink, VORPOPT_MAIL_AUTH, config->mail_auth);
  if (config->sasl_authzid) text(sink, VORPOPT_SASL_AUTHZID, config->sasl_authzid);
  if (config->sasl_ir) sink->num(VORPOPT_SASL_IR, 1);
  // One option feeds two roles: abstract_unix_socket decides whether the text is an abstract name
  // or a path, and just one of the two is set.
  if (config->unix_socket)
    text(sink,
         config->abstract_unix_socket ? VORPOPT_ABSTRACT_UNIX_SOCKET : VORPOPT_UNIX_SOCKET_PATH,
         config->unix_socket);
  if (config->proto_default) text(sink, VORPOPT_DEFAULT_PROTOCOL, config->proto_default);
  if (config->tftp_no_options && proto_tftp) sink->num(VORPOPT_TFTP_NO_OPTIONS, 1);
  // 200 is treated as the default and not sent; 250, say, would be.
  if (config->happy_eyeballs_timeout_ms != 200)
    sink->num(VORPOPT_HAPPY_EYEBALLS_TIMEOUT_MS, config->happy_eyeballs_timeout_ms);
  if (config->disallow_username_in_url) sink->num(VORPOPT_DISALLOW_USERNAME_IN_URL, 1);
  // The callback is installed just when it has work to do. It gets config as its user pointer and
  // casts it back to ToolConfig, so the section must still exist whenever the library opens a
  // socket for this handle.
  if (config->ip_tos > 0 || config->vlan_priority > 0) {
    sink->sockopt(tool_sockopt_cb);
    sink->pointer(VORPOPT_SOCKOPT_DATA, config);
  }
  if (config->upload_flags) sink->num(VORPOPT_UPLOAD_FLAGS, config->upload_flags);
}

// The transfer handle, with lists kept alive by the transfer record.
class HandleSink : public SetoptSink {
 public:
  HandleSink(PerTransfer *per, VorpEasy *handle) : per_(per), handle_(handle) {}
  int num(VorpOpt role, int64_t value) override {
    return vorp_easy_setopt(handle_, role, static_cast<long long>(value));
  }
  int text(VorpOpt role, const char *value) override {
    return vorp_easy_setopt(handle_, role, value);
  }
  int list(VorpOpt role, const StringList &list) override { return setopt_list(per_, role, list); }
  int stream(VorpOpt role, FILE *stream) override {
    return vorp_easy_setopt(handle_, role, static_cast<void *>(stream));
  }
  int pointer(VorpOpt role, void *value) override { return vorp_easy_setopt(handle_, role, value); }
  int sockopt(VorpSockoptFunction fn) override {
    return vorp_easy_setopt(handle_, VORPOPT_SOCKOPT_FUNCTION, fn);
  }
  int opensocket(VorpOpenSocketFunction fn) override {
    return vorp_easy_setopt(handle_, VORPOPT_OPENSOCKET_FUNCTION, fn);
  }

 private:
  PerTransfer *per_;
  VorpEasy *handle_;
};

}  // namespace

// The name is kept in a static string that no longer changes after the first call, so the pointer
// stays valid for later callers. A version text of "Lib/1.2 extra" gives "Lib/1.2".
const char *tls_backend_name() {
  static std::string name;
  static bool known = false;
  if (!known) {
    const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
    const char *version = info ? info->ssl_version : nullptr;
    if (version && *version) {
      name.assign(version, std::strcspn(version, " "));
      if (name.size() > 79) name.resize(79);
    } else {
      name = "no ssl";
    }
    known = true;
  }
  return name.c_str();
}

// Stops at the first group that fails. Settings already sent stay on the handle, so a nonzero
// result means that it is just partly set up. For scp and sftp the TLS group still runs after the
// SSH group when the library has TLS.
int setopts_groups(ToolConfig *config, SetoptSink *sink, const char *scheme) {
  if (scheme_in(scheme, "ftp", "ftps")) ftp_group(config, sink);
  limits_group(config, sink);
  if (scheme_in(scheme, "scp", "sftp")) {
    int rc = ssh_group(config, sink);
    if (rc) return rc;
  }
  if (feature_ssl) {
    int rc = tls_group(config, sink);
    if (rc) return rc;
  }
  remaining_settings(config, sink);
  return VORP_OK;
}

int config2setopts_groups(ToolConfig *config, PerTransfer *per, VorpEasy *handle,
                          const char *scheme) {
  HandleSink sink(per, handle);
  return setopts_groups(config, &sink, scheme);
}

// user must be the ToolConfig that was set as VORPOPT_SOCKOPT_DATA; it is cast back without a
// check.
int tool_sockopt_cb(void *user, int fd, int purpose) {
  if (purpose != VORP_SOCKET_MAIN) return VORP_SOCKOPT_OK;
  ToolConfig *config = static_cast<ToolConfig *>(user);
  GlobalSettings *global = config->global;
  if (config->ip_tos > 0) {
    int tos = config->ip_tos;
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    int rc = 0;
    bool tried = false;
    // The socket option differs between IPv4 and IPv6, so the family is read from the socket
    // itself. If that fails, or the family is another one, the type of service is skipped without
    // a warning.
    if (!getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len)) {
      if (addr.ss_family == AF_INET) {
        tried = true;
        rc = setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
      } else if (addr.ss_family == AF_INET6) {
        tried = true;
        rc = setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof(tos));
      }
    }
    if (tried && rc) {
      // errno is saved at once, since building the warning may change it.
      int err = errno;
      warnf(global, "Setting type of service to %d failed with errno %d: %s;", tos, err,
            std::strerror(err));
    }
  }
#ifdef SO_PRIORITY
  if (config->vlan_priority > 0) {
    int priority = config->vlan_priority;
    if (setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof(priority))) {
      int err = errno;
      warnf(global, "VLAN priority %d failed with errno %d: %s;", priority, err,
            std::strerror(err));
    }
  }
#endif
  // A failed option has been warned about and must not cost the connection.
  return VORP_SOCKOPT_OK;
}

int tool_socket_open_mptcp_cb(void *user, int purpose, const VorpSocketRequest *request) {
  (void)user;
  (void)purpose;
  // Just TCP is replaced; UDP, for instance, keeps its own protocol number.
  int protocol = request->protocol == IPPROTO_TCP ? IPPROTO_MPTCP : request->protocol;
  // The library gets the new descriptor, or -1 when the system cannot make the socket.
  return socket(request->family, request->socktype, protocol);
}
