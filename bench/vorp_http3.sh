#!/bin/sh
# HTTP/3 against HTTP/2 on loopback: 1 GiB to /dev/null (nginx over
# HTTP/2 and TLS; the scripted HTTP/3 server of tests/support generating
# the same size), then 1000 files of 10 KiB with -Z 50. Prints wall seconds,
# CPU seconds per GiB of vorp itself and the HTTP/3 to HTTP/2 ratio.
#   bench/vorp_http3.sh         BUILD_DIR=build (needs tests/h3_test_server)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
exec python3 - "$here" <<'PY'
import os, resource, shutil, subprocess, sys, tempfile, time
sys.path.insert(0, os.path.join(sys.argv[1], "..", "tests", "e2e"))
from harness import Nginx
from vorp_https_test import Pki

build = os.environ["BUILD_DIR"]
vorp = os.path.join(build, "tool", "vorp")
server = os.path.join(build, "tests", "h3_test_server")
if not os.path.exists(server):
    print("built without HTTP/3 (no tests/h3_test_server); skipping")
    sys.exit(0)

pki = Pki()
root = tempfile.mkdtemp(prefix="vorp-h3-bench-")
big = 1 << 30
with open(os.path.join(root, "big"), "wb") as f:
    f.truncate(big)  # sparse: the page cache serves zeros
os.makedirs(os.path.join(root, "s"))
for i in range(1, 1001):
    with open(os.path.join(root, "s", str(i)), "wb") as f:
        f.write(b"x" * 10240)
env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=root, VORP_HOME=root)


def timed(argv):
    """Best of three: wall seconds and the CPU seconds (user + system) of vorp."""
    best = None
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        took = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if p.returncode != 0:
            raise SystemExit(f"failed: {' '.join(argv[-2:])} ({p.returncode}) {p.stderr[-300:]}")
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        if best is None or took < best[0]:
            best = (took, cpu)
    return best


h3 = subprocess.Popen([server, pki.path("good.pem"), pki.path("good.key"), root],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
port = int(h3.stdout.readline().split()[1])
tls = f"""
    ssl_certificate {pki.path("good.pem")};
    ssl_certificate_key {pki.path("good.key")};
    keepalive_requests 100000;
"""
try:
    with Nginx(root, listen_options="ssl http2", extra=tls) as ng:
        ca = ["--cacert", pki.path("ca.pem")]
        h2 = f"https://localhost:{ng.port}"
        h3u = f"https://localhost:{port}"
        rows = []
        a = timed([vorp, "-s", *ca, "--http2", "-o", "/dev/null", h2 + "/big"])
        b = timed([vorp, "-s", *ca, "--http3-only", "-o", "/dev/null", h3u + f"/gen/{big}"])
        rows.append(("1 GiB to /dev/null", a, b))
        par = ["-s", *ca, "-Z", "--parallel-max", "50", "-o", "/dev/null"]
        a = timed([vorp, *par, "--http2", h2 + "/s/[1-1000]"])
        b = timed([vorp, *par, "--http3-only", h3u + "/s/[1-1000]"])
        rows.append(("1000 x 10 KiB, -Z 50", a, b))
        print(f"{'case':<22}{'h2 s':>8}{'h3 s':>8}{'h2/h3':>7}{'h2 cpu':>8}{'h3 cpu':>8}")
        for name, x, y in rows:
            print(f"{name:<22}{x[0]:>8.3f}{y[0]:>8.3f}{x[0] / y[0]:>7.2f}{x[1]:>8.3f}{y[1]:>8.3f}")
        print("(1 GiB row: cpu is seconds per GiB; h2/h3 is the speed of HTTP/3 relative to HTTP/2)")
finally:
    h3.terminate()
    h3.wait()
    h3.stdout.close()
    shutil.rmtree(root, ignore_errors=True)
    pki.close()
PY
