#pragma once

// The math library (-l): e, l, s, a, c, j as intermediate code text.

#include <cstddef>

constexpr std::size_t kMathLibraryPieces = 46;
extern const char *const kMathLibraryText[kMathLibraryPieces];

// Names e, l, s, a, c, j as functions 1..6, then loads and runs every piece.
// Call once, before the first input is read.
void load_math_library();
