"""HTTP/2 through the built vorp against nginx on loopback: negotiated by
ALPN over TLS (throwaway CA made at test time) and spoken at once over
cleartext with prior knowledge."""

import os
import re
import shutil
import struct
import tempfile
import unittest

from harness import VORP, Nginx, ScriptedServer, run, vorp_has
from vorp_https_test import Pki

BIG = os.urandom(3 * 1024 * 1024 + 17)  # several MB, not a multiple of any frame size
SMALL = b"hello over h2\n"

SERVER_EXTRA = """
    location /echo { return 200 "method=$request_method len=$content_length proto=$server_protocol\\n"; }
    location /hdr { return 200 "x=$http_x_test ua=$http_user_agent\\n"; }
    location /old { return 301 /small.txt; }
"""
LOG = """log_format conns '$connection $server_protocol $request_uri';"""


@unittest.skipUnless(vorp_has("HTTP2"), "built without HTTP/2")
class Http2Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = tempfile.mkdtemp(prefix="www-")
        with open(os.path.join(cls.root, "big.bin"), "wb") as f:
            f.write(BIG)
        with open(os.path.join(cls.root, "small.txt"), "wb") as f:
            f.write(SMALL)
        for i in range(50):
            with open(os.path.join(cls.root, f"f{i}.bin"), "wb") as f:
                f.write(bytes([i]) * (1000 + 977 * i))
        tls = f"""
    ssl_certificate {cls.pki.path("good.pem")};
    ssl_certificate_key {cls.pki.path("good.key")};
    ssl_protocols TLSv1.2 TLSv1.3;
    access_log {{log}} conns;
"""
        cls.tls = Nginx(cls.root, listen_options="ssl http2", http_extra=LOG,
                        extra=tls.replace("{log}", "ACCESS") + SERVER_EXTRA)
        # A server that takes three streams at a time on a connection.
        cls.few = Nginx(cls.root, listen_options="ssl http2", http_extra=LOG,
                        extra=tls.replace("{log}", "ACCESS") +
                        "http2_max_concurrent_streams 3;" + SERVER_EXTRA)
        cls.clear = Nginx(cls.root, listen_options="http2", http_extra=LOG,
                          extra="access_log ACCESS conns;" + SERVER_EXTRA)

    @classmethod
    def tearDownClass(cls):
        cls.tls.close()
        cls.few.close()
        cls.clear.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def vorp(self, *args):
        return run([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), *args])

    def url(self, path):
        return f"https://localhost:{self.tls.port}{path}"

    def log_lines(self, srv):
        # nginx was given a relative log path: it lands in its prefix.
        with open(os.path.join(srv.dir, "ACCESS")) as f:
            return [l.split() for l in f.read().splitlines()]


