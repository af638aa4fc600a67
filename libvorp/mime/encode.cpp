// base64 and quoted-printable (RFC 2045), line length 76.
#include "mime/encode.h"

#include "vorp/strutil.h"

namespace vorp_mime {

namespace {

constexpr int kLine = 76;
const char kHex[] = "0123456789ABCDEF";

// Joins carry and input and encodes whole groups of three bytes. The zero to two bytes left over
// wait in carry for the next call, so the output does not depend on how the input was cut. Only
// the final call pads.
void base64(EncoderState *st, std::string_view in, bool final, std::string *out) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data = st->carry;
  data.append(in);
  size_t i = 0;
  // The break goes in front of the group that would overflow the line, not behind a full line, so
  // the text never ends in CRLF; base64_size counts on this. The equality test works because 76 is
  // a multiple of 4.
  auto put4 = [&](const char q[4]) {
    if (st->col == kLine) {
      out->append("\r\n");
      st->col = 0;
    }
    out->append(q, 4);
    st->col += 4;
  };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    const char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                       kAlphabet[v & 63]};
    put4(q);
  }
  st->carry = data.substr(i);
  // One leftover byte gives two characters and "==", two give three and "=". "M" (0x4D) becomes
  // 0x4D0000, indexes 19 and 16, hence "TQ==".
  if (final && !st->carry.empty()) {
    unsigned v = static_cast<unsigned char>(st->carry[0]) << 16;
    if (st->carry.size() == 2) v |= static_cast<unsigned char>(st->carry[1]) << 8;
    const char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63],
                       st->carry.size() == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
    put4(q);
    st->carry.clear();
  }
}

// A byte that may stand for itself (space and tab only when not at a line end).
bool qp_plain(unsigned char c) {
  return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
}

void quoted_printable(EncoderState *st, std::string_view in, bool final, std::string *out) {
  std::string data = st->carry;
  data.append(in);
  size_t n = data.size();
  // Without the final piece, keep two bytes back: deciding on a byte needs
  // the two after it (a blank before CRLF, a line that may end here).
  size_t stop = final ? n : (n >= 2 ? n - 2 : 0);
  size_t i = 0;
  auto line_end_at = [&](size_t k) {
    return k == n || (k + 1 < n && data[k] == '\r' && data[k + 1] == '\n');
  };
  while (i < stop) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // Only a full CRLF pair passes as a line break; a lone CR or LF falls through and is escaped
    // as =0D or =0A.
    if (c == '\r' && i + 1 < n && data[i + 1] == '\n') {
      out->append("\r\n");
      st->col = 0;
      i += 2;
      continue;
    }
    bool last_on_line = line_end_at(i + 1);
    bool plain = qp_plain(c) && !((c == ' ' || c == '\t') && last_on_line);
    if (plain) {
      // A soft break leaves room for its "=", except before a line end.
      if (st->col + 1 >= kLine && !last_on_line) {
        out->append("=\r\n");
        st->col = 0;
      }
      out->push_back(static_cast<char>(c));
      st->col += 1;
    } else {
      // An escape is never split. From column 73 on it moves to a new line, even when a line end
      // follows.
      if (st->col + 3 >= kLine) {
        out->append("=\r\n");
        st->col = 0;
      }
      out->push_back('=');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
      st->col += 3;
    }
    ++i;
  }
  st->carry = data.substr(i);
}

}  // namespace

Encoder encoder_from_name(std::string_view name) {
  if (vorp_strequal(name, "binary")) return Encoder::binary;
  if (vorp_strequal(name, "8bit")) return Encoder::eight_bit;
  if (vorp_strequal(name, "7bit")) return Encoder::seven_bit;
  if (vorp_strequal(name, "base64")) return Encoder::base64;
  if (vorp_strequal(name, "quoted-printable")) return Encoder::quoted_printable;
  return Encoder::none;
}

const char *encoder_name(Encoder e) {
  switch (e) {
    case Encoder::binary: return "binary";
    case Encoder::eight_bit: return "8bit";
    case Encoder::seven_bit: return "7bit";
    case Encoder::base64: return "base64";
    case Encoder::quoted_printable: return "quoted-printable";
    case Encoder::none: break;
  }
  return "";
}

// The 7bit check covers the whole piece before anything is appended, so a refused piece adds
// nothing to `out`.
bool encode(Encoder e, EncoderState *st, std::string_view in, bool final, std::string *out) {
  switch (e) {
    case Encoder::base64: base64(st, in, final, out); return true;
    case Encoder::quoted_printable: quoted_printable(st, in, final, out); return true;
    case Encoder::seven_bit:
      for (char c : in)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      out->append(in);
      return true;
    default: out->append(in); return true;
  }
}

// 58 bytes make 20 groups or 80 characters; (80 - 1) / 76 is one break, so 82. 57 bytes fill one
// line of 76 exactly and need no break.
int64_t base64_size(int64_t raw) {
  if (raw <= 0) return 0;
  int64_t enc = (raw + 2) / 3 * 4;
  return enc + 2 * ((enc - 1) / kLine);
}

// Runs the real encoder and counts its output, clearing one buffer per piece to bound the memory.
// Carry and column pass from piece to piece, so the sum matches what a reader produces with other
// piece sizes.
int64_t qp_size(std::string_view data) {
  EncoderState st;
  int64_t total = 0;
  std::string out;
  const size_t kPiece = 65536;
  for (size_t pos = 0;; pos += kPiece) {
    bool final = pos + kPiece >= data.size();
    out.clear();
    quoted_printable(&st, data.substr(pos < data.size() ? pos : data.size(), kPiece), final, &out);
    total += static_cast<int64_t>(out.size());
    if (final) break;
  }
  return total;
}

}  // namespace vorp_mime
