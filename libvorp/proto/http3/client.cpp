/*
 * Runs the client side of one HTTP/3 connection: ngtcp2 does QUIC, GnuTLS the handshake and
 * nghttp3 the framing, while the caller moves datagrams and supplies the time. After start, feed
 * takes a received datagram, write yields one to send, and deadline and on_timer serve the timers.
 * Received stream bytes pass through ngtcp2's callbacks into nghttp3, whose callbacks reach the
 * stream's StreamEvents; request bodies are pulled the other way during write. Impl holds the
 * shared state, and the first recorded error stops the traffic except for a closing datagram.
 */
#include "proto/http3/client.h"

// Built only with the QUIC and HTTP/3 libraries.
#ifdef VORP_HAVE_HTTP3

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>
#include <deque>
#include <map>

#include "proto/http3/errors.h"
#include "tls/der.h"
#include "tls/tls.h"
#include "vorp/vorp.h"

namespace vorp::http3 {

namespace {

// TLS 1.3 only, without the middlebox compatibility mode QUIC forbids.
constexpr const char *kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

// The room offered to one body() call; the chunk is then cut to what was filled.
constexpr size_t kBodyChunk = 16 * 1024;

// The copy supplies the terminating NUL that inet_pton needs and a string_view may lack.
bool is_ip_literal(std::string_view host) {
  std::string h(host);
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

void random_bytes(uint8_t *p, size_t n) { gnutls_rnd(GNUTLS_RND_RANDOM, p, n); }

}  // namespace

// ngtcp2, nghttp3 and, through ref, GnuTLS keep this object's address for their callbacks, so it
// must stay in place once start has run.
struct Client::Impl {
  // nghttp3 holds a pointer to the map's element as the stream's user data. std::map leaves its
  // elements in place while others come and go; a container that moves them would break the
  // callbacks.
  struct Stream {
    StreamEvents *events = nullptr;
    // Body bytes handed to the framing layer, kept until the peer acknowledged them.
    std::deque<std::string> chunks;
    // Acknowledged body bytes that do not yet cover the whole front chunk.
    size_t acked_in_front = 0;
    bool held = false;
    uint64_t owed = 0;  // credit withheld while held
    // The request, to send again when the server refused it in 0-RTT.
    http2::HeaderList headers;
    // Also decides in early_refused whether the request can be sent again.
    bool has_body = false;
  };

  ngtcp2_conn *conn = nullptr;
  nghttp3_conn *h3 = nullptr;
  gnutls_session_t tls = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  // The TLS session's pointer leads here, and ngtcp2's crypto helpers and ticket_hook find the
  // connection through it.
  ngtcp2_crypto_conn_ref ref{};
  sockaddr_storage local{}, remote{};
  socklen_t local_len = 0, remote_len = 0;
  TlsOptions opts;
  std::string host;
  // An entry can outlive its events: forget clears the pointer, and h3_close_cb removes the entry.
  std::map<int64_t, Stream> streams;
  bool handshake_done = false;
  // Zero until the first failure; after that feed, write and on_timer return it instead of working
  // on.
  int error_code = 0;
  std::string error;
  // What the closing datagram will tell the peer. start sets the default, and some failures
  // replace it before close sends it.
  ngtcp2_connection_close_error ccerr{};
  bool close_written = false;
  bool closed_by_peer = false;
  // Resumption and 0-RTT.
  std::string early_params;  // the server's transport parameters from the ticket
  bool early_set = false;    // they are in force: streams may open early
  bool rejecting = false;    // streams are being discarded, not closed
  Early early = Early::kNone;
  uint64_t early_bytes = 0;
  // The latest ticket, packed together with the server's transport parameters.
  std::string ticket;
  int64_t ticket_expires = 0;
  bool ticket_new = false;

  // Users go before what they use: nghttp3, the QUIC connection, the TLS session, then the
  // credentials.
  ~Impl() {
    if (h3) nghttp3_conn_del(h3);
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
    if (cred) gnutls_certificate_free_credentials(cred);
  }

  // The first failure stays.
  int fail(int code, std::string text) {
    if (!error_code) {
      error_code = code;
      error = std::move(text);
    }
    return error_code;
  }
  // A failure of the HTTP/3 layer ends the connection with its error code.
  int h3_fail(int liberr, const std::string &what) {
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, nghttp3_err_infer_quic_app_error_code(liberr), nullptr, 0);
    return fail(VORP_HTTP3, what + ": " + nghttp3_strerror(liberr));
  }

  // The result points into local and remote, so it is good for as long as this object lives.
  ngtcp2_path path() {
    ngtcp2_path p{};
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr *>(&local);
    p.local.addrlen = local_len;
    p.remote.addr = reinterpret_cast<ngtcp2_sockaddr *>(&remote);
    p.remote.addrlen = remote_len;
    return p;
  }

  int setup_tls();
  int setup_h3();
  int64_t open_request(Stream &&s, int64_t want_id);
  // Request bytes that went out before the handshake went in 0-RTT.
  void count_early(int64_t id, ngtcp2_ssize used) {
    // Streams opened by the client for both directions have ids with the two low bits clear.
    // Requests on 0, 4 and 8 count, the one-way streams 2, 6 and 10 do not, and neither does -1,
    // which stands for a packet without stream data.
    if (used <= 0 || !early_set || handshake_done || (id & 0x3) != 0) return;
    early_bytes += static_cast<uint64_t>(used);
    early = Early::kSent;
  }
  int early_refused();
  // Without this key no 0-RTT packet can be encrypted, even when the remembered parameters are in
  // force.
  bool early_key() const {
    const ngtcp2_crypto_ctx *ctx = ngtcp2_conn_get_early_crypto_ctx(conn);
    return ctx && ctx->aead.native_handle;
  }
  static int ticket_hook(gnutls_session_t s, unsigned, unsigned, unsigned incoming,
                         const gnutls_datum_t *);
  int check_peer();
  int describe_read_error(int rv);
  // QUIC limits a stream and the whole connection separately, so received bytes must be given back
  // to both or one of the two runs dry.
  void credit(int64_t id, uint64_t n) {
    ngtcp2_conn_extend_max_stream_offset(conn, id, n);
    ngtcp2_conn_extend_max_offset(conn, n);
  }
  Stream *stream(int64_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : &it->second;
  }
  // Drops the stream's events, giving back credit held for a pause; false
  // when the stream is gone.
  bool forget(int64_t id);

