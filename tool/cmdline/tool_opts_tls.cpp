// Handlers of the TLS and proxy options.
#include "cmdline/tool_opts_tls.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_paramhlp.h"
#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"

namespace {

// Defaults to refusing empty text; the cases that accept it pass true. copy_argument clears the
// field before it checks the argument, so a refused argument still wipes an earlier value.
ParamResult copy(OptString *field, const char *arg, bool allow_empty = false) {
  return static_cast<ParamResult>(copy_argument(field, arg, allow_empty));
}

// --ech: "pn:..." names a public name, "ecl:..." a configuration list (from a
// file after "ecl:@"), anything else is a mode left to the library to judge.
ParamResult set_ech(ToolConfig *config, const char *arg) {
  // Tested before any field is touched, so a build without ECH leaves the configuration as it was.
  if (!feature_ech) return PARAM_NOT_SUPPORTED;
  size_t len = std::strlen(arg);
  if (len > 4 && !strncasecmp(arg, "pn:", 3)) return copy(&config->ech_public, arg);
  // More than five characters means that "ecl:@" is followed by at least one character of a file
  // name. The prefix is compared without regard to case, and an inline list is stored with its
  // prefix still on.
  if (len > 5 && !strncasecmp(arg, "ecl:", 4)) {
    if (arg[4] != '@') return copy(&config->ech_config, arg);
    const char *name = arg + 5;
    // "ecl:@-" reads the list from standard input.
    bool is_stdin = !std::strcmp(name, "-");
    FILE *file = is_stdin ? stdin : std::fopen(name, "rb");
    if (!file) {
      warnf(config->global, "Couldn't read file \"%s\" specified for \"--ech ecl:\" option", name);
      return PARAM_BAD_USE;
    }
    OptString text;
    int rc = file2string(&text, file);
    // Closed before the result is looked at, so a failed read does not leak the stream. Standard
    // input belongs to the process and stays open.
    if (!is_stdin) std::fclose(file);
    if (rc) return static_cast<ParamResult>(rc);
    // The prefix goes back on so that a list from a file is stored in the same form as an inline
    // one. file2string drops line ends, so a list wrapped over several lines becomes one run of
    // text; an empty file leaves just "ecl:".
    config->ech_config = "ecl:" + text.value_or("");
    return PARAM_OK;
  }
  return copy(&config->ech, arg);
}

// The SRP authentication type is kept even when refused, so that a later
// message can name it.
ParamResult set_authtype(OptString *field, const char *arg) {
  ParamResult rc = copy(field, arg);
  if (rc) return rc;
  // The comparison is case-sensitive: "srp" is stored by the copy above but answered with
  // PARAM_NOT_SUPPORTED.
  return std::strcmp(arg, "SRP") ? PARAM_NOT_SUPPORTED : PARAM_OK;
}

}  // namespace

