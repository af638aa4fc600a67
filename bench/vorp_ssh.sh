#!/bin/sh
# vorp against Debian's sftp and scp clients on a local OpenSSH server: one
# download of SIZE_MB (default 1024) to /dev/null with the cipher and MAC
# libssh2 negotiates (the clients are given the same), and 200 small files
# over SFTP in one vorp run (the server's log counts the sessions).
# Prints seconds, ratios, and the processor time (user + system, the
# client's ssh process included) per GiB of the best run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export BUILD_DIR="${BUILD_DIR:-build-bench}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
exec python3 - "$here" <<'PY'
import os, re, resource, subprocess, sys, tempfile, time
sys.path.insert(0, os.path.join(sys.argv[1], "..", "tests", "e2e"))
import sshserver

vorp = os.path.join(os.environ["BUILD_DIR"], "tool", "vorp")
reason = sshserver.available()
if reason or not os.path.exists("/usr/bin/sftp"):
    print("skipping:", reason or "sftp is not installed (openssh-client)")
    sys.exit(0)
size = int(os.environ.get("SIZE_MB", "1024")) << 20
sshd = sshserver.Sshd(log_level="DEBUG1")
root = tempfile.mkdtemp(prefix="vorp-ssh-bench-")
os.chmod(root, 0o755)
big = os.path.join(root, "big")
with open(big, "wb") as f:
    f.truncate(size)  # sparse: the page cache serves zeros
os.makedirs(os.path.join(root, "s"))
for i in range(200):
    with open(os.path.join(root, "s", str(i)), "wb") as f:
        f.write(b"x" * 512)
home = os.path.join(root, "home")
os.makedirs(os.path.join(home, ".ssh"))
known = sshd.known_hosts(path=os.path.join(home, ".ssh", "known_hosts"))
env = dict(os.environ, HOME=home)
base = f"127.0.0.1:{sshd.port}"

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

def timed(argv):
    t, c = time.monotonic(), cpu()
    subprocess.run(argv, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t, cpu() - c

mark = len(sshd.log_text())
v_sftp_argv = [vorp, "-s", "--key", sshd.client_key, "-o", "/dev/null", f"sftp://{base}{big}"]
first = timed(v_sftp_argv)
m = re.search(r"kex: client->server cipher: (\S+) MAC: (\S+)", sshd.log_text()[mark:])
cipher, mac = m.group(1), m.group(2)
if mac == "<implicit>":
    mac = None
opts = ["-i", sshd.client_key, "-o", f"UserKnownHostsFile={known}", "-c", cipher,
        "-o", "BatchMode=yes"] + (["-o", f"MACs={mac}"] if mac else [])
runs = {
    "v_sftp": v_sftp_argv,
    "c_sftp": ["sftp", "-P", str(sshd.port)] + opts + [f"127.0.0.1:{big}", "/dev/null"],
    "v_scp": [vorp, "-s", "--key", sshd.client_key, "-o", "/dev/null", f"scp://{base}{big}"],
    "c_scp": ["scp", "-P", str(sshd.port)] + opts + [f"127.0.0.1:{big}", "/dev/null"],
}
# Rounds of all four, so that a busy moment of the machine does not fall
# on one side only; the best of each.
got = {k: [] for k in runs}
got["v_sftp"].append(first)
for _ in range(int(os.environ.get("ROUNDS", "3"))):
    for k, argv in runs.items():
        got[k].append(timed(argv))
v_sftp, c_sftp, v_scp, c_scp = (min(got[k]) for k in ("v_sftp", "c_sftp", "v_scp", "c_scp"))
gib = size / (1 << 30)
print(f"{size >> 20} MiB download, cipher {cipher}, MAC {mac or 'implicit'}")
for name, c, v in (("sftp", c_sftp, v_sftp), ("scp ", c_scp, v_scp)):
    print(f"  {name} client {c[0]:.2f}s  vorp {v[0]:.2f}s  ratio (client/vorp) {c[0] / v[0]:.2f}"
          f"  CPU per GiB: client {c[1] / gib:.2f}s  vorp {v[1] / gib:.2f}s")
mark = len(sshd.log_text())
t, _ = timed([vorp, "-s", "--key", sshd.client_key, "-o", "/dev/null",
           f"sftp://{base}{root}/s/[0-199]"])
sessions = sshd.log_text()[mark:].count("Connection from ")
print(f"200 small files over SFTP: {t:.2f}s, {sessions} SSH session(s)")
sshd.close()
subprocess.run(["rm", "-rf", root])
PY