  // ngtcp2's callbacks.
  static ngtcp2_conn *get_conn(ngtcp2_crypto_conn_ref *ref) {
    return static_cast<Impl *>(ref->user_data)->conn;
  }
  static void rand_cb(uint8_t *dest, size_t len, const ngtcp2_rand_ctx *) { random_bytes(dest, len); }
  static int new_cid_cb(ngtcp2_conn *, ngtcp2_cid *cid, uint8_t *token, size_t cidlen, void *) {
    random_bytes(cid->data, cidlen);
    cid->datalen = cidlen;
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  }
  // The order matters. The peer is checked first, then the fate of the early data is settled,
  // since early_refused replaces h3, and last setup_h3 builds the HTTP/3 layer unless it exists
  // already.
  static int handshake_completed_cb(ngtcp2_conn *, void *ud) {
    Impl *c = static_cast<Impl *>(ud);
    c->handshake_done = true;
    if (c->check_peer() != VORP_OK) return NGTCP2_ERR_CALLBACK_FAILURE;
    if (c->early_set) {
      // GnuTLS sets this flag on a client session when the server accepted the early data.
      if (gnutls_session_get_flags(c->tls) & GNUTLS_SFLAGS_EARLY_DATA)
        c->early = Early::kAccepted;
      else if (c->early_refused() != VORP_OK)
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return c->setup_h3() == VORP_OK ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static int recv_stream_data_cb(ngtcp2_conn *, uint32_t flags, int64_t id, uint64_t,
                                 const uint8_t *data, size_t len, void *ud, void *) {
    Impl *c = static_cast<Impl *>(ud);
    // Stream data may come before the handshake callback has built the HTTP/3 layer.
    if (!c->h3 && c->setup_h3() != VORP_OK) return NGTCP2_ERR_CALLBACK_FAILURE;
    // nghttp3 returns the bytes it used up itself, leaving out DATA payload. For a DATA frame with
    // a 3-byte header and 1000 bytes of body, 3 are credited below and 1000 through h3_data_cb, so
    // nothing is counted twice.
    nghttp3_ssize n =
        nghttp3_conn_read_stream(c->h3, id, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    if (n < 0) {
      if (!c->error_code) c->h3_fail(static_cast<int>(n), "HTTP/3 framing error");
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    c->credit(id, static_cast<uint64_t>(n));
    return 0;
  }
  // The length counts raw stream bytes, framing included; nghttp3 works out the body's share and
  // reports it to h3_acked_cb.
  static int acked_cb(ngtcp2_conn *, int64_t id, uint64_t, uint64_t len, void *ud, void *) {
    Impl *c = static_cast<Impl *>(ud);
    if (c->h3 && nghttp3_conn_add_ack_offset(c->h3, id, len) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }
  static int stream_close_cb(ngtcp2_conn *, uint32_t flags, int64_t id, uint64_t code, void *ud,
                             void *) {
    Impl *c = static_cast<Impl *>(ud);
    // A close without an application code is taken as a clean one, which on_close sees as 0.
    if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) code = NGHTTP3_H3_NO_ERROR;
    // While early_refused discards the streams nghttp3 must not hear of it, or h3_close_cb would
    // erase the requests that are about to be sent again.
    if (!c->h3 || c->rejecting) return 0;
    int rv = nghttp3_conn_close_stream(c->h3, id, code);
    // A stream that nghttp3 does not know has nothing to close there, so that answer is no
    // failure.
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) {
      c->h3_fail(rv, "HTTP/3 stream close failed");
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }
  // The peer gave up its sending side, so nghttp3 is told to expect no more input on the stream.
  static int stream_reset_cb(ngtcp2_conn *, int64_t id, uint64_t, uint64_t, void *ud, void *) {
    Impl *c = static_cast<Impl *>(ud);
    if (c->h3 && nghttp3_conn_shutdown_stream_read(c->h3, id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }
  // The counterpart of nghttp3_conn_block_stream in write: the peer widened the stream's window,
  // so nghttp3 may offer its data again.
  static int extend_max_stream_data_cb(ngtcp2_conn *, int64_t id, uint64_t, void *ud, void *) {
    Impl *c = static_cast<Impl *>(ud);
    if (c->h3 && nghttp3_conn_unblock_stream(c->h3, id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }

  // nghttp3's callbacks.
  static StreamEvents *events(void *sud) {
    return sud ? static_cast<Stream *>(sud)->events : nullptr;
  }
  static int h3_acked_cb(nghttp3_conn *, int64_t, uint64_t len, void *, void *sud) {
    Stream *s = static_cast<Stream *>(sud);
    if (!s) return 0;
    s->acked_in_front += len;
    // With chunks of 16384 and 100 bytes, an acknowledgement of 16400 frees the first and leaves
    // 16 counted against the second.
    while (!s->chunks.empty() && s->acked_in_front >= s->chunks.front().size()) {
      s->acked_in_front -= s->chunks.front().size();
      s->chunks.pop_front();
    }
    return 0;
  }
  static int h3_close_cb(nghttp3_conn *, int64_t id, uint64_t code, void *ud, void *sud) {
    Impl *c = static_cast<Impl *>(ud);
    // The pointer is read before the erase because sud points into the element being destroyed.
    // on_close comes last, when the stream is already gone from the map.
    StreamEvents *e = events(sud);
    c->streams.erase(id);
    if (e) e->on_close(code == NGHTTP3_H3_NO_ERROR ? 0 : static_cast<uint32_t>(code));
    return 0;
  }
  static int h3_data_cb(nghttp3_conn *, int64_t id, const uint8_t *data, size_t len, void *ud,
                        void *sud) {
    Impl *c = static_cast<Impl *>(ud);
    Stream *s = static_cast<Stream *>(sud);
    // Credit kept back in owed lets the sender's window run out, which is what pauses it. hold or
    // forget pays the sum back later.
    if (s && s->held)
      s->owed += len;
    else
      c->credit(id, len);
    StreamEvents *e = events(sud);
    // A handler that refuses data cancels its own stream. The callback still returns 0, because an
    // error here would fail nghttp3_conn_read_stream and with it the connection.
    if (e && e->on_data(reinterpret_cast<const char *>(data), len) != 0)
      ngtcp2_conn_shutdown_stream(c->conn, id, NGHTTP3_H3_REQUEST_CANCELLED);
    return 0;
  }
  // Bytes that nghttp3 had to set aside, such as those behind a header block waiting for QPACK
  // state, are credited once it has processed them.
  static int h3_deferred_cb(nghttp3_conn *, int64_t id, size_t n, void *ud, void *) {
    static_cast<Impl *>(ud)->credit(id, n);
    return 0;
  }
  // Registered for trailers too, so a handler has to tell them from head fields by their order.
  static int h3_field_cb(nghttp3_conn *, int64_t id, int32_t, nghttp3_rcbuf *name,
                         nghttp3_rcbuf *value, uint8_t, void *ud, void *sud) {
    StreamEvents *e = events(sud);
    if (!e) return 0;
    // The views point into nghttp3's reference-counted buffers and no reference is taken, so a
    // handler must copy what it wants to keep.
    nghttp3_vec n = nghttp3_rcbuf_get_buf(name), v = nghttp3_rcbuf_get_buf(value);
    if (e->on_field(std::string_view(reinterpret_cast<const char *>(n.base), n.len),
                    std::string_view(reinterpret_cast<const char *>(v.base), v.len)) != 0)
      ngtcp2_conn_shutdown_stream(static_cast<Impl *>(ud)->conn, id, NGHTTP3_H3_REQUEST_CANCELLED);
    return 0;
  }
  static int h3_head_end_cb(nghttp3_conn *, int64_t id, int fin, void *ud, void *sud) {
    StreamEvents *e = events(sud);
    if (e && e->on_block_end(fin != 0) != 0)
      ngtcp2_conn_shutdown_stream(static_cast<Impl *>(ud)->conn, id, NGHTTP3_H3_REQUEST_CANCELLED);
    return 0;
  }
  static int h3_end_stream_cb(nghttp3_conn *, int64_t, void *, void *sud) {
    if (StreamEvents *e = events(sud)) e->on_data_end();
    return 0;
  }
  // nghttp3 decides and ngtcp2 acts: this shuts the QUIC stream's reading side, and h3_reset_cb
  // does the same for the writing side.
  static int h3_stop_sending_cb(nghttp3_conn *, int64_t id, uint64_t code, void *ud, void *) {
    ngtcp2_conn_shutdown_stream_read(static_cast<Impl *>(ud)->conn, id, code);
    return 0;
  }
  static int h3_reset_cb(nghttp3_conn *, int64_t id, uint64_t code, void *ud, void *) {
    ngtcp2_conn_shutdown_stream_write(static_cast<Impl *>(ud)->conn, id, code);
    return 0;
  }
  // Gives nghttp3 at most one chunk for each call. nghttp3 keeps the pointer rather than a copy,
  // so the bytes must stay in chunks until h3_acked_cb learns that they arrived; until then they
  // may have to be sent again.
  static nghttp3_ssize h3_body_cb(nghttp3_conn *, int64_t, nghttp3_vec *vec, size_t veccnt,
                                  uint32_t *pflags, void *, void *sud) {
    Stream *s = static_cast<Stream *>(sud);
    if (!s || !s->events) {
      *pflags |= NGHTTP3_DATA_FLAG_EOF;
      return 0;
    }
    if (veccnt == 0) return NGHTTP3_ERR_WOULDBLOCK;
    std::string chunk(kBodyChunk, '\0');
    bool eof = false;
    ssize_t n = s->events->body(chunk.data(), chunk.size(), &eof);
    if (n == StreamEvents::kBodyFailed) return NGHTTP3_ERR_CALLBACK_FAILURE;
    // The stream is parked until Client::resume. An empty read without eof is treated the same
    // way, since it brings neither data nor an end.
    if (n == StreamEvents::kBodyLater || (n == 0 && !eof)) return NGHTTP3_ERR_WOULDBLOCK;
    // The end may come with the last bytes: 100 bytes with eof set the flag and still go out as a
    // chunk.
    if (eof) *pflags |= NGHTTP3_DATA_FLAG_EOF;
    if (n == 0) return 0;
    chunk.resize(static_cast<size_t>(n));
    s->chunks.push_back(std::move(chunk));
    // The address is taken after the move, because a short string holds its bytes inside the
    // object and data() changes with it. Adding at the back of a deque leaves the earlier chunks
    // where they are.
    vec[0].base = reinterpret_cast<uint8_t *>(s->chunks.back().data());
    vec[0].len = s->chunks.back().size();
    return 1;
  }
};

int Client::Impl::setup_tls() {
  // A program may skip GnuTLS's initialisation at load to start faster;
  // the call is counted and cheap after the first, so once is enough.
  static const int tls_ready = gnutls_global_init();
  if (tls_ready < 0) return fail(VORP_FAILED_INIT, "Could not initialise TLS for QUIC");
  if (gnutls_certificate_allocate_credentials(&cred) != 0)
    return fail(VORP_OUT_OF_MEMORY, "Could not set up TLS for QUIC");
  if (opts.verify_peer) {
    if (!opts.ca_file.empty()) {
      // The call returns the number of certificates loaded, so a file with none in it fails as
      // well. The directory call below fails on negative results alone and accepts an empty
      // directory.
      if (gnutls_certificate_set_x509_trust_file(cred, opts.ca_file.c_str(), GNUTLS_X509_FMT_PEM) <= 0)
        return fail(VORP_TLS_CA_FILE_ERROR, "error setting certificate file: " + opts.ca_file);
    }
    if (!opts.ca_dir.empty()) {
      if (gnutls_certificate_set_x509_trust_dir(cred, opts.ca_dir.c_str(), GNUTLS_X509_FMT_PEM) < 0)
        return fail(VORP_TLS_CA_FILE_ERROR, "error setting certificate path: " + opts.ca_dir);
    }
    // The system's store is used when neither a file nor a directory was named; naming one
    // replaces it.
    if (opts.ca_file.empty() && opts.ca_dir.empty()) gnutls_certificate_set_x509_system_trust(cred);
    if (!opts.crl_file.empty() &&
        gnutls_certificate_set_x509_crl_file(cred, opts.crl_file.c_str(), GNUTLS_X509_FMT_PEM) < 0)
      return fail(VORP_TLS_CRL_FILE_ERROR, "error loading CRL file: " + opts.crl_file);
  }
  if (!opts.cert.empty()) {
    // Without a key file of its own, the key is looked for in the certificate's PEM file.
    const std::string &key = opts.key.empty() ? opts.cert : opts.key;
    if (gnutls_certificate_set_x509_key_file2(
            cred, opts.cert.c_str(), key.c_str(), GNUTLS_X509_FMT_PEM,
            opts.key_password.empty() ? nullptr : opts.key_password.c_str(), 0) < 0)
      return fail(VORP_TLS_CLIENT_CERT_ERROR, "could not load the client certificate " + opts.cert);
  }
  // QUIC does not use TLS's EndOfEarlyData message, so GnuTLS must be told to leave it out.
  unsigned flags = GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA;
  if (opts.early_data) flags |= GNUTLS_ENABLE_EARLY_DATA;
  if (gnutls_init(&tls, flags) != 0) return fail(VORP_OUT_OF_MEMORY, "Could not set up TLS for QUIC");
  if (gnutls_priority_set_direct(tls, kPriority, nullptr) != 0)
    return fail(VORP_TLS_CIPHER_ERROR, "TLS for QUIC refused its cipher settings");
  if (ngtcp2_crypto_gnutls_configure_client_session(tls) != 0)
    return fail(VORP_QUIC_CONNECT_ERROR, "Could not set up TLS for QUIC");
  ref.get_conn = get_conn;
  ref.user_data = this;
  // Must point to ref, not to this object: ngtcp2's GnuTLS helpers expect an
  // ngtcp2_crypto_conn_ref here.
  gnutls_session_set_ptr(tls, &ref);
  gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, cred);
  // Resumed handshakes show no certificate: a pinned key needs a full one.
  std::string_view ticket_in, params_in;
  if (opts.pinned_key.empty() && tls::unpack_quic_session(opts.resume, &ticket_in, &params_in)) {
    // The parameters are kept when GnuTLS took the ticket, as start would otherwise prepare early
    // data for a session that cannot resume.
    if (gnutls_session_set_data(tls, ticket_in.data(), ticket_in.size()) == 0)
      early_params.assign(params_in);
  }
  // The hook runs after GnuTLS has processed the message, so the session data read in ticket_hook
  // already includes the new ticket.
  gnutls_handshake_set_hook_function(tls, GNUTLS_HANDSHAKE_NEW_SESSION_TICKET, GNUTLS_HOOK_POST,
                                     ticket_hook);
  gnutls_datum_t alpn = {reinterpret_cast<unsigned char *>(const_cast<char *>("h3")), 2};
  gnutls_alpn_set_protocols(tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  // The server name extension is defined for host names and not for addresses.
  if (!is_ip_literal(host)) gnutls_server_name_set(tls, GNUTLS_NAME_DNS, host.data(), host.size());
  // GnuTLS checks the chain, and the name when asked, during the handshake.
  if (opts.verify_peer)
    gnutls_session_set_verify_cert(tls, opts.verify_host ? host.c_str() : nullptr, 0);
  return VORP_OK;
}

int Client::Impl::ticket_hook(gnutls_session_t s, unsigned, unsigned, unsigned incoming,
                              const gnutls_datum_t *) {
  if (!incoming) return 0;
  auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(s));
  Impl *c = static_cast<Impl *>(ref->user_data);
  const ngtcp2_transport_params *tp = c->conn ? ngtcp2_conn_get_remote_transport_params(c->conn) : nullptr;
  gnutls_datum_t data{};
  // A ticket without the server's transport parameters is let go, because a later 0-RTT start
  // needs the two together.
  if (!tp || gnutls_session_get_data2(s, &data) != 0) return 0;
  uint8_t buf[512];
  ngtcp2_ssize n = ngtcp2_encode_transport_params(
      buf, sizeof buf, NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS, tp);
  if (n > 0) {
    std::string_view t(reinterpret_cast<const char *>(data.data), data.size);
    // Overwrites a ticket that was not collected yet, so the caller gets the newest one.
    c->ticket = tls::pack_quic_session(t, std::string_view(reinterpret_cast<char *>(buf), n));
    c->ticket_expires = static_cast<int64_t>(gnutls_db_check_entry_expire_time(&data));
    c->ticket_new = true;
  }
  // gnutls_session_get_data2 allocated this, so it is freed whether or not the encoding worked.
  gnutls_free(data.data);
  return 0;
}

// The server took the ticket but not the early data: what went in 0-RTT
// is gone on its side. The streams open again in the same order, so they
// keep their ids, and go out in 1-RTT; none had an answer.
int Client::Impl::early_refused() {
  // If no request bytes went out early, there was nothing for the server to refuse.
  early = early_bytes ? Early::kRejected : Early::kNone;
  rejecting = true;
  int rv = ngtcp2_conn_early_data_rejected(conn);
  rejecting = false;
  if (rv != 0) return fail(VORP_QUIC_CONNECT_ERROR, "QUIC: could not drop the early data");
  // The old HTTP/3 state counts bytes and one-way streams that the server has dropped. setup_h3
  // returns at once while h3 is set, so the pointer must be cleared for it to build a new layer.
  if (h3) nghttp3_conn_del(h3);
  h3 = nullptr;
  std::map<int64_t, Stream> old;
  // The map is emptied first because open_request enters the reopened requests into it.
  old.swap(streams);
  if (int rc = setup_h3()) return rc;
  for (auto &[id, st] : old) {
    // Kept aside because st is handed over below and the events are still needed if reopening
    // fails.
    StreamEvents *e = st.events;
    if (!e) continue;  // given up meanwhile
    if (st.has_body) {
      // Body bytes read for 0-RTT cannot be read again here.
      e->on_close(NGHTTP3_H3_REQUEST_REJECTED);
      continue;
    }
    if (open_request(std::move(st), id) < 0) e->on_close(NGHTTP3_H3_INTERNAL_ERROR);
  }
  return VORP_OK;
}

int Client::Impl::check_peer() {
  gnutls_datum_t proto{};
  // The protocol must be exactly "h3", and the length is checked before the two bytes are
  // compared.
  if (gnutls_alpn_get_selected_protocol(tls, &proto) != 0 || proto.size != 2 ||
      std::memcmp(proto.data, "h3", 2) != 0)
    return fail(VORP_QUIC_CONNECT_ERROR, "The server did not agree to HTTP/3 (ALPN)");
  if (opts.pinned_key.empty()) return VORP_OK;
  unsigned n = 0;
  const gnutls_datum_t *chain = gnutls_certificate_get_peers(tls, &n);
  if (!chain || n == 0) return fail(VORP_TLS_PINNED_KEY_MISMATCH, "TLS peer sent no certificate");
  std::string why;
  // The peer's own certificate comes first in the chain, and the pin is compared with that one.
  std::string_view leaf(reinterpret_cast<const char *>(chain[0].data), chain[0].size);
  if (tls::pinned_key_matches(opts.pinned_key, leaf, &why) != VORP_OK)
    return fail(VORP_TLS_PINNED_KEY_MISMATCH, why);
  return VORP_OK;
}

int Client::Impl::setup_h3() {
  // start, the handshake callback and the first stream data may all call this, so a repeated call
  // does nothing.
  if (h3) return VORP_OK;
  nghttp3_callbacks cb{};
  cb.acked_stream_data = h3_acked_cb;
  cb.stream_close = h3_close_cb;
  cb.recv_data = h3_data_cb;
  cb.deferred_consume = h3_deferred_cb;
  cb.recv_header = h3_field_cb;
  cb.end_headers = h3_head_end_cb;
  cb.recv_trailer = h3_field_cb;
  cb.end_trailers = h3_head_end_cb;
  cb.end_stream = h3_end_stream_cb;
  cb.stop_sending = h3_stop_sending_cb;
  cb.reset_stream = h3_reset_cb;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  // The server may compress fields against a table of up to 4096 bytes and leave up to 100 streams
  // waiting for updates to it.
  settings.qpack_max_dtable_capacity = 4096;
  settings.qpack_blocked_streams = 100;
  if (nghttp3_conn_client_new(&h3, &cb, &settings, nullptr, this) != 0)
    return fail(VORP_OUT_OF_MEMORY, "Could not set up HTTP/3");
  // HTTP/3 needs a control stream and two QPACK streams from this side. Opening them uses up the
  // server's stream allowance, so its transport parameters must be known, either from the
  // handshake or from a ticket.
  int64_t ctrl = -1, enc = -1, dec = -1;
  if (ngtcp2_conn_open_uni_stream(conn, &ctrl, nullptr) != 0 ||
      ngtcp2_conn_open_uni_stream(conn, &enc, nullptr) != 0 ||
      ngtcp2_conn_open_uni_stream(conn, &dec, nullptr) != 0)
    return fail(VORP_HTTP3, "The server allows too few streams for HTTP/3");
  if (nghttp3_conn_bind_control_stream(h3, ctrl) != 0 ||
      nghttp3_conn_bind_qpack_streams(h3, enc, dec) != 0)
    return fail(VORP_HTTP3, "Could not set up HTTP/3");
  return VORP_OK;
}

int Client::Impl::describe_read_error(int rv) {
  // A callback that failed has recorded the cause already; rv would merely say that a callback
  // failed.
  if (error_code) return error_code;
  if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
    closed_by_peer = true;
    ngtcp2_connection_close_error peer{};
    ngtcp2_conn_get_connection_close_error(conn, &peer);
    std::string reason(reinterpret_cast<const char *>(peer.reason ? peer.reason : (const uint8_t *)""),
                       peer.reasonlen);
    // Application and transport codes are separate number spaces, so the type decides which table
    // names the code.
    std::string what = peer.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                           ? "application error " + h3_error_name(peer.error_code)
                           : "error " + quic_error_name(peer.error_code);
    if (!reason.empty()) what += " (" + reason + ")";
    if (!handshake_done)
      return fail(VORP_QUIC_CONNECT_ERROR, "QUIC handshake refused by the server: " + what);
    return fail(peer.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION ? VORP_HTTP3
                                                                                 : VORP_QUIC_CONNECT_ERROR,
                "The server closed the QUIC connection: " + what);
  }
  if (rv == NGTCP2_ERR_CRYPTO && tls) {
    unsigned status = gnutls_session_get_verify_cert_status(tls);
    // A non-zero status means that the certificate was refused, which gets its own error code and
    // GnuTLS's explanation instead of a bare alert number.
    if (status != 0) {
      gnutls_datum_t out{};
      std::string text = "SSL certificate problem";
      if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        text += ": " + std::string(reinterpret_cast<const char *>(out.data), out.size);
        gnutls_free(out.data);
      }
      return fail(VORP_PEER_FAILED_VERIFICATION, text);
    }
    // The alert goes into ccerr as well, so the closing datagram tells the server the same reason.
    uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
    return fail(VORP_QUIC_CONNECT_ERROR,
                "QUIC handshake failed: TLS alert " + std::to_string(alert));
  }
  ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
  return fail(handshake_done ? VORP_QUIC_CONNECT_ERROR : VORP_QUIC_CONNECT_ERROR,
              std::string("QUIC connection failed: ") + ngtcp2_strerror(rv));
}

Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;

int Client::start(const sockaddr *local, socklen_t local_len, const sockaddr *remote,
                  socklen_t remote_len, std::string_view host, const TlsOptions &tls,
                  uint64_t now_ns) {
  Impl &c = *impl_;
  c.opts = tls;
  c.host = std::string(host);
  // Checked before the copies, which would otherwise run past the two address buffers.
  if (local_len > sizeof c.local || remote_len > sizeof c.remote)
    return c.fail(VORP_BAD_FUNCTION_ARGUMENT, "Bad address for QUIC");
  std::memcpy(&c.local, local, local_len);
  std::memcpy(&c.remote, remote, remote_len);
  c.local_len = local_len;
  c.remote_len = remote_len;
  ngtcp2_connection_close_error_default(&c.ccerr);
  // TLS comes first because the QUIC connection is given the finished session further down.
  if (int rc = c.setup_tls()) return rc;

  // The library's crypto helpers handle keys and packet protection; the callbacks from Impl handle
  // identifiers, streams and the end of the handshake.
  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = Impl::rand_cb;
  cb.get_new_connection_id = Impl::new_cid_cb;
  cb.handshake_completed = Impl::handshake_completed_cb;
  cb.recv_stream_data = Impl::recv_stream_data_cb;
  cb.acked_stream_data_offset = Impl::acked_cb;
  cb.stream_close = Impl::stream_close_cb;
  cb.stream_reset = Impl::stream_reset_cb;
  cb.extend_max_stream_data = Impl::extend_max_stream_data_cb;

  ngtcp2_cid dcid, scid;
  // QUIC asks for at least 8 unpredictable bytes in the client's first destination ID and allows
  // at most 20 in an ID.
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = 17;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  // feed, write and on_timer must be given times from this same clock.
  settings.initial_ts = now_ns;
  // ngtcp2 may widen the windows up to these limits: the connection's from 16 MiB to 64 MiB, and a
  // request stream's from 8 MiB to 32 MiB.
  settings.max_window = 64u << 20;
  settings.max_stream_window = 32u << 20;
  // Fewer acknowledgements on a fast download; still prompt for the sender.
  settings.ack_thresh = 4;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Room for the server's control stream and its two QPACK streams, which HTTP/3 cannot do
  // without.
  params.initial_max_streams_uni = 3;
  // "Local" means streams opened by this side, so this is the opening window for a response.
  params.initial_max_stream_data_bidi_local = 8u << 20;
  params.initial_max_stream_data_uni = 1u << 20;
  params.initial_max_data = 16u << 20;
  params.max_idle_timeout = 60 * NGTCP2_SECONDS;
  params.max_udp_payload_size = kMaxDatagram;
  ngtcp2_path path = c.path();
  int rv = ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                  &params, nullptr, &c);
  if (rv != 0) return c.fail(VORP_QUIC_CONNECT_ERROR, std::string("QUIC setup failed: ") + ngtcp2_strerror(rv));
  ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
  if (c.opts.early_data && !c.early_params.empty()) {
    ngtcp2_transport_params tp;
    if (ngtcp2_decode_transport_params(&tp, NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS,
                                       reinterpret_cast<const uint8_t *>(c.early_params.data()),
                                       c.early_params.size()) == 0) {
      // The remembered limits stand in until the server sends its real ones. Without them no
      // stream could be opened before the handshake, and setup_h3 would fail on its first.
      ngtcp2_conn_set_early_remote_transport_params(c.conn, &tp);
      c.early_set = true;
      if (int rc2 = c.setup_h3()) return rc2;
    }
  }
  return VORP_OK;
}

int Client::feed(const uint8_t *data, size_t len, uint64_t now_ns) {
  Impl &c = *impl_;
  // Datagrams that arrive after a failure are not read, and the caller gets the same code again.
  if (c.error_code) return c.error_code;
  ngtcp2_path path = c.path();
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(c.conn, &path, &pi, data, len, now_ns);
  if (rv == 0) return VORP_OK;
  return c.describe_read_error(rv);
}

// Builds at most one datagram in buf. Zero with VORP_OK means that there is nothing to send at the
// moment, so a caller repeats the call until then.
int Client::write(uint8_t *buf, size_t cap, size_t *len, uint64_t now_ns) {
  Impl &c = *impl_;
  *len = 0;
  if (c.error_code) {
    // A failed connection may still yield its closing datagram, so the caller has to send *len
    // bytes even when the result is an error. Later calls give a length of 0.
    close(buf, cap, len, now_ns);
    return c.error_code;
  }
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  size_t max = ngtcp2_conn_get_max_tx_udp_payload_size(c.conn);
  if (max < cap) cap = max;
  for (int rounds = 0; rounds < 256; ++rounds) {
    int64_t id = -1;
    int fin = 0;
    nghttp3_vec vec[16];
    nghttp3_ssize nvec = 0;
    // With the connection's window used up nghttp3 is not asked for data. The id stays -1, and the
    // packet can still carry acknowledgements and handshake data.
    if (c.h3 && ngtcp2_conn_get_max_data_left(c.conn) > 0) {
      nvec = nghttp3_conn_writev_stream(c.h3, &id, &fin, vec, 16);
      if (nvec < 0) return c.h3_fail(static_cast<int>(nvec), "HTTP/3 framing error");
    }
    // Lets several pieces of stream data share a datagram. While there is room ngtcp2 answers
    // NGTCP2_ERR_WRITE_MORE, and the loop comes back with the same buffer to fill the rest.
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    // Stays at -1 when no stream data was taken. Zero is a real result, for example an end of
    // stream without bytes, and nghttp3 has to hear of it.
    ngtcp2_ssize used = -1;
    // The cast relies on both libraries giving their vectors the same layout, a pointer followed
    // by a length.
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, buf, cap, &used, flags, id,
                                               reinterpret_cast<const ngtcp2_vec *>(vec),
                                               static_cast<size_t>(nvec), now_ns);
    if (n < 0) {
      switch (n) {
        case NGTCP2_ERR_STREAM_DATA_BLOCKED:
          // Takes the stream out of nghttp3's choice until extend_max_stream_data_cb, so the next
          // round can serve another one.
          nghttp3_conn_block_stream(c.h3, id);
          continue;
        case NGTCP2_ERR_STREAM_SHUT_WR:
          // The QUIC side can no longer send on this stream, so nghttp3 must stop offering its
          // data or the loop would meet it again.
          nghttp3_conn_shutdown_stream_write(c.h3, id);
          continue;
        case NGTCP2_ERR_WRITE_MORE:
          // nghttp3 offers the same bytes again until it is told how many were taken, so leaving
          // this out would send them twice.
          if (nghttp3_conn_add_write_offset(c.h3, id, static_cast<size_t>(used)) != 0)
            return c.fail(VORP_HTTP3, "HTTP/3 framing error");
          c.count_early(id, used);
          continue;
        default:
          if (!c.error_code) {
            ngtcp2_connection_close_error_set_transport_error_liberr(&c.ccerr, static_cast<int>(n),
                                                                     nullptr, 0);
            c.fail(VORP_QUIC_CONNECT_ERROR,
                   std::string("QUIC connection failed: ") + ngtcp2_strerror(static_cast<int>(n)));
          }
          close(buf, cap, len, now_ns);
          return c.error_code;
      }
    }
    if (used >= 0 && c.h3 && nghttp3_conn_add_write_offset(c.h3, id, static_cast<size_t>(used)) != 0)
      return c.fail(VORP_HTTP3, "HTTP/3 framing error");
    c.count_early(id, used);
    *len = static_cast<size_t>(n);
    return VORP_OK;
  }
  return VORP_OK;
}

uint64_t Client::deadline() const {
  // The largest value means that no timer is running.
  if (!impl_->conn) return UINT64_MAX;
  return ngtcp2_conn_get_expiry(impl_->conn);
}

int Client::on_timer(uint64_t now_ns) {
  Impl &c = *impl_;
  if (c.error_code) return c.error_code;
  // Lost packets and expired timers are dealt with here, and what has to be sent as a result comes
  // out of the next write.
  int rv = ngtcp2_conn_handle_expiry(c.conn, now_ns);
  if (rv == 0) return VORP_OK;
  if (rv == NGTCP2_ERR_IDLE_CLOSE)
    return c.fail(VORP_QUIC_CONNECT_ERROR, "The QUIC connection went idle too long");
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
    return c.fail(VORP_QUIC_CONNECT_ERROR, "The QUIC handshake timed out");
  return c.describe_read_error(rv);
}

void Client::close(uint8_t *buf, size_t cap, size_t *len, uint64_t now_ns) {
  Impl &c = *impl_;
  *len = 0;
  if (!c.conn || c.close_written || c.closed_by_peer || ngtcp2_conn_is_in_draining_period(c.conn))
    return;
  // Set before the attempt, so the datagram is built once at most even if writing it fails.
  c.close_written = true;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  // An orderly end is reported as an HTTP/3 one when that layer exists. After a failure ccerr is
  // left as the failure set it.
  if (!c.error_code && c.h3)
    ngtcp2_connection_close_error_set_application_error(&c.ccerr, NGHTTP3_H3_NO_ERROR, nullptr, 0);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf, cap, &c.ccerr, now_ns);
  if (n > 0) *len = static_cast<size_t>(n);
}

bool Client::ready() const { return impl_->h3 != nullptr && impl_->handshake_done; }

// True from the moment the early key exists until the handshake completes; from then on ready
// takes over.
bool Client::early_ready() const {
  const Impl &c = *impl_;
  return c.early_set && c.h3 && !c.handshake_done && !c.error_code && c.early_key();
}

Early Client::early() const { return impl_->early; }
uint64_t Client::early_bytes() const { return impl_->early_bytes; }
bool Client::resumed() const { return impl_->tls && gnutls_session_is_resumed(impl_->tls); }

bool Client::ticket(std::string *data, int64_t *expires) {
  Impl &c = *impl_;
  // A ticket is handed out once. Without a new one the caller's variables stay untouched.
  if (!c.ticket_new) return false;
  c.ticket_new = false;
  *data = std::move(c.ticket);
  c.ticket.clear();
  *expires = c.ticket_expires;
  return true;
}

bool Client::alive() const {
  const Impl &c = *impl_;
  // The closing and draining periods still count as a connection inside ngtcp2, but no request can
  // be started in them.
  return c.conn && !c.error_code && !c.closed_by_peer && !ngtcp2_conn_is_in_closing_period(c.conn) &&
         !ngtcp2_conn_is_in_draining_period(c.conn);
}

uint32_t Client::version() const {
  return impl_->conn ? ngtcp2_conn_get_negotiated_version(impl_->conn) : 0;
}

uint64_t Client::streams_left() const {
  return impl_->conn ? ngtcp2_conn_get_streams_bidi_left(impl_->conn) : 0;
}

size_t Client::max_datagram() const {
  // Before a connection exists this falls back to 1200 bytes, the datagram size that QUIC requires
  // a path to carry.
  return impl_->conn ? ngtcp2_conn_get_max_tx_udp_payload_size(impl_->conn) : 1200;
}

int64_t Client::Impl::open_request(Stream &&in, int64_t want_id) {
  int64_t id = -1;
  int rv = ngtcp2_conn_open_bidi_stream(conn, &id, nullptr);
  if (rv != 0) {
    // This concerns a single request, so the text is set without error_code and the connection
    // stays usable.
    error = std::string("Could not open a QUIC stream: ") + ngtcp2_strerror(rv);
    return -1;
  }
  // A new request passes -1 and takes the id it gets. A repeated one must get its old id back,
  // because the caller knows the stream by it.
  if (want_id >= 0 && id != want_id) {
    error = "The request's stream could not be opened again";
    ngtcp2_conn_shutdown_stream(conn, id, NGHTTP3_H3_REQUEST_CANCELLED);
    return -1;
  }
  std::vector<nghttp3_nv> nva;
  nva.reserve(in.headers.size());
  Stream &s = streams[id];
  // Moved into the map before nva is filled, so the name and value pointers and the user data
  // refer to the element that stays.
  s = std::move(in);
  // A request sent again must not carry over chunks or counts from the refused attempt.
  s.chunks.clear();
  s.acked_in_front = 0;
  for (const auto &[name, value] : s.headers)
    nva.push_back({reinterpret_cast<uint8_t *>(const_cast<char *>(name.data())),
                   reinterpret_cast<uint8_t *>(const_cast<char *>(value.data())), name.size(),
                   value.size(), NGHTTP3_NV_FLAG_NONE});
  nghttp3_data_reader reader = {Impl::h3_body_cb};
  // Without a reader nghttp3 ends the request right after its headers.
  rv = nghttp3_conn_submit_request(h3, id, nva.data(), nva.size(), s.has_body ? &reader : nullptr, &s);
  if (rv != 0) {
    streams.erase(id);
    error = std::string("Could not send the HTTP/3 request: ") + nghttp3_strerror(rv);
    return -1;
  }
  return id;
}

int64_t Client::submit(const http2::HeaderList &headers, bool has_body, StreamEvents *events) {
  Impl &c = *impl_;
  if (!c.h3 || c.error_code) {
    if (c.error.empty()) c.error = "HTTP/3 is not set up";
    return -1;
  }
  Impl::Stream s;
  s.events = events;
  s.has_body = has_body;
  s.headers = headers;
  return c.open_request(std::move(s), -1);
}

void Client::resume(int64_t stream) {
  if (impl_->h3) nghttp3_conn_resume_stream(impl_->h3, stream);
}

bool Client::Impl::forget(int64_t id) {
  Stream *s = stream(id);
  if (!s) return false;
  // The entry stays, so that callbacks arriving late find a null pointer and not a handler that
  // may be gone.
  s->events = nullptr;
  if (s->held) {
    s->held = false;
    // Nobody is left to lift the pause, and credit kept back would narrow the connection's window
    // for the other streams.
    credit(id, s->owed);
    s->owed = 0;
  }
  return true;
}

// Both directions are given up. Callbacks caused by the shutdown no longer reach the handler,
// since forget runs first.
void Client::detach(int64_t stream) {
  Impl &c = *impl_;
  if (c.forget(stream) && c.conn)
    ngtcp2_conn_shutdown_stream(c.conn, stream, NGHTTP3_H3_REQUEST_CANCELLED);
}

void Client::end_sending(int64_t stream) {
  Impl &c = *impl_;
  if (!c.forget(stream)) return;
  // The framing layer first: it must not ask the body for more, nor end it.
  if (c.h3) nghttp3_conn_shutdown_stream_write(c.h3, stream);
  // The receiving side stays open: what the server still sends is credited by h3_data_cb and then
  // dropped, as there are no events any more.
  if (c.conn) ngtcp2_conn_shutdown_stream_write(c.conn, stream, NGHTTP3_H3_NO_ERROR);
}

void Client::hold(int64_t stream, bool held) {
  Impl &c = *impl_;
  Impl::Stream *s = c.stream(stream);
  // Repeating the current state changes nothing.
  if (!s || s->held == held) return;
  s->held = held;
  // If 3000 bytes arrived during the pause, owed is 3000 and the peer gets that much window back
  // at once.
  if (!held && s->owed) {
    c.credit(stream, s->owed);
    s->owed = 0;
  }
}

// Lets the caller record a failure of its own. The result is the first code recorded, which may
// differ from the one passed in.
int Client::fail(int code, const std::string &text) { return impl_->fail(code, text); }
int Client::error_code() const { return impl_->error_code; }
const std::string &Client::error_text() const { return impl_->error; }

std::vector<std::string> library_versions() {
  // The libraries linked at run time, not the headers built against.
  const ngtcp2_info *q = ngtcp2_version(0);
  const nghttp3_info *h = nghttp3_version(0);
  return {std::string("ngtcp2/") + (q ? q->version_str : "?"),
          std::string("nghttp3/") + (h ? h->version_str : "?")};
}

}  // namespace vorp::http3

#endif  // VORP_HAVE_HTTP3
