#include "engine/transfer.h"

#include "engine/tls_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>

#include "auth/netrc.h"
#include "engine/clock.h"
#include "engine/http_handler.h"
#include "engine/loop.h"
#include "proto/http1/request.h"
#include "proxy/haproxy.h"
#include "vorp/date.h"
#include "vorp/url.h"

namespace vorp::engine {

namespace {

constexpr long kDefaultConnectTimeoutMs = 300000;
constexpr size_t kMinBuffer = 1024;
constexpr size_t kMaxBuffer = 10 * 1024 * 1024;
// Bodies at least this large (or of unknown size) wait for "100 Continue".
constexpr VorpOff kExpectThreshold = 1024 * 1024;

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Is `scheme` on a comma-separated list ("all" allows everything)?
bool listed(const std::string &list, const std::string &scheme) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = lower(std::string(http1::trim(
        list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos))));
    if (item == "all" || item == scheme) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

bool parse_seconds(std::string_view v, VorpOff *out) {
  if (v.empty() || v.size() > 18) return false;
  VorpOff n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

}  // namespace

namespace {

// "a:1:b:2", "[::1]:80::8080" -> fields, brackets removed.
std::vector<std::string> split_host_fields(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  bool bracket = false;
  for (char c : text) {
    if (c == '[')
      bracket = true;
    else if (c == ']')
      bracket = false;
    else if (c == ':' && !bracket)
      out.push_back(std::move(cur)), cur.clear();
    else
      cur += c;
  }
  out.push_back(cur);
  return out;
}

}  // namespace

namespace {

// A claimed client address goes into the first line the server reads: only
// a plain IPv4 or IPv6 address will do.
bool valid_client_ip(const std::string &text) {
  std::string line;
  return text.find_first_of("[]") == std::string::npos &&
         proxy::build_proxy_line(text, 1, text, 1, &line);
}

// The size in a 416's "Content-Range: bytes */N", or -1.
int64_t unsatisfied_range_size(const std::vector<StoredHeader> &headers) {
  for (const StoredHeader &h : headers) {
    if (h.origin != VORP_HEADER_PLAIN || !http1::iequals(h.name, "Content-Range")) continue;
    std::string_view v = http1::trim(h.value);
    if (v.size() < 8 || !http1::iequals(v.substr(0, 6), "bytes ")) return -1;
    v = http1::trim(v.substr(6));
    if (v.size() < 3 || v.substr(0, 2) != "*/") return -1;
    v = v.substr(2);
    int64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return -1;
}

}  // namespace


Transfer::~Transfer() {
  if (url_) vorp_url_cleanup(url_);
}

int64_t Transfer::elapsed_us() const { return now_us() - start_us_; }

void Transfer::debug(int kind, const char *data, size_t len) {
  if (!set.verbose) return;
  if (set.debug_fn) {
    ++in_callback_;
    set.debug_fn(owner_, kind, const_cast<char *>(data), len, set.debug_data);
    --in_callback_;
  } else if (kind == VORP_DEBUG_TEXT || kind == VORP_DEBUG_HEADER_IN ||
             kind == VORP_DEBUG_HEADER_OUT) {
    FILE *f = set.err_stream ? set.err_stream : stderr;
    const char *prefix = kind == VORP_DEBUG_TEXT        ? "* "
                         : kind == VORP_DEBUG_HEADER_IN ? "< "
                                                        : "> ";
    fputs(prefix, f);
    fwrite(data, 1, len, f);
  }
}

int Transfer::fail(int code, const std::string &message) {
  if (set.error_buffer && set.error_buffer[0] == '\0') {
    snprintf(set.error_buffer, VORP_ERROR_SIZE, "%s", message.c_str());
  }
  if (!message.empty()) note(message + "\n");
  return code;
}

void Transfer::start(Loop *loop, int64_t queued_at_us) {
  loop_ = loop;
  info = Info();
  info.xfer_id = next_transfer_id();
  result_ = VORP_OK;
  phase_ = Phase::kIdle;
  paused_ = 0;
  pending_.clear();
  complete_ = false;
  next_method_.clear();
  next_body_ = true;
  probing_ = probed_ = false;
  left_origin_ = false;
  origin_.clear();
  upload_offset_ = 0;
  retried_fresh_ = false;
  recv_bytes_ = sent_bytes_ = 0;
  last_progress_sum_ = -1;
  meter_ms_ = 0;
  slow_since_ms_ = 0;
  start_us_ = now_us();
  info.t_queue = start_us_ - queued_at_us;
  speed_sample_ms_ = start_us_ / 1000;
  speed_sample_bytes_ = 0;
  if (set.error_buffer) set.error_buffer[0] = '\0';
  size_t b = set.buffer_size > 0 ? static_cast<size_t>(set.buffer_size) : 102400;
  if (b < kMinBuffer) b = kMinBuffer;
  if (b > kMaxBuffer) b = kMaxBuffer;
  buf_.resize(b);
  if (url_) vorp_url_cleanup(url_);
  url_ = vorp_url();
  if (!url_) return finish(VORP_OUT_OF_MEMORY);
  unsigned flags = VORP_UF_GUESS_SCHEME | VORP_UF_ANY_SCHEME;
  if (set.path_as_is) flags |= VORP_UF_PATH_AS_IS;
  if (set.disallow_username) flags |= VORP_UF_NO_USER;
  std::string text = set.url;
  if (!set.default_protocol.empty() && text.find("://") == std::string::npos)
    text = set.default_protocol + "://" + text;
  if (text.empty()) return finish(fail(VORP_URL_MALFORMAT, "No URL set"));
  VorpUrlCode uc = vorp_url_set(url_, VORP_UPART_URL, text.c_str(), flags);
  if (uc != VORP_URL_OK) {
    info.effective_url = set.url;
    return finish(fail(vorp_url_result(uc), std::string("URL rejected: ") + vorp_url_strerror(uc)));
  }
  auth_retry_ = false;
  auth_rounds_ = 0;
  proxy_auth_rounds_ = 0;
  proxy_auth_.reset();
  origin_scheme_.clear();
  if (cookies_on()) load_cookie_files();
  load_caches();
  ran_ = true;
  int rc = setup_auth();
  if (rc == VORP_OK) rc = begin_request();
  if (rc != VORP_OK) finish(rc);
}

int Transfer::begin_request() {
  retried_fresh_ = false;  // each request may find its kept connection dead once
  request_start_us_ = now_us();
  std::string s;
  vorp_url_get(url_, VORP_UPART_URL, &info.effective_url, 0);
  if (vorp_url_get(url_, VORP_UPART_SCHEME, &s, 0) != VORP_URL_OK) return VORP_URL_MALFORMAT;
  scheme_ = lower(s);
  info.scheme = scheme_;
  if (!set.allowed_protocols.empty() && !listed(set.allowed_protocols, scheme_))
    return fail(VORP_UNSUPPORTED_PROTOCOL, "Protocol \"" + scheme_ + "\" disabled");
  const Handler *handler = find_handler(scheme_);
  if (!handler)
    return fail(VORP_UNSUPPORTED_PROTOCOL,
                "Protocol \"" + scheme_ + "\" not supported or disabled in libvorp");
  return handler->begin(*this);
}

int Transfer::begin_http_request() {
  if (scheme_ == "http" && set.hsts_set) {
    int rc = hsts_upgrade();
    if (rc != VORP_OK) return rc;
  }
  return begin_http();
}

// ---------------------------------------------------------------- file://

int Transfer::begin_file() {
  std::string p, path;
  vorp_url_get(url_, VORP_UPART_PATH, &p, 0);
  if (!file::url_path_to_file(p, &path)) return fail(VORP_URL_MALFORMAT, "Bad file URL path");
  path_ = path;
  phase_ = Phase::kFile;
  info.t_namelookup = info.t_connect = info.t_pretransfer = elapsed_us();
  if (set.upload) {
    file_writer_ = std::make_unique<file::Writer>();
    int rc = file_writer_->open(path, set.resume_from, set.append, set.new_file_perms);
    if (rc != VORP_OK) {
      info.os_errno = file_writer_->error();
      return fail(rc, "Can't open " + path + " for writing");
    }
    return VORP_OK;
  }
  file_reader_ = std::make_unique<file::Reader>();
  int rc = file_reader_->open(path, set.resume_from, set.range);
  if (rc != VORP_OK) {
    info.os_errno = errno;
    if (rc == VORP_FILE_COULDNT_READ) return fail(rc, "Couldn't open file " + path);
    return fail(rc, rc == VORP_BAD_RESUME ? "Offset beyond the end of file " + path
                                          : "Bad range for file " + path);
  }
  info.file_time = file_reader_->mtime();
  info.content_length_download = file_reader_->expected();
  if (set.time_condition != VORP_TIMECOND_NONE && set.time_value > 0) {
    int64_t mt = file_reader_->mtime();
    bool unmet = set.time_condition == VORP_TIMECOND_IF_UNMODIFIED_SINCE ? mt > set.time_value
                                                                         : mt <= set.time_value;
    if (unmet) {
      info.condition_unmet = 1;
      file_reader_.reset();
      return VORP_OK;
    }
  }
  if (set.no_body) {
    // Headers describing the file, as HTTP would send them.
    if (file_reader_->size() >= 0) {
      int hr = header_out("Content-Length: " + std::to_string(file_reader_->expected()) + "\r\n");
      if (hr == VORP_OK) hr = header_out("Accept-ranges: bytes\r\n");
      if (hr == VORP_OK && set.file_time)
        hr = header_out("Last-Modified: " + vorp_http_date(file_reader_->mtime()) + "\r\n");
      if (hr == VORP_OK) hr = header_out("\r\n");
      if (hr != VORP_OK) return hr;
    }
  }
  if (set.no_body) file_reader_.reset();
  return VORP_OK;
}

int Transfer::step_file() {
  if (file_writer_) {
    if (paused_ & VORP_PAUSE_SEND) return net::Connector::kInProgress;
    for (int rounds = 0; rounds < 16; ++rounds) {
      if (!set.read_fn) return VORP_OK;
      ++in_callback_;
      size_t n = set.read_fn(buf_.data(), 1, buf_.size(), set.read_data);
      --in_callback_;
      if (n == VORP_READFUNC_ABORT)
        return fail(VORP_ABORTED_BY_CALLBACK, "operation aborted by callback");
      if (n == VORP_READFUNC_PAUSE) {
        paused_ |= VORP_PAUSE_SEND;
        return net::Connector::kInProgress;
      }
      if (n > buf_.size()) return fail(VORP_READ_ERROR, "read function returned funny value");
      if (n == 0) return VORP_OK;
      if (!file_writer_->write(buf_.data(), n)) {
        info.os_errno = file_writer_->error();
        return fail(VORP_WRITE_ERROR, "Failed writing to the file");
      }
      info.size_upload += static_cast<VorpOff>(n);
      sent_bytes_ += static_cast<VorpOff>(n);
    }
    return net::Connector::kInProgress;
  }
  if (paused_ & VORP_PAUSE_RECV) return net::Connector::kInProgress;
  if (!pending_.empty()) {
    std::string held;
    held.swap(pending_);
    int rc = deliver(held.data(), held.size());
    if (rc != VORP_OK) return rc;
    if (!pending_.empty()) return net::Connector::kInProgress;
  }
  if (!file_reader_) return VORP_OK;
  for (int rounds = 0; rounds < 16; ++rounds) {
    long n = file_reader_->read(buf_.data(), buf_.size());
    if (n < 0) {
      info.os_errno = errno;
      return fail(VORP_READ_ERROR, "Failed reading the file");
    }
    if (n == 0) return VORP_OK;
    if (info.t_starttransfer == 0) info.t_starttransfer = elapsed_us();
    info.size_download += n;
    recv_bytes_ += n;
    int rc = deliver(buf_.data(), static_cast<size_t>(n));
    if (rc != VORP_OK) return rc;
    if (paused_ & VORP_PAUSE_RECV) return net::Connector::kInProgress;
  }
  return net::Connector::kInProgress;
}

// ---------------------------------------------------------------- http://

int Transfer::begin_http() {
  std::string port;
  // An international name is looked up and sent in its ASCII form.
  if (vorp_url_get(url_, VORP_UPART_HOST, &host_, VORP_UF_PUNYCODE) != VORP_URL_OK || host_.empty())
    return fail(VORP_URL_MALFORMAT, "No host part in the URL");
  vorp_url_get(url_, VORP_UPART_PORT, &port, VORP_UF_DEFAULT_PORT);
  port_ = port.empty() ? (scheme_ == "https" ? 443 : 80) : atoi(port.c_str());
  path_.clear();
  query_.clear();
  vorp_url_get(url_, VORP_UPART_PATH, &path_, 0);
  vorp_url_get(url_, VORP_UPART_QUERY, &query_, 0);
  drop_slot();  // a transfer moving on (redirect, retry) counts anew
  conn_key_ = conn::Key();
  conn_key_.scheme = scheme_;
  conn_key_.host = lower(host_);
  conn_key_.port = port_;
  // TLS connections are only reused with the same TLS configuration.
  if (scheme_ == "https") conn_key_.tls = set.tls.context_key();
  needs_ = ConnNeeds();
  needs_.tls = scheme_ == "https" ? TlsStart::kAtConnect : TlsStart::kNever;
  if (set.tls.alpn_enabled) needs_.alpn = {"http/1.1"};
  // Only a multiplexing protocol on the offer could be shared.
  needs_.may_multiplex = false;
  if (origin_.empty()) origin_ = scheme_ + "://" + lower(host_) + ":" + std::to_string(port_);
  if (origin_scheme_.empty()) {
    origin_scheme_ = scheme_;
    origin_host_ = lower(host_);
    origin_port_ = port_;
  }
  if (!set.unix_socket.empty())
    conn_key_.route = (set.abstract_unix_socket ? "abstract:" : "unix:") + set.unix_socket;

  // The name as the resolver and the override lists see it.
  std::string bare = host_;
  if (bare.size() > 2 && bare.front() == '[') {
    bare = bare.substr(1, bare.size() - 2);
    std::string zone;
    if (vorp_url_get(url_, VORP_UPART_ZONEID, &zone, 0) == VORP_URL_OK && !zone.empty())
      bare += "%" + zone;  // a link-local address needs its interface
  }
  // connect-to: reach another host or port under the same name.
  std::string connect_host = bare;
  int connect_port = port_;
  for (const std::string &entry : set.connect_to) {
    std::vector<std::string> f = split_host_fields(entry);
    if (f.size() != 4) continue;
    if (!f[0].empty() && !http1::iequals(f[0], bare)) continue;
    if (!f[1].empty() && atoi(f[1].c_str()) != port_) continue;
    if (!f[2].empty()) connect_host = f[2];
    if (!f[3].empty()) connect_port = atoi(f[3].c_str());
    note("Connecting to hostname: " + connect_host + " port " + std::to_string(connect_port) +
         "\n");
    break;
  }
  if (connect_host != bare || connect_port != port_) {
    conn_key_.route = lower(connect_host) + ":" + std::to_string(connect_port);
    bare = connect_host;
  }

  // The proxy is part of what makes a kept connection fit.
  {
    std::string target = host_;
    if (target.size() > 2 && target.front() == '[') target = target.substr(1, target.size() - 2);
    int rc = pick_proxy(target);
    if (rc != VORP_OK) return rc;
    auto hop = [](const proxy::ProxyAddress &p) {
      return std::to_string(static_cast<int>(p.type)) + ":" + lower(p.host) + ":" +
             std::to_string(p.port) + ":" + p.user;
    };
    if (use_pre_) conn_key_.proxy += "pre:" + hop(pre_) + "|";
    if (use_proxy_) {
      conn_key_.proxy += "via:" + hop(proxy_);
      // Only the same TLS configuration towards the proxy makes it the same link.
      if (is_tls_proxy(proxy_.type))
        conn_key_.proxy += "|ptls:" + proxy_tls_config(set).context_key();
    }
  }
  if (set.haproxy_protocol || !set.haproxy_client_ip.empty()) {
    if (!set.haproxy_client_ip.empty() && !valid_client_ip(set.haproxy_client_ip))
      return fail(VORP_BAD_FUNCTION_ARGUMENT, "The HAProxy client address is not an IP address");
    // The server learnt the source from the first bytes of the connection.
    conn_key_.haproxy_line = true;
    conn_key_.haproxy = set.haproxy_client_ip;
  }

  // A kept connection first, when allowed.
  if (!set.fresh_connect) {
    std::unique_ptr<share::PooledConn> kept;
    if (set.share && set.share->share_connections) {
      // Kept for transfers of other loops too: none of them watches it, so
      // look now whether the peer closed it (or sent junk).
      kept = set.share->pool.take(
          conn_key_,
          [](share::PooledConn &c) {
            pollfd p = {static_cast<Connection &>(c).fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 0;
          },
          now_ms());
    } else {
      // The loop watches its idle connections and drops those that stir.
      kept = loop_->conns.take_idle(
          conn_key_, [](share::PooledConn &) { return true; }, now_ms());
    }
    if (kept) {
      std::unique_ptr<Connection> c(static_cast<Connection *>(kept.release()));
      info.t_namelookup = info.t_connect = elapsed_us();
      claim_slot();
      return connected(std::move(c), true);
    }
  }

  if ((set.wait_for_reuse && !set.fresh_connect && loop_->conns.may_share(conn_key_)) ||
      loop_->conns.over_limits(conn_key_)) {
    // A connection to the same place that may carry this transfer too is
    // being set up, or the limits are reached: wait to hear of a change.
    phase_ = Phase::kWaitReuse;
    loop_->conns.wait(this);
    return VORP_OK;
  }
  claim_slot();
  Route route;
  route.host = host_;
  route.port = port_;
  route.name = bare;
  route.name_port = connect_port;
  route.use_pre = use_pre_;
  route.use_proxy = use_proxy_;
  route.http_proxy = http_proxy_;
  route.pre = pre_;
  route.proxy = proxy_;
  route.key = conn_key_;
  route.tls = needs_.tls == TlsStart::kAtConnect;
  route.alpn = needs_.alpn;
  job_ = std::make_unique<ConnectJob>(set, loop_, static_cast<ConnectSink &>(*this), &own_sessions_, &own_proxy_sessions_,
                                      proxy_auth_.get(), &proxy_auth_rounds_);
  phase_ = Phase::kConnect;
  return job_->start(route);
}





void Transfer::hook_tls_debug(Connection &conn) {
  auto hook = [this](bool proxy_side) {
    return [this, proxy_side](tls::DebugKind kind, const uint8_t *data, size_t len) {
      const char *p = reinterpret_cast<const char *>(data);
      if (kind != tls::DebugKind::kText) {
        debug(kind == tls::DebugKind::kDataIn ? VORP_DEBUG_TLS_DATA_IN : VORP_DEBUG_TLS_DATA_OUT, p,
              len);
        return;
      }
      std::string text(p, len);
      // Say which side a line is about when a proxy speaks TLS too.
      if (proxy_side) {
        if (text.compare(0, 13, "ALPN: server ") == 0) text.replace(6, 6, "proxy");
        text = "Proxy " + text;
      }
      note(text + "\n");
    };
  };
  if (conn.tls) conn.tls->set_debug(hook(false));
  if (conn.proxy_tls) conn.proxy_tls->set_debug(hook(true));
}



int Transfer::build_request(std::string *out) {
  http1::RequestHead head;
  head.version = set.http_version == VORP_HTTP_VERSION_1_0 ? 10 : 11;
  head.method = method_;
  if (!set.request_target.empty()) {
    head.target = set.request_target;
  } else {
    head.target = path_.empty() ? "/" : path_;
    if (!query_.empty()) head.target += "?" + query_;
  }
  std::string hostval = host_;
  // The scheme's own port is left out, as a browser sends it.
  if (port_ != (scheme_ == "https" ? 443 : 80)) hostval += ":" + std::to_string(port_);
  if (http_proxy_ && set.request_target.empty()) {
    // A proxy is asked for the whole URL.
    head.target = scheme_ + "://" + hostval + head.target;
  }
  head.headers.push_back({"Host", hostval});
  if (http_proxy_) {
    if (proxy_auth_) {
      std::string value = proxy_auth_->authorization(method_, head.target);
      if (!value.empty()) head.headers.push_back({"Proxy-Authorization", value});
    }
    for (const std::string &h : set.proxy_headers) {
      size_t colon = h.find(':');
      if (colon == std::string::npos || colon == 0) continue;
      std::string value(http1::trim(h.substr(colon + 1)));
      if (!value.empty()) head.headers.push_back({h.substr(0, colon), value});
    }
  }
  if (!set.user_agent.empty()) head.headers.push_back({"User-Agent", set.user_agent});
  head.headers.push_back({"Accept", "*/*"});
  if (!set.referer.empty()) head.headers.push_back({"Referer", set.referer});
  info.referer = set.referer;
  const bool sign = sigv4_ && may_authorize() && !http1::custom_has(set.headers, "Authorization");
  if (auth_ && !sign && may_authorize() && !http1::custom_has(set.headers, "Authorization")) {
    // qop auth-int hashes the body; only a body held in memory can be hashed.
    std::string_view body;
    if (body_.kind == BodySource::kMemory) body = body_.memory;
    std::string value = auth_->authorization(method_, head.target, body);
    if (!value.empty()) head.headers.push_back({"Authorization", value});
  }
  {
    // The caller's own cookie text is a credential for the first host; the
    // store's cookies carry their own scope.
    const std::string no_text;
    const std::string &text = may_authorize() ? set.cookie_text : no_text;
    std::string cookies = text;
    if (cookies_on()) {
      cookie::Origin o = cookie_origin();
      cookies = cookie_store()->header_for(o, static_cast<int64_t>(time(nullptr)), text);
    }
    if (!cookies.empty()) head.headers.push_back({"Cookie", cookies});
  }
  range_asked_ = 0;
  discard_body_ = false;
  if (!set.range.empty()) {
    head.headers.push_back({"Range", "bytes=" + set.range});
  } else if (set.resume_from > 0 && !set.upload) {
    head.headers.push_back({"Range", "bytes=" + std::to_string(set.resume_from) + "-"});
    range_asked_ = set.resume_from;
  } else if (set.upload && upload_offset_ > 0 && body_.kind != BodySource::kNone) {
    std::string range = "bytes " + std::to_string(upload_offset_) + "-";
    if (set.upload_size >= 0)
      range += std::to_string(set.upload_size - 1) + "/" + std::to_string(set.upload_size);
    else
      range += "*/*";
    head.headers.push_back({"Content-Range", range});
  }
  if (set.time_condition != VORP_TIMECOND_NONE && set.time_value > 0) {
    const char *name = set.time_condition == VORP_TIMECOND_IF_UNMODIFIED_SINCE
                           ? "If-Unmodified-Since"
                       : set.time_condition == VORP_TIMECOND_LAST_MODIFIED ? "Last-Modified"
                                                                           : "If-Modified-Since";
    head.headers.push_back({name, vorp_http_date(set.time_value)});
  }
  if (set.transfer_encoding) {
    // Ask for a compressed transfer; "Connection: TE" keeps proxies from passing TE on.
    head.headers.push_back({"TE", "gzip"});
    head.headers.push_back({"Connection", "TE"});
  }
  if (set.accept_encoding_set) {
    head.headers.push_back({"Accept-Encoding", set.accept_encoding.empty()
                                                   ? http1::supported_encodings()
                                                   : set.accept_encoding});
  }
  std::string scratch;
  const std::string *te = http1::custom_value(set.headers, "Transfer-Encoding", &scratch);
  bool user_chunked = te && http1::has_token(*te, "chunked");
  if (body_.kind != BodySource::kNone) {
    for (const std::string &h : set.mime_headers) {
      size_t colon = h.find(':');
      if (colon != std::string::npos)
        head.headers.push_back({h.substr(0, colon), std::string(http1::trim(h.substr(colon + 1)))});
    }
    if (body_.size < 0 || user_chunked) {
      body_chunked_ = true;
      if (!user_chunked) head.headers.push_back({"Transfer-Encoding", "chunked"});
    } else {
      head.headers.push_back({"Content-Length", std::to_string(body_.size)});
    }
    if (set.post_fields_set && !set.mime_set && method_ == "POST")
      head.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    bool big = body_.size < 0 || body_.size >= kExpectThreshold;
    if (head.version == 11 && big && body_.kind == BodySource::kCallback &&
        !http1::custom_has(set.headers, "Expect")) {
      head.headers.push_back({"Expect", "100-continue"});
      expect_100_ = true;
    }
    scratch.clear();
    const std::string *ex = http1::custom_value(set.headers, "Expect", &scratch);
    if (ex && http1::iequals(*ex, "100-continue")) expect_100_ = true;
  } else if (method_ == "POST" || method_ == "PUT") {
    head.headers.push_back({"Content-Length", "0"});
  }
  // Credentials the caller gave for the first host do not follow a redirect
  // to another one.
  std::vector<std::string> filtered;
  if (left_origin_) {
    for (const std::string &line : set.headers) {
      std::string_view name =
          http1::trim(std::string_view(line).substr(0, line.find_first_of(":;")));
      if (http1::iequals(name, "Authorization") || http1::iequals(name, "Cookie")) continue;
      filtered.push_back(line);
    }
  }
  const std::vector<std::string> &custom = left_origin_ ? filtered : set.headers;
  if (sign) {
    int rc = sign_request(&head, custom);
    if (rc != VORP_OK) return rc;
  }
  *out = http1::write_request_head(head, custom);
  return VORP_OK;
}

// Signs over what goes out: the Host line, the caller's own headers, the
// body's type and the signing headers themselves.
int Transfer::sign_request(http1::RequestHead *head, const std::vector<std::string> &custom) {
  auth::SigV4Request req;
  req.method = method_;
  std::string host;
  for (const auto &[name, value] : http1::sent_fields(*head, custom)) {
    if (http1::iequals(name, "Host")) {
      host = value;
    } else if (http1::iequals(name, "Content-Type") || http1::custom_has(custom, name)) {
      req.headers.emplace_back(name, value);
    }
  }
  req.host = host;
  req.path = path_;
  req.query = query_;
  req.now = auth::sigv4_now();
  req.payload_hash = sigv4_payload_hash_;
  std::vector<std::pair<std::string, std::string>> add;
  switch (auth::sigv4_sign(*sigv4_, sigv4_key_, sigv4_secret_, req, &add)) {
    case auth::SigV4Result::kOk: break;
    case auth::SigV4Result::kNoRegion:
      return fail(VORP_BAD_FUNCTION_ARGUMENT,
                  "Request signing: the host name " + host +
                      " gives no service and region; name them in the setting");
    case auth::SigV4Result::kBadDate:
      return fail(VORP_BAD_FUNCTION_ARGUMENT,
                  "Request signing: the given date header is not "
                  "in the form yyyymmddThhmmssZ");
    case auth::SigV4Result::kBadSetting:
      return fail(VORP_BAD_FUNCTION_ARGUMENT, "Request signing: the key cannot go into a header");
    case auth::SigV4Result::kNoCrypto:
      return fail(VORP_NOT_BUILT_IN, "Request signing needs a crypto library");
  }
  for (auto &h : add) head->headers.push_back(std::move(h));
  return VORP_OK;
}

// The hash the signature covers: the body itself when it can be read twice
// (in memory, or a form that rewinds), else an unsigned payload.
int Transfer::hash_body_for_signing() {
  sigv4_payload_hash_.clear();
  if (body_.kind == BodySource::kNone) return VORP_OK;  // the empty body's hash
  if (body_.kind == BodySource::kMemory) {
    sigv4_payload_hash_ = auth::hex_digest(auth::Hash::kSha256, body_.memory);
    return VORP_OK;
  }
  if (!set.mime_set || set.upload || set.post || !body_.rewind) {
    sigv4_payload_hash_ = std::string(auth::kUnsignedPayload);
    return VORP_OK;
  }
  auth::Sha256Stream sha;
  while (true) {
    size_t n = body_.read(buf_.data(), buf_.size());
    if (n == 0) break;
    if (n > buf_.size()) {  // a pause or an abort: no hash to be had
      sha.hex_final();
      sigv4_payload_hash_ = std::string(auth::kUnsignedPayload);
      break;
    }
    sha.update(std::string_view(buf_.data(), n));
  }
  if (!body_.rewind())
    return fail(VORP_SEND_REWIND_FAILED, "Could not rewind the form body after hashing it");
  if (sigv4_payload_hash_.empty()) sigv4_payload_hash_ = sha.hex_final();
  return VORP_OK;
}

void Transfer::debug_sent_head(std::string_view head) {
  if (!set.verbose) return;
  std::string shown = auth::redact_credentials(head);
  debug(VORP_DEBUG_HEADER_OUT, shown.data(), shown.size());
}

bool Transfer::skip_upload_to(VorpOff offset) {
  if (set.seek_fn) {
    ++in_callback_;
    int r = set.seek_fn(set.seek_data, offset, SEEK_SET);
    --in_callback_;
    if (r == VORP_SEEKFUNC_OK) return true;
    if (r != VORP_SEEKFUNC_CANTSEEK) return false;
  }
  // No seeking: read the bytes and drop them.
  for (VorpOff left = offset; left > 0;) {
    size_t want = static_cast<size_t>(std::min<VorpOff>(left, static_cast<VorpOff>(buf_.size())));
    ++in_callback_;
    size_t n = set.read_fn(buf_.data(), 1, want, set.read_data);
    --in_callback_;
    if (n == 0 || n > want) return false;
    left -= static_cast<VorpOff>(n);
  }
  return true;
}

bool Transfer::make_body(BodySource *body) {
  *body = BodySource();
  if (set.upload || set.post) {
    if (!set.read_fn) {
      body->kind = BodySource::kMemory;  // nothing to send
      body->size = 0;
      return true;
    }
    body->kind = BodySource::kCallback;
    body->size =
        set.upload ? set.upload_size : (set.post_field_size >= 0 ? set.post_field_size : -1);
    if (set.upload && upload_offset_ > 0) {
      // Resuming: the first bytes are on the server already.
      if (body->size >= 0) body->size = std::max<VorpOff>(0, body->size - upload_offset_);
      if (!skip_upload_to(upload_offset_)) return false;
    }
    body->read = [this](char *b, size_t n) {
      ++in_callback_;
      size_t r = set.read_fn(b, 1, n, set.read_data);
      --in_callback_;
      return r;
    };
    body->rewind = [this]() {
      if (!set.seek_fn) return false;
      ++in_callback_;
      int r = set.seek_fn(set.seek_data, 0, SEEK_SET);
      --in_callback_;
      return r == VORP_SEEKFUNC_OK;
    };
    return true;
  }
  if (set.mime_set) {
    *body = set.mime_body;
    if (body->rewind && !body->rewind()) return false;
    return true;
  }
  if (set.post_fields_set) {
    body->kind = BodySource::kMemory;
    body->memory = set.post_field_size >= 0
                       ? set.post_fields.substr(0, static_cast<size_t>(set.post_field_size))
                       : set.post_fields;
    body->size = static_cast<VorpOff>(body->memory.size());
    return true;
  }
  return true;
}

int Transfer::connected(std::unique_ptr<Connection> conn, bool reused) {
  conn_ = std::move(conn);
  reused_ = reused;
  if (!conn_->session) {
    std::string alpn;
    if (conn_->tls) alpn = conn_->tls->alpn();
    const Handler *handler = find_handler(scheme_);
    if (handler) conn_->session = handler->attach(*conn_, alpn);
    if (!conn_->session) conn_->session = std::make_unique<Http1Session>();
  }
  conn_->session->stream_opened();
  // Now it is known whether others could share it.
  loop_->conns.set_sharing(slot_, conn_->session->multiplexes() ? conn::Sharing::kYes
                                                                 : conn::Sharing::kNo);
  if (reused) {
    note("Re-using existing connection with host " + host_ + "\n");
    hook_tls_debug(*conn_);  // its layers still spoke to the transfer that opened it
  }
  info.conn_id = conn_->id;
  info.remote_ip = conn_->peer_ip;
  info.remote_port = conn_->peer_port;
  info.local_ip = conn_->local_ip;
  info.local_port = conn_->local_port;
  if (!conn_->tls) info.t_appconnect = 0;
  phase_ = Phase::kExchange;

  // Method: a redirect may have decided it already.
  bool has_body_setting = set.upload || set.post || set.mime_set || set.post_fields_set;
  probing_ = set.upload && set.resume_from < 0 && !probed_;
  if (probing_)
    method_ = "HEAD";  // how much of the upload does the server have?
  else if (!next_method_.empty())
    method_ = next_method_;
  else if (!set.custom_request.empty())
    method_ = set.custom_request;
  else if (set.no_body)
    method_ = "HEAD";
  else if (set.upload)
    method_ = "PUT";
  else if (has_body_setting)
    method_ = "POST";
  else
    method_ = "GET";
  info.method = method_;

  body_ = BodySource();
  body_chunked_ = false;
  expect_100_ = false;
  bool send_body = has_body_setting && next_body_ && method_ != "HEAD";
  if (!probing_ && set.upload && set.resume_from > 0) upload_offset_ = set.resume_from;
  if (send_body) {
    if (!make_body(&body_)) return fail(VORP_SEND_REWIND_FAILED, "Could not rewind the MIME body");
  }
  if (body_.kind != BodySource::kNone && set.http_version == VORP_HTTP_VERSION_1_0 &&
      body_.size < 0)
    return fail(VORP_UPLOAD_FAILED, "HTTP/1.0 cannot send a body of unknown size");
  info.content_length_upload = body_.kind == BodySource::kNone ? -1 : body_.size;
  if (sigv4_) {
    int rc = hash_body_for_signing();
    if (rc != VORP_OK) return rc;
  }
  {
    int rc = build_request(&out_);
    if (rc != VORP_OK) return rc;
  }
  out_pos_ = 0;
  info.request_size += static_cast<long>(out_.size());
  debug_sent_head(out_);
  head_sent_ = false;
  body_done_ = body_.kind == BodySource::kNone;
  body_all_sent_ = body_done_;
  stop_sending_ = false;
  body_sent_ = 0;
  expect_deadline_ms_ = 0;

  http1::ParserOptions po;
  po.head_request = method_ == "HEAD" || set.no_body;
  po.allow_http09 = set.http09_allowed;
  po.ignore_content_length = set.ignore_content_length;
  po.decode_chunks = set.transfer_decoding;
  parser_.reset(po);
  decoding_ = false;
  decoded_bytes_ = 0;
  content_encoding_.clear();
  location_.clear();
  any_response_byte_ = false;
  info.headers.emplace_back();
  info.t_pretransfer = elapsed_us();
  return VORP_OK;
}

int Transfer::fill_send_buffer() {
  // Called when out_ is drained: fetch the next piece of the body.
  out_.clear();
  out_pos_ = 0;
  if (body_done_ || stop_sending_) return VORP_OK;
  if (body_.kind == BodySource::kMemory) {
    out_ = body_.memory;
    body_done_ = true;
    body_sent_ += static_cast<VorpOff>(out_.size());
    if (!out_.empty()) debug(VORP_DEBUG_DATA_OUT, out_.data(), out_.size());
    if (body_chunked_) {
      char hex[32];
      snprintf(hex, sizeof hex, "%zx\r\n", out_.size());
      out_ = (out_.empty() ? std::string() : hex + out_ + "\r\n") + "0\r\n\r\n";
    }
    return VORP_OK;
  }
  if (paused_ & VORP_PAUSE_SEND) return VORP_OK;
  size_t room = buf_.size();
  if (body_.size >= 0 && static_cast<VorpOff>(room) > body_.size - body_sent_)
    room = static_cast<size_t>(body_.size - body_sent_);
  if (body_.size >= 0 && room == 0) {
    body_done_ = true;
    return VORP_OK;
  }
  size_t n = body_.read(buf_.data(), room);
  if (n == VORP_READFUNC_ABORT)
    return fail(VORP_ABORTED_BY_CALLBACK, "operation aborted by callback");
  if (n == VORP_READFUNC_PAUSE) {
    paused_ |= VORP_PAUSE_SEND;
    return VORP_OK;
  }
  if (n > room) return fail(VORP_READ_ERROR, "read function returned funny value");
  if (n == 0) {
    body_done_ = true;
    if (body_chunked_)
      out_ = "0\r\n\r\n";
    else if (body_.size >= 0 && body_sent_ < body_.size)
      return fail(VORP_PARTIAL_FILE, "Upload ended early: " + std::to_string(body_sent_) + " of " +
                                         std::to_string(body_.size) + " bytes");
    return VORP_OK;
  }
  body_sent_ += static_cast<VorpOff>(n);
  debug(VORP_DEBUG_DATA_OUT, buf_.data(), n);
  if (body_chunked_) {
    char hex[32];
    snprintf(hex, sizeof hex, "%zx\r\n", n);
    out_ = hex;
    out_.append(buf_.data(), n);
    out_ += "\r\n";
  } else {
    out_.assign(buf_.data(), n);
  }
  if (body_.size >= 0 && body_sent_ >= body_.size) body_done_ = true;
  return VORP_OK;
}

int Transfer::send_some(bool *progress) {
  int flush_rc = 0;
  if (!conn_->link.flush(&flush_rc)) {
    if (flush_rc) return fail(flush_rc, link_error_text(*conn_));
    info.os_errno = errno;
    return fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
  }
  for (int rounds = 0; rounds < 64; ++rounds) {
    if (out_pos_ >= out_.size()) {
      if (!head_sent_) {
        head_sent_ = true;
        if (body_done_) info.t_posttransfer = elapsed_us();  // nothing follows the head
        if (expect_100_) expect_deadline_ms_ = now_ms() + set.expect_100_timeout_ms;
      }
      if (expect_100_ && expect_deadline_ms_ > 0) {
        if (now_ms() < expect_deadline_ms_) return VORP_OK;
        expect_100_ = false;  // no answer in time: send the body anyway
      }
      if (body_done_ || stop_sending_) {
        if (!body_all_sent_) {
          body_all_sent_ = true;
          info.t_posttransfer = elapsed_us();
        }
        return VORP_OK;
      }
      int rc = fill_send_buffer();
      if (rc != VORP_OK) return rc;
      if (out_.empty()) {
        if (body_done_) continue;
        return VORP_OK;
      }
    }
    size_t len = out_.size() - out_pos_;
    if (set.max_send_speed > 0 && head_sent_) {
      int64_t el = elapsed_us();
      VorpOff allowed = static_cast<VorpOff>(static_cast<double>(set.max_send_speed) *
                                             static_cast<double>(el) / 1e6) +
                        std::min<VorpOff>(set.max_send_speed, 16384);
      if (sent_bytes_ >= allowed) {
        rate_wait_ = true;
        int64_t need_us = (sent_bytes_ - allowed + 1) * 1000000 / set.max_send_speed;
        rate_wake_ms_ = now_ms() + std::max<int64_t>(1, need_us / 1000);
        return VORP_OK;
      }
      if (static_cast<VorpOff>(len) > allowed - sent_bytes_)
        len = static_cast<size_t>(allowed - sent_bytes_);
    }
    int tls_rc = 0;
    ssize_t n = conn_->link.send(out_.data() + out_pos_, len, &tls_rc);
    if (n < 0 && tls_rc) return fail(tls_rc, link_error_text(*conn_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return VORP_OK;
      info.os_errno = errno;
      if (reused_ && !any_response_byte_ && !retried_fresh_) return VORP_GOT_NOTHING;
      // The server may have answered and closed early; let the reader decide.
      if (parser_.started()) {
        stop_sending_ = true;
        return VORP_OK;
      }
      return fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
    }
    out_pos_ += static_cast<size_t>(n);
    if (head_sent_) {
      sent_bytes_ += n;
      info.size_upload = body_sent_;
    }
    *progress = true;
  }
  return VORP_OK;
}

int Transfer::recv_some(bool *progress) {
  if (paused_ & VORP_PAUSE_RECV) return VORP_OK;
  again_ = false;
  for (int rounds = 0; rounds < 32; ++rounds) {
    size_t room = buf_.size();
    if (set.max_recv_speed > 0) {
      int64_t el = elapsed_us();
      VorpOff allowed = static_cast<VorpOff>(static_cast<double>(set.max_recv_speed) *
                                             static_cast<double>(el) / 1e6) +
                        std::min<VorpOff>(set.max_recv_speed, 16384);
      if (recv_bytes_ >= allowed) {
        rate_wait_ = true;
        int64_t need_us = (recv_bytes_ - allowed + 1) * 1000000 / set.max_recv_speed;
        rate_wake_ms_ = now_ms() + std::max<int64_t>(1, need_us / 1000);
        return VORP_OK;
      }
      if (static_cast<VorpOff>(room) > allowed - recv_bytes_)
        room = static_cast<size_t>(allowed - recv_bytes_);
    }
    int tls_rc = 0;
    ssize_t n = conn_->link.recv(buf_.data(), room, &tls_rc);
    if (n < 0 && tls_rc) return fail(tls_rc, link_error_text(*conn_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        ++loop_stats().would_block_reads;
        return VORP_OK;
      }
      info.os_errno = errno;
      if (reused_ && !any_response_byte_ && !retried_fresh_) return VORP_GOT_NOTHING;
      if (parser_.body_mode() == http1::BodyMode::kClose && parser_.head_done() &&
          errno == ECONNRESET)
        return fail(VORP_RECV_ERROR, "Connection reset by peer");
      return fail(VORP_RECV_ERROR, std::string("Recv failure: ") + strerror(errno));
    }
    *progress = true;
    if (n == 0) {
      if (reused_ && !any_response_byte_ && !retried_fresh_) return VORP_GOT_NOTHING;
      int rc = parser_.finish(*this);
      if (rc == VORP_OK && parser_.done()) return response_done();
      if (rc == VORP_PARTIAL_FILE && parser_.body_mode() == http1::BodyMode::kLength)
        return fail(rc, "transfer closed with " +
                            std::to_string(parser_.content_length() - parser_.body_received()) +
                            " bytes remaining to read");
      if (rc == VORP_PARTIAL_FILE)
        return fail(rc, "transfer closed with outstanding read data remaining");
      if (rc == VORP_GOT_NOTHING) return fail(rc, "Empty reply from server");
      return fail(rc, "Server closed the connection in the middle of the response header");
    }
    if (!any_response_byte_) {
      any_response_byte_ = true;
      info.t_starttransfer = elapsed_us();
    }
    recv_bytes_ += n;
    size_t used = 0;
    int rc = parser_.feed(buf_.data(), static_cast<size_t>(n), &used, *this);
    if (rc == VORP_WEIRD_SERVER_REPLY && !parser_.head_done() && info.response_code == 0)
      return fail(rc,
                  set.http09_allowed ? "Invalid response" : "Received HTTP/0.9 when not allowed");
    if (rc == VORP_HEADER_TOO_LARGE) return fail(rc, "Response header too large");
    if (rc == VORP_BAD_CHUNK) return fail(rc, "Malformed chunked encoding in the response");
    if (rc == VORP_WEIRD_SERVER_REPLY) return fail(rc, "Invalid response header");
    if (rc != VORP_OK) return rc;
    if (parser_.done()) {
      if (used < static_cast<size_t>(n)) {
        // Bytes after the response: the connection cannot be trusted again.
        conn_->reusable = false;
      }
      return response_done();
    }
    if (paused_ & VORP_PAUSE_RECV) return VORP_OK;
    // A short read drained the socket: wait in poll rather than pay for a
    // read that would only say "again".
    if (static_cast<size_t>(n) < room) return VORP_OK;
  }
  // Out of rounds with data still coming: more may wait where poll cannot
  // see it (in the TLS layer), so come back at once.
  again_ = true;
  return VORP_OK;
}

int Transfer::step_exchange() {
  if (!pending_.empty() && !(paused_ & VORP_PAUSE_RECV)) {
    std::string held;
    held.swap(pending_);
    int rc = deliver(held.data(), held.size());
    if (rc != VORP_OK) return rc;
    if (!pending_.empty()) return net::Connector::kInProgress;
  }
  if (complete_) {
    // The response ended while the writer was paused; now all is delivered.
    if (!pending_.empty()) return net::Connector::kInProgress;
    phase_ = Phase::kDone;
    return VORP_OK;
  }
  bool moved = false;
  int rc = send_some(&moved);
  if (rc == VORP_OK && phase_ == Phase::kExchange) rc = recv_some(&moved);
  if (rc == VORP_GOT_NOTHING && reused_ && !retried_fresh_) {
    // A kept connection died under us before any answer: try once afresh.
    retried_fresh_ = true;
    release_connection(false);
    info.headers.pop_back();
    note("Connection died, retrying a fresh connect\n");
    // What was read from the caller's body must be read again.
    if (body_.kind == BodySource::kCallback && body_sent_ > 0 && body_.rewind && !body_.rewind())
      return fail(VORP_SEND_REWIND_FAILED, "Could not rewind the data to resend it");
    bool fresh = set.fresh_connect;
    set.fresh_connect = true;
    int brc = begin_http();
    set.fresh_connect = fresh;
    return brc == VORP_OK ? net::Connector::kInProgress : brc;
  }
  if (rc != VORP_OK) return rc;
  if (phase_ == Phase::kDone) return VORP_OK;
  if (phase_ != Phase::kExchange) return net::Connector::kInProgress;
  return net::Connector::kInProgress;
}

// ------------------------------------------------------------ response sink

int Transfer::header_out(std::string_view line) {
  info.header_size += static_cast<long>(line.size());
  if (!set.header_fn) return VORP_OK;
  ++in_callback_;
  size_t r = set.header_fn(const_cast<char *>(line.data()), 1, line.size(), set.header_data);
  --in_callback_;
  if (r != line.size()) return fail(VORP_WRITE_ERROR, "Failed writing header");
  return VORP_OK;
}

int Transfer::on_status(int version, int code, std::string_view line) {
  info.response_code = code;
  info.http_version = version == 9    ? VORP_HTTP_VERSION_0_9
                      : version == 10 ? VORP_HTTP_VERSION_1_0
                                      : VORP_HTTP_VERSION_1_1;
  if (line.empty()) return VORP_OK;  // HTTP/0.9 has no head
  if (!info.headers.empty() && !info.headers.back().empty() && code >= 200) {
    // A final response after 1xx ones: those headers were informational.
  }
  debug(VORP_DEBUG_HEADER_IN, line.data(), line.size());
  return header_out(line);
}

int Transfer::on_header(std::string_view name, std::string_view value, std::string_view line) {
  debug(VORP_DEBUG_HEADER_IN, line.data(), line.size());
  unsigned origin = info.response_code < 200 ? VORP_HEADER_INFORMATIONAL : VORP_HEADER_PLAIN;
  auto &store = info.headers.back();
  if (name.empty()) {
    if (!store.empty()) store.back().value += " " + std::string(value);
  } else {
    store.push_back({std::string(name), std::string(value), origin});
  }
  if (origin == VORP_HEADER_PLAIN && !name.empty()) {
    if (http1::iequals(name, "Content-Type"))
      info.content_type = std::string(value);
    else if (http1::iequals(name, "Location"))
      location_ = std::string(value);
    else if (http1::iequals(name, "Content-Encoding"))
      content_encoding_ = std::string(value);
    else if (http1::iequals(name, "Strict-Transport-Security") && set.hsts_set)
      hsts_cache()->update(host_, scheme_ == "https", value, static_cast<int64_t>(time(nullptr)));
    else if (http1::iequals(name, "Alt-Svc") && set.altsvc_set)
      altsvc_.update("http/1.1", lower(host_), port_, value, static_cast<int64_t>(time(nullptr)));
    else if (http1::iequals(name, "Set-Cookie") && cookies_on()) {
      cookie::Origin o = cookie_origin();
      cookie::SetResult r =
          cookie_store()->set_from_header(value, o, static_cast<int64_t>(time(nullptr)));
      if (r != cookie::SetResult::kStored && r != cookie::SetResult::kRemoved &&
          r != cookie::SetResult::kIgnored)
        note("Cookie rejected: " + std::string(value.substr(0, value.find('='))) + "\n");
    } else if (http1::iequals(name, "Retry-After")) {
      VorpOff s;
      if (parse_seconds(value, &s)) {
        info.retry_after = s;
      } else {
        int64_t when = vorp_getdate(std::string(value).c_str());
        int64_t now = static_cast<int64_t>(time(nullptr));
        info.retry_after = when > now ? when - now : 0;
      }
    } else if (http1::iequals(name, "Last-Modified") && set.file_time) {
      info.file_time = vorp_getdate(std::string(value).c_str());
    }
  }
  return header_out(line);
}

int Transfer::on_head_end(std::string_view line, bool final) {
  debug(VORP_DEBUG_HEADER_IN, line.data(), line.size());
  int rc = header_out(line);
  if (rc != VORP_OK) return rc;
  if (!final) {
    if (info.response_code == 100 && expect_100_) {
      expect_100_ = false;
      expect_deadline_ms_ = 0;
    }
    return VORP_OK;
  }
  int code = static_cast<int>(info.response_code);
  if (expect_100_ || (!body_done_ && code >= 300)) {
    // The server answered before taking the body: stop sending it.
    expect_100_ = false;
    if (!body_done_) {
      stop_sending_ = true;
      conn_->reusable = false;
    }
  }
  if (parser_.content_length() >= 0 && parser_.body_mode() == http1::BodyMode::kLength)
    info.content_length_download = parser_.content_length();
  if (code == 304) info.condition_unmet = set.time_condition != VORP_TIMECOND_NONE ? 1 : 0;
  // Redirects.
  info.redirect_url.clear();
  if (code >= 300 && code < 400 && !location_.empty()) {
    VorpUrl *next = vorp_url_dup(url_);
    std::string target;
    VorpUrlCode uc = next ? vorp_url_set(next, VORP_UPART_URL, location_.c_str(),
                                         VORP_UF_ANY_SCHEME | VORP_UF_ALLOW_SPACE)
                          : VORP_URL_OUT_OF_MEMORY;
    if (uc == VORP_URL_OK) uc = vorp_url_get(next, VORP_UPART_URL, &target, 0);
    if (uc == VORP_URL_OK) info.redirect_url = target;
    if (next) vorp_url_cleanup(next);
    bool follow = set.follow_location && !probing_ && code != 300 && code != 304 &&
                  code != 305 && code != 306;
    if (follow && uc != VORP_URL_OK) {
      conn_->reusable = false;
      return fail(vorp_url_result(uc),
                  "Cannot follow the redirect to '" + location_ + "': " + vorp_url_strerror(uc));
    }
    if (follow) redirecting_ = true;
  }
  if (code == 401 && auth_ && !redirecting_ && !probing_ && may_authorize()) {
    std::vector<std::string_view> challenges;
    for (const StoredHeader &h : info.headers.back())
      if (h.origin == VORP_HEADER_PLAIN && http1::iequals(h.name, "WWW-Authenticate"))
        challenges.push_back(h.value);
    auth::ChallengeResult r = auth_->on_challenge(challenges);
    // A few rounds cover a stale nonce; more means the server keeps refusing.
    if (r == auth::ChallengeResult::kRetry && auth_rounds_ < 4) {
      ++auth_rounds_;
      auth_retry_ = true;
    }
  }
  if (code == 407 && proxy_auth_ && http_proxy_ && !redirecting_ && !probing_) {
    std::vector<std::string_view> challenges;
    for (const StoredHeader &h : info.headers.back())
      if (h.origin == VORP_HEADER_PLAIN && http1::iequals(h.name, "Proxy-Authenticate"))
        challenges.push_back(h.value);
    if (proxy_auth_->on_challenge(challenges) == auth::ChallengeResult::kRetry &&
        proxy_auth_rounds_ < 4) {
      ++proxy_auth_rounds_;
      auth_retry_ = true;
    }
  }
  if (range_asked_ > 0 && code == 416 && !redirecting_ && !probing_ && !auth_retry_) {
    // "bytes */N" with N where we resume: nothing is missing. Any other size
    // means the local file does not match; neither answer belongs in it.
    if (unsatisfied_range_size(info.headers.back()) != range_asked_)
      return fail(VORP_RANGE_ERROR, "The server refused to resume at byte " +
                                        std::to_string(range_asked_) + ": it has another size");
    note("The file is already complete\n");
    discard_body_ = true;
    return VORP_OK;
  }
  if (set.fail_on_error && code >= 400 && !redirecting_ && !probing_ && !auth_retry_) {
    conn_->reusable = false;
    return fail(VORP_HTTP_RETURNED_ERROR,
                "The requested URL returned error: " + std::to_string(code));
  }
  if (!redirecting_ && !auth_retry_) {
    if (range_asked_ > 0 && code == 200 && method_ != "HEAD")
      return fail(VORP_RANGE_ERROR,
                  "HTTP server does not seem to support byte ranges. Cannot resume.");
    if (set.max_file_size > 0 && info.content_length_download > set.max_file_size)
      return fail(VORP_FILESIZE_EXCEEDED, "Maximum file size exceeded");
    // Only codings we asked for are undone; anything else is delivered as
    // sent. Transfer codings were applied last, so they are listed last.
    std::string codings;
    if (set.content_decoding && set.accept_encoding_set) codings = content_encoding_;
    if (set.transfer_encoding && set.transfer_decoding && !parser_.transfer_codings().empty())
      codings += (codings.empty() ? "" : ", ") + parser_.transfer_codings();
    if (!codings.empty() && code != 204 && code != 304) {
      rc = decoders_.setup(codings);
      if (rc != VORP_OK) return fail(rc, "Unrecognized content encoding type: " + codings);
      decoding_ = !decoders_.empty();
    }
  }
  return VORP_OK;
}

int Transfer::on_body(const char *data, size_t len) {
  debug(VORP_DEBUG_DATA_IN, data, len);
  if (redirecting_ || auth_retry_ || discard_body_) return VORP_OK;  // not the result
  info.size_download += static_cast<VorpOff>(len);
  if (set.max_file_size > 0 && info.size_download > set.max_file_size)
    return fail(VORP_FILESIZE_EXCEEDED, "Maximum file size exceeded");
  if (!decoding_) return deliver(data, len);
  int rc = decoders_.write(data, len,
                           [this](const char *d, size_t n) { return deliver_decoded(d, n); });
  if (rc == VORP_BAD_CONTENT_ENCODING) return fail(rc, "Error while decoding the content");
  return rc;
}

// A small coded body can expand without bound: the size limit holds for
// what is written too.
int Transfer::deliver_decoded(const char *data, size_t len) {
  decoded_bytes_ += static_cast<VorpOff>(len);
  if (set.max_file_size > 0 && decoded_bytes_ > set.max_file_size)
    return fail(VORP_FILESIZE_EXCEEDED, "Maximum file size exceeded");
  return deliver(data, len);
}

int Transfer::on_trailer(std::string_view name, std::string_view value, std::string_view line) {
  debug(VORP_DEBUG_HEADER_IN, line.data(), line.size());
  info.headers.back().push_back({std::string(name), std::string(value), VORP_HEADER_TRAILER});
  return header_out(line);
}

int Transfer::deliver(const char *data, size_t len) {
  if (len == 0) return VORP_OK;
  if ((paused_ & VORP_PAUSE_RECV) || !pending_.empty()) {
    pending_.append(data, len);
    return VORP_OK;
  }
  size_t r;
  if (set.write_fn) {
    ++in_callback_;
    r = set.write_fn(const_cast<char *>(data), 1, len, set.write_data);
    --in_callback_;
  } else {
    FILE *f = set.write_data ? static_cast<FILE *>(set.write_data) : stdout;
    r = fwrite(data, 1, len, f);
  }
  if (r == VORP_WRITEFUNC_PAUSE) {
    paused_ |= VORP_PAUSE_RECV;
    pending_.append(data, len);
    return VORP_OK;
  }
  if (r != len) return fail(VORP_WRITE_ERROR, "Failure writing output to destination");
  return VORP_OK;
}

// ------------------------------------------------------------- completion

void Transfer::release_connection(bool keep) {
  if (!conn_) return;
  if (conn_->session) conn_->session->stream_closed();
  if (keep && !set.forbid_reuse && conn_->reusable) {
    note("Connection #" + std::to_string(conn_->id) + " to host " + host_ + " left intact\n");
    drop_slot();
    if (set.share && set.share->share_connections)
      set.share->pool.put(std::move(conn_), now_ms());
    else
      loop_->conns.put_idle(std::move(conn_), now_ms());
  } else {
    note("Closing connection\n");
    conn_.reset();
    drop_slot();
  }
}

void Transfer::claim_slot() {
  if (!slot_)
    slot_ = loop_->conns.open(conn_key_,
                              needs_.may_multiplex ? conn::Sharing::kUnknown : conn::Sharing::kNo);
}

void Transfer::drop_slot() {
  if (!slot_) return;
  conn::ConnSet::Id id = slot_;
  slot_ = 0;
  loop_->conns.close(id);
}

int Transfer::response_done() {
  if (decoding_) {
    int rc = decoders_.finish([this](const char *d, size_t n) { return deliver_decoded(d, n); });
    decoding_ = false;
    if (rc == VORP_BAD_CONTENT_ENCODING) return fail(rc, "Error while decoding the content");
    if (rc != VORP_OK) return rc;
  }
  if (!body_all_sent_ && body_done_ && out_pos_ >= out_.size()) body_all_sent_ = true;
  bool keep = parser_.keep_alive() && body_all_sent_ && !stop_sending_ && parser_.done();
  release_connection(keep);
  if (probing_) {
    // The size the server holds is where the upload continues.
    probing_ = false;
    probed_ = true;
    long code = info.response_code;
    upload_offset_ =
        code >= 200 && code < 300 && parser_.content_length() > 0 ? parser_.content_length() : 0;
    note("Resuming the upload at byte " + std::to_string(upload_offset_) + "\n");
    info.content_length_download = -1;
    info.response_code = 0;
    redirecting_ = false;
    int rc = begin_request();
    return rc == VORP_OK ? net::Connector::kInProgress : rc;
  }
  if (redirecting_) return follow_redirect();
  if (auth_retry_) {
    // The same request again, now answering the challenge.
    auth_retry_ = false;
    next_method_ = method_;
    next_body_ = true;
    if (body_.kind == BodySource::kCallback && body_sent_ > 0 && !body_.rewind())
      return fail(VORP_SEND_REWIND_FAILED, "Could not rewind the data to resend it");
    note("Issue another request to this URL: '" + info.effective_url + "'\n");
    info.content_length_download = -1;
    int rc = begin_request();
    return rc == VORP_OK ? net::Connector::kInProgress : rc;
  }
  if (!info.headers.empty()) {
    // Headers of 1xx responses are informational; the rest are the final ones.
  }
  if (!pending_.empty()) {
    complete_ = true;  // finish once the paused writer took everything
    return net::Connector::kInProgress;
  }
  info.t_total = elapsed_us();
  phase_ = Phase::kDone;
  return VORP_OK;
}

int Transfer::follow_redirect() {
  int code = static_cast<int>(info.response_code);
  if (set.max_redirs >= 0 && info.redirect_count >= set.max_redirs)
    return fail(VORP_TOO_MANY_REDIRECTS,
                "Maximum (" + std::to_string(set.max_redirs) + ") redirects followed");
  std::string prev = info.effective_url;
  if (vorp_url_set(url_, VORP_UPART_URL, location_.c_str(),
                   VORP_UF_ANY_SCHEME | VORP_UF_ALLOW_SPACE) != VORP_URL_OK)
    return fail(VORP_URL_MALFORMAT, "Bad redirect target: " + location_);
  {
    std::string h, p, sch;
    vorp_url_get(url_, VORP_UPART_HOST, &h, VORP_UF_PUNYCODE);
    vorp_url_get(url_, VORP_UPART_PORT, &p, VORP_UF_DEFAULT_PORT);
    vorp_url_get(url_, VORP_UPART_SCHEME, &sch, 0);
    if (lower(sch) + "://" + lower(h) + ":" + p != origin_) left_origin_ = true;
  }
  std::string scheme;
  vorp_url_get(url_, VORP_UPART_SCHEME, &scheme, 0);
  scheme = lower(scheme);
  const std::string &allowed =
      set.redir_protocols.empty() ? std::string("http,https,ftp,ftps") : set.redir_protocols;
  if (!listed(allowed, scheme))
    return fail(VORP_UNSUPPORTED_PROTOCOL,
                "Protocol \"" + scheme + "\" not supported or disabled in libvorp");
  ++info.redirect_count;
  if (set.auto_referer) set.referer = prev;
  // Which method follows: 301 and 302 turn POST into GET unless told to keep
  // it; 303 turns everything but HEAD into GET; 307 and 308 keep it.
  std::string m = info.method;
  if (set.custom_request.empty()) {
    if ((code == 301 && m == "POST" && !(set.post_redir & VORP_REDIR_POST_301)) ||
        (code == 302 && m == "POST" && !(set.post_redir & VORP_REDIR_POST_302)) ||
        (code == 303 && m != "HEAD" && !(m == "POST" && (set.post_redir & VORP_REDIR_POST_303))))
      m = "GET";
  }
  next_method_ = m;
  next_body_ = !(m == "GET" || m == "HEAD");
  if (next_body_ && (code == 307 || code == 308 || m == "POST" || m == "PUT")) {
    if (body_.kind == BodySource::kCallback && body_sent_ > 0 && !body_.rewind())
      return fail(VORP_SEND_REWIND_FAILED, "Could not rewind the data to resend it");
  }
  note("Issue another request to this URL: '" + info.redirect_url + "'\n");
  info.t_redirect = elapsed_us();
  info.redirect_url.clear();
  redirecting_ = false;
  int rc = begin_request();
  if (rc != VORP_OK) return rc;
  return net::Connector::kInProgress;
}

void Transfer::finish(int code) {
  result_ = code;
  if (code != VORP_OK && set.error_buffer && set.error_buffer[0] == '\0')
    snprintf(set.error_buffer, VORP_ERROR_SIZE, "%s", vorp_easy_strerror(code));
  job_.reset();
  if (conn_) release_connection(false);
  if (phase_ == Phase::kWaitReuse) loop_->conns.unwait(this);
  drop_slot();
  file_reader_.reset();
  file_writer_.reset();
  info.t_total = elapsed_us();
  int64_t el = info.t_total > 0 ? info.t_total : 1;
  info.size_upload = scheme_ == "file" ? info.size_upload : body_sent_;
  (void)el;
  phase_ = Phase::kDone;
  progress(true);
}

void Transfer::abandon() {
  if (phase_ != Phase::kDone) {
    result_ = VORP_ABORTED_BY_CALLBACK;
    job_.reset();
    conn_.reset();
    if (loop_) {
      loop_->conns.unwait(this);
      drop_slot();
    }
    file_reader_.reset();
    file_writer_.reset();
    phase_ = Phase::kDone;
  }
}

bool Transfer::waits_for_resolver() const {
  return phase_ == Phase::kConnect && job_ && job_->waits_for_resolver();
}

int Transfer::pause(int bits) {
  int was = paused_;
  paused_ = bits & VORP_PAUSE_ALL;
  (void)was;
  if (loop_) loop_->wake(this);
  return VORP_OK;
}

int Transfer::check_timers() {
  int64_t ms = now_ms();
  int64_t el_ms = elapsed_us() / 1000;
  if (set.timeout_ms > 0 && el_ms >= set.timeout_ms) {
    return fail(VORP_OPERATION_TIMEDOUT, "Operation timed out after " + std::to_string(el_ms) +
                                             " milliseconds with " + std::to_string(recv_bytes_) +
                                             " bytes received");
  }
  if (phase_ == Phase::kConnect && job_ && ms >= job_->deadline_ms()) {
    return fail(VORP_OPERATION_TIMEDOUT,
                std::string(job_->resolving() ? "Resolving" : "Connection") +
                    " timed out after " + std::to_string(el_ms) + " milliseconds");
  }
  if (set.low_speed_limit > 0 && set.low_speed_time > 0 &&
      (phase_ == Phase::kExchange || phase_ == Phase::kFile) && !(paused_ & VORP_PAUSE_ALL)) {
    if (ms - speed_sample_ms_ >= 1000) {
      VorpOff moved = recv_bytes_ + sent_bytes_ - speed_sample_bytes_;
      VorpOff speed = moved * 1000 / (ms - speed_sample_ms_);
      speed_sample_ms_ = ms;
      speed_sample_bytes_ = recv_bytes_ + sent_bytes_;
      if (speed < set.low_speed_limit) {
        if (slow_since_ms_ == 0) slow_since_ms_ = ms - 1000;
        if (ms - slow_since_ms_ >= set.low_speed_time * 1000)
          return fail(VORP_OPERATION_TIMEDOUT, "Operation too slow. Less than " +
                                                   std::to_string(set.low_speed_limit) +
                                                   " bytes/sec transferred the last " +
                                                   std::to_string(set.low_speed_time) + " seconds");
      } else {
        slow_since_ms_ = 0;
      }
    }
  }
  return VORP_OK;
}

namespace {

// "1023 B", "12.3 KiB", "4.0 MiB", "1.5 GiB".
std::string size_text(VorpOff n) {
  const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n);
  int u = 0;
  while (v >= 1024 && u < 4) v /= 1024, ++u;
  char buf[32];
  if (u == 0)
    snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  else
    snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

}  // namespace

void Transfer::draw_meter(bool final) {
  int64_t ms = now_ms();
  if (!final && ms - meter_ms_ < 1000) return;
  meter_ms_ = ms;
  FILE *f = set.err_stream ? set.err_stream : stderr;
  double secs = static_cast<double>(elapsed_us()) / 1e6;
  VorpOff moved = info.size_download + (scheme_ == "file" ? info.size_upload : body_sent_);
  VorpOff total = info.content_length_download > 0 ? info.content_length_download : 0;
  if (info.content_length_upload > 0) total += info.content_length_upload;
  VorpOff speed = secs > 0 ? static_cast<VorpOff>(static_cast<double>(moved) / secs) : 0;
  std::string line = "\r" + size_text(moved);
  if (total > 0) {
    line += " of " + size_text(total);
    char pct[16];
    snprintf(pct, sizeof pct, " (%d%%)", static_cast<int>(moved * 100 / total));
    line += pct;
  }
  char tail[48];
  snprintf(tail, sizeof tail, ", %s/s, %.1f s   ", size_text(speed).c_str(), secs);
  line += tail;
  fputs(line.c_str(), f);
  if (final) fputc('\n', f);
  fflush(f);
}

void Transfer::progress(bool force) {
  if (set.no_progress) return;
  bool own_meter = !set.progress_fn;
  if (set.progress_fn) {
    int64_t ms = now_ms();
    VorpOff sum = info.size_download + body_sent_ + info.size_upload;
    if (!force && sum == last_progress_sum_ && ms - last_progress_ms_ < 50 && !paused_) return;
    last_progress_ms_ = ms;
    last_progress_sum_ = sum;
    VorpOff dltotal = info.content_length_download > 0 ? info.content_length_download : 0;
    VorpOff ultotal = info.content_length_upload > 0 ? info.content_length_upload : 0;
    VorpOff ulnow = scheme_ == "file" ? info.size_upload : body_sent_;
    ++in_callback_;
    int r = set.progress_fn(set.progress_data, dltotal, info.size_download, ultotal, ulnow);
    --in_callback_;
    if (r == VORP_PROGRESSFUNC_CONTINUE) {
      own_meter = true;
    } else if (r != 0 && phase_ != Phase::kDone) {
      result_ = fail(VORP_ABORTED_BY_CALLBACK, "Callback aborted");
      finish(result_);
      return;
    }
  }
  // The library's own meter, for callers that install no callback of theirs.
  if (own_meter) draw_meter(force);
}

bool Transfer::step() {
  if (phase_ == Phase::kDone) return true;
  int rc = check_timers();
  if (rc == VORP_OK) {
    rate_wait_ = false;
    switch (phase_) {
      case Phase::kWaitReuse:
        // Woken by a change in the loop's connections (or a timer): look
        // again; begin_http waits once more when nothing fits yet.
        loop_->conns.unwait(this);
        rc = begin_http();
        if (rc == VORP_OK) rc = net::Connector::kInProgress;
        break;
      case Phase::kConnect:
        rc = job_->step();
        if (rc == VORP_OK) {
          std::unique_ptr<Connection> c = job_->take();
          job_.reset();
          rc = connected(std::move(c), false);
        }
        break;
      case Phase::kExchange: rc = step_exchange(); break;
      case Phase::kFile:
        rc = step_file();
        if (rc == VORP_OK) {
          info.t_total = elapsed_us();
          phase_ = Phase::kDone;
        }
        break;
      case Phase::kIdle:
      case Phase::kDone: break;
    }
  }
  if (phase_ == Phase::kDone && rc == VORP_OK) {
    finish(VORP_OK);
    return true;
  }
  if (rc != VORP_OK && rc != net::Connector::kInProgress) {
    finish(rc);
    return true;
  }
  progress(false);
  return phase_ == Phase::kDone;
}

void Transfer::fill_poll(std::vector<pollfd> *fds, int64_t *timeout_ms) {
  auto at_most = [timeout_ms](int64_t ms) {
    if (ms < 0) ms = 0;
    if (*timeout_ms < 0 || ms < *timeout_ms) *timeout_ms = ms;
  };
  int64_t ms = now_ms();
  if (set.timeout_ms > 0) at_most(start_us_ / 1000 + set.timeout_ms - ms);
  if (set.low_speed_limit > 0 && set.low_speed_time > 0) at_most(1000);
  if (!set.no_progress) at_most(set.progress_fn && paused_ ? 1 : 1000);
  if (rate_wait_) at_most(rate_wake_ms_ - ms);
  if (again_ && phase_ == Phase::kExchange && !(paused_ & VORP_PAUSE_RECV)) at_most(0);
  switch (phase_) {
    case Phase::kConnect:
      if (job_) job_->fill_poll(fds, ms, timeout_ms);
      break;
    case Phase::kExchange: {
      if (!pending_.empty() && !(paused_ & VORP_PAUSE_RECV)) at_most(0);
      short ev = 0;
      if (!(paused_ & VORP_PAUSE_RECV) && !rate_wait_) ev |= POLLIN;
      bool want_send =
          out_pos_ < out_.size() || (!body_done_ && !stop_sending_ && !(paused_ & VORP_PAUSE_SEND));
      if (expect_100_ && expect_deadline_ms_ > 0 && out_pos_ >= out_.size()) {
        want_send = false;
        at_most(expect_deadline_ms_ - ms);
      }
      if (want_send && !rate_wait_) ev |= POLLOUT;
      if (want_send && out_pos_ >= out_.size()) at_most(0);  // the body source is not a socket
      if (conn_ && conn_->link.wants_write()) ev |= POLLOUT;
      if (ev && conn_) fds->push_back({conn_->fd, ev, 0});
      break;
    }
    case Phase::kWaitReuse: break;  // the connection set wakes it
    case Phase::kFile:
      if (!(paused_ & (file_writer_ ? VORP_PAUSE_SEND : VORP_PAUSE_RECV))) at_most(0);
      break;
    default: at_most(0); break;
  }
}

}  // namespace vorp::engine

// ------------------------------------------------ cookies and credentials

namespace vorp::engine {

cookie::CookieStore *Transfer::cookie_store() {
  if (set.share && set.share->share_cookies) return &set.share->cookies;
  return &own_cookies_;
}

cookie::Origin Transfer::cookie_origin() const {
  cookie::Origin o;
  o.host = host_;
  o.path = path_.empty() ? std::string_view("/") : std::string_view(path_);
  o.secure = cookie::is_secure_origin(scheme_, host_);
  return o;
}

void Transfer::load_cookie_files() {
  // Each file is read once into its store, so cookies set by earlier
  // transfers are not overwritten by the file's older copy.
  std::vector<std::string> &done =
      set.share && set.share->share_cookies ? set.share->cookie_files_read : own_cookie_files_read_;
  cookie::CookieStore *store = cookie_store();
  int64_t now = static_cast<int64_t>(time(nullptr));
  for (const std::string &path : set.cookie_files) {
    if (path.empty() || std::find(done.begin(), done.end(), path) != done.end()) continue;
    done.push_back(path);
    int err = 0;
    if (path == "-") {
      // Standard input, as for other file arguments.
      std::string text;
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, n);
      store->load_text(text, set.cookie_session, now);
    } else {
      err = cookie::load_file(store, path, set.cookie_session, now);
    }
    // Session cookies of this run stay; only the files' ones are junked.
    if (err != 0) note("Could not read cookies from " + path + ": " + strerror(err) + "\n");
  }
}

hsts::Cache *Transfer::hsts_cache() {
  if (set.share && set.share->share_hsts) return &set.share->hsts;
  return &own_hsts_;
}

void Transfer::load_caches() {
  int64_t now = static_cast<int64_t>(time(nullptr));
  if (set.hsts_set && !set.hsts_file.empty()) {
    std::vector<std::string> &done =
        set.share && set.share->share_hsts ? set.share->hsts_files_read : own_hsts_read_;
    if (std::find(done.begin(), done.end(), set.hsts_file) == done.end()) {
      done.push_back(set.hsts_file);
      int err = hsts_cache()->load_file(set.hsts_file, now);
      if (err != 0 && err != ENOENT)
        note("Could not read the HSTS file " + set.hsts_file + ": " + strerror(err) + "\n");
    }
  }
  if (set.altsvc_set && !set.altsvc_file.empty() &&
      (!altsvc_loaded_ || altsvc_read_ != set.altsvc_file)) {
    altsvc_loaded_ = true;
    altsvc_read_ = set.altsvc_file;
    int err = altsvc_.load_file(set.altsvc_file, now);
    if (err != 0 && err != ENOENT)
      note("Could not read the alt-svc file " + set.altsvc_file + ": " + strerror(err) + "\n");
  }
}

int Transfer::hsts_upgrade() {
  std::string host;
  if (vorp_url_get(url_, VORP_UPART_HOST, &host, VORP_UF_PUNYCODE) != VORP_URL_OK) return VORP_OK;
  if (!hsts_cache()->should_upgrade(lower(host), static_cast<int64_t>(time(nullptr))))
    return VORP_OK;
  // Only the scheme changes; an explicit port other than 80 stays.
  std::string port;
  bool explicit_port = vorp_url_get(url_, VORP_UPART_PORT, &port, 0) == VORP_URL_OK;
  if (vorp_url_set(url_, VORP_UPART_SCHEME, "https", 0) != VORP_URL_OK)
    return fail(VORP_URL_MALFORMAT, "Could not switch the URL to https");
  if (explicit_port && port == "80") vorp_url_set(url_, VORP_UPART_PORT, nullptr, 0);
  std::string url;
  vorp_url_get(url_, VORP_UPART_URL, &url, 0);
  note("Switched from HTTP to HTTPS due to HSTS => " + url + "\n");
  return begin_request();
}

void Transfer::save_caches() {
  // Without a transfer nothing was read: writing would empty the files.
  if (!ran_) return;
  int64_t now = static_cast<int64_t>(time(nullptr));
  FILE *warn = set.err_stream ? set.err_stream : stderr;
  if (set.hsts_set && !set.hsts_file.empty()) {
    int err = hsts_cache()->save_file(set.hsts_file, now);
    if (err != 0)
      fprintf(warn, "Warning: failed to save the HSTS cache in %s: %s\n", set.hsts_file.c_str(),
              strerror(err));
  }
  if (set.altsvc_set && !set.altsvc_file.empty()) {
    int err = altsvc_.save_file(set.altsvc_file, now);
    if (err != 0)
      fprintf(warn, "Warning: failed to save the alt-svc cache in %s: %s\n",
              set.altsvc_file.c_str(), strerror(err));
  }
  if (set.cookie_jar.empty()) return;
  cookie::CookieStore *store = cookie_store();
  int err = 0;
  if (set.cookie_jar == "-") {
    std::string text = store->save_text(now);
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size()) err = EIO;
    fflush(stdout);
  } else {
    err = cookie::save_file(*store, set.cookie_jar, now);
  }
  if (err != 0) {
    // Losing the jar quietly would lose the session: say so.
    FILE *f = set.err_stream ? set.err_stream : stderr;
    fprintf(f, "Warning: failed to save cookies in %s: %s\n", set.cookie_jar.c_str(),
            strerror(err));
  }
}

int Transfer::setup_auth() {
  auth_.reset();
  auth::Credentials cred;
  bool have_user = false;
  std::string url_user, url_pass;
  bool url_has_user = vorp_url_get(url_, VORP_UPART_USER, &url_user, VORP_UF_DECODE) == VORP_URL_OK;
  bool url_has_pass =
      vorp_url_get(url_, VORP_UPART_PASSWORD, &url_pass, VORP_UF_DECODE) == VORP_URL_OK;
  if (set.userpwd_set) {
    size_t colon = set.userpwd.find(':');
    cred.user = set.userpwd.substr(0, colon);
    if (colon != std::string::npos) cred.password = set.userpwd.substr(colon + 1);
    have_user = true;
  } else if (url_has_user && set.netrc != 2) {
    cred.user = url_user;
    cred.password = url_pass;
    have_user = true;
  }
  if (set.netrc != 0 && !set.userpwd_set && !(have_user && url_has_pass && set.netrc == 1)) {
    std::string path =
        set.netrc_file.empty() ? auth::netrc_default_path(getenv("HOME")) : set.netrc_file;
    std::string text, host;
    vorp_url_get(url_, VORP_UPART_HOST, &host, VORP_UF_PUNYCODE);
    auth::NetrcResult r = auth::netrc_read_file(path, &text);
    if (r == auth::NetrcResult::kFileError) {
      note("Could not read the .netrc file " + path + "\n");
    } else {
      auth::NetrcEntry e;
      size_t line = 0;
      r = auth::netrc_lookup(text, host, url_has_user ? url_user : std::string(), &e, &line);
      if (r == auth::NetrcResult::kSyntaxError)
        return fail(VORP_NETRC_MALFORMED,
                    ".netrc parser error in " + path + " line " + std::to_string(line));
      if (r == auth::NetrcResult::kFound) {
        if (e.has_login)
          cred.user = e.login;
        else if (url_has_user)
          cred.user = url_user;
        cred.password = e.password;
        have_user = true;
      }
    }
  }
  cred.bearer = set.bearer;
  uint32_t allowed = static_cast<uint32_t>(set.http_auth);
  // Signing is asked for by its setting; the method bit alone (as "any
  // method" sets it) does not sign.
  sigv4_.reset();
  if (set.aws_sigv4_set && (allowed == 0 || (allowed & auth::kAwsSigV4))) {
    if (!have_user) {
      note("Request signing needs a user (key) and password (secret); requests go unsigned\n");
    } else {
      auth::SigV4Params p;
      if (!auth::parse_sigv4_setting(set.aws_sigv4, &p))
        return fail(VORP_BAD_FUNCTION_ARGUMENT, "Bad request signing setting: " + set.aws_sigv4);
      sigv4_ = std::move(p);
      sigv4_key_ = cred.user;
      sigv4_secret_ = cred.password;
      return VORP_OK;
    }
  }
  if (allowed == 0 && !have_user && !set.bearer.empty()) allowed = auth::kBearer;
  if (!have_user && set.bearer.empty()) return VORP_OK;
  if (!have_user && !(allowed & auth::kBearer)) return VORP_OK;
  auth_ = std::make_unique<auth::AuthFlow>(allowed, std::move(cred));
  return VORP_OK;
}

bool Transfer::may_authorize() const {
  auth::Endpoint from{origin_scheme_, origin_host_, origin_port_};
  std::string h = lower(host_);
  auth::Endpoint to{scheme_, h, port_};
  return auth::may_send_credentials(from, to, set.unrestricted_auth);
}

// ---------------------------------------------------------------- proxies

namespace {

bool is_socks(proxy::ProxyType t) {
  return t == proxy::ProxyType::kSocks4 || t == proxy::ProxyType::kSocks4a ||
         t == proxy::ProxyType::kSocks5 || t == proxy::ProxyType::kSocks5h;
}

std::string host_port(const std::string &host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

int Transfer::pick_proxy(const std::string &target_host) {
  use_proxy_ = http_proxy_ = use_pre_ = false;
  if (!set.unix_socket.empty()) return VORP_OK;
  auto env = [this](const char *name) -> std::optional<std::string> {
    if (set.no_proxy_set && strcasecmp(name, "no_proxy") == 0) return set.no_proxy;
    const char *v = getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  // A host on the no-proxy list is reached directly, past the pre-proxy too.
  std::optional<std::string> list = env("no_proxy");
  if (!list) list = env("NO_PROXY");
  if (list && proxy::noproxy_match(*list, target_host)) return VORP_OK;
  std::string text = set.proxy_set ? set.proxy : proxy::proxy_from_env(scheme_, target_host, env);
  if (!set.pre_proxy.empty()) {
    // SOCKS only: it opens the way to the proxy (or to the server).
    proxy::ProxyAddress pre;
    proxy::ProxyParse pr = proxy::parse_proxy(set.pre_proxy, proxy::ProxyType::kSocks4, &pre);
    if (pr == proxy::ProxyParse::kOk && !is_socks(pre.type)) pr = proxy::ProxyParse::kBadScheme;
    if (pr == proxy::ProxyParse::kBadScheme)
      return fail(VORP_COULDNT_RESOLVE_PROXY,
                  "Unsupported pre-proxy scheme in '" + set.pre_proxy + "'");
    if (pr != proxy::ProxyParse::kOk)
      return fail(VORP_COULDNT_RESOLVE_PROXY,
                  "Malformed pre-proxy address '" + set.pre_proxy + "'");
    pre_ = std::move(pre);
    use_pre_ = true;
    info.proxy_used = 1;
  }
  if (text.empty()) {
    if (use_pre_) note("Uses pre-proxy " + host_port(pre_.host, pre_.port) + "\n");
    return VORP_OK;
  }
  proxy::ProxyAddress addr;
  proxy::ProxyParse pr =
      proxy::parse_proxy(text, static_cast<proxy::ProxyType>(set.proxy_type), &addr);
  if (pr == proxy::ProxyParse::kBadScheme)
    return fail(VORP_COULDNT_RESOLVE_PROXY, "Unsupported proxy scheme in '" + text + "'");
  if (pr != proxy::ProxyParse::kOk)
    return fail(VORP_COULDNT_RESOLVE_PROXY, "Malformed proxy address '" + text + "'");
  if (set.proxy_userpwd_set) {
    size_t colon = set.proxy_userpwd.find(':');
    addr.user = set.proxy_userpwd.substr(0, colon);
    addr.password = colon == std::string::npos ? "" : set.proxy_userpwd.substr(colon + 1);
    addr.has_user = true;
  }
  proxy_ = std::move(addr);
  use_proxy_ = true;
  info.proxy_used = 1;
  // https:// always goes through a tunnel: TLS runs end to end inside it.
  http_proxy_ = !is_socks(proxy_.type) && !set.proxy_tunnel && scheme_ != "https";
  if (!is_socks(proxy_.type) && proxy_.has_user && !proxy_auth_) {
    auth::Credentials cred{proxy_.user, proxy_.password, {}};
    proxy_auth_ =
        std::make_unique<auth::AuthFlow>(static_cast<uint32_t>(set.proxy_auth), std::move(cred));
  }
  if (use_pre_) note("Uses pre-proxy " + host_port(pre_.host, pre_.port) + "\n");
  note("Uses proxy " + host_port(proxy_.host, proxy_.port) + "\n");
  return VORP_OK;
}




}  // namespace vorp::engine
