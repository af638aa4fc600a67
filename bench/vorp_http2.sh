#!/bin/sh
# HTTP/2 against HTTP/1.1 and wget over TLS, on nginx over loopback (a
# throwaway CA made here):
#   1000 x 10 KiB with -Z 50 over h2 (one connection) / the same with
#   --http1.1 (50 connections) / 50 wget processes side by side;
#   1 GiB to /dev/null over h2 / over HTTP/1.1, with the CPU time vorp and
#   the nginx worker used per GiB (the median over the runs).
# Every figure is the best of five (three for 1 GiB); each ratio comes from
# one run of this. The connections used are counted with %{num_connects}.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export BUILD_DIR="${BUILD_DIR:-build-bench}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
exec python3 - "$here" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, tempfile, time
here = sys.argv[1]
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from harness import Nginx
from vorp_https_test import Pki

vorp = os.path.join(os.environ["BUILD_DIR"], "tool", "vorp")
wget = shutil.which("wget")
root = tempfile.mkdtemp(prefix="vorp-h2-bench-")
with open(os.path.join(root, "big"), "wb") as f:
    f.truncate(1 << 30)  # sparse: the page cache serves zeros
for i in range(1000):
    with open(os.path.join(root, f"f{i}"), "wb") as f:
        f.write(b"x" * 10240)
env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=root, VORP_HOME=root)
pki = Pki()


def cpu_of(pid):
    """User and system seconds a process used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


cpu = {}  # label: (median vorp CPU s, median server CPU s) over the runs


def timed(argvs, runs=5, label=None, server=None):
    """Best wall seconds of `runs` (processes in argvs run side by side) and
    what the first printed on its standard output that time."""
    best = None
    spent = []
    for _ in range(runs):
        c0, s0 = children_cpu(), cpu_of(server) if server else 0.0
        start = time.perf_counter()
        procs = [subprocess.Popen(a, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                 for a in argvs]
        outs = [p.communicate() for p in procs]
        took = time.perf_counter() - start
        spent.append((children_cpu() - c0, (cpu_of(server) - s0) if server else 0.0))
        for p, (_, err) in zip(procs, outs):
            if p.returncode != 0:
                raise SystemExit(f"failed ({p.returncode}): {err.decode()[-300:]}")
        if best is None or took < best[0]:
            best = (took, outs[0][0])
    if label:
        cpu[label] = (statistics.median(x[0] for x in spent),
                      statistics.median(x[1] for x in spent))
    return best


tls = f"""
    ssl_certificate {pki.path("good.pem")};
    ssl_certificate_key {pki.path("good.key")};
    ssl_protocols TLSv1.2 TLSv1.3;
    keepalive_requests 100000;
    http2_max_concurrent_streams 128;
"""
with Nginx(root, listen_options="ssl http2", extra=tls) as ng:
    base = f"https://localhost:{ng.port}"
    cfg = os.path.join(root, "urls.cfg")
    with open(cfg, "w") as f:
        for i in range(1000):
            f.write(f'url = "{base}/f{i}"\noutput = "/dev/null"\n')
    lists = []
    for i in range(50):
        path = os.path.join(root, f"urls{i}")
        with open(path, "w") as f:
            for j in range(20):
                f.write(f"{base}/f{i * 20 + j}\n")
        lists.append(path)
    ca = ["--cacert", pki.path("ca.pem")]
    many = [vorp, "-s", "-S", *ca, "-Z", "--parallel-max", "50", "-w", "%{num_connects}\n",
            "-K", cfg]
    h2 = timed([many])
    h1 = timed([many[:1] + ["--http1.1"] + many[1:]])
    conns = lambda out: sum(int(x) for x in out.split())
    rows = [("1000x10K -Z 50", "h2 / HTTP/1.1", h2[0], h1[0],
             f"{conns(h2[1])} vs {conns(h1[1])} connections")]
    if wget:
        w = timed([[wget, "-q", "--ca-certificate", pki.path("ca.pem"), "-O", "/dev/null",
                    "-i", l] for l in lists])
        rows.append(("1000x10K -Z 50", "h2 / 50 wget", h2[0], w[0], ""))
    big = [vorp, "-s", "-S", *ca, "-o", "/dev/null", base + "/big"]
    with open(f"/proc/{ng.proc.pid}/task/{ng.proc.pid}/children") as f:
        worker = int(f.read().split()[0])
    b2 = timed([big], runs=3, label="h2", server=worker)
    b1 = timed([big[:1] + ["--http1.1"] + big[1:]], runs=3, label="h1", server=worker)
    rows.append(("1 GiB", "h2 / HTTP/1.1", b2[0], b1[0],
                 f"speed ratio {b1[0] / b2[0]:.2f} (goal >= 0.9)"))
    print(f"{'case':<18}{'against':<16}{'ours s':>9}{'theirs s':>10}{'ours/theirs':>13}  note")
    for name, other, a, b, note in rows:
        print(f"{name:<18}{other:<16}{a:>9.3f}{b:>10.3f}{a / b:>13.2f}  {note}")
    print("CPU s per GiB (median): vorp h2 %.3f, HTTP/1.1 %.3f, ratio %.2f;"
          " nginx h2 %.3f, HTTP/1.1 %.3f, ratio %.2f" %
          (cpu["h2"][0], cpu["h1"][0], cpu["h2"][0] / cpu["h1"][0],
           cpu["h2"][1], cpu["h1"][1], cpu["h2"][1] / cpu["h1"][1]))
pki.close()
shutil.rmtree(root, ignore_errors=True)
PY
