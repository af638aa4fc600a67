/*
 * Converts between raw TFTP datagrams and Packet fields, keeping no state between calls. decode
 * reads the opcode and then either fixed 16-bit fields or NUL-terminated texts, moving one
 * position through the datagram; the encoders append the same layout to a string. The two that
 * carry options build in a local string and can refuse, so a failed call leaves the caller's
 * output alone.
 */
#include "proto/tftp/packet.h"

namespace vorp::tftp {

namespace {

uint16_t get16(std::string_view d, size_t at) {
  // High byte first, as on the wire; the unsigned char casts keep a byte such as 0xff from being
  // sign-extended. The caller must have checked that at + 1 is inside `d`.
  return static_cast<uint16_t>((static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]));
}

void put16(std::string *out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v & 0xff));
}

// The NUL-terminated text at `*pos`; false when the terminator is missing.
bool take_text(std::string_view d, size_t *pos, std::string_view *text) {
  // An empty text is valid and still moves `*pos` past its NUL; a failed search leaves both
  // outputs untouched.
  size_t end = d.find('\0', *pos);
  if (end == std::string_view::npos) return false;
  *text = d.substr(*pos, end - *pos);
  *pos = end + 1;
  return true;
}

bool take_options(std::string_view d, size_t pos, std::vector<Option> *out) {
  while (pos < d.size()) {
    Option o;
    // Names and values come in pairs: a datagram ending after a name fails here, while one with
    // nothing left to read gives an empty list and succeeds.
    if (!take_text(d, &pos, &o.name) || !take_text(d, &pos, &o.value)) return false;
    out->push_back(o);
  }
  return true;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool put_options(const std::vector<std::pair<std::string, std::string>> &options, std::string *out) {
  for (const auto &[name, value] : options) {
    // A NUL inside either text would end it early and shift the pairing of the names and values
    // after it.
    if (name.empty() || has_nul(name) || has_nul(value)) return false;
    out->append(name);
    out->push_back('\0');
    out->append(value);
    out->push_back('\0');
  }
  return true;
}

}  // namespace

bool decode(std::string_view d, Packet *out) {
  *out = Packet{};
  if (d.size() < 2) return false;
  uint16_t op = get16(d, 0);
  size_t pos = 2;
  switch (op) {
    case 1:
    case 2:
      out->op = static_cast<Op>(op);
      return take_text(d, &pos, &out->filename) && take_text(d, &pos, &out->mode) &&
             take_options(d, pos, &out->options);
    case 3:
      // The size test comes first, so the subtraction cannot wrap; four header bytes alone are a
      // valid, empty block.
      if (d.size() < 4 || d.size() - 4 > kMaxBlockSize) return false;
      out->op = Op::kData;
      out->block = get16(d, 2);
      out->data = d.substr(4);
      return true;
    case 4:
      // Trailing bytes after an ACK are tolerated: some servers pad.
      if (d.size() < 4) return false;
      out->op = Op::kAck;
      out->block = get16(d, 2);
      return true;
    case 5:
      if (d.size() < 4) return false;
      out->op = Op::kError;
      out->error = get16(d, 2);
      pos = 4;
      // A message without its NUL is taken to the end: the code is what counts.
      if (!take_text(d, &pos, &out->message)) out->message = d.substr(4);
      return true;
    case 6:
      out->op = Op::kOack;
      return take_options(d, pos, &out->options);
    default:
      return false;
  }
}

bool encode_request(Op op, std::string_view filename, std::string_view mode,
                    const std::vector<std::pair<std::string, std::string>> &options, std::string *out) {
  if (has_nul(filename) || has_nul(mode) || mode.empty()) return false;
  std::string p;
  put16(&p, static_cast<uint16_t>(op));
  p.append(filename);
  p.push_back('\0');
  p.append(mode);
  p.push_back('\0');
  if (!put_options(options, &p)) return false;
  *out = std::move(p);
  return true;
}

std::string encode_data(uint16_t block, std::string_view data) {
  std::string p;
  p.reserve(4 + data.size());
  put16(&p, 3);
  put16(&p, block);
  p.append(data);
  return p;
}

std::string encode_ack(uint16_t block) {
  std::string p;
  put16(&p, 4);
  put16(&p, block);
  return p;
}

std::string encode_error(uint16_t code, std::string_view message) {
  std::string p;
  put16(&p, 5);
  put16(&p, code);
  // With no NUL in the message, find returns npos and substr keeps all of it.
  p.append(message.substr(0, message.find('\0')));
  p.push_back('\0');
  return p;
}

bool encode_oack(const std::vector<std::pair<std::string, std::string>> &options, std::string *out) {
  std::string p;
  put16(&p, 6);
  if (!put_options(options, &p)) return false;
  *out = std::move(p);
  return true;
}

}  // namespace vorp::tftp
