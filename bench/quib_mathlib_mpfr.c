/* The math library's functions at a given number of decimal digits on MPFR,
 * for bench/quib_mathlib.sh: quib_mathlib_mpfr NAME DIGITS computes NAME(1)
 * (l: ln 2) once and prints its first digits; NAME "none" does nothing. */
#include <mpfr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const char *name = argv[1];
  long digits = atol(argv[2]);
  if (strcmp(name, "none") == 0) return 0;
  mpfr_prec_t bits = (mpfr_prec_t)(digits * 3.3219280948873623) + 16;
  mpfr_t x, r;
  mpfr_init2(x, bits);
  mpfr_init2(r, bits);
  mpfr_set_ui(x, 1, MPFR_RNDN);
  switch (name[0]) {
    case 'a': mpfr_atan(r, x, MPFR_RNDZ); break;
    case 'e': mpfr_exp(r, x, MPFR_RNDZ); break;
    case 'l': mpfr_set_ui(x, 2, MPFR_RNDN); mpfr_log(r, x, MPFR_RNDZ); break;
    case 's': mpfr_sin(r, x, MPFR_RNDZ); break;
    case 'c': mpfr_cos(r, x, MPFR_RNDZ); break;
    default: return 2;
  }
  mpfr_printf("%.20Rf\n", r);
  mpfr_clear(x);
  mpfr_clear(r);
  return 0;
}
