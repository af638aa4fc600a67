#!/bin/sh
# The math library (-l) beside mpmath and a C program on MPFR, computing
# a(1), e(1), l(2), s(1), c(1), j(0,1) to the same number of digits, and the ratios
# quib / peer from the same run. quib's time is the least wall time of
# whole runs less the least of runs that only load the library; the peers
# time one computation inside the process, least of the runs (mpmath: a
# fresh process each run, so nothing is cached; MPFR: its caches emptied
# before each).
# Usage: bench/quib_mathlib.sh [runs] [digits...]   (default: 5 runs, 1000 20000)
# BUILD_DIR names the build to time (build-bench by default). Rows that run
# the library's own code (a and s) take tens of seconds at 20000 digits and
# run once. When the build has bench/calc_native_math_bench, its in-process
# times of the natively answered calls (constants not cached) are shown too.
set -eu
here=$(dirname "$(realpath "$0")")
quib=$(realpath "${BUILD_DIR:-build-bench}/calc/quib")
[ -x "$quib" ] || { echo "no $quib"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quib_mathlib.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/mpfr" "$here/quib_mathlib_mpfr.c" -lmpfr -lgmp
runs=${1:-5}
[ $# -gt 0 ] && shift
sizes=${*:-1000 20000}
inproc=$(dirname "$quib")/../bench/calc_native_math_bench
/usr/bin/python3 - "$quib" "$work/mpfr" "$runs" "$sizes" "$inproc" <<'PY'
import json, os, subprocess, sys, time

quib, mpfr, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sizes = [int(d) for d in sys.argv[4].split()]
inproc = {}
if os.access(sys.argv[5], os.X_OK):
    out = subprocess.run([sys.argv[5], "--benchmark_format=json",
                          "--benchmark_repetitions=%d" % runs], capture_output=True,
                         text=True, check=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            name, digits = b["run_name"][3:].split("/")
            key = (name[0], int(digits))
            t = b["real_time"] / 1000.0  # ms
            inproc[key] = min(inproc.get(key, t), t)
ARG = {"a": "1", "e": "1", "l": "2", "s": "1", "c": "1", "j": "0,1"}
MP = {"a": "atan(1)", "e": "exp(1)", "l": "log(2)", "s": "sin(1)", "c": "cos(1)",
      "j": "besselj(0, 1)"}


def quib_wall(program, n):
    times = []
    for _ in range(n):
        t = time.perf_counter()
        subprocess.run([quib, "-lq"], input=program.encode(), stdout=subprocess.DEVNULL,
                       check=True)
        times.append(time.perf_counter() - t)
    return min(times)


def mpmath_time(f, digits):
    code = ("import time, mpmath\nmpmath.mp.dps = %d\nt = time.perf_counter()\n"
            "x = mpmath.%s\nprint(time.perf_counter() - t)\n" % (digits, MP[f]))
    return min(
        float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True).stdout) for _ in range(runs))


def mpfr_time(f, digits):
    out = subprocess.run([mpfr, f, str(digits), str(runs)], capture_output=True, text=True,
                         check=True).stdout
    return float(out)


print("%-6s %6s %10s %10s %10s %10s %9s %7s" % ("work", "digits", "quib", "in-proc", "mpmath",
                                               "MPFR", "/mpmath", "/MPFR"))
for digits in sizes:
    base = quib_wall("scale=%d\n" % digits, 5 * runs)
    for f in "aelscj":
        program = "scale=%d\nx=%s(%s)\n" % (digits, f, ARG[f])
        t0 = time.perf_counter()
        quib_wall(program, 1)
        n = 5 * runs if time.perf_counter() - t0 < 2 else 1
        tq = max(quib_wall(program, n) - base, 1e-6)
        tm = mpmath_time(f, digits)
        tc = mpfr_time(f, digits)
        # The ratios take the in-process time where there is one.
        ti = inproc.get((f, digits))
        t = ti if ti is not None else tq
        print("%-6s %6d %9.4fs %10s %9.4fs %9.4fs %9.2f %7.1f" %
              ("%s(%s)" % (f, ARG[f]), digits, tq,
               "%9.4fs" % ti if ti is not None else "-", tm, tc, t / tm, t / tc), flush=True)
PY
