// SCRAM-SHA-1 and SCRAM-SHA-256 (the client side) and the decoders of the
// server's two messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "proto/sasl/crypto.h"
#include "proto/sasl/mechanism.h"

namespace vorp::sasl {

// Iteration counts above this are refused: a hostile server could otherwise
// keep a small device computing for minutes.
inline constexpr uint32_t kMaxScramIterations = 1000000;

struct ScramServerFirst {
  std::string nonce;  // client nonce followed by the server's part
  std::string salt;   // decoded
  uint32_t iterations = 0;
};

// "r=...,s=...,i=...[,ext]". A mandatory extension ("m=") is not supported.
int parse_scram_server_first(std::string_view msg, ScramServerFirst *out);

struct ScramServerFinal {
  std::string verifier;  // decoded server signature, when "v="
  std::string error;     // the server's error text, when "e="
};

int parse_scram_server_final(std::string_view msg, ScramServerFinal *out);

// A user name as SCRAM and GS2 headers carry it: "=" as "=3D", "," as "=2C".
std::string scram_escape(std::string_view name);

std::unique_ptr<Mechanism> make_scram(Digest d, const Credentials &c, std::string_view nonce);

}  // namespace vorp::sasl
