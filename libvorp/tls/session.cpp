// The library-neutral half of TlsSession: the ciphertext buffer, failure
// bookkeeping and the identity sessions are stored under.
#include <algorithm>
#include <cstring>

#include "tls/backend.h"
#include "tls/tls.h"

namespace vorp::tls {

uint8_t *TlsSession::in_space(size_t want) {
  if (in_head_ == in_len_) {
    in_head_ = in_len_ = 0;
  } else if (in_head_ > 0 && in_len_ + want > in_buf_.size()) {
    std::memmove(in_buf_.data(), in_buf_.data() + in_head_, in_len_ - in_head_);
    in_len_ -= in_head_;
    in_head_ = 0;
  }
  if (in_buf_.size() < in_len_ + want) in_buf_.resize(in_len_ + want);
  return in_buf_.data() + in_len_;
}

void TlsSession::commit_in(size_t n) {
  in_len_ += std::min(n, in_buf_.size() - in_len_);
  want_read_ = false;
}

void TlsSession::feed_in(const uint8_t *data, size_t len) {
  if (len == 0) return;
  std::memcpy(in_space(len), data, len);
  commit_in(len);
}

void TlsSession::feed_eof() { eof_ = true; }

size_t TlsSession::pull_in(uint8_t *out, size_t cap) {
  size_t n = std::min(buffered_in(), cap);
  std::memcpy(out, in_buf_.data() + in_head_, n);
  in_head_ += n;
  return n;
}

std::string TlsSession::take_out() {
  std::string s(pending_out(), '\0');
  s.resize(take_out(reinterpret_cast<uint8_t *>(s.data()), s.size()));
  return s;
}

int TlsSession::fail(int code, std::string text) {
  failed_ = code;
  error_ = std::move(text);
  // A session from a connection that failed its checks is never offered again.
  if (store_) store_->remove(identity_);
  note(error_);
  return code;
}

void TlsSession::note(const std::string &text) {
  if (debug_) debug_(DebugKind::kText, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

void TlsSession::set_identity(std::string_view host, int port) {
  peer_ = std::string(host) + ":" + std::to_string(port);
  // Everything that decides whether a resumed session may stand in for a
  // full handshake: the peer and the whole configuration.
  identity_ = peer_ + "\n" + backend::sha256(ctx_->config().context_key());
}

std::string quic_session_identity(std::string_view host, int port, const TlsConfig &cfg) {
  return "quic " + std::string(host) + ":" + std::to_string(port) + "\n" +
         backend::sha256(cfg.context_key());
}

}  // namespace vorp::tls
