#!/bin/sh
# quib beside Python 3 (its integers and its decimal module) on the same
# work with the same truncation: median wall times of several runs, and the
# ratio quib / peer from the same run. Usage: bench/quib_speed.sh [runs]
# (BUILD_DIR names the build to time, build-bench by default)
set -eu
quib=$(realpath "${BUILD_DIR:-build-bench}/calc/quib")
[ -x "$quib" ] || { echo "no $quib"; exit 1; }
exec /usr/bin/python3 - "$quib" "${1:-7}" <<'PY'
import os, random, statistics, subprocess, sys, tempfile, time

quib, runs = sys.argv[1], int(sys.argv[2])
work = tempfile.mkdtemp(prefix="quib_speed_")
rng = random.Random(14)


def digits(n):
    return str(rng.randint(1, 9)) + "".join(str(rng.randint(0, 9)) for _ in range(n - 1))


a, b = digits(100000), digits(100000)
with open(os.path.join(work, "ab"), "w") as f:
    f.write(f"{a}\n{b}\n")

true_c = os.path.join(work, "true.c")
with open(true_c, "w") as f:
    f.write("int main(void) { return 0; }\n")
subprocess.run(["cc", "-O2", "-o", os.path.join(work, "true"), true_c], check=True)

PREAMBLE = "import sys, math, decimal\nsys.set_int_max_str_digits(0)\n"
LOAD = "a, b = open(%r).read().split()\n" % os.path.join(work, "ab")


def quib_run(program, options=("-q",)):
    return [quib, *options], program + "\n" if program else ""


def py_run(code):
    return [sys.executable, "-c", PREAMBLE + code], ""


def q_ab(expr):
    # The constants are read by quib from its program, like any user's.
    return quib_run("a=%s\nb=%s\n%s\n" % (a, b, expr))


workloads = [
    ("2^1000000 printed", quib_run("2^1000000"), "decimal",
     py_run("D = decimal.Decimal\ndecimal.getcontext().prec = decimal.MAX_PREC\n"
            "print(D(2) ** 1000000)")),
    ("scale=20000; sqrt(2)", quib_run("scale=20000; sqrt(2)"), "int",
     py_run("r = math.isqrt(2 * 10 ** 40000)\ns = str(r)\nprint(s[0] + '.' + s[1:])")),
    ("5000! by a loop", quib_run("f=1; for (i=1; i<=5000; i++) f *= i; f"), "int",
     py_run("f = 1\nfor i in range(1, 5001): f *= i\nprint(f)")),
    ("loop 10^6 summing i", quib_run("s=0; for (i=0; i<1000000; i++) s += i; s"), "loop",
     py_run("s = 0\nfor i in range(1000000): s += i\nprint(s)")),
    ("100000-digit a*b", q_ab("c=a*b"), "decimal",
     py_run(LOAD + "c = decimal.Context(prec=decimal.MAX_PREC).multiply("
            "decimal.Decimal(a), decimal.Decimal(b))")),
    ("100000-digit a/b scale 100000", q_ab("scale=100000; c=a/b"), "decimal",
     py_run(LOAD + "D = decimal.Decimal\n"
            "ctx = decimal.Context(prec=100002 + len(a) - len(b), rounding=decimal.ROUND_DOWN)\n"
            "c = ctx.divide(D(a), D(b)).quantize(D(1).scaleb(-100000), context=ctx)")),
    ("empty program (start-up)", quib_run(""), "C",
     ([os.path.join(work, "true")], "")),
]


def output(cmd, stdin):
    done = subprocess.run(cmd, input=stdin.encode(), stdout=subprocess.PIPE, check=True)
    return done.stdout


def median_times(first, second, count):
    # Alternating runs, so that a change in the machine's load hits both.
    times = ([], [])
    for _ in range(count):
        for (cmd, stdin), out in ((first, times[0]), (second, times[1])):
            start = time.perf_counter()
            subprocess.run(cmd, input=stdin.encode(), stdout=subprocess.DEVNULL, check=True)
            out.append(time.perf_counter() - start)
    return statistics.median(times[0]), statistics.median(times[1])


print(f"{'workload':32} {'quib s':>9} {'peer':>8} {'peer s':>9} {'ratio':>7}")
for name, (qcmd, qin), peer, (pcmd, pin) in workloads:
    # Same digits first: quib's lines joined, trailing zeros of sqrt aside.
    same = output(qcmd, qin).replace(b"\\\n", b"").strip() == output(pcmd, pin).strip()
    # Start-up is short and noisy: many more runs.
    tq, tp = median_times((qcmd, qin), (pcmd, pin), runs * 8 if peer == "C" else runs)
    print(f"{name:32} {tq:9.4f} {peer:>8} {tp:9.4f} {tq / tp:7.2f}{'' if same else '  OUTPUT DIFFERS'}", flush=True)
PY
