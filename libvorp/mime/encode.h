// Content transfer encoders for MIME parts, streaming: they take raw bytes
// in pieces and append encoded text, carrying what a piece leaves over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorp_mime {

enum class Encoder { none, binary, eight_bit, seven_bit, base64, quoted_printable };

// none for an unknown name.
Encoder encoder_from_name(std::string_view name);
const char *encoder_name(Encoder e);

struct EncoderState {
  std::string carry;  // raw bytes held back until more input shows what follows
  int col = 0;        // characters on the current output line
};

// Encodes `in` (the last piece when `final`). False when the data cannot be
// sent with this encoder (8-bit bytes for 7bit).
bool encode(Encoder e, EncoderState *st, std::string_view in, bool final, std::string *out);

// Encoded length for base64 (76-character lines joined by CRLF).
int64_t base64_size(int64_t raw);
// Encoded length of in-memory data for quoted-printable.
int64_t qp_size(std::string_view data);

}  // namespace vorp_mime
