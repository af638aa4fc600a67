// HTTP's meaning, whatever the wire format: the connection a request
// needs, the request's fields, what the response head asks for (redirects,
// authentication rounds, cookies, decoding, resume, time conditions).

#include "engine/transfer.h"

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
#include "engine/http1_stream.h"
#include "engine/http2_session.h"
#include "engine/http2_stream.h"
#include "engine/http3_session.h"
#include "engine/http3_stream.h"
#include "engine/http_handler.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "proto/http1/request.h"
#include "proto/http2/request.h"
#include "proxy/haproxy.h"
#include "util/ascii.h"
#include "vorp/date.h"
#include "vorp/url.h"

namespace vorp::engine {

namespace {

// Bodies at least this large (or of unknown size) wait for "100 Continue".
constexpr VorpOff kExpectThreshold = 1024 * 1024;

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

int Transfer::begin_http_request() {
  if (scheme_ == "http" && set.hsts_set) {
    int rc = hsts_upgrade();
    if (rc != VORP_OK) return rc;
  }
  return begin_http();
}

int Transfer::plan_route(int default_port, bool proxy_may_fetch) {
  std::string port;
  // An international name is looked up and sent in its ASCII form.
  if (vorp_url_get(url_, VORP_UPART_HOST, &host_, VORP_UF_PUNYCODE) != VORP_URL_OK || host_.empty())
    return fail(VORP_URL_MALFORMAT, "No host part in the URL");
  vorp_url_get(url_, VORP_UPART_PORT, &port, VORP_UF_DEFAULT_PORT);
  port_ = port.empty() ? default_port : atoi(port.c_str());
  path_.clear();
  query_.clear();
  vorp_url_get(url_, VORP_UPART_PATH, &path_, 0);
  vorp_url_get(url_, VORP_UPART_QUERY, &query_, 0);
  drop_slot();  // a transfer moving on (redirect, retry) counts anew
  conn_key_ = conn::Key();
  conn_key_.scheme = scheme_;
  conn_key_.host = ascii::lowered(host_);
  conn_key_.port = port_;
  if (origin_.empty()) origin_ = scheme_ + "://" + ascii::lowered(host_) + ":" + std::to_string(port_);
  if (origin_scheme_.empty()) {
    origin_scheme_ = scheme_;
    origin_host_ = ascii::lowered(host_);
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
    conn_key_.route += "@" + ascii::lowered(connect_host) + ":" + std::to_string(connect_port);
    bare = connect_host;
  }

  // The proxy is part of what makes a kept connection fit.
  {
    std::string target = host_;
    if (target.size() > 2 && target.front() == '[') target = target.substr(1, target.size() - 2);
    int rc = pick_proxy(target);
    if (rc != VORP_OK) return rc;
    // Only HTTP can be handed to a proxy as a request; the rest tunnels.
    if (!proxy_may_fetch) http_proxy_ = false;
    auto hop = [](const proxy::ProxyAddress &p) {
      return std::to_string(static_cast<int>(p.type)) + ":" + ascii::lowered(p.host) + ":" +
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

  route_ = Route();
  route_.host = host_;
  route_.port = port_;
  route_.name = bare;
  route_.name_port = connect_port;
  route_.use_pre = use_pre_;
  route_.use_proxy = use_proxy_;
  route_.http_proxy = http_proxy_;
  route_.pre = pre_;
  route_.proxy = proxy_;
  return VORP_OK;
}

int Transfer::begin_http() {
  int rc = plan_route(scheme_ == "https" ? 443 : 80, true);
  if (rc != VORP_OK) return rc;
  // TLS connections are only reused with the same TLS configuration.
  if (scheme_ == "https") conn_key_.tls = set.tls.context_key();
  needs_ = ConnNeeds();
  needs_.tls = scheme_ == "https" ? TlsStart::kAtConnect : TlsStart::kNever;
  // HTTP/2 is offered over TLS unless the user asked for HTTP/1; over
  // cleartext only prior knowledge speaks it.
#ifdef VORP_HAVE_NGHTTP2
  bool h1_only = set.http_version == VORP_HTTP_VERSION_1_0 || set.http_version == VORP_HTTP_VERSION_1_1;
#else
  const bool h1_only = true;
#endif
  if (set.tls.alpn_enabled) {
    if (h1_only)
      needs_.alpn = {"http/1.1"};
    else
      needs_.alpn = {"h2", "http/1.1"};
  }
  // What may be spoken is part of what makes a kept connection fit.
  if (set.http_version == VORP_HTTP_VERSION_2_PRIOR)
    conn_key_.protocols = "h2";
  else
    for (const std::string &a : needs_.alpn) conn_key_.protocols += a + ",";
  // Only a multiplexing protocol on the offer could be shared (not with a
  // proxy that reads the requests itself: it speaks HTTP/1).
#ifdef VORP_HAVE_NGHTTP2
  needs_.may_multiplex =
      !h1_only && (set.http_version == VORP_HTTP_VERSION_2_PRIOR ||
                   (needs_.tls == TlsStart::kAtConnect &&
                    std::find(needs_.alpn.begin(), needs_.alpn.end(), "h2") != needs_.alpn.end()));
#else
  needs_.may_multiplex = false;
#endif
  {
    int rc = choose_quic();
    if (rc != VORP_OK) return rc;
  }
  return obtain_connection();
}

bool Transfer::reuse_connection(const conn::Key &key, int *rc) {
  std::unique_ptr<share::PooledConn> kept;
  if (skip_kept_) {
    // Retrying: the kept connection was the one that failed.
  } else if (set.share && set.share->share_connections) {
    // Kept for transfers of other loops too: none of them watches it, so
    // look now whether the peer closed it (or sent junk). What stirred it
    // is the session's call: an HTTP/2 one absorbs pings and settings.
    // (Reading is safe here: a kept connection's TLS stores are the
    // share's or none.)
    kept = set.share->pool.take(
        key,
        [](share::PooledConn &c) {
          pollfd p = {static_cast<Connection &>(c).fd, POLLIN, 0};
          return ::poll(&p, 1, 0) == 0 || c.idle_event();
        },
        now_ms());
  } else {
    // The loop watches its idle connections and drops those that stir.
    kept = loop_->conns.take_idle(
        key,
        [this](share::PooledConn &c) { return static_cast<Connection &>(c).id != avoid_conn_; },
        now_ms());
  }
  if (kept) {
    if (!(key == conn_key_)) quic_gave_way();
    std::unique_ptr<Connection> c(static_cast<Connection *>(kept.release()));
    if (!(set.share && set.share->share_tls_sessions)) lend_sessions(*c, true);
    info.t_namelookup = info.t_connect = elapsed_us();
    claim_slot();
    *rc = connected(std::move(c), true);
    return true;
  }
  // A connection in use whose protocol can carry one more stream now.
  share::PooledConn *shared = nullptr;
  conn::ConnSet::Id id = loop_->conns.join(
      key,
      [this](share::PooledConn &c) {
        if (static_cast<Connection &>(c).id == avoid_conn_) return false;
        Session *s = static_cast<Connection &>(c).session.get();
        return s && s->multiplexes() && s->can_take_stream();
      },
      &shared);
  if (!id) return false;
  if (!(key == conn_key_)) quic_gave_way();
  slot_ = id;
  conn_ = static_cast<Connection *>(shared);
  info.t_namelookup = info.t_connect = elapsed_us();
  *rc = use_connection(true);
  return true;
}

int Transfer::obtain_connection() {
  // A kept connection first, when allowed. With --http3 a TCP connection
  // to the origin that is up already wins any race: it is taken too.
  if (!set.fresh_connect) {
    int rc = VORP_OK;
    if (reuse_connection(conn_key_, &rc)) return rc;
    if (quic_takes_tcp() && reuse_connection(quic_.tcp_key, &rc)) return rc;
  }

  bool may_share = loop_->conns.may_share(conn_key_) ||
                   (quic_takes_tcp() && loop_->conns.may_share(quic_.tcp_key));
  if ((set.wait_for_reuse && !set.fresh_connect && may_share) ||
      loop_->conns.over_limits(conn_key_)) {
    // A connection to the same place that may carry this transfer too is
    // being set up, or the limits are reached: wait to hear of a change.
    phase_ = Phase::kWaitReuse;
    loop_->conns.wait(this);
    return VORP_OK;
  }
  claim_slot();
  route_.key = conn_key_;
  route_.tls = needs_.tls == TlsStart::kAtConnect;
  route_.alpn = needs_.alpn;
  quic_route(&route_);
  job_ = std::make_unique<ConnectJob>(set, loop_, static_cast<ConnectSink &>(*this), &own_sessions_, &own_proxy_sessions_,
                                      proxy_auth_.get(), &proxy_auth_rounds_);
  phase_ = Phase::kConnect;
  return job_->start(route_);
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
  conn_ = static_cast<Connection *>(loop_->conns.hold(slot_, std::move(conn)));
  if (!conn_) return fail(VORP_OUT_OF_MEMORY, "Lost track of the connection");
  return use_connection(reused);
}

int Transfer::use_connection(bool reused) {
  reused_ = reused;
  if (proto_handler_) return connected_proto(reused);
  if (!conn_->session) {
    std::string alpn;
    if (conn_->tls) alpn = conn_->tls->alpn();
    // Prior knowledge: HTTP/2 at once, with or without ALPN's word on it.
    // (Not to a proxy that reads the requests itself: it speaks HTTP/1.)
    if (alpn.empty() && set.http_version == VORP_HTTP_VERSION_2_PRIOR && !http_proxy_) alpn = "h2";
    const Handler *handler = find_handler(scheme_);
    if (handler) conn_->session = handler->attach(*conn_, alpn);
    if (!conn_->session) conn_->session = std::make_unique<Http1Session>();
#ifdef VORP_HAVE_NGHTTP2
    if (auto *h2 = dynamic_cast<Http2Session *>(conn_->session.get())) {
      note("Using HTTP/2\n");
      h2->await_settings(now_ms() + connect_wait_ms(set), connect_wait_ms(set));
    }
#endif
  }
  took_connection(reused);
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
  Http1Request req;
  {
    int rc = build_request(&req.head);
    if (rc != VORP_OK) return rc;
  }
  body_sent_ = 0;
  if (stream_) retired_ = std::move(stream_);
#ifdef VORP_HAVE_HTTP3
  if (auto *h3 = dynamic_cast<Http3Session *>(conn_->session.get())) {
    if (!reused) note("Using HTTP/3\n");
    Http3Request r3;
    if (!http2::request_headers(req.head, scheme_, &r3.headers))
      return fail(VORP_BAD_FUNCTION_ARGUMENT, "Bad request line for HTTP/3");
    std::string shown = http2::trace_head(r3.headers);
    size_t v = shown.find(" HTTP/2\r\n");
    if (v != std::string::npos) shown[v + 6] = '3';
    info.request_size += static_cast<long>(shown.size());
    debug_sent_head(shown);
    r3.body = &body_;
    r3.head_request = method_ == "HEAD" || set.no_body;
    r3.may_find_dead = reused_ && !retried_fresh_;
    auto s3 = std::make_unique<Http3Stream>(*conn_, *h3, static_cast<HttpStreamSink &>(*this));
    Http3Stream *started = s3.get();
    stream_ = std::move(s3);
    int rc = started->start(std::move(r3));
    if (rc != VORP_OK) return rc;
  } else
#endif
#ifdef VORP_HAVE_NGHTTP2
  if (auto *h2 = dynamic_cast<Http2Session *>(conn_->session.get())) {
    Http2Request r2;
    if (!http2::request_headers(req.head, scheme_, &r2.headers))
      return fail(VORP_BAD_FUNCTION_ARGUMENT, "Bad request line for HTTP/2");
    std::string shown = http2::trace_head(r2.headers);
    info.request_size += static_cast<long>(shown.size());
    debug_sent_head(shown);
    r2.body = &body_;
    // No Expect field on HTTP/2, but the body still waits for a first
    // answer when HTTP/1.1 would have asked for a 100.
    if (expect_100_) r2.expect_wait_ms = set.expect_100_timeout_ms;
    r2.head_request = method_ == "HEAD" || set.no_body;
    r2.may_find_dead = reused_ && !retried_fresh_;
    auto s2 = std::make_unique<Http2Stream>(*conn_, *h2, static_cast<HttpStreamSink &>(*this));
    Http2Stream *started = s2.get();
    stream_ = std::move(s2);
    int rc = started->start(std::move(r2));
    if (rc != VORP_OK) return rc;
  } else
#endif
  {
    h2c_asked_ = false;
#ifdef VORP_HAVE_NGHTTP2
    // --http2 on a cleartext URL: offer the switch on a new connection, for
    // a request the server can take whole before switching (no body, or one
    // held in memory), unless the caller set these fields itself.
    if (scheme_ == "http" && set.http_version == VORP_HTTP_VERSION_2 && !http_proxy_ &&
        !reused && (body_.kind == BodySource::kNone || body_.kind == BodySource::kMemory) &&
        !http1::custom_has(set.headers, "Upgrade") &&
        !http1::custom_has(set.headers, "Connection") &&
        !http1::custom_has(set.headers, "HTTP2-Settings") && req.head.size() >= 2) {
      http2::Client probe;
      std::string settings = probe.upgrade_settings();
      if (probe.ok() && !settings.empty()) {
        req.head.insert(req.head.size() - 2, "Connection: Upgrade, HTTP2-Settings\r\n"
                                             "Upgrade: h2c\r\nHTTP2-Settings: " +
                                                 http2::base64url(settings) + "\r\n");
        h2c_asked_ = true;
        req.upgrade = true;
      }
    }
#endif
    info.request_size += static_cast<long>(req.head.size());
    debug_sent_head(req.head);
    req.body = &body_;
    req.chunked = body_chunked_;
    req.expect_100 = expect_100_;
    req.parse.head_request = method_ == "HEAD" || set.no_body;
    req.parse.allow_http09 = set.http09_allowed;
    req.parse.ignore_content_length = set.ignore_content_length;
    req.parse.decode_chunks = set.transfer_decoding;
    req.may_find_dead = reused_ && !retried_fresh_;
    auto s1 = std::make_unique<Http1Stream>(*conn_, static_cast<HttpStreamSink &>(*this), set, buf_);
    s1->start(std::move(req));
    stream_ = std::move(s1);
  }
  decoding_ = false;
  decoded_bytes_ = 0;
  content_encoding_.clear();
  location_.clear();
  info.headers.emplace_back();
  info.t_pretransfer = elapsed_us();
  return VORP_OK;
}

int Transfer::on_status(int version, int code, std::string_view line) {
  info.response_code = code;
  info.http_version = version == 9    ? VORP_HTTP_VERSION_0_9
                      : version == 10 ? VORP_HTTP_VERSION_1_0
                      : version == 20 ? VORP_HTTP_VERSION_2
                      : version == 30 ? VORP_HTTP_VERSION_3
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
    // Room for a typical head at once: growing by doubling moved every
    // stored header three or four times per response.
    if (store.empty()) store.reserve(16);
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
      altsvc_.update("http/1.1", ascii::lowered(host_), port_, value, static_cast<int64_t>(time(nullptr)));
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
    stream_->informational(info.response_code);
    return VORP_OK;
  }
  int code = static_cast<int>(info.response_code);
  stream_->final_head(code);
  if (stream_->content_length() >= 0 && stream_->length_framed())
    info.content_length_download = stream_->content_length();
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
      if (!conn_->session->multiplexes()) conn_->reusable = false;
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
    // The rest of an HTTP/1 body would be left on the wire; a multiplexed
    // stream is reset on its own.
    if (!conn_->session->multiplexes()) conn_->reusable = false;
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
    if (set.transfer_encoding && set.transfer_decoding && !stream_->transfer_codings().empty())
      codings += (codings.empty() ? "" : ", ") + stream_->transfer_codings();
    if (!codings.empty() && code != 204 && code != 304) {
      rc = decoders_.setup(codings);
      if (rc != VORP_OK) return fail(rc, decoders_.error());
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

int Transfer::switch_to_h2c() {
#ifdef VORP_HAVE_NGHTTP2
  h2c_asked_ = false;
  std::string rest = static_cast<Http1Stream *>(stream_.get())->take_rest();
  retired_ = std::move(stream_);
  auto session = std::make_unique<Http2Session>();
  if (!session->client.ok()) return fail(VORP_OUT_OF_MEMORY, "Could not start HTTP/2");
  Http2Session *h2 = session.get();
  h2->await_settings(now_ms() + connect_wait_ms(set), connect_wait_ms(set));
  conn_->session = std::move(session);
  h2->stream_opened();
  note("Received 101, switching to HTTP/2\n");
  Http2Request r2;
  r2.head_request = method_ == "HEAD" || set.no_body;
  auto s2 = std::make_unique<Http2Stream>(*conn_, *h2, static_cast<HttpStreamSink &>(*this));
  Http2Stream *started = s2.get();
  stream_ = std::move(s2);
  int rc = started->start_upgraded(std::move(r2));
  if (rc != VORP_OK) return rc;
  info.headers.emplace_back();
  // What came behind the 101 is the start of the HTTP/2 connection.
  if (!rest.empty() && h2->client.feed(rest.data(), rest.size()) != 0) {
    conn_->reusable = false;
    return fail(VORP_HTTP2, "Error in the HTTP/2 framing layer: " + h2->client.error_text());
  }
  loop_->conns.set_sharing(slot_, conn::Sharing::kYes);
  wake();
  return net::Connector::kInProgress;
#else
  return VORP_OK;
#endif
}

int Transfer::response_done() {
  if (h2c_asked_) {  // stream_ is the HTTP/1 one that offered the switch
    h2c_asked_ = false;
    if (info.response_code == 101 && static_cast<Http1Stream *>(stream_.get())->switched()) {
      h2c_asked_ = true;
      return switch_to_h2c();
    }
  }
  if (decoding_) {
    int rc = decoders_.finish([this](const char *d, size_t n) { return deliver_decoded(d, n); });
    decoding_ = false;
    if (rc == VORP_BAD_CONTENT_ENCODING) return fail(rc, "Error while decoding the content");
    if (rc != VORP_OK) return rc;
  }
  bool keep = stream_->reusable();
  const int64_t held = stream_->content_length();  // the stream ends below
  release_connection(keep);
  if (probing_) {
    // The size the server holds is where the upload continues.
    probing_ = false;
    probed_ = true;
    long code = info.response_code;
    upload_offset_ =
        code >= 200 && code < 300 && held > 0 ? held : 0;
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
    if (ascii::lowered(sch) + "://" + ascii::lowered(h) + ":" + p != origin_) left_origin_ = true;
  }
  std::string scheme;
  vorp_url_get(url_, VORP_UPART_SCHEME, &scheme, 0);
  scheme = ascii::lowered(scheme);
  const std::string &allowed =
      set.redir_protocols ? *set.redir_protocols : std::string("http,https,ftp,ftps");
  if (!scheme_listed(allowed, scheme))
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

int Transfer::step_exchange() {
  if (int rc = flush_pending(); rc != VORP_OK) return rc;
  if (complete_) {
    // The response ended while the writer was paused; now all is delivered.
    if (!pending_.empty()) return net::Connector::kInProgress;
    phase_ = Phase::kDone;
    return VORP_OK;
  }
  int rc = stream_ ? stream_->step() : VORP_OK;
  if (rc == VORP_GOT_NOTHING && !retried_fresh_ && (reused_ || stream_->unprocessed())) {
    // A kept connection died under us before any answer, or the server
    // refused the stream unprocessed: try once afresh.
    retried_fresh_ = true;
    bool refused = stream_->unprocessed();
    long long failed_conn = conn_ ? conn_->id : -1;
    release_connection(false);
    info.headers.pop_back();
    note(refused ? "The server did not process the request, retrying on another connection\n"
                 : "Connection died, retrying a fresh connect\n");
    // What was read from the caller's body must be read again.
    if (body_.kind == BodySource::kCallback && body_sent_ > 0 && body_.rewind && !body_.rewind())
      return fail(VORP_SEND_REWIND_FAILED, "Could not rewind the data to resend it");
    // A dead kept connection says little of the others kept: none of them.
    // Refused: not that connection again; any other will do (a new one
    // another retried transfer opened, even once it went idle).
    if (refused)
      avoid_conn_ = failed_conn;
    else
      skip_kept_ = true;
    int brc = begin_http();
    return brc == VORP_OK ? net::Connector::kInProgress : brc;
  }
  if (rc == VORP_GOT_NOTHING && stream_ && stream_->unprocessed())
    return fail(VORP_HTTP2_STREAM, "The server refused the HTTP/2 stream again");
  if (rc != VORP_OK) return rc;
  if (phase_ == Phase::kDone) return VORP_OK;
  if (phase_ != Phase::kExchange) return net::Connector::kInProgress;
  return net::Connector::kInProgress;
}

}  // namespace vorp::engine