// Cases that break fall through to PARAM_OK at the end. Cases that return early do so before
// changing a field, so a refused or foreign option has no effect on the configuration.
ParamResult tls_option_flag(OptionCode code, bool toggle, ToolConfig *config) {
  GlobalSettings *global = config->global;
  switch (code) {
    case OPT_CA_NATIVE: config->ca_native = toggle; break;
    case OPT_CERT_STATUS: config->cert_status = toggle; break;
    case OPT_DOH_CERT_STATUS: config->doh_cert_status = toggle; break;
    case OPT_DOH_INSECURE: config->doh_insecure = toggle; break;
    case OPT_INSECURE: config->insecure = toggle; break;
    // Both spellings drive the same field. The warning comes only when the option is switched on,
    // and it names the spelling the user typed.
    case OPT_SSL:
    case OPT_FTP_SSL:
      config->ssl = toggle;
      if (toggle)
        warnf(global, "--%s is an insecure option, consider --ssl-reqd instead",
              code == OPT_SSL ? "ssl" : "ftp-ssl");
      break;
    case OPT_SSL_REQD:
    case OPT_FTP_SSL_REQD: config->ssl_reqd = toggle; break;
    case OPT_FTP_SSL_CONTROL: config->ftp_ssl_control = toggle; break;
    case OPT_FTP_SSL_CCC:
      config->ftp_ssl_ccc = toggle;
      // Fills in mode 1, "passive" in the kCccModes table, only while no mode is set. A mode
      // chosen earlier with OPT_FTP_SSL_CCC_MODE therefore survives this option.
      if (!config->ftp_ssl_ccc_mode) config->ftp_ssl_ccc_mode = 1;
      break;
    case OPT_SSL_ALLOW_BEAST: config->ssl_allow_beast = toggle; break;
    case OPT_SSL_AUTO_CLIENT_CERT: config->ssl_auto_client_cert = toggle; break;
    case OPT_SSL_NO_REVOKE: config->ssl_no_revoke = toggle; break;
    case OPT_SSL_REVOKE_BEST_EFFORT: config->ssl_revoke_best_effort = toggle; break;
    case OPT_TLS_EARLYDATA: config->tls_earlydata = toggle; break;
    // The version options ignore `toggle` and overwrite one field, so the last one given wins.
    case OPT_TLSV1: config->tls_version = 1; break;
    case OPT_TLSV1_0: config->tls_version = 4; break;
    case OPT_TLSV1_1: config->tls_version = 5; break;
    case OPT_TLSV1_2: config->tls_version = 6; break;
    case OPT_TLSV1_3: config->tls_version = 7; break;
    case OPT_ALPN: config->alpn = toggle; break;
    case OPT_SESSIONID: config->sessionid = toggle; break;
    // Still accepted with PARAM_OK, so command lines that carry it go on working; nothing is
    // stored.
    case OPT_FALSE_START:
      warnf(global, "--%s is deprecated and has no function anymore", "false-start");
      break;
    // A request rather than a failure: the caller has to act on this code. The configuration file
    // reader treats it as served and goes on.
    case OPT_DUMP_CA_EMBED: return PARAM_CA_DUMP_WANTED;

    case OPT_PROXY_CA_NATIVE: config->proxy_ca_native = toggle; break;
    case OPT_PROXY_INSECURE: config->proxy_insecure = toggle; break;
    case OPT_PROXY_SSL_ALLOW_BEAST: config->proxy_ssl_allow_beast = toggle; break;
    case OPT_PROXY_SSL_AUTO_CLIENT_CERT: config->proxy_ssl_auto_client_cert = toggle; break;
    case OPT_PROXY_TLSV1: config->proxy_tls_version = 1; break;

    case OPT_PROXY_ANYAUTH: config->proxy_anyauth = toggle; break;
    case OPT_PROXY_BASIC: config->proxy_basic = toggle; break;
    case OPT_PROXY_DIGEST: config->proxy_digest = toggle; break;
    // The feature test comes before `toggle` is used, so the negated form is refused too in a
    // build without NTLM.
    case OPT_PROXY_NTLM:
      if (!feature_ntlm) return PARAM_NOT_SUPPORTED;
      config->proxy_ntlm = toggle;
      break;
    case OPT_PROXY_NEGOTIATE:
      if (!feature_spnego) return PARAM_NOT_SUPPORTED;
      config->proxy_negotiate = toggle;
      break;
    case OPT_PROXYTUNNEL: config->proxytunnel = toggle; break;
    case OPT_PROXY_HTTP2:
      if (!feature_httpsproxy || !feature_http2) return PARAM_NOT_SUPPORTED;
      // Switching it off selects PROXY_HTTPS; it does not bring back a proxy type chosen earlier.
      config->proxy_type = toggle ? PROXY_HTTPS_HTTP2 : PROXY_HTTPS;
      break;
    // Each SOCKS5 method owns one bit of the mask, so the basic and GSSAPI options can come in
    // either order without disturbing each other.
    case OPT_SOCKS5_BASIC:
      if (toggle)
        config->socks5_auth |= SOCKS5_AUTH_BASIC;
      else
        config->socks5_auth &= ~SOCKS5_AUTH_BASIC;
      break;
    case OPT_SOCKS5_GSSAPI:
      if (toggle)
        config->socks5_auth |= SOCKS5_AUTH_GSSAPI;
      else
        config->socks5_auth &= ~SOCKS5_AUTH_GSSAPI;
      break;
    case OPT_SOCKS5_GSSAPI_NEC: config->socks5_gssapi_nec = toggle; break;
    case OPT_HAPROXY_PROTOCOL: config->haproxy_protocol = toggle; break;
    case OPT_SUPPRESS_CONNECT_HEADERS: config->suppress_connect_headers = toggle; break;
    default: return PARAM_NOT_BUILT;
  }
  return PARAM_OK;
}

