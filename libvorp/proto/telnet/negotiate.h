// The TELNET command layer of one connection: it takes the server's bytes,
// hands back the data in them and the answers to its option requests, and
// escapes our data. Commands may be cut anywhere between reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proto/telnet/options.h"

namespace vorp::telnet {

enum : uint8_t {
  kIac = 255,
  kDont = 254,
  kDo = 253,
  kWont = 252,
  kWill = 251,
  kSb = 250,
  kSe = 240,
};

enum : uint8_t {
  kOptBinary = 0,
  kOptEcho = 1,
  kOptSga = 3,
  kOptTtype = 24,
  kOptNaws = 31,
  kOptXdisploc = 35,
  kOptNewEnviron = 39,
};

class Negotiator {
 public:
  explicit Negotiator(TelnetOptions o);

  // Appends the data carried by `in` to `data` and our answers to `reply`.
  void feed(std::string_view in, std::string *data, std::string *reply);
  // A new window size; sent at once when the server has agreed to hear it.
  void set_window(uint16_t cols, uint16_t rows, std::string *reply);

  // Our data as it goes on the wire: IAC doubled.
  static std::string escape(std::string_view data);

  bool local_enabled(uint8_t opt) const { return us_[opt] == Q::kYes; }
  bool remote_enabled(uint8_t opt) const { return him_[opt] == Q::kYes; }

 private:
  enum class Q : uint8_t { kNo, kYes };
  enum class In : uint8_t { kData, kIac, kVerb, kSbOpt, kSb, kSbIac };

  bool we_do(uint8_t opt) const;
  bool we_accept(uint8_t opt) const;
  void verb(uint8_t v, uint8_t opt, std::string *reply);
  void subnegotiation(std::string *reply);
  void send_window(std::string *reply);

  TelnetOptions o_;
  Q us_[256] = {};
  Q him_[256] = {};
  In in_ = In::kData;
  uint8_t verb_ = 0;
  uint8_t sb_opt_ = 0;
  bool sb_overflow_ = false;
  std::string sb_;
};

}  // namespace vorp::telnet
