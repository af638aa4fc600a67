// A small scripted HTTP/3 server for tests, without I/O: datagrams in,
// datagrams out, a deadline. The unit tests pair it with the client in
// process; h3_server_main.cpp puts it on a loopback UDP socket.
//
// Paths it answers:
//   /gen/N          N bytes of a repeating pattern ("0123456789" ...)
//   /slow/N         N chunks of 1000 bytes, 100 ms apart
//   /trailers       "hello\n" and the trailer "x-checksum: 42"
//   /reset          the stream reset (H3_INTERNAL_ERROR) before any answer
//   /echo           the request (method, path, fields, body) as the body
//   /status/NNN     an empty answer with that status
//   /redirect/PATH  302 to /PATH
//   /early          413 at once, before the request body is in; that body
//                   gets no stream credit, so it cannot finish first
//   /header/NAME/V  an answer carrying "NAME: V"
//   /stats          "connections N", "most-open M" (request streams open at
//                   once on one connection), "cancelled C" (streams the
//                   client cancelled), "requests R", "resumed S"
//                   (handshakes resumed from a ticket), "early E"
//                   (handshakes that took early data) and "early-requests Q"
//                   (requests that came in early data), "early-fin F" and
//                   "early-reset R" (/early bodies the client ended with a
//                   FIN, or reset with H3_NO_ERROR), as lines
//   /early/off      later connections refuse early data (tickets still
//                   resume them); /early/on takes it again
//   anything else   the file of that name under the document root, or 404
// `refuse` offers a protocol other than h3: the handshake fails.
#pragma once

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace h3test {

// Runs the server side of QUIC and HTTP/3 on ngtcp2, nghttp3 and GnuTLS, while the caller supplies
// packets, time and a way to send. feed() finds or creates the connection; ngtcp2 decrypts the
// packet and passes stream bytes to nghttp3, whose callbacks collect a request in a Stream until
// answer() chooses the response. flush() pulls the body through read_body() into packets and drops
// dead connections, so it must follow feed() and on_timer(). Connections share the Server's
// credentials, options and counters.
struct ServerOptions {
  std::string cert, key;  // PEM files
  std::string docroot;
  bool refuse = false;
  uint64_t max_streams = 100;  // request streams the client may open at once
  bool early = true;           // take 0-RTT data from resumed clients
};

using SendFn = std::function<void(const sockaddr *, socklen_t, const uint8_t *, size_t)>;
// Datagrams of `seg` bytes back to back (the last may be shorter), for a
// socket that can send them in one call (segmentation offload).
using SendBatchFn =
    std::function<void(const sockaddr *, socklen_t, const uint8_t *, size_t len, size_t seg)>;

// Owns the connections and the GnuTLS state they use. There is no lock, so calls must come from
// one thread at a time.
class Server {
 public:
  explicit Server(ServerOptions o) : opts_(std::move(o)) {
    gnutls_certificate_allocate_credentials(&cred_);
    gnutls_certificate_set_x509_key_file(cred_, opts_.cert.c_str(), opts_.key.c_str(),
                                         GNUTLS_X509_FMT_PEM);
    // Tickets for resumption; early data checked against replays as
    // the library's examples do (the window of the ticket's age).
    gnutls_session_ticket_key_generate(&ticket_key_);
    gnutls_anti_replay_init(&anti_replay_);
    gnutls_anti_replay_set_add_function(
        anti_replay_, [](void *, time_t, const gnutls_datum_t *, const gnutls_datum_t *) { return 0; });
    // The block is 65,536 bytes and ends in '5'; a longer /gen body starts again at '0' with each
    // block.
    pattern_.resize(64 * 1024);
    for (size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = static_cast<char>('0' + i % 10);
  }
  ~Server() {
    // Connections go first, since their TLS sessions still refer to the credentials and the
    // anti-replay state freed below. by_cid_ holds plain pointers and frees nothing.
    by_cid_.clear();
    conns_.clear();
    gnutls_certificate_free_credentials(cred_);
    gnutls_anti_replay_deinit(anti_replay_);
    gnutls_free(ticket_key_.data);
  }
  // Each Conn keeps a reference to its Server, and the GnuTLS handles have a single owner, so a
  // copy could not work.
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // The address datagrams arrive at (the path's local end).
  void set_local(const sockaddr *a, socklen_t len) {
    std::memcpy(&local_, a, len);
    local_len_ = len;
  }

  // Packets that cannot be parsed or cannot open a connection are dropped without an answer. An
  // error on a known connection is only noted through failed(); the next flush() acts on it.
  void feed(const sockaddr *peer, socklen_t plen, const uint8_t *data, size_t len, uint64_t now) {
    // Connections are found by the id the packet is sent to: a new
    // connection may come from the port of one that ended.
    ngtcp2_version_cid vc;
    // Short-header packets do not carry the length of their id, so it must be passed in and must
    // equal the length of the ids this server hands out.
    if (ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen) != 0) return;
    std::string dcid(reinterpret_cast<const char *>(vc.dcid), vc.dcidlen);
    auto found = by_cid_.find(dcid);
    Conn *conn = found == by_cid_.end() ? nullptr : found->second;
    if (!conn) {
      ngtcp2_pkt_hd hd;
      if (ngtcp2_accept(&hd, data, len) != 0) return;
      auto c = std::make_unique<Conn>(*this, peer, plen);
      if (!c->init(hd, now)) return;
      conn = c.get();
      // The client's first packets go to an id it made up itself, and later ones may still use it
      // until the client has learned ours.
      conn->add_cid(dcid);
      conns_.emplace(conn, std::move(c));
    }
    Conn &c = *conn;
    ngtcp2_path path = c.path();
    ngtcp2_pkt_info pi{};
    // The callbacks set in init() run inside this call, so a request may be answered before it
    // returns.
    int rv = ngtcp2_conn_read_pkt(c.conn, &path, &pi, data, len, now);
    if (rv != 0) c.failed(rv, now);
  }

  // Wakes the streams that are due, writes, then removes the connection if it is dead, in that
  // order: write() is what turns a closing connection into a dead one.
  void flush(uint64_t now, const SendFn &send) {
    for (auto it = conns_.begin(); it != conns_.end();) {
      Conn &c = *it->second;
      c.resume_due(now);
      c.write(now, send);
      if (c.dead) {
        // The ids must go before the connection, or by_cid_ would point at freed memory.
        for (const std::string &id : c.cids) by_cid_.erase(id);
        it = conns_.erase(it);
        continue;
      }
      ++it;
    }
  }

  // The earliest QUIC timer or slow chunk over all connections, or UINT64_MAX when there is none.
  // The caller should call on_timer() and flush() by then.
  uint64_t deadline() const {
    uint64_t d = UINT64_MAX;
    for (auto &[k, c] : conns_) {
      uint64_t e = ngtcp2_conn_get_expiry(c->conn);
      if (e < d) d = e;
      for (auto &[id, s] : c->streams)
        if (s.slow_left > 0 && s.next_at < d) d = s.next_at;
    }
    return d;
  }

  // Handles QUIC timers alone; due slow chunks are woken in flush(). A failure just marks the
  // connection, so the map does not change under the loop.
  void on_timer(uint64_t now) {
    for (auto &[k, c] : conns_) {
      if (ngtcp2_conn_get_expiry(c->conn) <= now) {
        int rv = ngtcp2_conn_handle_expiry(c->conn, now);
        if (rv != 0) c->failed(rv, now);
      }
    }
  }

  // "GET /path" per request seen, and the fields of the last one.
  std::vector<std::string> requests;
  // Includes the pseudo-header fields such as ":path", and is replaced as a whole by each answer.
  std::vector<std::pair<std::string, std::string>> last_fields;
  size_t connections_accepted = 0;
  SendBatchFn send_batch;  // when set, runs of datagrams go out through it
  size_t most_open = 0;
  size_t cancelled = 0;
  size_t resumed = 0, early_accepted = 0, early_requests = 0;
  size_t early_fin = 0, early_reset = 0;
  // Touches later connections only, as init() reads the option once for each.
  void set_early(bool on) { opts_.early = on; }

 private:
  // One stream's request as it comes in and the progress of its answer. The body has one of three
  // sources, which read_body() tries in this order: gen_left, slow_left, body.
  struct Stream {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body_in;
    bool answered = false;
    // nghttp3 is lent pointers into this text, so it must not change once answer() has submitted
    // the response.
    std::string body;       // a body held in memory
    size_t pos = 0;
    uint64_t gen_left = 0;  // pattern bytes still to send
    int slow_left = 0;      // slow chunks still to send
    uint64_t next_at = 0;
    // Set when read_body() had to put nghttp3 off; resume_due() clears it and wakes the stream.
    bool deferred = false;
    bool trailers = false;
    bool early = false;  // came in 0-RTT
  };

  // One client connection: its QUIC, HTTP/3 and TLS handles and its streams. The libraries hold
  // `this` as user data, so the object must not move; conns_ therefore keeps it behind a
  // unique_ptr.
  struct Conn {
    Server &srv;
    sockaddr_storage peer{};
    socklen_t peer_len;
    ngtcp2_conn *conn = nullptr;
    nghttp3_conn *h3 = nullptr;
    gnutls_session_t tls = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    std::map<int64_t, Stream> streams;
    bool dead = false;
    // Set by failed(). The next write() sends the close packet and sets dead, and flush() then
    // removes the connection.
    bool closing = false;
    std::vector<std::string> cids;  // ids the peer may send to
    size_t open = 0;                // request streams answered, not yet closed
    // Kept on both sides: the map finds the connection, and the list tells flush() which map
    // entries to take out.
    void add_cid(const std::string &id) {
      cids.push_back(id);
      srv.by_cid_[id] = this;
    }
    ngtcp2_connection_close_error ccerr{};
    // Time of the latest init(), resume_due(), write() or failed(), for answer() and read_body(),
    // which are given no clock.
    uint64_t now = 0;

    Conn(Server &s, const sockaddr *p, socklen_t len) : srv(s), peer_len(len) {
      std::memcpy(&peer, p, len);
      ngtcp2_connection_close_error_default(&ccerr);
    }
    // The QUIC connection refers to the TLS session, so the session goes last.
    ~Conn() {
      if (h3) nghttp3_conn_del(h3);
      if (conn) ngtcp2_conn_del(conn);
      if (tls) gnutls_deinit(tls);
    }

    // Points into the stored addresses instead of copying them, so set_local() must have run
    // before the first packet.
    ngtcp2_path path() {
      ngtcp2_path p{};
      p.local.addr = reinterpret_cast<ngtcp2_sockaddr *>(&srv.local_);
      p.local.addrlen = srv.local_len_;
      p.remote.addr = reinterpret_cast<ngtcp2_sockaddr *>(&peer);
      p.remote.addrlen = peer_len;
      return p;
    }

    static void rnd(uint8_t *p, size_t n) { gnutls_rnd(GNUTLS_RND_RANDOM, p, n); }

    bool init(const ngtcp2_pkt_hd &hd, uint64_t ts) {
      now = ts;
      bool early = srv.opts_.early;
      // QUIC has no EndOfEarlyData message, so TLS must be told not to wait for one.
      gnutls_init(&tls, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA |
                            (early ? GNUTLS_ENABLE_EARLY_DATA : 0));
      gnutls_session_ticket_enable_server(tls, &srv.ticket_key_);
      if (early) {
        gnutls_anti_replay_enable(tls, srv.anti_replay_);
        gnutls_record_set_max_early_data_size(tls, 0xffffffffu);  // as QUIC asks
      }
      // QUIC needs TLS 1.3 and does without its middlebox compatibility mode.
      gnutls_priority_set_direct(
          tls,
          "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
          "+CHACHA20-POLY1305:+AES-128-CCM:%DISABLE_TLS13_COMPAT_MODE",
          nullptr);
      ngtcp2_crypto_gnutls_configure_server_session(tls);
      // The crypto helpers expect the session pointer to lead to this struct and ask it for the
      // connection. It is a member so that it lives as long as the session.
      ref.get_conn = [](ngtcp2_crypto_conn_ref *r) { return static_cast<Conn *>(r->user_data)->conn; };
      ref.user_data = this;
      gnutls_session_set_ptr(tls, &ref);
      gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, srv.cred_);
      const char *proto = srv.opts_.refuse ? "h3-refused" : "h3";
      gnutls_datum_t alpn = {reinterpret_cast<unsigned char *>(const_cast<char *>(proto)),
                             static_cast<unsigned>(std::strlen(proto))};
      // Mandatory makes the handshake fail when no protocol matches, which is how `refuse` works.
      gnutls_alpn_set_protocols(tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);

      ngtcp2_callbacks cb{};
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
      cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
      cb.encrypt = ngtcp2_crypto_encrypt_cb;
      cb.decrypt = ngtcp2_crypto_decrypt_cb;
      cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
      cb.update_key = ngtcp2_crypto_update_key_cb;
      cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
      cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
      cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
      cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
      cb.rand = [](uint8_t *d, size_t n, const ngtcp2_rand_ctx *) { rnd(d, n); };
      // ngtcp2 asks here for further ids to offer the client. Each is registered at once, so
      // feed() knows it when the client switches to it.
      cb.get_new_connection_id = [](ngtcp2_conn *, ngtcp2_cid *cid, uint8_t *token, size_t len,
                                    void *ud) {
        rnd(cid->data, len);
        cid->datalen = len;
        rnd(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        static_cast<Conn *>(ud)->add_cid(std::string(reinterpret_cast<char *>(cid->data), len));
        return 0;
      };
      cb.handshake_completed = [](ngtcp2_conn *, void *ud) {
        Conn *c = static_cast<Conn *>(ud);
        if (gnutls_session_is_resumed(c->tls)) ++c->srv.resumed;
        if (gnutls_session_get_flags(c->tls) & GNUTLS_SFLAGS_EARLY_DATA) ++c->srv.early_accepted;
        return 0;
      };
      cb.recv_stream_data = [](ngtcp2_conn *, uint32_t flags, int64_t id, uint64_t,
                               const uint8_t *data, size_t len, void *ud, void *) {
        Conn *c = static_cast<Conn *>(ud);
        // HTTP/3 is set up at the first stream data and not at the end of the handshake, since
        // early data arrives before that.
        if (!c->setup_h3()) return NGTCP2_ERR_CALLBACK_FAILURE;
        // The low two bits of an id are 0 for streams the client opened in both directions, which
        // are the requests: 0, 4, 8 and so on.
        if ((flags & NGTCP2_STREAM_DATA_FLAG_EARLY) && (id & 0x3) == 0) c->streams[id].early = true;
        nghttp3_ssize n =
            nghttp3_conn_read_stream(c->h3, id, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
        if (n < 0) return NGTCP2_ERR_CALLBACK_FAILURE;
        // n leaves out the body bytes that went to recv_data, which returns credit for those
        // itself. Thus each byte is credited once.
        ngtcp2_conn_extend_max_stream_offset(c->conn, id, static_cast<uint64_t>(n));
        ngtcp2_conn_extend_max_offset(c->conn, static_cast<uint64_t>(n));
        return 0;
      };
      cb.acked_stream_data_offset = [](ngtcp2_conn *, int64_t id, uint64_t, uint64_t len, void *ud,
                                       void *) {
        Conn *c = static_cast<Conn *>(ud);
        if (c->h3) nghttp3_conn_add_ack_offset(c->h3, id, len);
        return 0;
      };
      cb.stream_close = [](ngtcp2_conn *, uint32_t flags, int64_t id, uint64_t code, void *ud,
                           void *) {
        Conn *c = static_cast<Conn *>(ud);
        // Without this flag the code is not an HTTP/3 one, so the close is treated as free of
        // error.
        if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) code = NGHTTP3_H3_NO_ERROR;
        if (code == NGHTTP3_H3_REQUEST_CANCELLED) ++c->srv.cancelled;
        if (c->h3) nghttp3_conn_close_stream(c->h3, id, code);
        // Client streams: let the client open another.
        if ((id & 0x3) == 0) ngtcp2_conn_extend_max_streams_bidi(c->conn, 1);
        auto it = c->streams.find(id);
        // Only answered streams were added to open, so only those are taken off.
        if (it != c->streams.end() && it->second.answered && c->open > 0) --c->open;
        c->streams.erase(id);
        return 0;
      };
      cb.stream_reset = [](ngtcp2_conn *, int64_t id, uint64_t, uint64_t code, void *ud, void *) {
        Conn *c = static_cast<Conn *>(ud);
        auto it = c->streams.find(id);
        if (it != c->streams.end() && it->second.path == "/early" && code == NGHTTP3_H3_NO_ERROR)
          ++c->srv.early_reset;
        if (c->h3) nghttp3_conn_shutdown_stream_read(c->h3, id);
        return 0;
      };
      cb.extend_max_remote_streams_bidi = [](ngtcp2_conn *, uint64_t max, void *ud) {
        Conn *c = static_cast<Conn *>(ud);
        if (c->h3) nghttp3_conn_set_max_client_streams_bidi(c->h3, max);
        return 0;
      };
      // The counterpart of nghttp3_conn_block_stream in write(): the client has granted credit, so
      // the stream may be offered again.
      cb.extend_max_stream_data = [](ngtcp2_conn *, int64_t id, uint64_t, void *ud, void *) {
        Conn *c = static_cast<Conn *>(ud);
        if (c->h3) nghttp3_conn_unblock_stream(c->h3, id);
        return 0;
      };

      ngtcp2_settings settings;
      ngtcp2_settings_default(&settings);
      settings.initial_ts = ts;
      // Upper limits for the receive windows, which may grow from the initial 16 MiB for the
      // connection and 1 MiB for a stream set below.
      settings.max_window = 64u << 20;
      settings.max_stream_window = 32u << 20;
      ngtcp2_transport_params params;
      ngtcp2_transport_params_default(&params);
      params.initial_max_streams_bidi = srv.opts_.max_streams;
      // An HTTP/3 client needs three one-way streams: control, QPACK encoder and QPACK decoder.
      params.initial_max_streams_uni = 3;
      params.initial_max_stream_data_bidi_remote = 1u << 20;
      params.initial_max_stream_data_uni = 1u << 20;
      params.initial_max_data = 16u << 20;
      params.max_idle_timeout = 30 * NGTCP2_SECONDS;
      // The client compares this with the id it first sent to and drops the connection if they
      // differ.
      params.original_dcid = hd.dcid;
      ngtcp2_cid scid;
      scid.datalen = kCidLen;
      rnd(scid.data, scid.datalen);
      add_cid(std::string(reinterpret_cast<char *>(scid.data), scid.datalen));
      ngtcp2_path p = path();
      if (ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &p, hd.version, &cb, &settings, &params,
                                 nullptr, this) != 0)
        return false;
      ngtcp2_conn_set_tls_native_handle(conn, tls);
      ++srv.connections_accepted;
      return true;
    }

    // When the peer is closing or the connection has timed out there is nobody left to tell, so it
    // is dead at once. Other errors are stored as a close reason for the next write() to send.
    void failed(int rv, uint64_t ts) {
      if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_IDLE_CLOSE) {
        dead = true;
        return;
      }
      if (rv == NGTCP2_ERR_CRYPTO)
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &ccerr, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
      else
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      closing = true;
      now = ts;
    }

    // Called for every piece of stream data, but does its work once.
    bool setup_h3() {
      if (h3) return true;
      nghttp3_callbacks cb{};
      cb.recv_header = [](nghttp3_conn *, int64_t id, int32_t, nghttp3_rcbuf *name,
                          nghttp3_rcbuf *value, uint8_t, void *ud, void *) {
        Conn *c = static_cast<Conn *>(ud);
        nghttp3_vec n = nghttp3_rcbuf_get_buf(name), v = nghttp3_rcbuf_get_buf(value);
        // Copied, because the library's buffers are only held for the length of the callback.
        std::string ns(reinterpret_cast<char *>(n.base), n.len), vs(reinterpret_cast<char *>(v.base), v.len);
        Stream &s = c->streams[id];
        if (ns == ":method") s.method = vs;
        if (ns == ":path") s.path = vs;
        s.fields.emplace_back(ns, vs);
        return 0;
      };
      cb.end_headers = [](nghttp3_conn *, int64_t id, int fin, void *ud, void *) {
        Conn *c = static_cast<Conn *>(ud);
        // A request without a body is answered here, one with a body in end_stream. /early does
        // not wait for its body.
        if (fin || c->streams[id].path == "/early") c->answer(id);
        return 0;
      };
      cb.recv_data = [](nghttp3_conn *, int64_t id, const uint8_t *d, size_t n, void *ud, void *) {
        Conn *c = static_cast<Conn *>(ud);
        Stream &s = c->streams[id];
        s.body_in.append(reinterpret_cast<const char *>(d), n);
        // Without this credit an /early upload stalls after about its first 1 MiB. The
        // connection's credit is still returned, so other streams are not held up.
        if (s.path != "/early") ngtcp2_conn_extend_max_stream_offset(c->conn, id, n);
        ngtcp2_conn_extend_max_offset(c->conn, n);
        return 0;
      };
      // Bytes that nghttp3 had set aside while a stream waited for QPACK data;
      // nghttp3_conn_read_stream did not count them, so their credit is returned here.
      cb.deferred_consume = [](nghttp3_conn *, int64_t id, size_t n, void *ud, void *) {
        Conn *c = static_cast<Conn *>(ud);
        ngtcp2_conn_extend_max_stream_offset(c->conn, id, n);
        ngtcp2_conn_extend_max_offset(c->conn, n);
        return 0;
      };
      cb.end_stream = [](nghttp3_conn *, int64_t id, void *ud, void *) {
        Conn *c = static_cast<Conn *>(ud);
        if (c->streams[id].path == "/early") ++c->srv.early_fin;
        c->answer(id);
        return 0;
      };
      cb.stop_sending = [](nghttp3_conn *, int64_t id, uint64_t code, void *ud, void *) {
        ngtcp2_conn_shutdown_stream_read(static_cast<Conn *>(ud)->conn, id, code);
        return 0;
      };
      cb.reset_stream = [](nghttp3_conn *, int64_t id, uint64_t code, void *ud, void *) {
        ngtcp2_conn_shutdown_stream_write(static_cast<Conn *>(ud)->conn, id, code);
        return 0;
      };
      nghttp3_settings settings;
      nghttp3_settings_default(&settings);
      if (nghttp3_conn_server_new(&h3, &cb, &settings, nullptr, this) != 0) return false;
      nghttp3_conn_set_max_client_streams_bidi(h3, srv.opts_.max_streams);
      // The server's own control and QPACK streams must be bound before nghttp3 can write a
      // response.
      int64_t ctrl, enc, dec;
      if (ngtcp2_conn_open_uni_stream(conn, &ctrl, nullptr) != 0 ||
          ngtcp2_conn_open_uni_stream(conn, &enc, nullptr) != 0 ||
          ngtcp2_conn_open_uni_stream(conn, &dec, nullptr) != 0)
        return false;
      nghttp3_conn_bind_control_stream(h3, ctrl);
      nghttp3_conn_bind_qpack_streams(h3, enc, dec);
      return true;
    }

    // nghttp3 calls this for the next piece of a body. It fills at most one vector and returns how
    // many it filled. The memory is lent and not copied, so pattern_ and Stream::body must stay in
    // place until the data is acknowledged.
    static nghttp3_ssize read_body(nghttp3_conn *, int64_t id, nghttp3_vec *vec, size_t veccnt,
                                   uint32_t *pflags, void *ud, void *) {
      Conn *c = static_cast<Conn *>(ud);
      auto it = c->streams.find(id);
      if (it == c->streams.end() || veccnt == 0) {
        *pflags |= NGHTTP3_DATA_FLAG_EOF;
        return 0;
      }
      Stream &s = it->second;
      // Marks the piece being returned as the last. With trailers, NO_END_STREAM holds back the
      // end of the stream so that they can follow the body.
      auto end = [&]() {
        *pflags |= NGHTTP3_DATA_FLAG_EOF;
        if (s.trailers) {
          *pflags |= NGHTTP3_DATA_FLAG_NO_END_STREAM;
          static const char kName[] = "x-checksum", kValue[] = "42";
          nghttp3_nv nv = {(uint8_t *)kName, (uint8_t *)kValue, sizeof kName - 1, sizeof kValue - 1, 0};
          nghttp3_conn_submit_trailers(c->h3, id, &nv, 1);
        }
      };
      if (s.gen_left > 0) {
        // One block at most per call: /gen/100000 goes out as 65,536 and then 34,464 bytes. /gen/0
        // skips this branch and ends below with an empty body.
        size_t n = s.gen_left < c->srv.pattern_.size() ? static_cast<size_t>(s.gen_left)
                                                        : c->srv.pattern_.size();
        vec[0].base = reinterpret_cast<uint8_t *>(c->srv.pattern_.data());
        vec[0].len = n;
        s.gen_left -= n;
        if (s.gen_left == 0) end();
        return 1;
      }
      if (s.slow_left > 0) {
        // Not due yet: nghttp3 leaves the stream alone until resume_due() wakes it, and deadline()
        // reports next_at so that the caller comes back in time.
        if (c->now < s.next_at) {
          s.deferred = true;
          return NGHTTP3_ERR_WOULDBLOCK;
        }
        --s.slow_left;
        // Counted from the sending of this chunk. answer() made the first one due at once, so
        // /slow/3 sends at about 0, 100 and 200 ms.
        s.next_at = c->now + 100 * NGTCP2_MILLISECONDS;
        vec[0].base = reinterpret_cast<uint8_t *>(c->srv.pattern_.data());
        vec[0].len = 1000;
        if (s.slow_left == 0) end();
        return 1;
      }
      // A body in memory goes out in one piece; an empty one returns 0 vectors with the end flag
      // set.
      size_t n = s.body.size() - s.pos;
      if (n > 0) {
        vec[0].base = reinterpret_cast<uint8_t *>(s.body.data() + s.pos);
        vec[0].len = n;
        s.pos += n;
      }
      end();
      return n > 0 ? 1 : 0;
    }

    void answer(int64_t id) {
      Stream &s = streams[id];
      // end_headers and end_stream can both lead here for one request, and a second response must
      // not be submitted.
      if (s.answered) return;
      s.answered = true;
      srv.requests.push_back(s.method + " " + s.path);
      if (s.early) ++srv.early_requests;
      // Counted from the answer until stream_close, so a request whose body is still coming in
      // does not count as open.
      if (++open > srv.most_open) srv.most_open = open;
      srv.last_fields = s.fields;
      std::string status = "200";
      std::vector<std::pair<std::string, std::string>> extra;
      const std::string &p = s.path;
      // Text without leading digits gives 0, so /gen/x is an empty body.
      auto num = [](const std::string &t) { return std::strtoull(t.c_str(), nullptr, 10); };
      if (p.rfind("/gen/", 0) == 0) {
        s.gen_left = num(p.substr(5));
        extra.emplace_back("content-length", std::to_string(s.gen_left));
      } else if (p.rfind("/slow/", 0) == 0) {
        s.slow_left = static_cast<int>(num(p.substr(6)));
        s.next_at = now;
      } else if (p == "/trailers") {
        s.body = "hello\n";
        s.trailers = true;
      } else if (p == "/reset") {
        // Returns without submitting a response; the request has already been recorded and counted
        // above.
        ngtcp2_conn_shutdown_stream(conn, id, NGHTTP3_H3_INTERNAL_ERROR);
        return;
      } else if (p == "/stats") {
        // The counters were raised before this point, so the figures include the /stats request
        // itself.
        s.body = "connections " + std::to_string(srv.connections_accepted) + "\nmost-open " +
                 std::to_string(srv.most_open) + "\ncancelled " + std::to_string(srv.cancelled) +
                 "\nrequests " + std::to_string(srv.requests.size()) + "\nresumed " +
                 std::to_string(srv.resumed) + "\nearly " + std::to_string(srv.early_accepted) +
                 "\nearly-requests " + std::to_string(srv.early_requests) + "\nearly-fin " +
                 std::to_string(srv.early_fin) + "\nearly-reset " + std::to_string(srv.early_reset) +
                 "\n";
      } else if (p == "/early/off" || p == "/early/on") {
        srv.opts_.early = p == "/early/on";
      } else if (p == "/echo") {
        s.body = s.method + " " + s.path + "\n";
        // Pseudo-header fields are left out; the method and path already stand on the first line.
        for (auto &[n, v] : s.fields)
          if (n[0] != ':') s.body += n + ": " + v + "\n";
        s.body += "\n" + s.body_in;
      } else if (p.rfind("/status/", 0) == 0) {
        // Takes three characters at most and does not check that they are digits.
        status = p.substr(8, 3);
      } else if (p == "/early") {
        status = "413";
        s.body = "no room for that";
        extra.emplace_back("content-length", std::to_string(s.body.size()));
      } else if (p.rfind("/redirect/", 0) == 0) {
        status = "302";
        // Position 9 is the second slash, so /redirect/a gives "/a".
        extra.emplace_back("location", p.substr(9));
      } else if (p.rfind("/header/", 0) == 0) {
        std::string rest = p.substr(8);
        size_t slash = rest.find('/');
        // Only the first slash splits: /header/x-a/b/c gives "x-a: b/c". Without one the value is
        // empty.
        extra.emplace_back(rest.substr(0, slash), slash == std::string::npos ? "" : rest.substr(slash + 1));
      } else {
        // The request path is used as it came, so a query string would become part of the file
        // name.
        std::ifstream f(srv.opts_.docroot + p, std::ios::binary);
        if (srv.opts_.docroot.empty() || p.find("..") != std::string::npos || !f) {
          status = "404";
          s.body = "not found\n";
        } else {
          std::ostringstream all;
          all << f.rdbuf();
          s.body = all.str();
          extra.emplace_back("content-length", std::to_string(s.body.size()));
        }
      }
      std::vector<nghttp3_nv> nva;
      // Stores pointers only, so the strings must live until the submit below, where nghttp3 makes
      // its own copies.
      auto add = [&nva](const std::string &n, const std::string &v) {
        nva.push_back({(uint8_t *)n.data(), (uint8_t *)v.data(), n.size(), v.size(), 0});
      };
      static const std::string kStatus = ":status", kServer = "server", kName = "h3-test";
      add(kStatus, status);
      add(kServer, kName);
      // By reference for that reason: a copy made by the loop would be gone before the submit.
      for (auto &[n, v] : extra) add(n, v);
      nghttp3_data_reader reader = {read_body};
      nghttp3_conn_submit_response(h3, id, nva.data(), nva.size(), &reader);
    }

    // Sets now before any stream is woken, so that read_body() sees the chunk as due and does not
    // defer it again.
    void resume_due(uint64_t ts) {
      now = ts;
      for (auto &[id, s] : streams)
        if (s.deferred && s.next_at <= ts) {
          s.deferred = false;
          nghttp3_conn_resume_stream(h3, id);
        }
    }

    // Moves data from nghttp3 through ngtcp2 into packets until there is nothing more to send or
    // no permission to send it.
    void write(uint64_t ts, const SendFn &send) {
      now = ts;
      uint8_t buf[1500];
      ngtcp2_path_storage ps;
      ngtcp2_path_storage_zero(&ps);
      ngtcp2_pkt_info pi{};
      if (closing) {
        ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf, sizeof buf, &ccerr, ts);
        if (n > 0) send(reinterpret_cast<sockaddr *>(&peer), peer_len, buf, static_cast<size_t>(n));
        // Set even if no close packet came out, so a closing connection gets a single try and is
        // then removed.
        dead = true;
        return;
      }
      // Bounds the work for one connection in one flush(), so a large body cannot starve the
      // others.
      for (int rounds = 0; rounds < 4096; ++rounds) {
        // With id -1 the call below writes no stream data but still sends acknowledgements,
        // handshake data and the like.
        int64_t id = -1;
        int fin = 0;
        nghttp3_vec vec[16];
        nghttp3_ssize nvec = 0;
        // With the connection's credit used up no stream could send, so nghttp3 is not asked.
        if (h3 && ngtcp2_conn_get_max_data_left(conn) > 0) {
          nvec = nghttp3_conn_writev_stream(h3, &id, &fin, vec, 16);
          if (nvec < 0) {
            failed(NGTCP2_ERR_CALLBACK_FAILURE, ts);
            return;
          }
        }
        // MORE keeps a packet open while it has room, so that several small frames can share it.
        // ngtcp2 then returns WRITE_MORE in place of a packet.
        uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
        ngtcp2_ssize used = -1;
        ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf, sizeof buf - 48, &used,
                                                   flags, id, reinterpret_cast<ngtcp2_vec *>(vec),
                                                   static_cast<size_t>(nvec), ts);
        if (n < 0) {
          if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
            // This stream has used up its own credit. nghttp3 must skip it, or it would offer the
            // same data again in every round.
            nghttp3_conn_block_stream(h3, id);
            continue;
          }
          if (n == NGTCP2_ERR_STREAM_SHUT_WR) {
            nghttp3_conn_shutdown_stream_write(h3, id);
            continue;
          }
          if (n == NGTCP2_ERR_WRITE_MORE) {
            // Tells nghttp3 what the open packet took; without it the same bytes would be offered
            // twice.
            nghttp3_conn_add_write_offset(h3, id, static_cast<size_t>(used));
            continue;
          }
          failed(static_cast<int>(n), ts);
          return;
        }
        // used stays -1 when the packet took no stream data; 0 is valid and can stand for a bare
        // end of stream.
        if (used >= 0 && h3) nghttp3_conn_add_write_offset(h3, id, static_cast<size_t>(used));
        // No packet came out: there is nothing to send, or congestion control or pacing holds it
        // back until the next deadline.
        if (n == 0) break;
        queue(buf, static_cast<size_t>(n), send);
      }
      // The last run may have had no shorter datagram to end it, and would otherwise wait for the
      // next flush.
      send_queued(send);
    }

    // Runs of equal datagrams (a shorter one ends a run) go out together.
    std::string run;
    // Size of the first datagram in the run; only the last one may be smaller, since the receiver
    // of the batch cuts it at multiples of this.
    size_t seg = 0;
    // Sizes 1200, 1200, 700 go out as one run, ended by the 700. With 1200, 1300 the larger one
    // cannot join, so the first is sent and a new run starts at 1300.
    void queue(const uint8_t *p, size_t n, const SendFn &send) {
      if (!srv.send_batch) return send(reinterpret_cast<sockaddr *>(&peer), peer_len, p, n);
      if (!run.empty() && n > seg) send_queued(send);
      if (run.empty()) seg = n;
      run.append(reinterpret_cast<const char *>(p), n);
      // 40 at most: the whole must fit one 64 KiB datagram.
      if (n < seg || run.size() >= 40 * seg) send_queued(send);
    }
    void send_queued(const SendFn &) {
      // Also the way out without send_batch, as queue() then sends directly and leaves run empty.
      if (run.empty()) return;
      srv.send_batch(reinterpret_cast<sockaddr *>(&peer), peer_len,
                     reinterpret_cast<const uint8_t *>(run.data()), run.size(), seg);
      run.clear();
    }
  };

  // Length of every id this server creates; init() and feed() must agree on it.
  static constexpr size_t kCidLen = 16;
  ServerOptions opts_;
  gnutls_certificate_credentials_t cred_ = nullptr;
  gnutls_datum_t ticket_key_{};
  gnutls_anti_replay_t anti_replay_ = nullptr;
  sockaddr_storage local_{};
  socklen_t local_len_ = 0;
  std::string pattern_;
  std::map<Conn *, std::unique_ptr<Conn>> conns_;
  // Several ids may lead to one connection. The pointers do not own; conns_ does.
  std::map<std::string, Conn *> by_cid_;
};

}  // namespace h3test