// Most cases only choose the target field and whether empty text is allowed; a repeated option
// replaces its earlier value. Options that depend on a build feature test it first and leave the
// field alone when it is absent.
ParamResult tls_option_arg(OptionCode code, const char *arg, ToolConfig *config) {
  switch (code) {
    case OPT_CACERT: return copy(&config->cacert, arg);
    case OPT_CAPATH: return copy(&config->capath, arg);
    // Can write two fields. "name:secret" also replaces a passphrase given earlier with OPT_PASS,
    // while a plain "name" leaves that passphrase in place.
    case OPT_CERT: split_cert_pass(arg, &config->cert, &config->pass); return PARAM_OK;
    case OPT_CERT_TYPE: return copy(&config->cert_type, arg);
    case OPT_KEY: return copy(&config->key, arg);
    case OPT_KEY_TYPE: return copy(&config->key_type, arg);
    case OPT_PASS: return copy(&config->pass, arg);
    case OPT_CIPHERS: return copy(&config->ciphers, arg);
    case OPT_TLS13_CIPHERS: return copy(&config->tls13_ciphers, arg);
    case OPT_CURVES: return copy(&config->curves, arg);
    case OPT_SIGALGS: return copy(&config->sigalgs, arg);
    case OPT_CRLFILE: return copy(&config->crlfile, arg);
    case OPT_PINNEDPUBKEY: return copy(&config->pinnedpubkey, arg);
    case OPT_ENGINE: {
      ParamResult rc = copy(&config->engine, arg);
      if (rc) return rc;
      // The word "list" is stored like an engine name, but the result asks the caller to print the
      // engines.
      return std::strcmp(arg, "list") ? PARAM_OK : PARAM_ENGINES_WANTED;
    }
    case OPT_ECH: return set_ech(config, arg);
    case OPT_FTP_SSL_CCC_MODE:
      // Naming a mode also switches the feature on. An unknown word is no error here: ftpcccmethod
      // warns and returns 1.
      config->ftp_ssl_ccc = true;
      config->ftp_ssl_ccc_mode = ftpcccmethod(config, arg);
      return PARAM_OK;
    case OPT_SSL_SESSIONS:
      if (!feature_ssls_export) return PARAM_NOT_SUPPORTED;
      // Stored in the global settings, so the value is shared by all sections instead of belonging
      // to one configuration.
      return copy(&config->global->ssl_sessions, arg);
    case OPT_TLS_MAX: return static_cast<ParamResult>(str2tls_max(&config->tls_max, arg));
    case OPT_TLSUSER:
      if (!feature_tls_srp) return PARAM_NOT_SUPPORTED;
      return copy(&config->tlsuser, arg);
    case OPT_TLSPASSWORD:
      if (!feature_tls_srp) return PARAM_NOT_SUPPORTED;
      return copy(&config->tlspassword, arg, true);
    case OPT_TLSAUTHTYPE:
      if (!feature_tls_srp) return PARAM_NOT_SUPPORTED;
      return set_authtype(&config->tlsauthtype, arg);

    case OPT_PROXY_CACERT: return copy(&config->proxy_cacert, arg);
    case OPT_PROXY_CAPATH: return copy(&config->proxy_capath, arg);
    case OPT_PROXY_CERT:
      split_cert_pass(arg, &config->proxy_cert, &config->proxy_pass);
      return PARAM_OK;
    case OPT_PROXY_CERT_TYPE: return copy(&config->proxy_cert_type, arg);
    case OPT_PROXY_KEY: return copy(&config->proxy_key, arg, true);
    case OPT_PROXY_KEY_TYPE: return copy(&config->proxy_key_type, arg);
    case OPT_PROXY_PASS: return copy(&config->proxy_pass, arg, true);
    case OPT_PROXY_CIPHERS: return copy(&config->proxy_ciphers, arg);
    case OPT_PROXY_TLS13_CIPHERS: return copy(&config->proxy_tls13_ciphers, arg);
    case OPT_PROXY_CRLFILE: return copy(&config->proxy_crlfile, arg);
    case OPT_PROXY_PINNEDPUBKEY: return copy(&config->proxy_pinnedpubkey, arg);
    case OPT_PROXY_TLSUSER:
      if (!feature_tls_srp) return PARAM_NOT_SUPPORTED;
      return copy(&config->proxy_tlsuser, arg, true);
    case OPT_PROXY_TLSPASSWORD:
      if (!feature_tls_srp) return PARAM_NOT_SUPPORTED;
      return copy(&config->proxy_tlspassword, arg);
    case OPT_PROXY_TLSAUTHTYPE:
      if (!feature_tls_srp) return PARAM_NOT_SUPPORTED;
      return set_authtype(&config->proxy_tlsauthtype, arg);

    case OPT_PROXY: {
      ParamResult rc = copy(&config->proxy, arg, true);
      // An HTTP/2 proxy choice is kept, so OPT_PROXY_HTTP2 works before or after this option. Any
      // other type, such as one left by an earlier SOCKS option, goes back to PROXY_HTTP.
      if (!rc && config->proxy_type != PROXY_HTTPS_HTTP2) config->proxy_type = PROXY_HTTP;
      return rc;
    }
    case OPT_PROXY1_0:
    case OPT_SOCKS4:
    case OPT_SOCKS4A:
    case OPT_SOCKS5:
    // These options share config->proxy with OPT_PROXY, so a later one replaces the address. The
    // type is set only after the copy succeeds, and unlike OPT_PROXY it also overrides an HTTP/2
    // choice.
    case OPT_SOCKS5_HOSTNAME: {
      ParamResult rc = copy(&config->proxy, arg);
      if (rc) return rc;
      config->proxy_type = code == OPT_PROXY1_0  ? PROXY_HTTP_1_0
                           : code == OPT_SOCKS4  ? PROXY_SOCKS4
                           : code == OPT_SOCKS4A ? PROXY_SOCKS4A
                           : code == OPT_SOCKS5  ? PROXY_SOCKS5
                                                 : PROXY_SOCKS5_HOSTNAME;
      return PARAM_OK;
    }
    case OPT_PREPROXY: return copy(&config->preproxy, arg);
    // Empty text is stored as a value, which stays distinct from an option that was never given.
    case OPT_NOPROXY: return copy(&config->noproxy, arg, true);
    case OPT_PROXY_USER: return copy(&config->proxy_user, arg, true);
    case OPT_PROXY_SERVICE_NAME: return copy(&config->proxy_service_name, arg);
    case OPT_HAPROXY_CLIENTIP: return copy(&config->haproxy_clientip, arg);
    default: return PARAM_NOT_BUILT;
  }
}
