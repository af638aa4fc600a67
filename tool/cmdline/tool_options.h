// The option table and its two lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmdline/tool_option_codes.h"

// Argument kinds (the two low bits of a row's flag byte).
constexpr uint8_t ARG_NONE = 0;    // an action, no argument
constexpr uint8_t ARG_BOOL = 1;    // a switch; takes the --no- prefix
constexpr uint8_t ARG_STRING = 2;  // takes an argument
constexpr uint8_t ARG_FILE = 3;    // takes a file name as argument

// Row flags, beside the kind in the same byte.
constexpr uint8_t OPTF_DEPRECATED = 0x10;     // accepted and ignored with a warning
constexpr uint8_t OPTF_NEEDS_TLS = 0x40;      // refused when the library has no TLS
constexpr uint8_t OPTF_NEGATED_SHORT = 0x80;  // the letter stands for the --no- form

// One row: the long name and a packed word of flag byte, letter and code.
struct OptionEntry {
  const char *name;
  uint32_t desc;

  uint8_t flags() const { return static_cast<uint8_t>(desc & 0xff); }
  uint8_t kind() const { return static_cast<uint8_t>(desc & 0x03); }
  bool takes_arg() const { return kind() >= ARG_STRING; }
  char letter() const { return static_cast<char>((desc >> 8) & 0xff); }
  OptionCode code() const { return static_cast<OptionCode>(desc >> 16); }
  bool deprecated() const { return desc & OPTF_DEPRECATED; }
  bool needs_tls() const { return desc & OPTF_NEEDS_TLS; }
  bool negated_short() const { return desc & OPTF_NEGATED_SHORT; }
};

constexpr size_t kOptionCount = 274;
static_assert(OPT_COUNT == kOptionCount, "one handler code per row");

extern const OptionEntry option_table[kOptionCount];

// Exact, case-sensitive long name lookup; no abbreviations.
const OptionEntry *findlongopt(std::string_view name);
// Short letter lookup; null for letters outside '!'..'~' or unused.
const OptionEntry *findshortopt(char letter);
