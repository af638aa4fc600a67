// Handlers of the protocol, network, timing and limit options.
#include "cmdline/tool_opts_net.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_paramhlp.h"
#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

// Writes option values into ToolConfig through two switches, one for plain flags and one for
// options with an argument. Most cases go through the small wrappers below, which pass the
// argument to a shared parser and cast its int result to ParamResult. Options with a syntax of
// their own have a helper, and two of those helpers look names up in tables made of these rows.
// Several options share or fill in fields of others, so the order in which they are given can
// decide the result.
struct NameValue {
  const char *name;
  int value;
};

// Sorted by name in byte order: looked up by bisection.
constexpr NameValue kIpTosNames[] = {
    {"AF11", 40},         {"AF12", 48},     {"AF13", 56},   {"AF21", 72},       {"AF22", 80},
    {"AF23", 88},         {"AF31", 104},    {"AF32", 112},  {"AF33", 120},      {"AF41", 136},
    {"AF42", 144},        {"AF43", 152},    {"CE", 3},      {"CS0", 0},         {"CS1", 32},
    {"CS2", 64},          {"CS3", 96},      {"CS4", 128},   {"CS5", 160},       {"CS6", 192},
    {"CS7", 224},         {"ECT0", 2},      {"ECT1", 1},    {"EF", 184},        {"LE", 4},
    {"LOWCOST", 2},       {"LOWDELAY", 16}, {"MINCOST", 2}, {"RELIABILITY", 4}, {"THROUGHPUT", 8},
    {"VOICE-ADMIT", 176},
};

// Scanned from start to end, so the order of rows is free. The values serve as bit masks in the
// uint8_t upload_flags.
constexpr NameValue kUploadFlagNames[] = {
    {"answered", UPLOAD_FLAG_ANSWERED}, {"deleted", UPLOAD_FLAG_DELETED},
    {"draft", UPLOAD_FLAG_DRAFT},       {"flagged", UPLOAD_FLAG_FLAGGED},
    {"seen", UPLOAD_FLAG_SEEN},
};

// An empty argument is refused unless the caller passes true for allow_empty. The cast requires
// copy_argument to return ParamResult values as plain int.
ParamResult copy(OptString *field, const char *arg, bool allow_empty = false) {
  return static_cast<ParamResult>(copy_argument(field, arg, allow_empty));
}

ParamResult add(StringList *list, const char *arg) {
  return static_cast<ParamResult>(add2list(list, arg));
}

ParamResult unum(int32_t *field, const char *arg) {
  return static_cast<ParamResult>(str2unum(field, arg));
}

ParamResult unummax(int32_t *field, const char *arg, int32_t max) {
  return static_cast<ParamResult>(str2unummax(field, arg, max));
}

// The resolver settings need the asynchronous resolver in the library.
bool has_async_resolver() {
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  // The record pointer is tested before use, so a missing record counts as no resolver support.
  return info && info->ares_num;
}

