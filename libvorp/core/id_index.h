// Lookup of a table row by setting id in constant time: every transfer
// sets dozens of settings, and a linear search per call showed in profiles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorp::core {

// Rows are found through a dense index built once per table; ids beyond it
// (none today) fall back to the search.
template <typename T, size_t N, typename Id>
const T *find_by_id(const T (&table)[N], Id id) {
  constexpr size_t kSpan = 1024;
  static_assert(N < 0x7fff, "row numbers fit the index");
  static const std::array<int16_t, kSpan> index = [&table] {
    std::array<int16_t, kSpan> ix{};
    ix.fill(-1);
    for (size_t i = N; i-- > 0;) {  // the first row of an id wins, as in a search
      auto v = static_cast<long long>(table[i].id);
      if (v >= 0 && static_cast<size_t>(v) < kSpan) ix[static_cast<size_t>(v)] = static_cast<int16_t>(i);
    }
    return ix;
  }();
  auto v = static_cast<long long>(id);
  if (v >= 0 && static_cast<size_t>(v) < kSpan) {
    int16_t i = index[static_cast<size_t>(v)];
    return i < 0 ? nullptr : &table[i];
  }
  for (const T &e : table)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace vorp::core
