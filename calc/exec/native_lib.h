#pragma once

// The math library's e, l, c and j computed natively, with the digits the
// library's own code would give: the library returns the truncation of an
// approximation A whose distance from the true value V is bounded (the
// bounds are derived in native_lib.cpp from the library's code), so when
// no truncation boundary lies within that bound of V the truncation of V
// is the library's result. Otherwise, and for s and a, whose working
// precision leaves the library's last digits to its own rounding, the
// library's code runs.

#include "number/number.h"

enum class native_outcome {
  done,      // *result holds the library's result
  fallback,  // run the library's code
  stopped,   // interrupted; nothing changed
};

// When false every call runs the library's code (tests compare both).
extern bool native_math_enabled;
// Calls answered natively, and calls tried but left to the library's code.
extern unsigned long native_math_answered;
extern unsigned long native_math_declined;

// `which` is the library name ('e', 'l', 's', 'a', 'c', 'j'); args holds its
// arguments in order (one, or n and x for j); scale is the caller's scale.
native_outcome native_math_call(int which, const quib_num *const *args, int scale,
                                quib_num **result);
