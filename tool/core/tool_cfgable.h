#pragma once

// The tool's configuration records: one ToolConfig per section of the
// command line (the options up to a --next), one GlobalSettings per run, and
// one getout per URL entry of a section. Option handlers write them; transfer
// construction, option setup and the run loop read them.
//
// Texts are std::optional<std::string>: "not given" (nullopt) and "given
// empty" differ, e.g. `-A ""` keeps an empty user agent while no -A gets the
// default one. String lists keep the order given.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/tool_dynbuf.h"
#include "support/tool_msgs.h"

using OptString = std::optional<std::string>;
using StringList = std::vector<std::string>;

struct GlobalSettings;
struct UrlGlob;        // a parsed URL or upload-name pattern (glob module)
struct FormNode;       // a node of the tool's own form tree (form module)
struct VariableEntry;  // one --variable definition (variables module)

// Releases a glob and nulls the pointer; a null glob is ignored.
void glob_cleanup(UrlGlob **glob);
// Releases a form node, its children and its later siblings.
void tool_mime_free(FormNode *node);

// Request kind chosen by the body and method options; once set, a different
// kind is refused.
enum HttpRequestKind : int32_t {
  HTTPREQ_UNSET = 0,
  HTTPREQ_GET = 1,
  HTTPREQ_HEAD = 2,
  HTTPREQ_MIMEPOST = 3,
  HTTPREQ_SIMPLEPOST = 4,
  HTTPREQ_PUT = 5,
};

enum ProxyKind : int32_t {
  PROXY_HTTP = 0,
  PROXY_HTTP_1_0 = 1,
  PROXY_HTTPS = 2,
  PROXY_HTTPS_HTTP2 = 3,
  PROXY_SOCKS4 = 4,
  PROXY_SOCKS5 = 5,
  PROXY_SOCKS4A = 6,
  PROXY_SOCKS5_HOSTNAME = 7,
};

enum TraceKind : int32_t {
  TRACE_NONE = 0,
  TRACE_BIN = 1,
  TRACE_ASCII = 2,
  TRACE_PLAIN = 3,  // -v
};

// Bits of auth_methods.
enum : uint32_t {
  AUTH_BASIC = 1,
  AUTH_DIGEST = 2,
  AUTH_NEGOTIATE = 4,
  AUTH_NTLM = 8,
  AUTH_BEARER = 64,
  AUTH_AWS_SIGV4 = 128,
  AUTH_ANY = 0xFFFFFFEFu,  // every method but bit 16
};

// Bits of socks5_auth.
enum : uint32_t {
  SOCKS5_AUTH_BASIC = 1,
  SOCKS5_AUTH_GSSAPI = 4,
};

// Bits of upload_flags (mail uploads).
enum : uint8_t {
  UPLOAD_FLAG_ANSWERED = 0x01,
  UPLOAD_FLAG_DELETED = 0x02,
  UPLOAD_FLAG_DRAFT = 0x04,
  UPLOAD_FLAG_FLAGGED = 0x08,
  UPLOAD_FLAG_SEEN = 0x10,
};

// Bit of mime_options set by --form-escape.
enum : uint32_t { MIME_OPTION_FORM_ESCAPE = 1 };

// Limit of a section's request body buffer.
constexpr size_t kMaxPostData = 0x7fffffff;

// One URL entry of a section.
struct getout {
  getout *next = nullptr;
  OptString url;      // may hold glob patterns
  OptString outfile;  // from -o; nullopt with -O
  OptString infile;   // upload file or pattern from -T
  uint32_t num = 0;   // run-wide sequence number
  bool output_set : 1 = false;
  bool url_set : 1 = false;
  bool upload_set : 1 = false;
  bool use_remote_name : 1 = false;
  bool no_upload : 1 = false;  // -T "" : explicitly no upload
  bool no_glob : 1 = false;
};

