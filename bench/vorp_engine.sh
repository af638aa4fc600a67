#!/bin/sh
# The engine against its floors and against wget, on nginx over loopback:
#   1000 x 10 KiB with -Z 50 / 50 wget processes side by side / a plain C
#   poll loop over 50 connections (unpinned, then all on one CPU);
#   1000 x 10 KiB serially on one connection / the plain C loop;
#   1 GiB to /dev/null / the plain C loop (the socket limit) / wget, with
#   peak memory; start-up (--version) / wget's.
# Every figure is the best of five; each ratio comes from one run of this.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export BUILD_DIR="${BUILD_DIR:-build-bench}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
exec python3 - "$here" <<'PY'
import os, shutil, subprocess, sys, tempfile, time
here = sys.argv[1]
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from harness import Nginx

vorp = os.path.join(os.environ["BUILD_DIR"], "tool", "vorp")
wget = shutil.which("wget")
if not wget:
    print("wget is not installed (Debian package wget); skipping")
    sys.exit(0)

root = tempfile.mkdtemp(prefix="vorp-engine-bench-")
with open(os.path.join(root, "big"), "wb") as f:
    f.truncate(1 << 30)  # sparse: the page cache serves zeros
with open(os.path.join(root, "f10k"), "wb") as f:
    f.write(b"x" * 10240)
floor = os.path.join(root, "poll_get")
subprocess.run(["cc", "-O2", "-o", floor, os.path.join(here, "plain", "poll_get.c")], check=True)
env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=root, VORP_HOME=root)
cpus = sorted(os.sched_getaffinity(0))


def timed(argvs, pin=None, runs=5):
    """Best wall seconds of `runs` (processes in argvs run side by side) and
    the peak resident KiB of the first, measured by GNU time."""
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        procs = []
        for argv in argvs:
            full = ["/usr/bin/time", "-f", "%M"] + argv
            if pin is not None:
                full = ["taskset", "-c", str(pin)] + full
            procs.append(subprocess.Popen(full, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.PIPE, env=env))
        outs = [p.communicate()[1] for p in procs]
        took = time.perf_counter() - start
        for p in procs:
            if p.returncode != 0:
                raise SystemExit(f"failed: {' '.join(argvs[0][:4])} ... ({p.returncode})")
        kib = int(outs[0].decode().strip().splitlines()[-1])
        if best is None or took < best[0]:
            best = (took, kib)
    return best


with Nginx(root, http_extra="keepalive_requests 100000;") as ng:
    base = f"http://127.0.0.1:{ng.port}"
    lists = []
    for i in range(50):
        path = os.path.join(root, f"urls{i}")
        with open(path, "w") as f:
            for j in range(20):
                f.write(f"{base}/f10k?{i * 20 + j}\n")
        lists.append(path)
    small = f"{base}/f10k?[1-1000]"
    rows = []

    def row(name, ours, other, other_name):
        rows.append((name, ours, other, other_name))

    for pin in (None, cpus[-1]):
        tag = "pinned" if pin is not None else "unpinned"
        v = timed([[vorp, "-s", "-Z", "--parallel-max", "50", "-o", "/dev/null", small]], pin)
        w = timed([[wget, "-q", "-O", "/dev/null", "-i", l] for l in lists], pin)
        c = timed([[floor, str(ng.port), "/f10k", "1000", "50"]], pin)
        row(f"1000x10K -Z 50, {tag}", v, w, "50 wget")
        row(f"1000x10K -Z 50, {tag}", v, c, "C poll loop")
    v = timed([[vorp, "-s", "-o", "/dev/null", small]])
    c = timed([[floor, str(ng.port), "/f10k", "1000", "1"]])
    row("1000x10K serial", v, c, "C loop")
    v = timed([[vorp, "-s", "-o", "/dev/null", base + "/big"]], runs=3)
    c = timed([[floor, str(ng.port), "/big", "1", "1"]], runs=3)
    w = timed([[wget, "-q", "-O", "/dev/null", base + "/big"]], runs=3)
    row("1 GiB", v, c, "C loop")
    row("1 GiB", v, w, "wget")
    v = timed([[vorp, "--version"]], runs=20)
    w = timed([[wget, "--version"]], runs=20)
    row("--version", v, w, "wget")

    print(f"{'case':<26}{'against':<13}{'ours s':>9}{'theirs s':>10}{'ours/theirs':>13}"
          f"{'ours KiB':>10}{'theirs KiB':>12}")
    for name, v, o, oname in rows:
        print(f"{name:<26}{oname:<13}{v[0]:>9.3f}{o[0]:>10.3f}{v[0] / o[0]:>13.2f}"
              f"{v[1]:>10}{o[1]:>12}")
shutil.rmtree(root, ignore_errors=True)
PY
