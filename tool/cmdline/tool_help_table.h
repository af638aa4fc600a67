// The rows and categories of the built-in help.
#pragma once

#include <cstddef>
#include <cstdint>

struct HelpCategory {
  const char *name;
  const char *desc;
  uint32_t bit;
};

struct HelpEntry {
  const char *opt;  // "-o, --output <file>" or four blanks and the long form
  const char *desc;
  uint32_t categories;
};

// Category bits of the help rows.
constexpr uint32_t CAT_AUTH = 0x1;
constexpr uint32_t CAT_CONNECTION = 0x2;
constexpr uint32_t CAT_VORP = 0x4;
constexpr uint32_t CAT_DEPRECATED = 0x8;
constexpr uint32_t CAT_DNS = 0x10;
constexpr uint32_t CAT_FILE = 0x20;
constexpr uint32_t CAT_FTP = 0x40;
constexpr uint32_t CAT_GLOBAL = 0x80;
constexpr uint32_t CAT_HTTP = 0x100;
constexpr uint32_t CAT_IMAP = 0x200;
constexpr uint32_t CAT_IMPORTANT = 0x400;  // the short usage screen; not a category
constexpr uint32_t CAT_LDAP = 0x800;
constexpr uint32_t CAT_OUTPUT = 0x1000;
constexpr uint32_t CAT_POP3 = 0x2000;
constexpr uint32_t CAT_POST = 0x4000;
constexpr uint32_t CAT_PROXY = 0x8000;
constexpr uint32_t CAT_SCP = 0x10000;
constexpr uint32_t CAT_SFTP = 0x20000;
constexpr uint32_t CAT_SMTP = 0x40000;
constexpr uint32_t CAT_SSH = 0x80000;
constexpr uint32_t CAT_TELNET = 0x100000;
constexpr uint32_t CAT_TFTP = 0x200000;
constexpr uint32_t CAT_TIMEOUT = 0x400000;
constexpr uint32_t CAT_TLS = 0x800000;
constexpr uint32_t CAT_UPLOAD = 0x1000000;
constexpr uint32_t CAT_VERBOSE = 0x2000000;

constexpr uint32_t kHelpImportant = CAT_IMPORTANT;
// Every category bit.
constexpr uint32_t kHelpAll = 0x0FFFFFFF;

constexpr size_t kHelpCategoryCount = 25;
constexpr size_t kHelpRowCount = 269;

extern const HelpCategory help_categories[kHelpCategoryCount];
extern const HelpEntry help_table[kHelpRowCount];
