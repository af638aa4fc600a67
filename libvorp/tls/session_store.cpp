/*
 * Keeps TLS sessions in memory for resumption, oldest first in one container. put() files a
 * session under an identity and take() finds it again, but only a salted hash of the identity is
 * kept, so a lookup has to try entry after entry. The stored data starts with a head of magic and
 * expiry: take() strips it, while export_all() hands it out whole so that import() can check and
 * restore it. QUIC sessions are packed into one string of ticket and parameters, which import()
 * accepts as well.
 */
#include <algorithm>
#include <cstring>

#include "tls/backend.h"
#include "tls/tls.h"

namespace vorp::tls {

namespace {

// Stored data: the library's 4-byte magic, the big-endian 64-bit expiry,
// then the session as the library serializes it.
constexpr size_t kHeadLen = 12;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = kSaltLen + 32;

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;  // no early exit: the time tells nothing
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

constexpr std::string_view kQuicTag = "VQS1";

void put_u32(std::string *out, size_t n) {
  for (int i = 3; i >= 0; i--) *out += static_cast<char>((n >> (i * 8)) & 0xff);
}

// Reads one length-prefixed part and moves *in past it. The length is checked against what remains
// after the prefix, so cut-off input returns false, with *in possibly already moved.
bool get_part(std::string_view *in, std::string_view *part) {
  if (in->size() < 4) return false;
  size_t n = 0;
  for (size_t i = 0; i < 4; i++) n = (n << 8) | static_cast<unsigned char>((*in)[i]);
  in->remove_prefix(4);
  if (n > in->size()) return false;
  *part = in->substr(0, n);
  in->remove_prefix(n);
  return true;
}

}  // namespace

std::string pack_quic_session(std::string_view ticket, std::string_view params) {
  std::string out(kQuicTag);
  put_u32(&out, ticket.size());
  out += ticket;
  put_u32(&out, params.size());
  out += params;
  return out;
}

bool unpack_quic_session(std::string_view data, std::string_view *ticket, std::string_view *params) {
  if (data.substr(0, kQuicTag.size()) != kQuicTag) return false;
  data.remove_prefix(kQuicTag.size());
  // The two parts must fill the data exactly; the ticket can't be empty, but params can. The
  // results are views into the caller's data and live no longer than it does.
  return get_part(&data, ticket) && get_part(&data, params) && data.empty() && !ticket->empty();
}

// At least one slot, since with a limit of 0 put() would erase from an empty container.
TlsSessionStore::TlsSessionStore(size_t max_entries)
    : max_entries_(max_entries ? max_entries : 1) {}

// The salt is stored in front, 16 + 32 = 48 bytes in all, because hash_matches() needs it to redo
// the hash.
std::string TlsSessionStore::make_hash(std::string_view identity) const {
  uint8_t salt[kSaltLen];
  if (!backend::random_bytes(salt, sizeof salt)) std::memset(salt, 0, sizeof salt);
  std::string s(reinterpret_cast<char *>(salt), sizeof salt);
  return s + backend::sha256(s, identity);
}

bool TlsSessionStore::hash_matches(const std::string &hash, std::string_view identity) {
  if (hash.size() != kHashLen) return false;
  std::string_view salt(hash.data(), kSaltLen);
  return same_bytes(backend::sha256(salt, identity), std::string_view(hash).substr(kSaltLen));
}

void TlsSessionStore::drop_expired(time_t now) {
  // An expiry equal to now counts as expired. The order of the rest is kept, which eviction from
  // the front relies on.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [now](const Entry &e) { return e.expires <= now; }),
                 entries_.end());
}

std::optional<std::string> TlsSessionStore::take(std::string_view identity, time_t now) {
  drop_expired(now);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!hash_matches(it->hash, identity)) continue;
    // Copied before the entry may be erased, and without the 12-byte head, so the caller gets back
    // what it gave to put().
    std::string session = it->data.substr(kHeadLen);
    // TLS 1.3 tickets are single use; older sessions stay resumable, and a
    // resumed 1.2 connection often brings no new ticket to replace them.
    if (it->single_use) entries_.erase(std::next(it).base());
    return session;
  }
  return std::nullopt;
}

void TlsSessionStore::put(std::string_view identity, std::string_view peer,
                          std::string_view session, time_t expires, bool single_use) {
  if (session.empty()) return;
  std::string data(backend::session_magic());
  uint64_t exp = static_cast<uint64_t>(expires);
  for (int i = 7; i >= 0; i--) data += static_cast<char>((exp >> (i * 8)) & 0xff);
  data += session;
  // One live session per peer: the newest ticket replaces older ones.
  remove(identity);
  // Comes after remove(), so replacing a session at the limit does not push out another one. The
  // front is the oldest entry.
  if (entries_.size() >= max_entries_) entries_.erase(entries_.begin());
  entries_.push_back(
      Entry{make_hash(identity), std::string(peer), std::move(data), expires, single_use});
}

void TlsSessionStore::remove(std::string_view identity) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry &e) { return hash_matches(e.hash, identity); }),
                 entries_.end());
}

int TlsSessionStore::export_all(const std::function<int(const ExportedSession &)> &fn,
                                time_t now) const {
  for (const auto &e : entries_) {
    // Expired entries are skipped but not erased, as the store is const here.
    if (e.expires <= now) continue;
    int rc = fn(ExportedSession{e.peer, e.hash, e.data, e.expires});
    if (rc != 0) return rc;
  }
  return kTlsOk;
}

// The identity is not known here, so the peer stays empty; take() can still find the entry because
// the salt comes with the hash.
int TlsSessionStore::import(std::string_view hash, std::string_view data, time_t now) {
  std::string_view magic = backend::session_magic();
  bool single_use = false;
  std::string_view ticket, params;
  if (hash.size() != kHashLen || data.size() <= kHeadLen || data.substr(0, magic.size()) != magic)
    return kTlsSessionRejected;
  if (unpack_quic_session(data.substr(kHeadLen), &ticket, &params))
    single_use = true;  // TLS 1.3 only
  else if (!backend::session_valid(data.substr(kHeadLen), &single_use))
    return kTlsSessionRejected;
  uint64_t exp = 0;
  for (size_t i = magic.size(); i < kHeadLen; i++)
    exp = (exp << 8) | static_cast<unsigned char>(data[i]);
  // Expired data is not an error: it is dropped and kTlsOk returned.
  if (static_cast<time_t>(exp) <= now) return kTlsOk;
  if (entries_.size() >= max_entries_) entries_.erase(entries_.begin());
  entries_.push_back(
      Entry{std::string(hash), "", std::string(data), static_cast<time_t>(exp), single_use});
  return kTlsOk;
}

}  // namespace vorp::tls
