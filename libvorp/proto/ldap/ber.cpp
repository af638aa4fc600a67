/*
 * Writes and reads BER elements held in strings. The writer appends to one buffer and puts a
 * constructed element's length in only when it is closed; the reader and ber_frame() share
 * header() to decode tag and length. Values read are views into the input, which must outlive
 * them.
 */
#include "proto/ldap/ber.h"

namespace vorp::ldap {

namespace {

std::string length_bytes(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string digits;
  for (size_t v = n; v; v >>= 8) digits.insert(digits.begin(), static_cast<char>(v & 0xFF));
  // Long form: a count byte, then big-endian digits, so 300 becomes 82 01 2C.
  return static_cast<char>(0x80 | digits.size()) + digits;
}

// Tag and length at `pos`: the contents' start and size; false when cut
// short (`*bad` tells malformed from incomplete).
bool header(std::string_view in, size_t pos, size_t *start, uint64_t *len, bool *bad) {
  *bad = false;
  // Needs pos <= in.size(), or the subtraction wraps.
  if (in.size() - pos < 2) return false;
  if ((static_cast<uint8_t>(in[pos]) & 0x1F) == 0x1F) return *bad = true, false;  // multi-byte tag
  uint8_t first = static_cast<uint8_t>(in[pos + 1]);
  if (first < 0x80) {
    *start = pos + 2;
    *len = first;
    return true;
  }
  size_t n = first & 0x7F;
  if (n == 0 || n > 4) return *bad = true, false;  // indefinite, or beyond any bound we keep
  if (in.size() - pos < 2 + n) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(in[pos + 2 + i]);
  *start = pos + 2 + n;
  *len = v;
  return true;
}

}  // namespace

void BerWriter::begin(uint8_t tag) {
  out_.push_back(static_cast<char>(tag));
  open_.push_back(out_.size());
}

void BerWriter::end() {
  size_t start = open_.back();
  open_.pop_back();
  // Inserting moves only this element's contents; the elements still open start earlier, so their
  // saved offsets hold. Each end() needs an open begin().
  out_.insert(start, length_bytes(out_.size() - start));
}

void BerWriter::integer(int64_t v, uint8_t tag) {
  std::string digits;
  // Big-endian two's complement, as short as the sign allows.
  for (int shift = 56; shift >= 0; shift -= 8) digits.push_back(static_cast<char>((v >> shift) & 0xFF));
  size_t skip = 0;
  while (skip < 7) {
    uint8_t b = static_cast<uint8_t>(digits[skip]), next = static_cast<uint8_t>(digits[skip + 1]);
    // A leading byte goes only if the next one carries the same sign: 127 is sent as 7F, but 128
    // keeps its zero, 00 80.
    if ((b == 0x00 && !(next & 0x80)) || (b == 0xFF && (next & 0x80))) ++skip;
    else break;
  }
  octets(std::string_view(digits).substr(skip), tag);
}

void BerWriter::octets(std::string_view s, uint8_t tag) {
  out_.push_back(static_cast<char>(tag));
  out_ += length_bytes(s.size());
  out_.append(s);
}

void BerWriter::boolean(bool b, uint8_t tag) { octets(std::string(1, b ? '\xFF' : '\0'), tag); }

bool BerReader::next(BerElement *e) {
  if (!ok_ || at_end()) return false;
  size_t start = 0;
  uint64_t len = 0;
  bool bad = false;
  // A cut-off element counts as malformed here, and the failure sticks: later calls return false.
  if (!header(in_, pos_, &start, &len, &bad) || len > in_.size() - start) return ok_ = false;
  e->tag = static_cast<uint8_t>(in_[pos_]);
  e->value = in_.substr(start, static_cast<size_t>(len));
  pos_ = start + static_cast<size_t>(len);
  return true;
}

int64_t ber_frame(std::string_view in, size_t max) {
  size_t start = 0;
  uint64_t len = 0;
  bool bad = false;
  if (!header(in, 0, &start, &len, &bad)) return bad ? -1 : 0;
  // Checked before the contents have arrived, so an oversized element is refused from its header
  // alone.
  if (len > max) return -1;
  return in.size() - start >= len ? static_cast<int64_t>(start + len) : 0;
}

bool ber_integer(std::string_view v, int64_t *out) {
  if (v.empty() || v.size() > 8) return false;
  // Starting from all ones extends the sign: the single byte 80 yields -128.
  uint64_t u = static_cast<uint8_t>(v[0]) & 0x80 ? ~uint64_t{0} : 0;
  for (char c : v) u = (u << 8) | static_cast<uint8_t>(c);
  *out = static_cast<int64_t>(u);
  return true;
}

}  // namespace vorp::ldap