struct ToolConfig {
  // --- transfer-construction state: written by transfer construction only,
  // released by single_transfer_cleanup, never by config_free.
  getout *current_entry = nullptr;
  UrlGlob *upload_glob = nullptr;
  UrlGlob *url_glob = nullptr;
  OptString output_template;
  const char *get_query = nullptr;  // borrowed from post_data
  OptString upload_name;
  int64_t upload_glob_count = 0;
  int64_t upload_glob_index = 0;
  int64_t url_glob_count = 0;
  int64_t url_glob_index = 0;

  // --- owned values
  DynBuffer post_data{kMaxPostData};
  OptString user_agent;
  StringList cookie;
  OptString cookie_jar;
  StringList cookie_files;
  OptString alt_svc;
  OptString hsts;
  OptString proto;
  OptString proto_redir;
  OptString proto_default;
  int64_t continue_at = 0;
  const char *post_fields = nullptr;  // borrowed: the text of post_data
  OptString referer;
  OptString url_query;
  int64_t max_filesize = 0;
  OptString output_dir;
  OptString dump_header;
  OptString ftp_port;
  OptString interface;
  OptString range;
  OptString dns_servers;
  OptString dns_interface;
  OptString dns_ipv4_addr;
  OptString dns_ipv6_addr;
  OptString user;
  OptString login_options;
  OptString tlsuser;
  OptString tlspassword;
  OptString tlsauthtype;
  OptString proxy_tlsuser;
  OptString proxy_tlspassword;
  OptString proxy_tlsauthtype;
  OptString proxy_user;
  OptString proxy;
  OptString noproxy;
  OptString mail_from;
  StringList mail_rcpt;
  OptString mail_auth;
  OptString sasl_authzid;
  OptString netrc_file;
  getout *url_list = nullptr;
  getout *url_last = nullptr;
  getout *url_cursor = nullptr;
  getout *output_cursor = nullptr;
  getout *upload_cursor = nullptr;
  uint32_t url_total = 0;
  OptString doh_url;
  OptString ciphers;
  OptString proxy_ciphers;
  OptString tls13_ciphers;
  OptString proxy_tls13_ciphers;
  OptString cert;
  OptString proxy_cert;
  OptString cert_type;
  OptString proxy_cert_type;
  OptString cacert;
  OptString proxy_cacert;
  OptString capath;
  OptString proxy_capath;
  OptString crlfile;
  OptString proxy_crlfile;
  OptString pinnedpubkey;
  OptString proxy_pinnedpubkey;
  OptString key;
  OptString proxy_key;
  OptString key_type;
  OptString proxy_key_type;
  OptString pass;
  OptString proxy_pass;
  OptString pubkey;
  OptString hostpubmd5;
  OptString hostpubsha256;
  OptString engine;
  OptString etag_save;
  OptString etag_compare;
  OptString request;
  OptString curves;
  OptString sigalgs;
  OptString krb;
  OptString request_target;
  OptString write_out;
  StringList quote;
  StringList post_quote;
  StringList pre_quote;
  StringList header;
  StringList proxy_header;
  FormNode *form_root = nullptr;
  FormNode *form_current = nullptr;
  // The library form built from form_root for the current transfer, with
  // the library's own release call for it (set together by option setup).
  void *form_mime = nullptr;
  void (*form_mime_free)(void *mime) = nullptr;
  StringList telnet_option;
  StringList resolve;
  StringList connect_to;
  OptString preproxy;
  OptString proxy_service_name;
  OptString service_name;
  OptString ftp_account;
  OptString ftp_alternative_to_user;
  OptString oauth2_bearer;
  OptString unix_socket;
  OptString haproxy_clientip;
  OptString aws_sigv4;
  OptString ech;
  OptString ech_config;
  OptString ech_public;

  // --- links
  GlobalSettings *global = nullptr;  // never owned
  ToolConfig *prev = nullptr;
  ToolConfig *next = nullptr;

