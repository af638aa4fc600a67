"""Mail servers for the end-to-end tests, on loopback ports, each from a
temporary folder: Debian's dovecot (IMAP, POP3, STARTTLS and implicit TLS,
a passwd-file user, a Maildir of known messages) and an SMTP server on
aiosmtpd (run by Debian's own Python, which has the package) that stores
every message it accepts. Both use a throwaway CA made at test time."""

import os
import shutil
import subprocess
import tempfile

from harness import free_port, wait_port

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PYTHON = "/usr/bin/python3"
DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"

USER = "joe"
PASSWORD = "s3cret pw"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_ca(folder):
    """ca.pem and a server certificate (server.pem, server.key) for
    localhost and 127.0.0.1, signed by it."""
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
             "/CN=Throwaway Mail CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", cwd=folder)
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf",
             cwd=folder)
    return os.path.join(folder, "ca.pem")




def dovecot_available():
    return os.path.exists(DOVECOT) and os.path.exists("/usr/lib/dovecot/imap") and \
        os.path.exists("/usr/lib/dovecot/pop3")


def message(n, size=0):
    """The n-th known message (CRLF line endings, as a Maildir stores what
    was delivered), padded with body lines to about `size` bytes."""
    body = f"Message number {n}.\r\n.A line starting with a dot.\r\n"
    while len(body) < size:
        body += f"padding line {len(body):08d} of message {n}\r\n"
    return (f"From: sender@example.org\r\nTo: {USER}@example.org\r\n"
            f"Subject: test {n}\r\nMessage-ID: <m{n}@example.org>\r\n\r\n" + body).encode()


class _Process:
    """A server process of a test with its folder: stopped (after `grace`
    seconds, then killed) and the folder removed on close."""

    grace = 5

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(self.grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Dovecot(_Process):
    """Dovecot on four loopback ports (imap, imaps, pop3, pop3s) with one
    user whose INBOX holds `messages` (bytes each). `auth` is the list of
    SASL mechanisms it offers; `plaintext` allows clear-text logins without
    TLS."""

    grace = 10

    def __init__(self, messages, auth="plain login cram-md5 scram-sha-256", plaintext=True,
                 extra=""):
        self.dir = tempfile.mkdtemp(prefix="dovecot-")
        self.ca = make_ca(self.dir)
        self.ports = {name: free_port() for name in ("imap", "imaps", "pop3", "pop3s")}
        home = os.path.join(self.dir, "home", USER)
        self.maildir = os.path.join(home, "Maildir")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        # What the Maildir's files hold (dovecot renames them as it sets flags).
        self.stored = list(messages)
        for i, body in enumerate(messages, 1):
            path = os.path.join(self.maildir, "cur", f"{1700000000 + i}.M{i}P1.test:2,")
            with open(path, "wb") as f:
                f.write(body)
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            f.write(f"{USER}:{{PLAIN}}{PASSWORD}\n")
        # Login processes refuse to run as root: as root, the package's own
        # unprivileged users take them.
        me = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        group = subprocess.run(["id", "-gn"], capture_output=True, text=True).stdout.strip()
        login_user, internal_user = (("dovenull", "dovecot") if os.geteuid() == 0 else (me, me))
        os.chmod(self.dir, 0o755)
        # The mailbox belongs to an ordinary user: dovecot's own, as root.
        if os.geteuid() == 0:
            import pwd
            owner = pwd.getpwnam(internal_user)
            uid, gid = owner.pw_uid, owner.pw_gid
            for root, dirs, files in os.walk(os.path.join(self.dir, "home")):
                for name in dirs + files:
                    os.chown(os.path.join(root, name), uid, gid)
            os.chown(os.path.join(self.dir, "home"), uid, gid)
        else:
            uid, gid = os.getuid(), os.getgid()
        p = self.ports
        conf = f"""
base_dir = {self.dir}/run
state_dir = {self.dir}/state
instance_name = vorptest-{os.path.basename(self.dir)}
log_path = {self.dir}/dovecot.log
protocols = imap pop3
listen = 127.0.0.1
default_internal_user = {internal_user}
default_login_user = {login_user}
login_trusted_networks = 127.0.0.0/8
first_valid_uid = {uid}
mail_location = maildir:~/Maildir
disable_plaintext_auth = {"no" if plaintext else "yes"}
auth_mechanisms = {auth}
ssl = yes
ssl_cert = <{self.dir}/server.pem
ssl_key = <{self.dir}/server.key
ssl_min_protocol = TLSv1.2
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {self.dir}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={home}
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {p["imap"]}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {p["imaps"]}
    ssl = yes
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {p["pop3"]}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {p["pop3s"]}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service stats {{
  unix_listener stats-reader {{
    mode = 0666
  }}
  unix_listener stats-writer {{
    mode = 0666
  }}
}}
pop3_uidl_format = %08Xu%08Xv
auth_failure_delay = 0
{extra}
"""
        self.conf = os.path.join(self.dir, "dovecot.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen([DOVECOT, "-F", "-c", self.conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            for port in p.values():
                wait_port(port, self.proc, "dovecot", timeout=15)
        except RuntimeError as e:
            log = self.log()
            self.close()
            raise RuntimeError(str(e) + "\n" + log)

    def url(self, scheme, path="/"):
        return f"{scheme}://127.0.0.1:{self.ports[scheme]}{path}"

    def log(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""



def smtp_available():
    if not os.path.exists(DEBIAN_PYTHON):
        return False
    r = subprocess.run([DEBIAN_PYTHON, "-c", "import aiosmtpd"], capture_output=True)
    return r.returncode == 0


class SmtpServer(_Process):
    """tests/e2e/smtp_server.py in a process of its own: every accepted
    message is stored as <n>.eml (the data as received) and <n>.env (sender
    and recipients). Options: "auth" (PLAIN and LOGIN for USER/PASSWORD),
    "auth-required", "starttls", "refuse" (a recipient starting with
    "refused" gets 550)."""

    def __init__(self, *options):
        self.dir = tempfile.mkdtemp(prefix="smtpd-")
        self.ca = make_ca(self.dir)
        self.port = free_port()
        args = [DEBIAN_PYTHON, os.path.join(HERE, "smtp_server.py"), str(self.port), self.dir,
                USER, PASSWORD, *options]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_port(self.port, self.proc, "smtp server", timeout=15)
        except RuntimeError:
            self.close()
            raise

    def url(self, scheme="smtp", path=""):
        return f"{scheme}://127.0.0.1:{self.port}{path}"

    def messages(self):
        """[(ehlo name, sender, [recipients], MAIL parameters, data)] in the
        order received."""
        out = []
        n = 1
        while os.path.exists(os.path.join(self.dir, f"{n}.eml")):
            with open(os.path.join(self.dir, f"{n}.env")) as f:
                lines = f.read().splitlines()
            with open(os.path.join(self.dir, f"{n}.eml"), "rb") as f:
                out.append((lines[0], lines[1], lines[3:], lines[2], f.read()))
            n += 1
        return out