// Applies a comma separated list to the flags already set. With "seen,-draft" the first item sets
// UPLOAD_FLAG_SEEN, the second clears UPLOAD_FLAG_DRAFT, and the other bits keep what earlier
// options left.
ParamResult set_upload_flags(ToolConfig *config, const char *arg) {
  std::string_view rest(arg);
  for (;;) {
    size_t comma = rest.find(',');
    // Without a further comma the count is npos, so substr yields the whole rest as the last item.
    std::string_view item = rest.substr(0, comma);
    bool clear = !item.empty() && item[0] == '-';
    if (clear) item.remove_prefix(1);
    const NameValue *found = nullptr;
    for (const NameValue &row : kUploadFlagNames)
      if (item == row.name) found = &row;
    // An empty item matches no row, so "seen," ends here on its second round. Items before the
    // unknown one have already changed upload_flags.
    if (!found) return PARAM_UNKNOWN_OPTION;
    if (clear)
      config->upload_flags &= static_cast<uint8_t>(~found->value);
    else
      config->upload_flags |= static_cast<uint8_t>(found->value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return PARAM_OK;
}

// "port" or "first-last" with at most one blank or tab on each side of the dash.
ParamResult set_local_port(ToolConfig *config, const char *arg) {
  // The digits are counted by hand so that the first number can be cut out and parsed apart from
  // what follows it.
  size_t digits = 0;
  while (arg[digits] >= '0' && arg[digits] <= '9') ++digits;
  if (!digits || digits > 21) return PARAM_BAD_USE;
  std::string first_text(arg, digits);
  int32_t first = 0;
  if (str2unummax(&first, first_text.c_str(), 65535)) return PARAM_BAD_USE;
  const char *p = arg + digits;
  int32_t count = 1;
  // A lone port leaves count at 1. For "4000-4010" the count becomes 4010 - 4000 + 1 = 11, as both
  // ends belong to the range.
  if (*p) {
    if (*p == ' ' || *p == '\t') ++p;
    if (*p != '-') return PARAM_BAD_USE;
    ++p;
    if (*p == ' ' || *p == '\t') ++p;
    int32_t last = 0;
    if (str2unummax(&last, p, 65535)) return PARAM_BAD_USE;
    count = last - first + 1;
    // A reversed range such as "4010-4000" gives -9 and is refused; equal ends give 1 and pass.
    if (count < 1) return PARAM_BAD_USE;
  }
  // Both fields are written only after every check has passed, so a bad argument leaves the
  // earlier pair intact.
  config->local_port = first;
  config->local_port_range = count;
  return PARAM_OK;
}

// The first character picks the list and is stripped: "+" goes to pre_quote, "-" to post_quote.
// Anything else, an empty argument included, goes to quote unchanged.
ParamResult set_quote(ToolConfig *config, const char *arg) {
  switch (arg[0]) {
    case '+': return add(&config->pre_quote, arg + 1);
    case '-': return add(&config->post_quote, arg + 1);
    default: return add(&config->quote, arg);
  }
}

// Names are tried before numbers. "EF" is found and gives 184, while "184" matches no name and is
// parsed as a number of at most 255.
ParamResult set_ip_tos(ToolConfig *config, const char *arg) {
  int value = ip_tos_value(arg);
  if (value >= 0) {
    config->ip_tos = value;
    return PARAM_OK;
  }
  return unummax(&config->ip_tos, arg, 255);
}

}  // namespace

int ip_tos_value(const char *name) {
  size_t low = 0;
  size_t high = sizeof(kIpTosNames) / sizeof(kIpTosNames[0]);
  // The candidates are the rows from low up to but not including high. For "EF" among 31 rows, the
  // first probe is row 15 ("CS2"), which sorts lower, so low becomes 16; the next is row 23, the
  // match. A row added out of order would make some names impossible to find.
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int cmp = std::strcmp(name, kIpTosNames[mid].name);
    if (!cmp) return kIpTosNames[mid].value;
    if (cmp < 0)
      high = mid;
    else
      low = mid + 1;
  }
  return -1;
}

ParamResult net_option_flag(OptionCode code, bool toggle, ToolConfig *config) {
  switch (code) {
    case OPT_FTP_CREATE_DIRS: config->ftp_create_dirs = toggle; break;
    // Drops what OPT_FTP_PORT stored, so the later of the two options wins.
    case OPT_FTP_PASV: config->ftp_port.reset(); break;
    case OPT_FTP_PRET: config->ftp_pret = toggle; break;
    case OPT_FTP_SKIP_PASV_IP: config->ftp_skip_pasv_ip = toggle; break;
    // The disable form writes the same field with the sense reversed, so the last of the pair
    // given wins. The EPSV pair below works the same way.
    case OPT_DISABLE_EPRT: config->eprt = !toggle; break;
    case OPT_EPRT: config->eprt = toggle; break;
    case OPT_DISABLE_EPSV: config->epsv = !toggle; break;
    case OPT_EPSV: config->epsv = toggle; break;
    case OPT_LIST_ONLY: config->list_only = toggle; break;
    case OPT_USE_ASCII: config->use_ascii = toggle; break;
    case OPT_APPEND: config->append = toggle; break;
    case OPT_CRLF: config->crlf = toggle; break;
    case OPT_COMPRESSED_SSH: config->compressed_ssh = toggle; break;
    case OPT_MAIL_RCPT_ALLOWFAILS: config->mail_rcpt_allowfails = toggle; break;
    case OPT_SASL_IR: config->sasl_ir = toggle; break;
    case OPT_TFTP_NO_OPTIONS: config->tftp_no_options = toggle; break;
    case OPT_IPV4: config->ip_version = 1; break;
    case OPT_IPV6: config->ip_version = 2; break;
    case OPT_TCP_FASTOPEN: config->tcp_fastopen = toggle; break;
    case OPT_TCP_NODELAY: config->tcp_nodelay = toggle; break;
    case OPT_KEEPALIVE: config->keepalive = toggle; break;
    case OPT_MPTCP: config->mptcp = toggle; break;
    case OPT_RETRY_ALL_ERRORS: config->retry_all_errors = toggle; break;
    case OPT_RETRY_CONNREFUSED: config->retry_connrefused = toggle; break;
    default: return PARAM_NOT_BUILT;
  }
  return PARAM_OK;
}