  // --- numbers and kinds
  int64_t time_cond_value = 0;
  int64_t limit_rate_send = 0;
  int64_t limit_rate_recv = 0;
  int32_t tls_version = 0;        // minimum TLS version; 0 none
  int32_t tls_max = 0;            // 0 none
  int32_t proxy_tls_version = 0;  // 0 none
  int32_t ip_version = 0;         // 0 either, 1 IPv4, 2 IPv6
  int32_t create_file_mode = 0;
  int32_t speed_limit = 0;
  int32_t speed_time = 0;
  int32_t ip_tos = 0;
  int32_t vlan_priority = 0;
  int32_t local_port = 0;
  int32_t local_port_range = 0;
  uint32_t auth_methods = 0;
  int32_t max_time = 0;         // ms
  int32_t connect_timeout = 0;  // ms
  int32_t max_redirs = 50;      // -1 unlimited
  int32_t http_version = 0;     // 0 none
  uint32_t socks5_auth = 0;
  int32_t retry = 0;
  int32_t retry_delay = 0;     // s
  int32_t retry_max_time = 0;  // s; 0 no limit
  uint32_t mime_options = 0;
  int32_t tftp_blksize = 0;
  int32_t keepalive_time = 0;
  int32_t keepalive_cnt = 0;
  int32_t delegation = 0;         // 0 none
  int32_t expect100_timeout = 0;  // ms
  int32_t happy_eyeballs_timeout_ms = 200;
  int32_t time_cond = 0;  // 0 none, 1 modified since, 2 unmodified since, 3 last modified
  HttpRequestKind http_request = HTTPREQ_UNSET;
  ProxyKind proxy_type = PROXY_HTTP;
  int32_t ftp_ssl_ccc_mode = 0;  // 0 none
  int32_t ftp_method = 0;        // 0 default
  int32_t clobber_mode = 0;      // 0 default, 1 --no-clobber, 2 --clobber
  uint8_t upload_flags = UPLOAD_FLAG_SEEN;

  // --- flags
  bool remote_name_all : 1 = false;
  bool remote_time : 1 = false;
  bool junk_session_cookies : 1 = false;
  bool compressed : 1 = false;
  bool tr_encoding : 1 = false;
  bool continue_at_set : 1 = false;
  bool continue_at_auto : 1 = false;
  bool epsv : 1 = true;
  bool eprt : 1 = true;
  bool ftp_pret : 1 = false;
  bool proto_set : 1 = false;
  bool proto_redir_set : 1 = false;
  bool mail_rcpt_allowfails : 1 = false;
  bool sasl_ir : 1 = false;
  bool proxytunnel : 1 = false;
  bool append : 1 = false;
  bool use_ascii : 1 = false;
  bool auto_referer : 1 = false;
  bool fail : 1 = false;
  bool fail_with_body : 1 = false;
  bool show_headers : 1 = false;
  bool no_body : 1 = false;
  bool list_only : 1 = false;
  bool location : 1 = false;
  bool location_trusted : 1 = false;
  bool netrc_optional : 1 = false;
  bool netrc : 1 = false;
  bool crlf : 1 = false;
  bool http0_9 : 1 = false;
  bool buffer : 1 = true;
  bool upload_paused : 1 = false;  // run time
  bool globoff : 1 = false;
  bool get : 1 = false;
  bool insecure : 1 = false;
  bool doh_insecure : 1 = false;
  bool proxy_insecure : 1 = false;
  bool stdout_explicit : 1 = false;  // run time
  bool cert_status : 1 = false;
  bool doh_cert_status : 1 = false;
  bool create_dirs : 1 = false;
  bool ftp_create_dirs : 1 = false;
  bool ftp_skip_pasv_ip : 1 = true;
  bool proxy_negotiate : 1 = false;
  bool proxy_ntlm : 1 = false;
  bool proxy_digest : 1 = false;
  bool proxy_basic : 1 = false;
  bool proxy_anyauth : 1 = false;
  bool json : 1 = false;
  bool ssl : 1 = false;
  bool ssl_reqd : 1 = false;
  bool ftp_ssl_control : 1 = false;
  bool ftp_ssl_ccc : 1 = false;
  bool socks5_gssapi_nec : 1 = false;
  bool tcp_nodelay : 1 = true;
  bool tcp_fastopen : 1 = false;
  bool retry_all_errors : 1 = false;
  bool retry_connrefused : 1 = false;
  bool tftp_no_options : 1 = false;
  bool ignore_content_length : 1 = false;
  bool sessionid : 1 = true;
  bool raw : 1 = false;
  bool post301 : 1 = false;
  bool post302 : 1 = false;
  bool post303 : 1 = false;
  bool keepalive : 1 = true;
  bool remote_header_name : 1 = false;
  bool xattr : 1 = false;
  bool ssl_allow_beast : 1 = false;
  bool tls_earlydata : 1 = false;
  bool proxy_ssl_allow_beast : 1 = false;
  bool ssl_no_revoke : 1 = false;
  bool ssl_revoke_best_effort : 1 = false;
  bool ca_native : 1 = false;
  bool proxy_ca_native : 1 = false;
  bool ssl_auto_client_cert : 1 = false;
  bool proxy_ssl_auto_client_cert : 1 = false;
  bool alpn : 1 = true;
  bool abstract_unix_socket : 1 = false;
  bool path_as_is : 1 = false;
  bool suppress_connect_headers : 1 = false;
  bool error_already_shown : 1 = false;  // run time
  bool compressed_ssh : 1 = false;
  bool haproxy_protocol : 1 = false;
  bool disallow_username_in_url : 1 = false;
  bool mptcp : 1 = false;
  bool remove_on_error : 1 = false;
  bool skip_existing : 1 = false;
};

