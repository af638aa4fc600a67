#!/bin/sh
# Costs that a loaded machine does not blur, for one vorp binary against
# nginx over loopback: instructions (callgrind) and system calls (strace)
# of 1000 x 10 KiB serially over one kept connection and of --version,
# peak memory of a 1 GiB download, and best-of wall times.
#   bench/vorp_costs.sh [path/to/vorp]    (default: build/tool/vorp)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vorp=$(realpath "${1:-build/tool/vorp}")
exec python3 - "$here" "$vorp" <<'PY'
import os, re, shutil, subprocess, sys, tempfile, time
here, vorp = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from harness import Nginx

for tool in ("valgrind", "strace"):
    if not shutil.which(tool):
        print(f"{tool} is not installed; skipping")
        sys.exit(0)
root = tempfile.mkdtemp(prefix="vorp-costs-")
with open(os.path.join(root, "big"), "wb") as f:
    f.truncate(1 << 30)
with open(os.path.join(root, "f10k"), "wb") as f:
    f.write(b"x" * 10240)
env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=root, VORP_HOME=root)


def instructions(argv):
    out = os.path.join(root, "cg.out")
    r = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, check=True)
    return int(re.search(rb"refs:\s+([\d,]+)", r.stderr).group(1).replace(b",", b""))


def syscalls(argv):
    out = os.path.join(root, "strace.out")
    subprocess.run(["strace", "-c", "-f", "-o", out] + argv, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env, check=True)
    counts = {}
    for line in open(out):
        f = line.split()
        if len(f) >= 5 and f[3].isdigit():
            counts[f[-1]] = int(f[3])
    return counts


def best(argv, runs):
    b = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                       check=True)
        took = time.perf_counter() - start
        b = took if b is None else min(b, took)
    return b


def peak_kib(argv):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, env=env, check=True)
    return int(r.stderr.decode().strip().splitlines()[-1])


def shared_objects(binary):
    """What the dynamic loader maps besides the program (the vdso not counted)."""
    r = subprocess.run([binary], env=dict(env, LD_TRACE_LOADED_OBJECTS="1"),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    return sum(1 for line in r.stdout.decode().splitlines() if "vdso" not in line)


with Nginx(root, http_extra="keepalive_requests 100000;") as ng:
    base = f"http://127.0.0.1:{ng.port}"
    serial = [vorp, "-s", "-o", "/dev/null", f"{base}/f10k?[1-1000]"]
    version = [vorp, "--version"]
    sc = syscalls(serial)
    total = sc.pop("total", sum(sc.values()))
    print(f"binary: {vorp}")
    print(f"1000x10K serial: {instructions(serial):,} instructions, {total} system calls")
    print("  per transfer: " + ", ".join(f"{n} {c / 1000:.1f}" for n, c in
                                         sorted(sc.items(), key=lambda kv: -kv[1]) if c >= 500))
    print(f"  best of 5: {best(serial, 5):.3f} s")
    vsc = syscalls(version)
    print(f"--version: {instructions(version):,} instructions, {vsc.get('total', 0)} system calls,"
          f" best of 20: {best(version, 20) * 1000:.2f} ms")
    print(f"--version: peak {peak_kib(version)} KiB, {shared_objects(vorp)} shared objects loaded")
    print(f"1 GiB to /dev/null: peak {peak_kib([vorp, '-s', '-o', '/dev/null', base + '/big'])} KiB")
shutil.rmtree(root, ignore_errors=True)
PY
