"""FTP servers on loopback for whole-program tests: a real vsftpd started in
the foreground with its own configuration, and a scripted server for hostile
and odd replies. Both pick free ports and clean up after themselves."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import uuid

from harness import free_port


def make_certificate(directory, name="localhost"):
    """A throwaway CA and a server certificate for `name` signed by it; returns
    (ca_path, cert_path, key_path)."""

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=FTP test CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + name)
    with open(os.path.join(directory, "san.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{name},IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return tuple(os.path.join(directory, n) for n in ("ca.pem", "server.pem", "server.key"))


_SERVICE_PREFIX = "vorp-ftp-"


def _sweep_stale_services():
    """Removes the PAM services (and their server folders) of runs whose
    process is gone, e.g. killed by a timeout before they could clean up."""
    try:
        names = os.listdir("/etc/pam.d")
    except OSError:
        return
    for name in names:
        if not name.startswith(_SERVICE_PREFIX):
            continue
        pid = name[len(_SERVICE_PREFIX):].split("-")[0]
        if not pid.isdigit():
            continue
        try:
            os.kill(int(pid), 0)
            continue  # still running
        except ProcessLookupError:
            pass
        except OSError:
            continue
        path = os.path.join("/etc/pam.d", name)
        try:
            with open(path) as f:
                for word in f.read().split():
                    if word.startswith("pwdfile=") and os.path.basename(os.path.dirname(word[8:])).startswith("vsftpd-"):
                        shutil.rmtree(os.path.dirname(word[8:]), ignore_errors=True)
            os.unlink(path)
        except OSError:
            pass


def _wait_for_greeting(port, proc, what, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(what + " exited: " + proc.stderr.read().decode(errors="replace"))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(what + " did not start")


class Vsftpd:
    """A real vsftpd on 127.0.0.1:port.

    - `anon_root` is the anonymous root (read-only, as vsftpd wants it); its
      `upload/` folder takes anonymous uploads.
    - When run as root, the user `user`/`password` logs in (a virtual user
      checked by a PAM service of its own) to `user_root`, writable.
    - tls: None, "explicit" (AUTH TLS offered, not required) or "implicit"
      (TLS from the first byte, as for ftps://). `ca` is the CA to trust.
    Passive and active mode are both on. `extra` lines end up in the
    configuration as they are."""

    def __init__(self, tls=None, extra="", user="ann", password="s3cret", require_ssl_reuse=False):
        exe = shutil.which("vsftpd") or "/usr/sbin/vsftpd"
        self.dir = tempfile.mkdtemp(prefix="vsftpd-")
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.host = "127.0.0.1"
        self.user = user
        self.password = password
        self.anon_root = os.path.join(self.dir, "anon")
        self.user_root = os.path.join(self.dir, "users", user)
        empty = os.path.join(self.dir, "empty")
        for d in (self.anon_root, empty, self.user_root):
            os.makedirs(d, mode=0o755, exist_ok=True)
        upload = os.path.join(self.anon_root, "upload")
        os.makedirs(upload)
        os.chmod(upload, 0o777)
        os.chmod(self.user_root, 0o777)
        self.log = os.path.join(self.dir, "vsftpd.log")
        self.pam_file = None
        self.ca = None
        root = os.geteuid() == 0
        self.user_login = root
        lines = [
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={self.port}",
            "background=NO", "anonymous_enable=YES", f"anon_root={self.anon_root}",
            "no_anon_password=YES", "write_enable=YES", "anon_upload_enable=YES",
            "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES", "anon_umask=022",
            "local_umask=022", "file_open_mode=0644", "pasv_enable=YES", "port_enable=YES",
            "connect_from_port_20=NO", "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
            f"secure_chroot_dir={empty}", "xferlog_enable=YES", "xferlog_std_format=NO",
            "log_ftp_protocol=YES", f"vsftpd_log_file={self.log}", "syslog_enable=NO",
            "hide_ids=YES", "use_localtime=NO", "dirmessage_enable=NO", "chmod_enable=YES",
            "mdtm_write=YES",
        ]
        if root:
            # A virtual user mapped onto the system's "ftp" account, with a
            # password file of our own; the PAM service is named for this
            # process, so that what a killed run left behind can be found.
            _sweep_stale_services()
            service = f"{_SERVICE_PREFIX}{os.getpid()}-{uuid.uuid4().hex[:8]}"
            pwfile = os.path.join(self.dir, "passwd")
            hashed = subprocess.run(["openssl", "passwd", "-6", password], check=True,
                                    stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout.decode().strip()
            with open(pwfile, "w") as f:
                f.write(f"{user}:{hashed}\n")
            self.pam_file = os.path.join("/etc/pam.d", service)
            with open(self.pam_file, "w") as f:
                f.write(f"auth required pam_pwdfile.so pwdfile={pwfile}\n"
                        "account required pam_permit.so\nsession required pam_permit.so\n")
            lines += [
                "local_enable=YES", "guest_enable=YES", "guest_username=ftp",
                "virtual_use_local_privs=YES", "user_sub_token=$USER",
                f"local_root={os.path.join(self.dir, 'users')}/$USER", "chroot_local_user=YES",
                "allow_writeable_chroot=YES", f"pam_service_name={service}", "nopriv_user=nobody",
            ]
        else:
            # Without root there is no privilege separation and no local login.
            lines += ["run_as_launching_user=YES", "local_enable=NO"]
        if tls:
            self.ca, cert, key = make_certificate(self.dir)
            lines += [
                "ssl_enable=YES", f"rsa_cert_file={cert}", f"rsa_private_key_file={key}",
                "allow_anon_ssl=YES", "force_local_data_ssl=NO", "force_local_logins_ssl=NO",
                "force_anon_data_ssl=NO", "force_anon_logins_ssl=NO", "ssl_tlsv1=NO",
                "ssl_sslv2=NO", "ssl_sslv3=NO", "ssl_ciphers=HIGH",
                "require_ssl_reuse=" + ("YES" if require_ssl_reuse else "NO"),
                "implicit_ssl=" + ("YES" if tls == "implicit" else "NO"),
            ]
        if extra:
            lines += extra.strip().splitlines()
        self.conf = os.path.join(self.dir, "vsftpd.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(self.conf, 0o600)  # vsftpd refuses a config others may write
        self.proc = subprocess.Popen([exe, self.conf], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _wait_for_greeting(self.port, self.proc, "vsftpd")
        except Exception:
            self.close()
            raise

    def url(self, path="/", scheme="ftp", login=None):
        auth = f"{login}@" if login else ""
        return f"{scheme}://{auth}{self.host}:{self.port}{path}"

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stderr:
            self.proc.stderr.close()
        if self.pam_file and os.path.exists(self.pam_file):
            os.unlink(self.pam_file)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ScriptedFtp:
    """A small FTP server in Python for precise and hostile behaviour. Files
    live in `files` (path without leading "/" -> bytes); uploads land there.
    Every command line received is appended to `commands`.

    Knobs:
    - greeting: the raw greeting (bytes), e.g. a multi-line one.
    - replies: verb -> raw bytes sent instead of the normal answer, or a
      callable (server, argument) -> bytes.
    - pasv_address: the address written into 227 (the data listener is on
      127.0.0.1 regardless; 127.0.0.2 shows a client that believed it).
    - refuse_epsv: 500 to EPSV.
    - silent_data: the data connection is accepted but nothing is sent and
      the transfer never ends.
    - never_connect: PORT/EPRT are accepted, the server never connects back.
    - delay: seconds before each reply; trickle: replies sent byte by byte.
    """

    def __init__(self, files=None, greeting=b"220 scripted server ready\r\n", replies=None,
                 pasv_address="127.0.0.1", refuse_epsv=False, silent_data=False,
                 never_connect=False, delay=0.0, trickle=False, users=None):
        self.files = dict(files or {})
        self.dirs = set()  # made with MKD
        self.greeting = greeting
        self.replies = dict(replies or {})
        self.pasv_address = pasv_address
        self.refuse_epsv = refuse_epsv
        self.silent_data = silent_data
        self.never_connect = never_connect
        self.delay = delay
        self.trickle = trickle
        self.users = users if users is not None else {"anonymous": None}
        self.commands = []
        self.connections = 0
        self.lock = threading.Lock()
        self._stop = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.host = "127.0.0.1"
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"ftp://{self.host}:{self.port}{path}"

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._session, args=(conn,), daemon=True).start()

    def _send(self, conn, data):
        if self.delay:
            time.sleep(self.delay)
        if self.trickle:
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(0.01)
        else:
            conn.sendall(data)

    def _session(self, conn):
        state = {"user": None, "logged": False, "cwd": "", "rest": 0, "listener": None,
                 "active": None}
        try:
            self._send(conn, self.greeting)
            buf = b""
            while not self._stop.is_set():
                while b"\n" not in buf:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    buf += chunk
                line, _, buf = buf.partition(b"\n")
                line = line.rstrip(b"\r").decode("latin-1")
                with self.lock:
                    self.commands.append(line)
                verb, _, arg = line.partition(" ")
                verb = verb.upper()
                if verb in self.replies:
                    r = self.replies[verb]
                    self._send(conn, r(self, arg) if callable(r) else r)
                    if verb == "QUIT":
                        return
                    continue
                if not self._command(conn, state, verb, arg):
                    return
        except OSError:
            pass
        finally:
            if state["listener"]:
                state["listener"].close()
            conn.close()

    def _path(self, state, arg):
        if arg.startswith("/"):
            return arg.strip("/")
        return "/".join(p for p in (state["cwd"], arg) if p)

    def _open_data(self, conn, state):
        """The data socket for a transfer, or None after a failure reply."""
        if state["active"]:
            if self.never_connect:
                self._stop.wait(30)  # long past any accept timeout
                return None
            return socket.create_connection(state["active"], timeout=10)
        if not state["listener"]:
            self._send(conn, b"425 use PASV or PORT first\r\n")
            return None
        state["listener"].settimeout(10)
        try:
            data, _ = state["listener"].accept()
        except OSError:
            self._send(conn, b"425 no data connection\r\n")
            return None
        finally:
            state["listener"].close()
            state["listener"] = None
        return data

    def _listen(self, state):
        if state["listener"]:
            state["listener"].close()
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        s.listen(1)
        state["listener"] = s
        state["active"] = None
        return s.getsockname()[1]

    def _command(self, conn, state, verb, arg):
        send = lambda text: self._send(conn, text.encode("latin-1") + b"\r\n")
        if verb == "USER":
            state["user"] = arg
            if arg in self.users and self.users[arg] is None:
                send("331 any password will do")
            elif arg in self.users:
                send("331 password please")
            else:
                send("530 unknown user")
        elif verb == "PASS":
            want = self.users.get(state["user"], "")
            if state["user"] in self.users and (want is None or want == arg):
                state["logged"] = True
                send("230 logged in")
            else:
                send("530 login incorrect")
        elif verb == "QUIT":
            send("221 bye")
            return False
        elif not state["logged"]:
            send("530 log in first")
        elif verb == "PWD":
            send('257 "/%s" is the current directory' % state["cwd"].replace('"', '""'))
        elif verb == "CWD":
            path = self._path(state, arg)
            if path == "" or path in self.dirs or any(k.startswith(path + "/") for k in self.files):
                state["cwd"] = path
                send("250 ok")
            else:
                send("550 no such directory")
        elif verb == "MKD":
            self.dirs.add(self._path(state, arg))
            send('257 "%s" created' % arg)
        elif verb == "TYPE":
            send("200 type set")
        elif verb == "SIZE":
            path = self._path(state, arg)
            if path in self.files:
                send("213 %d" % len(self.files[path]))
            else:
                send("550 no such file")
        elif verb == "MDTM":
            send("213 20240102030405" if self._path(state, arg) in self.files else "550 no such file")
        elif verb == "REST":
            state["rest"] = int(arg or 0)
            send("350 restarting")
        elif verb == "EPSV":
            if self.refuse_epsv:
                send("500 EPSV not understood")
            else:
                send("229 Entering Extended Passive Mode (|||%d|)" % self._listen(state))
        elif verb == "PASV":
            port = self._listen(state)
            h = self.pasv_address.replace(".", ",")
            send("227 Entering Passive Mode (%s,%d,%d)" % (h, port >> 8, port & 255))
        elif verb in ("PORT", "EPRT"):
            if verb == "PORT":
                n = arg.split(",")
                addr = (".".join(n[:4]), int(n[4]) * 256 + int(n[5]))
            else:
                parts = arg.split(arg[0])
                addr = (parts[2], int(parts[3]))
            if addr[0] not in ("127.0.0.1", "::1"):
                send("500 only loopback here")  # never connect anywhere else
            else:
                state["active"] = addr
                send("200 ok")
        elif verb in ("RETR", "LIST", "NLST"):
            if verb == "RETR":
                path = self._path(state, arg)
                if path not in self.files:
                    send("550 no such file")
                    return True
                body = self.files[path][state["rest"]:]
            else:
                prefix = state["cwd"] + "/" if state["cwd"] else ""
                names = sorted({k[len(prefix):].split("/")[0] for k in self.files if k.startswith(prefix)})
                body = "".join(n + "\r\n" for n in names).encode()
            state["rest"] = 0
            send("150 here it comes (%d bytes)" % len(body))
            data = self._open_data(conn, state)
            if data is None:
                return True
            if self.silent_data:
                self._stop.wait(30)
                data.close()
                return True
            with data:
                data.sendall(body)
            send("226 transfer complete")
        elif verb in ("STOR", "APPE"):
            path = self._path(state, arg)
            send("150 send it")
            data = self._open_data(conn, state)
            if data is None:
                return True
            chunks = []
            with data:
                while True:
                    c = data.recv(65536)
                    if not c:
                        break
                    chunks.append(c)
            old = self.files.get(path, b"") if verb == "APPE" else b""
            self.files[path] = old + b"".join(chunks)
            send("226 stored")
        elif verb in ("NOOP", "SITE", "DELE", "RNFR", "RNTO", "PBSZ", "PROT"):
            send("200 ok")
        else:
            send("502 not implemented")
        return True

    def close(self):
        self._stop.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main(argv):
    """`python3 ftpservers.py vsftpd [explicit|implicit]` starts a vsftpd for a
    test written in another language. It prints one line, "port anon_root
    user_root user password ca" ("-" for what is missing), puts a file
    "hello.txt" (13 bytes) in the anonymous root, and runs until its standard
    input closes."""
    import sys
    if len(argv) < 2 or argv[1] != "vsftpd":
        print("usage: ftpservers.py vsftpd [explicit|implicit]", file=sys.stderr)
        return 2
    tls = argv[2] if len(argv) > 2 else None
    import signal

    def stop(*_):
        raise SystemExit(1)

    # A test killed by its timeout takes its process group with it: clean up.
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    with Vsftpd(tls=tls) as srv:
        with open(os.path.join(srv.anon_root, "hello.txt"), "wb") as f:
            f.write(b"hello, world\n")
        user_root = srv.user_root if srv.user_login else "-"
        print(srv.port, srv.anon_root, user_root, srv.user, srv.password, srv.ca or "-", flush=True)
        sys.stdin.read()
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv))
