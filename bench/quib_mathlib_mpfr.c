/* The math library's functions at a given number of decimal digits on MPFR,
 * for bench/quib_mathlib.sh: quib_mathlib_mpfr NAME DIGITS RUNS computes
 * NAME(1) (for l: ln 2; for j: J0(1)) RUNS times, each with MPFR's constant caches emptied
 * first, and prints the least seconds of one computation. */
#include <mpfr.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  char name = argv[1][0];
  long digits = atol(argv[2]);
  int runs = atoi(argv[3]);
  if (runs < 1 || runs > 1000) return 2;
  mpfr_prec_t bits = (mpfr_prec_t)((double)digits * 3.3219280948873623) + 16;
  double times[1000];
  mpfr_t x, r;
  mpfr_init2(x, bits);
  mpfr_init2(r, bits);
  for (int i = 0; i < runs; ++i) {
    mpfr_free_cache();
    mpfr_set_ui(x, name == 'l' ? 2 : 1, MPFR_RNDN);
    double t = now();
    switch (name) {
      case 'a': mpfr_atan(r, x, MPFR_RNDZ); break;
      case 'e': mpfr_exp(r, x, MPFR_RNDZ); break;
      case 'l': mpfr_log(r, x, MPFR_RNDZ); break;
      case 's': mpfr_sin(r, x, MPFR_RNDZ); break;
      case 'c': mpfr_cos(r, x, MPFR_RNDZ); break;
      case 'j': mpfr_j0(r, x, MPFR_RNDZ); break;
      default: return 2;
    }
    times[i] = now() - t;
  }
  qsort(times, (size_t)runs, sizeof times[0], by_value);
  printf("%.9f\n", times[0]);
  mpfr_clear(x);
  mpfr_clear(r);
  return 0;
}
