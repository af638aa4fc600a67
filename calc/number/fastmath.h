// Elementary functions to a chosen absolute precision by binary splitting of
// their series (exp, cos, pi, ln 2) and Newton's iteration on exp (log).
// Every kernel returns false, leaving the slot alone, when *fastmath_stop
// becomes set while it runs.
//
// "Absolute error at most 10^-p" is what each kernel promises; the internal
// work carries four more digits than that to cover the truncations made on
// the way. Results carry p + 2 fraction digits.
#pragma once

#include <csignal>

#include "number/number.h"

// Polled between steps; null polls nothing.
extern volatile std::sig_atomic_t *fastmath_stop;

// e^x with absolute error at most 10^-p; false for |x| >= 10^8.
bool fm_exp(const quib_num *x, int p, quib_num **result);
// ln x with absolute error at most 10^-p; false for x <= 0 and for x beyond
// 10^(10^8) or below 10^-(10^8).
bool fm_ln(const quib_num *x, int p, quib_num **result);
// cos x with absolute error at most 10^-p; false for |x| >= 10^8.
bool fm_cos(const quib_num *x, int p, quib_num **result);
// The Bessel function J_n(x) for 0 <= n <= 1000 with absolute error at most
// 10^-p; false for |x| >= 1000.
bool fm_bessel(long n, const quib_num *x, int p, quib_num **result);
// pi with absolute error at most 10^-p (cached at the longest precision
// asked for so far).
bool fm_pi(int p, quib_num **result);

// Forgets the cached constants (e, pi, ln 2, ln 10), so that a benchmark
// times the whole work of every call.
void fm_clear_caches();

// Digits kept of x: a copy with at most `scale` fraction digits (truncated
// toward zero, leading zeros stripped; a zero keeps the plus sign).
quib_num *fm_truncated(const quib_num *x, int scale);
// log10 |x| to about 15 digits (x not zero).
double fm_log10(const quib_num *x);
