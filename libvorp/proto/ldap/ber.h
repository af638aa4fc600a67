// BER as LDAP uses it (RFC 4511 section 5.1): definite lengths only, tags
// of one byte. A writer for the requests we send, a reader for the answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::ldap {

enum : uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kOctetString = 0x04,
  kEnumerated = 0x0A,
  kSequence = 0x30,
  kSet = 0x31,
};

class BerWriter {
 public:
  // A constructed element: its contents follow until end().
  void begin(uint8_t tag);
  void end();
  void integer(int64_t v, uint8_t tag = kInteger);
  void octets(std::string_view s, uint8_t tag = kOctetString);
  void boolean(bool b, uint8_t tag = kBoolean);
  // Elements encoded elsewhere, as they are.
  void raw(std::string_view bytes) { out_.append(bytes); }
  // Everything written, once every begin() has its end().
  const std::string &bytes() const { return out_; }

 private:
  std::string out_;
  std::vector<size_t> open_;  // where each open element's contents start
};

struct BerElement {
  uint8_t tag = 0;
  std::string_view value;
};

// Reads the elements of one level in turn.
class BerReader {
 public:
  explicit BerReader(std::string_view in) : in_(in) {}
  // The next element; false at the end or on malformed input (then ok() is false).
  bool next(BerElement *e);
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == in_.size(); }

 private:
  std::string_view in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The size of the whole element at the start of `in`: 0 while it is not all
// there, -1 when it is malformed or its length is above `max`.
int64_t ber_frame(std::string_view in, size_t max);
// A signed integer's contents (at most 8 bytes).
bool ber_integer(std::string_view v, int64_t *out);

}  // namespace vorp::ldap