// Run-wide settings. trace_type, show_error and silent live in the
// MessageSettings base so that the message printers can read them.
struct GlobalSettings : MessageSettings {
  OptString trace;                     // trace destination name; "%" for -v
  FILE *trace_stream = nullptr;        // run time
  OptString ssl_sessions;              // session cache file
  char *known_hosts = nullptr;         // library-allocated; released after the run
  VariableEntry *variables = nullptr;  // --variable, newest first
  ToolConfig *first_config = nullptr;
  ToolConfig *current_config = nullptr;  // run time
  ToolConfig *last_config = nullptr;
  int64_t rate_interval_ms = 0;
  int32_t progress_bar = 0;    // 0 numeric meter, 1 bar
  uint16_t parallel_max = 50;  // 1..300
  uint8_t verbosity = 0;
  bool parallel : 1 = false;
  bool parallel_immediate : 1 = false;
  bool fail_early : 1 = false;
  bool styled_output : 1 = true;
  bool trace_stream_owned : 1 = false;
  bool trace_time : 1 = false;
  bool trace_ids : 1 = false;
  bool progress_meter : 1 = true;
  bool is_tty : 1 = false;  // run time
};

// A new section with its defaults and `global` set; null when memory runs out.
ToolConfig *config_alloc(GlobalSettings *global);
// Releases `config` and every earlier section (following prev).
void config_free(ToolConfig *config);
// Appends a URL entry with the next run-wide number; null when memory runs out.
getout *new_getout(ToolConfig *config);
// Releases the section's URL entries, then its transfer-construction state.
void clean_getout(ToolConfig *config);
// Releases the transfer-construction state; a null section is ignored.
void single_transfer_cleanup(ToolConfig *config);

// The three URL-list cursors: each finds (or appends) the next entry that has
// no URL, no output choice or no upload choice yet, so that -o and -T pair
// with URLs by position whatever their order. Null when memory runs out.
getout *config_next_url_entry(ToolConfig *config);
getout *config_next_output_entry(ToolConfig *config);
getout *config_next_upload_entry(ToolConfig *config);

// Opens a new section behind `global->last_config` for --next; the caller has
// checked that the last section has a URL. Null when memory runs out.
ToolConfig *config_add_section(GlobalSettings *global);
