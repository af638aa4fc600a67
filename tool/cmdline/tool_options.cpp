#include "cmdline/tool_options.h"

#include <array>
#include <cstring>

namespace {

// Filled on the first findshortopt call and never changed afterwards.
std::array<const OptionEntry *, 256> short_option_index;
bool short_index_built = false;

void build_short_index() {
  for (const OptionEntry &row : option_table) {
    if (row.letter() != ' ') short_option_index[static_cast<unsigned char>(row.letter())] = &row;
  }
  short_index_built = true;
}

}  // namespace

const OptionEntry *findlongopt(std::string_view name) {
  size_t lo = 0;
  size_t hi = kOptionCount;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    // Byte order, as the table is sorted: string_view compares as unsigned chars.
    int cmp = name.compare(option_table[mid].name);
    if (cmp == 0) return &option_table[mid];
    if (cmp < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

const OptionEntry *findshortopt(char letter) {
  unsigned char c = static_cast<unsigned char>(letter);
  if (c < '!' || c > '~') return nullptr;
  if (!short_index_built) build_short_index();
  return short_option_index[c];
}
