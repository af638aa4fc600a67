#!/bin/sh
# quib beside a C program on GMP doing the same work: conversions to other
# bases, uneven division, square root, a loop of short products and the
# interpreter's counting loop. Median wall times, the ratio quib / GMP, and
# each side's growth exponent per tenfold size (log10 of the time ratio);
# then the median CPU times (user + system) and their ratio, which a loaded
# machine disturbs less; last the peak memory of one product of two
# 10^7-digit numbers read from files.
# Usage: bench/quib_gmp.sh [runs]   (BUILD_DIR: the build to time, build-bench)
set -eu
quib=$(realpath "${BUILD_DIR:-build-bench}/calc/quib")
[ -x "$quib" ] || { echo "no $quib"; exit 1; }
exec /usr/bin/python3 - "$quib" "${1:-5}" <<'PY'
import math, os, random, statistics, subprocess, sys, tempfile, time

quib, runs = sys.argv[1], int(sys.argv[2])
work = tempfile.mkdtemp(prefix="quib_gmp_")
rng = random.Random(27)

C = r'''
#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* The digits after '=' on the first line of a file (a malloc'ed string). */
static char *number_in(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) exit(2);
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  rewind(f);
  char *s = malloc(n + 1);
  if (fread(s, 1, n, f) != (size_t)n) exit(2);
  s[n] = 0;
  fclose(f);
  char *nl = strchr(s, '\n');
  if (nl) *nl = 0;
  char *eq = strchr(s, '=');
  if (eq) memmove(s, eq + 1, strlen(eq + 1) + 1);
  return s;
}
int main(int argc, char **argv) {
  const char *w = argv[1];
  mpz_t x, y, z;
  mpz_inits(x, y, z, NULL);
  if (!strcmp(w, "base")) {
    mpz_set_str(x, number_in(argv[2]), 10);
    char *s = mpz_get_str(NULL, atoi(argv[3]), x);
    puts(s);
  } else if (!strcmp(w, "mul")) {
    char *a = number_in(argv[2]), *b = number_in(argv[3]);
    mpz_set_str(x, a, 10);
    mpz_set_str(y, b, 10);
    /* The texts go before the product, as quib's do. */
    free(a);
    free(b);
    mpz_mul(z, x, y);
  } else if (!strcmp(w, "div")) {
    mpz_set_str(x, number_in(argv[2]), 10);
    mpz_set_str(y, number_in(argv[3]), 10);
    mpz_tdiv_q(z, x, y);
  } else if (!strcmp(w, "sqrt")) {
    long d = atol(argv[2]);
    mpz_ui_pow_ui(x, 10, 2 * d);
    mpz_mul_ui(x, x, 2);
    mpz_sqrt(z, x);
    puts(mpz_get_str(NULL, 10, z));
  } else if (!strcmp(w, "fac")) {
    long n = atol(argv[2]);
    mpz_set_ui(z, 1);
    for (long i = 1; i <= n; i++) mpz_mul_ui(z, z, i);
  } else if (!strcmp(w, "loop")) {
    long n = atol(argv[2]);
    for (mpz_set_ui(z, 0); mpz_cmp_ui(z, n) < 0; mpz_add_ui(z, z, 1)) {}
  }
  return 0;
}
'''
src = os.path.join(work, "gmp_work.c")
gmp = os.path.join(work, "gmp_work")
with open(src, "w") as f:
    f.write(C)
subprocess.run(["cc", "-O2", "-o", gmp, src, "-lgmp"], check=True)


def number_file(name, digits):
    path = os.path.join(work, name)
    text = str(rng.randint(1, 9)) + "".join(str(rng.randint(0, 9)) for _ in range(digits - 1))
    with open(path, "w") as f:
        f.write(f"{name}={text}\n")
    return path


def program(text):
    path = os.path.join(work, f"p{abs(hash(text))}")
    with open(path, "w") as f:
        f.write(text + "\n")
    return path


def rows(n):
    """(name, quib command, GMP command) at size n (n = the large size / 10^k)."""
    x = number_file(f"x{n}", n)
    y = number_file(f"y{n}", n // 10)
    return [
        (f"obase=16, {n} digits", [quib, "-q", x, program("obase=16; x%d" % n)],
         [gmp, "base", x, "16"]),
        (f"obase=17, {n} digits", [quib, "-q", x, program("obase=17; x%d" % n)],
         [gmp, "base", x, "17"]),
        (f"{n} / {n // 10} digits", [quib, "-q", x, y, program("z = x%d / y%d" % (n, n))],
         [gmp, "div", x, y]),
        (f"sqrt(2), {n // 5} digits", [quib, "-q", program("scale=%d; sqrt(2)" % (n // 5))],
         [gmp, "sqrt", str(n // 5)]),
        (f"{n // 20}! by a loop", [quib, "-q", program("f=1; for (i=1; i<=%d; i++) f *= i" % (n // 20))],
         [gmp, "fac", str(n // 20)]),
        (f"i+=1 loop, {10 * n} times",
         [quib, "-q", program("for (i=0; i<%d; i+=1) { }" % (10 * n))], [gmp, "loop", str(10 * n)]),
    ]


def run(cmd):
    """Wall seconds, CPU seconds (user + system) and peak resident KB."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"failed: {cmd}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def median_times(first, second, count):
    # Alternating runs, so that a change in the machine's load hits both.
    runs = ([], [])
    for _ in range(count):
        for cmd, out in ((first, runs[0]), (second, runs[1])):
            out.append(run(cmd))
    return [tuple(statistics.median(r[i] for r in side) for i in range(3)) for side in runs]


large, small = rows(1000000), rows(100000)
print(f"{'workload':28} {'quib s':>8} {'GMP s':>8} {'ratio':>6} {'growth quib':>12} {'GMP':>6}"
      f" {'cpu quib':>9} {'cpu GMP':>8} {'ratio':>6}")
for (name, qcmd, gcmd), (_, qs, gs) in zip(large, small):
    (tq, cq, _), (tg, cg, _) = median_times(qcmd, gcmd, runs)
    (sq, _, _), (sg, _, _) = median_times(qs, gs, runs)
    print(f"{name:28} {tq:8.3f} {tg:8.3f} {tq / tg:6.2f} {math.log10(tq / sq):12.2f} "
          f"{math.log10(tg / sg):6.2f} {cq:9.3f} {cg:8.3f} {cq / max(cg, 1e-3):6.2f}", flush=True)

def peak_kb(cmd):
    # Through /usr/bin/time: a child's own peak (a child of this process
    # would inherit the generator's high-water mark).
    out = os.path.join(work, "peak")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + cmd, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(f.read().split()[-1])


x7, y7 = number_file("x7", 10 ** 7), number_file("y7", 10 ** 7)
mq = statistics.median(peak_kb([quib, "-q", x7, y7, program("z = x7 * y7")]) for _ in range(3))
mg = statistics.median(peak_kb([gmp, "mul", x7, y7]) for _ in range(3))
print(f"peak memory, one 10^7-digit product: quib {mq / 1024:.1f} MB, GMP {mg / 1024:.1f} MB,"
      f" ratio {mq / mg:.2f}")
