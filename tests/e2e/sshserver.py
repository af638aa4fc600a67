"""Debian's OpenSSH server on a free loopback port, for SFTP and SCP tests:
a temp config, host keys and a client key made for the run, an
authorized-keys file, and a known-hosts file naming the server's keys.

As root the server logs in any user whose key is listed; a user with a
password (PASSWORD_USER) is made once for password and keyboard-
interactive logins. As an ordinary user the server runs for that user
alone (no password logins: it cannot read the password database)."""

import atexit
import os
import pwd
import secrets
import shutil
import socket
import subprocess
import tempfile
import time

from harness import free_port

SSHD = shutil.which("sshd") or "/usr/sbin/sshd"
SSH_KEYGEN = shutil.which("ssh-keygen") or "/usr/bin/ssh-keygen"
PASSWORD_USER = "vorpsshtest"
# A new password for each run, and the account locked again at exit: the
# machine keeps no login anyone could know.
PASSWORD = "vorp-" + secrets.token_hex(12)


def available():
    """None when a server can run here, else the reason it cannot."""
    if not os.path.exists(SSHD):
        return "sshd is not installed (openssh-server)"
    if not os.path.exists(SSH_KEYGEN):
        return "ssh-keygen is not installed (openssh-client)"
    return None


def read_text(path):
    with open(path) as f:
        return f.read()


def keygen(path, kind="ed25519", passphrase=""):
    args = [SSH_KEYGEN, "-q", "-t", kind, "-N", passphrase, "-f", path, "-C", "vorp-test"]
    if kind == "rsa":
        args += ["-b", "2048"]
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL)
    return path


def ensure_password_user():
    """The password user, made when running as root; False when impossible."""
    if os.geteuid() != 0:
        return False
    try:
        pwd.getpwnam(PASSWORD_USER)
    except KeyError:
        r = subprocess.run(["useradd", "-m", "-s", "/bin/sh", PASSWORD_USER],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode not in (0, 9):  # 9: made meanwhile by another run
            return False
    r = subprocess.run(["chpasswd"], input=f"{PASSWORD_USER}:{PASSWORD}\n".encode(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode == 0:
        atexit.register(lambda: subprocess.run(["usermod", "-L", PASSWORD_USER],
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
    return r.returncode == 0


class Sshd:
    """One server. `host_keys` are the kinds it serves; `extra` adds config
    lines (e.g. turning password logins off)."""

    def __init__(self, host_keys=("ed25519",), extra=(), pam=False, log_level="VERBOSE"):
        self.dir = tempfile.mkdtemp(prefix="vorp-sshd-")
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.user = pwd.getpwuid(os.geteuid()).pw_name
        self.host_key_paths = [keygen(os.path.join(self.dir, f"host_{k}"), k) for k in host_keys]
        self.client_key = keygen(os.path.join(self.dir, "client_ed25519"))
        self.authorized = os.path.join(self.dir, "authorized_keys")
        with open(self.authorized, "w") as f:
            f.write(read_text(self.client_key + ".pub"))
        os.chmod(self.authorized, 0o644)
        self.config = os.path.join(self.dir, "sshd_config")
        lines = [f"Port {self.port}", "ListenAddress 127.0.0.1", "ListenAddress ::1",
                 f"AuthorizedKeysFile {self.authorized}", "StrictModes no",
                 f"PidFile {os.path.join(self.dir, 'sshd.pid')}",
                 f"UsePAM {'yes' if pam else 'no'}", "PermitRootLogin yes",
                 "PasswordAuthentication yes", "KbdInteractiveAuthentication yes",
                 "Subsystem sftp internal-sftp", f"LogLevel {log_level}", "MaxStartups 100",
                 "MaxSessions 100", "PerSourcePenalties no"]
        lines += [f"HostKey {p}" for p in self.host_key_paths]
        # sshd takes an option's first setting: the extra lines go first.
        lines = list(extra) + lines
        if os.geteuid() != 0:
            lines.append("UsePrivilegeSeparation no")
        self._write_config(lines)
        os.makedirs("/run/sshd", exist_ok=True) if os.geteuid() == 0 else None
        self.log = open(os.path.join(self.dir, "sshd.log"), "wb")
        self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", self.config], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)
        self._wait_up()

    def _write_config(self, lines):
        # Options this sshd does not know are dropped, so one config works
        # across OpenSSH versions.
        while True:
            with open(self.config, "w") as f:
                f.write("\n".join(lines) + "\n")
            r = subprocess.run([SSHD, "-t", "-f", self.config], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            text = r.stdout.decode("latin-1")
            bad = [l for l in lines if l.split()[0] in text and
                   ("Bad configuration option" in text or "Deprecated option" in text or
                    "Unsupported option" in text)]
            if r.returncode == 0 or not bad:
                return
            lines = [l for l in lines if l not in bad]

    def _wait_up(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("sshd did not start: " + self.log_text())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    if s.recv(64).startswith(b"SSH-"):
                        return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("sshd did not answer: " + self.log_text())

    def log_text(self):
        self.log.flush()
        with open(os.path.join(self.dir, "sshd.log"), "rb") as f:
            return f.read().decode("latin-1")

    def public_keys(self):
        """(type, base64) of each host key."""
        out = []
        for p in self.host_key_paths:
            kind, b64 = read_text(p + ".pub").split()[:2]
            out.append((kind, b64))
        return out

    def known_hosts(self, path=None, hashed=False, host="127.0.0.1", keys=None):
        """Writes a known-hosts file for this server (hashed with ssh-keygen -H)."""
        path = path or os.path.join(self.dir, "known_hosts")
        name = f"[{host}]:{self.port}"
        with open(path, "w") as f:
            for kind, b64 in keys or self.public_keys():
                f.write(f"{name} {kind} {b64}\n")
        if hashed:
            subprocess.run([SSH_KEYGEN, "-q", "-H", "-f", path], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for leftover in (path + ".old",):
                if os.path.exists(leftover):
                    os.remove(leftover)
        return path

    def fingerprint(self, index=0):
        """The SHA-256 fingerprint as ssh-keygen prints it ("SHA256:...")."""
        r = subprocess.run([SSH_KEYGEN, "-l", "-E", "sha256", "-f", self.host_key_paths[index] + ".pub"],
                           stdout=subprocess.PIPE, check=True)
        return r.stdout.split()[1].decode()

    def md5(self, index=0):
        r = subprocess.run([SSH_KEYGEN, "-l", "-E", "md5", "-f", self.host_key_paths[index] + ".pub"],
                           stdout=subprocess.PIPE, check=True)
        return r.stdout.split()[1].decode()[4:].replace(":", "")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