class Http2Test(Http2Base):
    def test_get_negotiated_by_alpn(self):
        r = self.vorp("-v", "-w", "%{http_version}", "-o", "-", self.url("/big.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith(b"2"), r.stdout[-20:])
        self.assertEqual(len(r.stdout) - 1, len(BIG))
        self.assertTrue(r.stdout[:-1] == BIG)
        err = r.stderr.decode()
        self.assertIn("ALPN: server accepted h2", err)
        self.assertIn("Using HTTP/2", err)
        self.assertIn("> GET /big.bin HTTP/2", err)

    def test_head_shown_like_http1(self):
        r = self.vorp("-i", self.url("/small.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        self.assertEqual(body, SMALL)
        lines = head.split(b"\r\n")
        self.assertEqual(lines[0], b"HTTP/2 200")
        self.assertIn(b"content-length: %d" % len(SMALL), lines)
        r = self.vorp("-o", os.devnull, "-w", "%header{content-length} %{response_code}",
                      self.url("/small.txt"))
        self.assertEqual(r.stdout, b"%d 200" % len(SMALL))

    def test_post_headers_redirect_and_fail(self):
        r = self.vorp("-d", "a=1&b=2", self.url("/echo"))
        self.assertEqual((r.returncode, r.stdout), (0, b"method=POST len=7 proto=HTTP/2.0\n"),
                         r.stderr)
        # A body from the read callback, of unknown size (no chunked framing on HTTP/2).
        r = run([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), "-T", "-",
                 self.url("/echo")], stdin=b"x" * 100000)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"method=PUT"), r.stdout)
        r = self.vorp("-H", "X-Test: yes", "-H", "User-Agent:", "-H", "Connection: close",
                      self.url("/hdr"))
        self.assertEqual((r.returncode, r.stdout), (0, b"x=yes ua=\n"), r.stderr)
        r = self.vorp("-L", "-w", "%{num_redirects} %{http_version}", self.url("/old"))
        self.assertEqual((r.returncode, r.stdout), (0, SMALL + b"1 2"), r.stderr)
        r = self.vorp("--fail", self.url("/missing"))
        self.assertEqual(r.returncode, 22)

    def test_receive_limit_does_not_stall(self):
        r = self.vorp("--limit-rate", "200K", self.url("/f49.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, bytes([49]) * (1000 + 977 * 49))

    def test_http11_forced(self):
        r = self.vorp("--http1.1", "-w", "%{http_version}", self.url("/echo"))
        self.assertEqual((r.returncode, r.stdout), (0, b"method=GET len= proto=HTTP/1.1\n1.1"),
                         r.stderr)

    def test_prior_knowledge_over_cleartext(self):
        u = f"http://127.0.0.1:{self.clear.port}"
        r = run([VORP, "-s", "-S", "--http2-prior-knowledge", "-w", "%{http_version}",
                 u + "/big.bin", u + "/small.txt"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BIG + b"2" + SMALL + b"2")
        # Both on one connection, kept between the transfers.
        conns = {l[0] for l in self.log_lines(self.clear) if l[2] in ("/big.bin", "/small.txt")}
        self.assertEqual(len(conns), 1)

    def parallel(self, count, *extra, srv=None):
        """`count` parallel -Z transfers of the f<i>.bin files, checked byte
        for byte; returns the nginx log lines and the sum of num_connects."""
        srv = srv or self.tls
        base = f"https://localhost:{srv.port}"
        args = []
        for i in range(count):
            args += ["-o", f"out{i}", f"{base}/f{i}.bin"]
        out = tempfile.mkdtemp(prefix="h2par-")
        try:
            r = run([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), "-Z",
                     "-w", "%{num_connects}\n", *extra, *args], cwd=out)
            self.assertEqual(r.returncode, 0, r.stderr)
            for i in range(count):
                with open(os.path.join(out, f"out{i}"), "rb") as f:
                    self.assertEqual(f.read(), bytes([i]) * (1000 + 977 * i), i)
        finally:
            shutil.rmtree(out, ignore_errors=True)
        lines = [l for l in self.log_lines(srv) if re.fullmatch(r"/f\d+\.bin", l[2])]
        return lines[-count:], sum(int(n) for n in r.stdout.split())

    def test_parallel_transfers_share_one_connection(self):
        lines, connects = self.parallel(50, "--parallel-max", "50")
        self.assertEqual(len(lines), 50)
        self.assertTrue(all(l[1] == "HTTP/2.0" for l in lines))
        # One connection for all: the later transfers waited for the first
        # one's ALPN answer, then took streams on it.
        self.assertEqual(len({l[0] for l in lines}), 1, lines)
        self.assertEqual(connects, 1)

    def test_concurrent_stream_limit_is_honoured(self):
        # More streams than the server allows would be refused and go again
        # on new connections: one connection means the rest waited their turn.
        lines, connects = self.parallel(20, "--parallel-max", "20", srv=self.few)
        self.assertEqual(len(lines), 20)
        self.assertEqual(len({l[0] for l in lines}), 1, lines)
        self.assertEqual(connects, 1)

    def test_version_lists_http2(self):
        r = run([VORP, "--version"])
        self.assertIn(b"HTTP2", r.stdout)


def frame(ftype, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([ftype, flags]) + \
        struct.pack(">I", stream) + payload


def read_frames_until_headers(conn):
    """Takes the client preface and frames up to its first HEADERS frame."""
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return False
        data += chunk
        pos = 24 if data.startswith(b"PRI * HTTP/2.0") else 0
        while len(data) >= pos + 9:
            length = int.from_bytes(data[pos:pos + 3], "big")
            if data[pos + 3] == 1:
                return True
            pos += 9 + length


STATUS_200 = b"\x88"  # HPACK: the static table's ":status: 200"
SETTINGS = frame(4, 0, 0)
SCRIPTS = {
    # name: (what the server sends after the request, expected exit code)
    "answer": (frame(1, 4, 1, STATUS_200) + frame(0, 1, 1, b"ok"), 0),
    "stream reset": (frame(1, 4, 1, STATUS_200) + frame(3, 0, 1, struct.pack(">I", 2)), 92),
    "DATA on stream 0": (frame(0, 0, 0, b"x"), 16),
    "pushed stream refused, the answer stands":
        (frame(5, 4, 1, struct.pack(">I", 2) + b"\x82\x84\x86") + frame(1, 4, 1, STATUS_200) +
         frame(0, 1, 1, b"ok"), 0),
    "closed mid-body": (frame(1, 4, 1, STATUS_200) + frame(0, 0, 1, b"part"), 18),
}


@unittest.skipUnless(vorp_has("HTTP2"), "built without HTTP/2")
class Http2ScriptedTest(unittest.TestCase):
    def test_errors_end_the_stream_or_the_session(self):
        for name, (reply, code) in SCRIPTS.items():
            with self.subTest(name):
                def handler(conn, _srv, reply=reply):
                    conn.sendall(SETTINGS)
                    if read_frames_until_headers(conn):
                        conn.sendall(reply)
                        conn.settimeout(2)
                        try:
                            while conn.recv(65536):
                                if name == "closed mid-body":
                                    break
                        except OSError:
                            pass
                with ScriptedServer(handler) as srv:
                    r = run([VORP, "-s", "--http2-prior-knowledge",
                             f"http://127.0.0.1:{srv.port}/"], timeout=20)
                self.assertEqual(r.returncode, code, r.stderr)
                if code == 0:
                    self.assertEqual(r.stdout, b"ok")


if __name__ == "__main__":
    unittest.main()
