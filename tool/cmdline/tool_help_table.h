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

// Marks the rows of the short usage screen; not a category of its own.
constexpr uint32_t kHelpImportant = 0x400;
// Every category bit.
constexpr uint32_t kHelpAll = 0x0FFFFFFF;

constexpr size_t kHelpCategoryCount = 25;
constexpr size_t kHelpRowCount = 269;

extern const HelpCategory help_categories[kHelpCategoryCount];
extern const HelpEntry help_table[kHelpRowCount];
