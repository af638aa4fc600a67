// TFTP datagrams: encoding and decoding, nothing else. A decoded packet's
// texts and data point into the datagram it was decoded from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::tftp {

enum class Op : uint16_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5, kOack = 6 };

// TFTP error codes (the numbers on the wire).
enum ErrorCode : uint16_t {
  kErrUndefined = 0,
  kErrNotFound = 1,
  kErrAccess = 2,
  kErrDiskFull = 3,
  kErrIllegal = 4,
  kErrUnknownId = 5,
  kErrExists = 6,
  kErrNoUser = 7,
  kErrOptions = 8,
};

inline constexpr uint32_t kDefaultBlockSize = 512;
inline constexpr uint32_t kMinBlockSize = 8;
inline constexpr uint32_t kMaxBlockSize = 65464;

struct Option {
  std::string_view name;
  std::string_view value;
};

struct Packet {
  Op op = Op::kData;
  std::string_view filename;  // RRQ, WRQ
  std::string_view mode;      // RRQ, WRQ
  std::vector<Option> options;  // RRQ, WRQ, OACK
  uint16_t block = 0;         // DATA, ACK
  std::string_view data;      // DATA
  uint16_t error = 0;         // ERROR
  std::string_view message;   // ERROR
};

// False for anything that is not a well-formed TFTP packet: unknown opcode,
// a missing terminating NUL, an ACK or DATA header cut short, an option name
// without its value, or a DATA payload above the largest block size.
bool decode(std::string_view datagram, Packet *out);

// Request packets; false (nothing written) when a text holds a NUL, which
// the wire format cannot carry.
bool encode_request(Op op, std::string_view filename, std::string_view mode,
                    const std::vector<std::pair<std::string, std::string>> &options, std::string *out);
std::string encode_data(uint16_t block, std::string_view data);
std::string encode_ack(uint16_t block);
// A NUL in the message ends it.
std::string encode_error(uint16_t code, std::string_view message);
bool encode_oack(const std::vector<std::pair<std::string, std::string>> &options, std::string *out);

}  // namespace vorp::tftp
