// A transfer's settings, filled by the handle layer from its roles.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/settings_ftp.h"
#include "engine/settings_ssh.h"
#include "engine/settings_mail.h"
#include "engine/settings_small.h"
#include "tls/tls.h"
#include "vorp/easy.h"

namespace vorp::share {
struct ShareState;
}

namespace vorp::engine {

// Where a request body comes from.
struct BodySource {
  enum Kind { kNone, kMemory, kCallback } kind = kNone;
  std::string memory;
  // (buffer, room) -> bytes, 0 at the end, or VORP_READFUNC_PAUSE / _ABORT.
  std::function<size_t(char *, size_t)> read;
  // Back to the start for a resend; false when that is impossible.
  std::function<bool()> rewind;
  // After an abort: the reason when it was local data that failed, else "".
  std::function<std::string()> failure;
  VorpOff size = -1;  // -1 unknown
};

struct Settings {
  std::string url;
  VorpDataFunction write_fn = nullptr;
  void *write_data = nullptr;
  VorpDataFunction header_fn = nullptr;
  void *header_data = nullptr;
  VorpDataFunction read_fn = nullptr;
  void *read_data = nullptr;
  VorpSeekFunction seek_fn = nullptr;
  void *seek_data = nullptr;
  VorpProgressFunction progress_fn = nullptr;
  void *progress_data = nullptr;
  VorpDebugFunction debug_fn = nullptr;
  void *debug_data = nullptr;
  VorpSockoptFunction sockopt_fn = nullptr;
  void *sockopt_data = nullptr;
  VorpOpenSocketFunction opensocket_fn = nullptr;
  void *opensocket_data = nullptr;
  void *private_ptr = nullptr;
  char *error_buffer = nullptr;
  FILE *err_stream = nullptr;

  bool verbose = false;
  bool no_progress = true;
  bool no_body = false;
  bool upload = false;
  bool fail_on_error = false;
  bool follow_location = false;
  bool auto_referer = false;
  bool http09_allowed = false;
  bool path_as_is = false;
  bool file_time = false;
  bool ignore_content_length = false;
  bool content_decoding = true;
  bool transfer_decoding = true;
  bool transfer_encoding = false;
  bool tcp_nodelay = true;
  bool tcp_keepalive = false;
  bool fresh_connect = false;
  bool forbid_reuse = false;
  bool wait_for_reuse = false;
  bool append = false;
  bool post = false;
  bool quick_exit = false;
  bool disallow_username = false;

  long buffer_size = 102400;
  VorpOff upload_size = -1;
  long timeout_ms = 0;
  long connect_timeout_ms = 0;
  long low_speed_limit = 0;
  long low_speed_time = 0;
  VorpOff max_send_speed = 0;
  VorpOff max_recv_speed = 0;
  VorpOff resume_from = 0;
  VorpOff max_file_size = 0;
  std::string range;
  long time_condition = 0;
  VorpOff time_value = 0;
  // Unset: all built in, and http, https, ftp, ftps after a redirect. Set
  // but empty: none at all.
  std::optional<std::string> allowed_protocols;
  std::optional<std::string> redir_protocols;
  std::string default_protocol;
  long new_file_perms = 0644;

  std::string custom_request;
  std::string request_target;
  std::vector<std::string> headers;  // custom request headers
  bool post_fields_set = false;
  std::string post_fields;
  VorpOff post_field_size = -1;
  // A MIME body built by the handle layer; its headers go with the request.
  bool mime_set = false;
  BodySource mime_body;
  std::vector<std::string> mime_headers;
  std::string referer;
  std::string user_agent;
  bool accept_encoding_set = false;
  std::string accept_encoding;
  long max_redirs = 30;
  long post_redir = 0;
  long http_version = 0;
  long expect_100_timeout_ms = 1000;

  long ip_resolve = 0;
  std::vector<std::string> resolve;
  std::vector<std::string> connect_to;
  long tcp_keepidle = 60;
  long tcp_keepintvl = 60;
  long tcp_keepcnt = 0;
  long happy_eyeballs_ms = 200;
  std::string interface;
  long local_port = 0;
  long local_port_range = 1;
  long dns_cache_timeout_s = 60;
  std::string unix_socket;
  bool abstract_unix_socket = false;

  // Cookies: the engine is on once a cookie file or a jar is named.
  bool cookie_text_set = false;
  std::string cookie_text;
  std::vector<std::string> cookie_files;  // "" turns the engine on, reads nothing
  std::string cookie_jar;
  bool cookie_session = false;  // drop session cookies from the files read

  // Authentication.
  bool userpwd_set = false;
  std::string userpwd;  // "user:password"
  long http_auth = 0;   // method bits; 0: Basic
  std::string bearer;
  // Request signing ("provider1[:provider2[:region[:service]]]").
  bool aws_sigv4_set = false;
  std::string aws_sigv4;
  bool unrestricted_auth = false;
  long netrc = 0;  // 0 ignored, 1 optional, 2 required
  std::string netrc_file;

  // Proxies. Without a proxy setting the environment decides.
  bool proxy_set = false;
  std::string proxy;  // "" : no proxy at all
  long proxy_type = 0;
  bool proxy_userpwd_set = false;
  std::string proxy_userpwd;
  long proxy_auth = 0;  // method bits; 0: Basic
  bool proxy_tunnel = false;
  bool no_proxy_set = false;
  std::string no_proxy;
  std::vector<std::string> proxy_headers;  // go to the proxy only
  bool suppress_connect_headers = false;
  long socks5_auth = 1;   // 1: user and password may be offered
  std::string pre_proxy;  // a SOCKS proxy in front of the proxy; "" none
  bool haproxy_protocol = false;
  std::string haproxy_client_ip;  // claimed source address; "" the socket's

  // HSTS and alt-svc caches; a file name of "" keeps them in memory.
  bool hsts_set = false;
  std::string hsts_file;
  bool altsvc_set = false;
  std::string altsvc_file;

  FtpGroup ftp;

  tls::TlsConfig tls;        // for https:// peers
  tls::TlsConfig proxy_tls;  // for an HTTPS proxy

  SshSettings ssh;  // sftp and scp
  MailSettings mail;

  share::ShareState *share = nullptr;

  SmallProtoSettings small;
};

}  // namespace vorp::engine
