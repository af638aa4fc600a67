"""Which condition ends vorp with which exit code: one row per result the
library can give today, each made to happen against a scripted hostile
server, nginx (plain and TLS) or the local system. Scripts test these
numbers, so they are checked by value."""

import base64
import gzip
import hashlib
import os
import shutil
import socket
import tempfile
import time
import unittest

from harness import EMULATOR_FAULTS, VORP, Nginx, ScriptedServer, free_port, read_request, run
from vorp_https_test import Pki, TlsNginx


def head(status="200 OK", length=None, extra=()):
    text = f"HTTP/1.1 {status}\r\n"
    if length is not None:
        text += f"Content-Length: {length}\r\n"
    text += "".join(h + "\r\n" for h in extra)
    return (text + "\r\n").encode()


def answer(data, then_wait=0.0):
    """A handler that reads the request, sends `data` and closes."""

    def handle(conn, _server):
        read_request(conn)
        conn.sendall(data)
        if then_wait:
            time.sleep(then_wait)

    return handle


def silent(conn, _server):
    read_request(conn)
    time.sleep(5)


def close_at_once(conn, _server):
    read_request(conn)


def reset_mid_body(conn, _server):
    read_request(conn)
    conn.sendall(head(length=100000) + b"x" * 1000)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")


def redirect_loop(conn, _server):
    while read_request(conn):
        conn.sendall(head("302 Found", 0, ["Location: /again"]))


def socks_garbage(conn, _server):
    conn.recv(100)
    conn.sendall(b"\x07\x07")


class ResultCodeTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorp-codes-")
        cls.home = os.path.join(cls.tmp, "home")
        os.mkdir(cls.home)
        cls.www = os.path.join(cls.tmp, "www")
        os.mkdir(cls.www)
        with open(os.path.join(cls.www, "f"), "wb") as f:
            f.write(b"0123456789" * 100)
        cls.nginx = Nginx(cls.www)
        cls.pki = Pki()
        cls.tls = TlsNginx(cls.www, cls.pki.path("good.pem"), cls.pki.path("good.key"),
                           extra="ssl_protocols TLSv1.2;")
        cls.servers = []

    @classmethod
    def tearDownClass(cls):
        for s in cls.servers:
            s.close()
        cls.tls.close()
        cls.nginx.close()
        cls.pki.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def scripted(self, handler):
        s = ScriptedServer(handler)
        self.servers.append(s)
        return f"http://127.0.0.1:{s.port}/"

    def path(self, name):
        return os.path.join(self.tmp, name)

    def rows(self):
        plain = f"http://127.0.0.1:{self.nginx.port}"
        tls = f"https://localhost:{self.tls.port}/f"
        ca = ["--cacert", self.pki.path("ca.pem")]
        with open(self.path("long"), "wb") as f:
            f.write(b"y" * 2000)
        with open(self.path("netrc"), "w") as f:
            f.write("machine 127.0.0.1 bogus user\n")
        with open(self.path("tiny"), "wb") as f:
            f.write(b"z")
        bomb = gzip.compress(b"\0" * (4 << 20))
        other_pin = "sha256//" + base64.b64encode(hashlib.sha256(b"x").digest()).decode()
        return [
            (0, "success", [plain + "/f"]),
            (1, "protocol not supported", ["nosuch://127.0.0.1/"]),
            (1, "protocol disabled by --proto", ["--proto", "-http", plain + "/f"]),
            (3, "malformed URL", ["http://[::1/"]),
            (5, "proxy name unknown", ["-x", "http://no-such-proxy.invalid:1", plain + "/f"]),
            (6, "host name unknown", ["http://no-such-host.invalid/"]),
            (7, "connection refused", [f"http://127.0.0.1:{free_port()}/"]),
            (8, "reply not HTTP", [self.scripted(answer(b"SSH-2.0-nope\r\n\r\n"))]),
            (18, "body shorter than announced",
             [self.scripted(answer(head(length=100) + b"short"))]),
            (22, "error status with --fail", ["-f", plain + "/missing"]),
            (23, "output cannot be written", ["-o", "/dev/full", plain + "/f"]),
            (25, "upload of unknown size over HTTP/1.0", ["-0", "-T", "-", plain + "/up"]),
            (26, "upload file cannot be read", ["-T", self.path("absent"), plain + "/f"]),
            (26, ".netrc file with a syntax error",
             ["--netrc-file", self.path("netrc"), plain + "/f"]),
            (28, "server never answers", ["-m", "1", self.scripted(silent)]),
            (33, "resume where the server has another size",
             ["-C", "-", "-o", self.path("long"), plain + "/f"]),
            (33, "resume refused by a server without ranges",
             ["-C", "5", self.scripted(answer(head(length=3) + b"abc"))]),
            (36, "resume offset beyond a local file",
             ["-C", "50", "file://" + self.path("tiny")]),
            (37, "local file cannot be read", ["file://" + self.path("absent")]),
            (43, "bad argument (PROXY line address)",
             ["--haproxy-clientip", "not-an-ip", plain + "/f"]),
            (45, "local interface unknown", ["--interface", "no-such-if0", plain + "/f"]),
            (47, "more redirects than allowed",
             ["-L", "--max-redirs", "3", self.scripted(redirect_loop)]),
            (52, "empty reply", [self.scripted(close_at_once)]),
            (56, "connection reset mid-body", [self.scripted(reset_mid_body)]),
            (56, "malformed chunked encoding", [self.scripted(answer(
                head(extra=["Transfer-Encoding: chunked"]) + b"zz\r\nbad\r\n0\r\n\r\n"))]),
            (58, "client certificate unusable",
             ca + ["--cert", self.path("absent.pem"), tls]),
            (59, "cipher list unusable", ca + ["--ciphers", "NO-SUCH-CIPHER", tls]),
            (35, "no TLS version in common", ca + ["--tlsv1.3", tls]),
            (60, "certificate not verified", [tls]),
            (61, "content encoding cannot be decoded", ["--compressed", self.scripted(answer(
                head(length=9, extra=["Content-Encoding: gzip"]) + b"not gzip!"))]),
            (63, "maximum file size exceeded (announced)",
             ["--max-filesize", "10", plain + "/f"]),
            (63, "maximum file size exceeded (decoded)",
             ["--compressed", "--max-filesize", "1M", self.scripted(answer(
                 head(length=len(bomb), extra=["Content-Encoding: gzip"]) + bomb))]),
            (77, "CA file cannot be read", ["--cacert", self.path("absent.pem"), tls]),
            (82, "CRL file cannot be read", ca + ["--crlfile", self.path("absent.crl"), tls]),
            (91, "certificate status asked for, none stapled", ca + ["--cert-status", tls]),
            (90, "pinned key does not match", ca + ["--pinnedpubkey", other_pin, tls]),
            (97, "SOCKS proxy garbles its answer",
             ["--socks5", self.scripted(socks_garbage)[7:-1], plain + "/f"]),
            (100, "response header too large", [self.scripted(answer(
                head(extra=["X-Big: " + "b" * 300000])))]),
        ]

    def test_each_condition_gives_its_code(self):
        env = {"HOME": self.home, "XDG_CONFIG_HOME": self.home, "VORP_HOME": self.home}
        for code, condition, args in self.rows():
            with self.subTest(code=code, condition=condition):
                if "--interface" in args and "interface-names" in EMULATOR_FAULTS:
                    self.skipTest("the emulator cannot list interfaces for this build")
                out = [] if "-o" in args else ["-o", os.devnull]
                argv = [VORP, "-sS"] + out + args
                r = run(argv, env=env, timeout=30)
                self.assertEqual(r.returncode, code, r.stderr)
                if code:
                    # The message carries the same number.
                    self.assertIn(f"vorp: ({code}) ".encode(), r.stderr)


if __name__ == "__main__":
    unittest.main()
