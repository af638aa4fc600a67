#!/bin/sh
# vorp against wget on nginx over loopback: one 1 GiB download to /dev/null
# (and a raw socket read loop as the floor), 1000 small files serially and
# with -Z 50. Prints seconds, peak memory and the ratios.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export BUILD_DIR="${BUILD_DIR:-build-bench}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
exec python3 - "$here" <<'PY'
import os, socket, subprocess, sys, tempfile, time
sys.path.insert(0, os.path.join(sys.argv[1], "..", "tests", "e2e"))
from harness import Nginx

vorp = os.path.join(os.environ["BUILD_DIR"], "tool", "vorp")
wget = "/usr/bin/wget"
if not os.path.exists(wget):
    print("wget is not installed (Debian package wget); skipping")
    sys.exit(0)

root = tempfile.mkdtemp(prefix="vorp-bench-")
big = 1 << 30
with open(os.path.join(root, "big"), "wb") as f:
    f.truncate(big)  # sparse: the page cache serves zeros
os.makedirs(os.path.join(root, "s"))
for i in range(1, 1001):
    with open(os.path.join(root, "s", str(i)), "wb") as f:
        f.write(b"x" * 512)
env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=root, VORP_HOME=root)


def timed(argv, stdin=None):
    """Best of three: wall seconds and peak resident KiB. GNU time measures
    the memory: a child forked from this interpreter would inherit its size."""
    best = None
    for _ in range(3):
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        took = time.perf_counter() - start
        if p.returncode != 0:
            raise SystemExit(f"failed: {' '.join(argv[:4])} ... ({p.returncode})")
        kib = int(p.stderr.decode().strip().splitlines()[-1])
        if best is None or took < best[0]:
            best = (took, kib)
    return best


def raw_read(port):
    """Request the big file and read it with a plain socket loop."""
    best = None
    for _ in range(3):
        start = time.perf_counter()
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        total = 0
        while True:
            n = s.recv_into(view)
            if not n:
                break
            total += n
        s.close()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best


with Nginx(root, extra="keepalive_requests 100000;") as ng:
    base = f"http://127.0.0.1:{ng.port}"
    urls = os.path.join(root, "urls")
    with open(urls, "w") as f:
        for i in range(1, 1001):
            f.write(f"{base}/s/{i}\n")
    rows = []
    raw = raw_read(ng.port)
    v_big = timed([vorp, "-s", "-o", "/dev/null", base + "/big"])
    w_big = timed([wget, "-q", "-O", "/dev/null", base + "/big"])
    rows.append(("1 GiB to /dev/null", v_big, w_big))
    v_ser = timed([vorp, "-s", "-o", "/dev/null", base + "/s/[1-1000]"])
    v_par = timed([vorp, "-s", "-Z", "--parallel-max", "50", "-o", "/dev/null",
                   base + "/s/[1-1000]"])
    w_small = timed([wget, "-q", "-O", "/dev/null", "-i", urls])
    rows.append(("1000 small, serial", v_ser, w_small))
    rows.append(("1000 small, -Z 50", v_par, w_small))

    print(f"{'case':<22}{'vorp s':>9}{'wget s':>9}{'wget/vorp':>11}{'vorp KiB':>10}"
          f"{'wget KiB':>10}")
    for name, v, w in rows:
        print(f"{name:<22}{v[0]:>9.3f}{w[0]:>9.3f}{w[0] / v[0]:>11.2f}{v[1]:>10}{w[1]:>10}")
    print(f"raw socket loop, 1 GiB: {raw:.3f} s; vorp/raw = {v_big[0] / raw:.2f}")
PY
