#!/bin/sh
# The math library (-l) beside mpmath and a C program on MPFR, computing
# a(1), e(1), l(2), s(1), c(1) to the same number of digits. Each time is the
# median wall time of whole runs less the median of the same program doing
# nothing (start-up, loading the library or the Python module); the ratios
# are quib / peer from the same run.
# Usage: bench/quib_mathlib.sh [runs] [digits...]   (default: 5 runs, 1000 20000)
# BUILD_DIR names the build to time (build-bench by default). Rows that fall
# back to the library's own code at 20000 digits take tens of seconds; they
# run once.
set -eu
here=$(dirname "$(realpath "$0")")
quib=$(realpath "${BUILD_DIR:-build-bench}/calc/quib")
[ -x "$quib" ] || { echo "no $quib"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quib_mathlib.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/mpfr" "$here/quib_mathlib_mpfr.c" -lmpfr -lgmp
runs=${1:-5}
[ $# -gt 0 ] && shift
exec /usr/bin/python3 - "$quib" "$work/mpfr" "$runs" "${@:-1000 20000}" <<'PY'
import statistics, subprocess, sys, time

quib, mpfr, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sizes = [int(d) for arg in sys.argv[4:] for d in arg.split()]
ARG = {"a": "1", "e": "1", "l": "2", "s": "1", "c": "1"}
MP = {"a": "atan(1)", "e": "exp(1)", "l": "log(2)", "s": "sin(1)", "c": "cos(1)"}


def wall(cmd, stdin, n):
    times = []
    for _ in range(n):
        t = time.perf_counter()
        subprocess.run(cmd, input=stdin.encode(), stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def quib_cmd(f, digits):
    prog = "scale=%d\n" % digits + ("x=%s(%s)\n" % (f, ARG[f]) if f else "")
    return [quib, "-lq"], prog


def mpmath_cmd(f, digits):
    code = "import mpmath\nmpmath.mp.dps = %d\n" % (digits + 5)
    if f:
        code += "x = mpmath.%s\n" % MP[f]
    return [sys.executable, "-c", code], ""


def mpfr_cmd(f, digits):
    return [mpfr, f or "none", str(digits)], ""


print("%-8s %6s %10s %10s %10s %9s %9s" % ("work", "digits", "quib", "mpmath", "MPFR",
                                         "/mpmath", "/MPFR"))
for digits in sizes:
    base = {k: wall(*c(None, digits), runs) for k, c in
            (("quib", quib_cmd), ("mpmath", mpmath_cmd), ("mpfr", mpfr_cmd))}
    for f in "aelsc":
        # One untimed run shows whether the row is slow (library code).
        t0 = time.perf_counter()
        subprocess.run(quib_cmd(f, digits)[0], input=quib_cmd(f, digits)[1].encode(),
                       stdout=subprocess.DEVNULL, check=True)
        n = runs if time.perf_counter() - t0 < 2 else 1
        tq = max(wall(*quib_cmd(f, digits), n) - base["quib"], 1e-6)
        tm = max(wall(*mpmath_cmd(f, digits), runs) - base["mpmath"], 1e-6)
        tc = max(wall(*mpfr_cmd(f, digits), runs) - base["mpfr"], 1e-6)
        print("%-8s %6d %9.4fs %9.4fs %9.4fs %9.2f %9.1f" %
              ("%s(%s)" % (f, ARG[f]), digits, tq, tm, tc, tq / tm, tq / tc), flush=True)
PY
