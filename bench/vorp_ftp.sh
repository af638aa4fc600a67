#!/bin/sh
# vorp's FTP against a plain C reader and wget, on vsftpd over loopback: one
# 1 GiB passive download to /dev/null, and 200 small files in one run (one
# control connection for vorp). Prints seconds, peak memory, the ratios and
# the control connections each client opened. vsftpd is Debian's (root for
# its privilege separation, as in the tests).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export BUILD_DIR="${BUILD_DIR:-build-bench}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
exec python3 - "$here" <<'PY'
import os, subprocess, sys, tempfile, time
sys.path.insert(0, os.path.join(sys.argv[1], "..", "tests", "e2e"))
from ftpservers import Vsftpd

vorp = os.path.join(os.environ["BUILD_DIR"], "tool", "vorp")
wget = "/usr/bin/wget"
work = tempfile.mkdtemp(prefix="vorp-ftp-bench-")
plain = os.path.join(work, "ftp_get")
subprocess.run(["cc", "-O2", "-o", plain, os.path.join(sys.argv[1], "plain", "ftp_get.c")], check=True)
env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, VORP_HOME=work)


def timed(argv):
    """Best of three: wall seconds and peak resident KiB (GNU time)."""
    best = None
    for _ in range(3):
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, env=env, cwd=work)
        took = time.perf_counter() - start
        if p.returncode != 0:
            raise SystemExit(f"failed: {' '.join(argv[:4])} ... ({p.returncode})")
        kib = int(p.stderr.decode().strip().splitlines()[-1])
        if best is None or took < best[0]:
            best = (took, kib)
    return best


def logins(srv, run):
    """Control connections the server saw during `run`."""
    def count():
        with open(srv.log, errors="replace") as f:
            return f.read().count('CONNECT: Client')
    before = count()
    result = run()
    return result, count() - before


with Vsftpd(extra="max_per_ip=0\nmax_clients=0") as srv:
    with open(os.path.join(srv.anon_root, "big"), "wb") as f:
        f.truncate(1 << 30)  # sparse: the page cache serves zeros
    os.makedirs(os.path.join(srv.anon_root, "s"))
    for i in range(1, 201):
        with open(os.path.join(srv.anon_root, "s", str(i)), "wb") as f:
            f.write(b"x" * 512)
    base = f"ftp://127.0.0.1:{srv.port}"
    urls = os.path.join(work, "urls")
    with open(urls, "w") as f:
        f.writelines(f"{base}/s/{i}\n" for i in range(1, 201))
    floor = timed([plain, str(srv.port), "big"])
    v_big = timed([vorp, "-s", "-o", "/dev/null", base + "/big"])
    (v_small, v_conns) = logins(srv, lambda: timed([vorp, "-s", "-o", "/dev/null", base + "/s/[1-200]"]))
    rows = [("1 GiB, plain C reader", floor, None), ("1 GiB, vorp", v_big, floor[0] / v_big[0])]
    if os.path.exists(wget):
        (w_small, w_conns) = logins(srv, lambda: timed([wget, "-q", "-O", "/dev/null", "-i", urls]))
        rows.append(("200 small, wget", w_small, None))
        rows.append(("200 small, vorp", v_small, w_small[0] / v_small[0]))
    else:
        w_conns = None
        rows.append(("200 small, vorp", v_small, None))
    print(f"{'case':<24}{'seconds':>9}{'KiB':>9}{'ratio':>8}")
    for name, (s, kib), ratio in rows:
        print(f"{name:<24}{s:>9.3f}{kib:>9}{'' if ratio is None else f'{ratio:.2f}':>8}")
    print("ratio: plain/vorp for the big file, wget/vorp for the small ones (above 1: vorp faster)")
    print(f"control connections for 200 files (3 runs): vorp {v_conns}, wget {w_conns}")
PY
