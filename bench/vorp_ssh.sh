#!/bin/sh
# vorp against Debian's sftp and scp clients on a local OpenSSH server: one
# download of SIZE_MB (default 1024) to /dev/null with the cipher and MAC
# libssh2 negotiates (the clients are given the same), and 200 small files
# over SFTP in one vorp run (the server's log counts the sessions).
# Prints seconds and ratios.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export BUILD_DIR="${BUILD_DIR:-build-bench}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
exec python3 - "$here" <<'PY'
import os, re, subprocess, sys, tempfile, time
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

def timed(argv):
    t = time.monotonic()
    subprocess.run(argv, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t

def best(argv, n=3):
    return min(timed(argv) for _ in range(n))

mark = len(sshd.log_text())
v_sftp = best([vorp, "-s", "--key", sshd.client_key, "-o", "/dev/null", f"sftp://{base}{big}"])
m = re.search(r"kex: client->server cipher: (\S+) MAC: (\S+)", sshd.log_text()[mark:])
cipher, mac = m.group(1), m.group(2)
if mac == "<implicit>":
    mac = None
opts = ["-i", sshd.client_key, "-o", f"UserKnownHostsFile={known}", "-c", cipher,
        "-o", "BatchMode=yes"] + (["-o", f"MACs={mac}"] if mac else [])
c_sftp = best(["sftp", "-P", str(sshd.port)] + opts + [f"127.0.0.1:{big}", "/dev/null"])
v_scp = best([vorp, "-s", "--key", sshd.client_key, "-o", "/dev/null", f"scp://{base}{big}"])
c_scp = best(["scp", "-P", str(sshd.port)] + opts + [f"127.0.0.1:{big}", "/dev/null"])
print(f"{size >> 20} MiB download, cipher {cipher}, MAC {mac or 'implicit'}")
print(f"  sftp client {c_sftp:.2f}s  vorp sftp {v_sftp:.2f}s  ratio (client/vorp) {c_sftp / v_sftp:.2f}")
print(f"  scp client  {c_scp:.2f}s  vorp scp  {v_scp:.2f}s  ratio (client/vorp) {c_scp / v_scp:.2f}")
mark = len(sshd.log_text())
t = timed([vorp, "-s", "--key", sshd.client_key, "-o", "/dev/null",
           f"sftp://{base}{root}/s/[0-199]"])
sessions = sshd.log_text()[mark:].count("Connection from ")
print(f"200 small files over SFTP: {t:.2f}s, {sessions} SSH session(s)")
sshd.close()
subprocess.run(["rm", "-rf", root])
PY