ParamResult net_option_arg(OptionCode code, const char *arg, ToolConfig *config) {
  GlobalSettings *global = config->global;
  switch (code) {
    case OPT_FTP_ACCOUNT: return copy(&config->ftp_account, arg);
    case OPT_FTP_ALTERNATIVE_TO_USER: return copy(&config->ftp_alternative_to_user, arg);
    case OPT_FTP_METHOD: config->ftp_method = ftpfilemethod(config, arg); return PARAM_OK;
    case OPT_FTP_PORT: return copy(&config->ftp_port, arg);
    case OPT_QUOTE: return set_quote(config, arg);
    case OPT_KRB:
      // Support is tested before the copy, so an unsupported option leaves the field untouched.
      if (!feature_spnego) return PARAM_NOT_SUPPORTED;
      return copy(&config->krb, arg);
    case OPT_DELEGATION: config->delegation = delegation(config, arg); return PARAM_OK;
    case OPT_SERVICE_NAME: return copy(&config->service_name, arg);
    case OPT_PUBKEY: return copy(&config->pubkey, arg);
    case OPT_HOSTPUBMD5:
      // An MD5 digest is 16 bytes, which makes 32 hexadecimal digits; text of another length is
      // refused before the field changes.
      if (std::strlen(arg) != 32) return PARAM_BAD_USE;
      return copy(&config->hostpubmd5, arg);
    case OPT_HOSTPUBSHA256:
      if (!feature_libssh2) return PARAM_NOT_SUPPORTED;
      return copy(&config->hostpubsha256, arg);
    case OPT_MAIL_FROM: return copy(&config->mail_from, arg);
    case OPT_MAIL_RCPT: return add(&config->mail_rcpt, arg);
    case OPT_MAIL_AUTH: return copy(&config->mail_auth, arg);
    case OPT_SASL_AUTHZID: return copy(&config->sasl_authzid, arg);
    case OPT_LOGIN_OPTIONS: return copy(&config->login_options, arg, true);
    case OPT_UPLOAD_FLAGS: return set_upload_flags(config, arg);
    case OPT_TELNET_OPTION: return add(&config->telnet_option, arg);
    case OPT_TFTP_BLKSIZE: return unum(&config->tftp_blksize, arg);
    case OPT_PROTO:
      // Raised before parsing, so it stays set even if proto2num fails.
      config->proto_set = true;
      return static_cast<ParamResult>(proto2num(config, built_in_protos, &config->proto, arg));
    case OPT_PROTO_REDIR:
      config->proto_redir_set = true;
      // Every failure becomes PARAM_BAD_USE here, while OPT_PROTO passes the result of proto2num
      // on.
      if (proto2num(config, redirect_default_protocols, &config->proto_redir, arg))
        return PARAM_BAD_USE;
      return PARAM_OK;
    case OPT_PROTO_DEFAULT: {
      // The name is stored first and checked afterwards, so a failed check returns its error with
      // the field already replaced.
      ParamResult rc = copy(&config->proto_default, arg);
      if (rc) return rc;
      return static_cast<ParamResult>(check_protocol(arg));
    }

    case OPT_INTERFACE: return copy(&config->interface, arg);
    case OPT_LOCAL_PORT: return set_local_port(config, arg);
    case OPT_DNS_INTERFACE:
    case OPT_DNS_IPV4_ADDR:
    case OPT_DNS_IPV6_ADDR:
    case OPT_DNS_SERVERS: {
      if (!has_async_resolver()) return PARAM_NOT_SUPPORTED;
      OptString *field = code == OPT_DNS_INTERFACE   ? &config->dns_interface
                         : code == OPT_DNS_IPV4_ADDR ? &config->dns_ipv4_addr
                         : code == OPT_DNS_IPV6_ADDR ? &config->dns_ipv6_addr
                                                     : &config->dns_servers;
      return copy(field, arg);
    }
    case OPT_DOH_URL: {
      ParamResult rc = copy(&config->doh_url, arg, true);
      // An empty argument is accepted and then turned back into an unset field, which lets it
      // cancel an earlier URL. The result must be tested first, as the field is read through the
      // optional.
      if (!rc && config->doh_url->empty()) config->doh_url.reset();
      return rc;
    }
    case OPT_RESOLVE: return add(&config->resolve, arg);
    case OPT_CONNECT_TO: return add(&config->connect_to, arg);
    case OPT_UNIX_SOCKET:
    case OPT_ABSTRACT_UNIX_SOCKET: {
      ParamResult rc = copy(&config->unix_socket, arg);
      // Both options share unix_socket, and this flag tells which kind it holds. It changes only
      // after a successful copy, so path and kind stay in step.
      if (!rc) config->abstract_unix_socket = code == OPT_ABSTRACT_UNIX_SOCKET;
      return rc;
    }
    case OPT_IP_TOS: return set_ip_tos(config, arg);
    // A VLAN priority has three bits, hence 0 to 7.
    case OPT_VLAN_PRIORITY: return unummax(&config->vlan_priority, arg, 7);
    case OPT_KEEPALIVE_TIME: return unum(&config->keepalive_time, arg);
    case OPT_KEEPALIVE_CNT: return unum(&config->keepalive_cnt, arg);
    case OPT_HAPPY_EYEBALLS_TIMEOUT_MS: return unum(&config->happy_eyeballs_timeout_ms, arg);

    case OPT_CONNECT_TIMEOUT:
      return static_cast<ParamResult>(secs2ms(&config->connect_timeout, arg));
    case OPT_MAX_TIME: return static_cast<ParamResult>(secs2ms(&config->max_time, arg));
    case OPT_SPEED_LIMIT: {
      ParamResult rc = unum(&config->speed_limit, arg);
      // A limit needs a period to be measured over, so a limit alone gets 30. A speed_time that is
      // already nonzero is kept, and a later OPT_SPEED_TIME replaces the 30.
      if (!rc && !config->speed_time) config->speed_time = 30;
      return rc;
    }
    case OPT_SPEED_TIME: {
      ParamResult rc = unum(&config->speed_time, arg);
      // The counterpart of the default above: a time alone gets a limit of 1, and a nonzero limit
      // given earlier stays.
      if (!rc && !config->speed_limit) config->speed_limit = 1;
      return rc;
    }
    case OPT_LIMIT_RATE: {
      // Parsed into a local first, so the send and receive limits change together or not at all.
      int64_t value = 0;
      ParamResult rc = static_cast<ParamResult>(str2size(global, arg, "rate", &value));
      if (rc) return rc;
      config->limit_rate_send = value;
      config->limit_rate_recv = value;
      return PARAM_OK;
    }
    case OPT_MAX_FILESIZE:
      return static_cast<ParamResult>(str2size(global, arg, "max-filesize", &config->max_filesize));
    case OPT_RETRY: return unum(&config->retry, arg);
    case OPT_RETRY_DELAY: return unummax(&config->retry_delay, arg, 2147483);
    case OPT_RETRY_MAX_TIME: return unummax(&config->retry_max_time, arg, 2147483);
    default: return PARAM_NOT_BUILT;
  }
}
