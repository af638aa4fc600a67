/*
 * Turns numeric peer error codes into text by using the code as an index into a fixed table, so
 * the order of the strings is the mapping. Both lookups finish in named(), which adds the code in
 * hex or, given a null name, returns the hex alone.
 */
#include "proto/http3/errors.h"

#include <cstdio>

namespace vorp::http3 {

namespace {

std::string hex(uint64_t code) {
  char buf[24];
  // At most "0x", 16 digits and the terminator, 19 bytes, so nothing is cut.
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(code));
  return buf;
}

std::string named(const char *name, uint64_t code) {
  return name ? std::string(name) + " (" + hex(code) + ")" : hex(code);
}

}  // namespace

std::string h3_error_name(uint64_t code) {
  static const char *const kNames[] = {
      "H3_NO_ERROR",          "H3_GENERAL_PROTOCOL_ERROR", "H3_INTERNAL_ERROR",
      "H3_STREAM_CREATION_ERROR", "H3_CLOSED_CRITICAL_STREAM", "H3_FRAME_UNEXPECTED",
      "H3_FRAME_ERROR",       "H3_EXCESSIVE_LOAD",         "H3_ID_ERROR",
      "H3_SETTINGS_ERROR",    "H3_MISSING_SETTINGS",       "H3_REQUEST_REJECTED",
      "H3_REQUEST_CANCELLED", "H3_REQUEST_INCOMPLETE",     "H3_MESSAGE_ERROR",
      "H3_CONNECT_ERROR",     "H3_VERSION_FALLBACK"};
  // Entry 0 stands for 0x100: 0x10c gives index 12, H3_REQUEST_CANCELLED. The lower bound also
  // keeps the subtraction from wrapping.
  if (code >= 0x100 && code < 0x100 + sizeof kNames / sizeof kNames[0])
    return named(kNames[code - 0x100], code);
  return named(nullptr, code);
}

std::string quic_error_name(uint64_t code) {
  static const char *const kNames[] = {
      "NO_ERROR",           "INTERNAL_ERROR",      "CONNECTION_REFUSED",   "FLOW_CONTROL_ERROR",
      "STREAM_LIMIT_ERROR", "STREAM_STATE_ERROR",  "FINAL_SIZE_ERROR",     "FRAME_ENCODING_ERROR",
      "TRANSPORT_PARAMETER_ERROR", "CONNECTION_ID_LIMIT_ERROR", "PROTOCOL_VIOLATION",
      "INVALID_TOKEN",      "APPLICATION_ERROR",   "CRYPTO_BUFFER_EXCEEDED", "KEY_UPDATE_ERROR",
      "AEAD_LIMIT_REACHED", "NO_VIABLE_PATH"};
  if (code < sizeof kNames / sizeof kNames[0]) return named(kNames[code], code);
  // The low byte is the TLS alert, which stays readable in the hex.
  if (code >= 0x100 && code <= 0x1ff) return named("CRYPTO_ERROR", code);
  return named(nullptr, code);
}

}  // namespace vorp::http3
