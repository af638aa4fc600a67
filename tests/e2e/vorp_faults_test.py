"""Faults met by trying vorp as a new user and as a script would: each case
shows the fault the way a user meets it, against real or scripted servers."""

import gzip
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from harness import VORP, Nginx, ScriptedServer, read_request, run
from vorp_https_test import Pki, TlsNginx


# Exit codes these cases end with.
RANGE_ERROR = 33
FILESIZE_EXCEEDED = 63


def quiet_env():
    home = tempfile.mkdtemp(prefix="vorp-home-")
    return {"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home}


def vorp(args, timeout=60, cwd=None, stdin=b""):
    return run([VORP] + args, env=quiet_env(), timeout=timeout, cwd=cwd, stdin=stdin)


def unwrapped(stderr):
    """Messages as one line of words, undoing the wrap at the terminal width."""
    return b" ".join(stderr.replace(b"\nvorp: ", b"\n").split())


def read_body(conn, head):
    """The rest of a request with Content-Length, after its head."""
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    body = head.split(b"\r\n\r\n", 1)[1]
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return body


class Recorder:
    """A scripted server that answers every request with answer(path) and
    keeps the request heads it saw."""

    def __init__(self, answer):
        self.answer = answer
        self.requests = []
        self.lock = threading.Lock()
        self.server = ScriptedServer(self._handle)
        self.base = f"http://127.0.0.1:{self.server.port}"

    def _handle(self, conn, _server):
        while True:
            head = read_request(conn)
            if b"\r\n\r\n" not in head:
                return
            with self.lock:
                self.requests.append(head)
            path = head.split(b" ")[1].decode()
            reply = self.answer(path)
            if reply is None:
                return
            conn.sendall(reply)

    def close(self):
        self.server.close()


def response(status, body=b"", headers=()):
    head = f"HTTP/1.1 {status}\r\nContent-Length: {len(body)}\r\n"
    head += "".join(h + "\r\n" for h in headers)
    return head.encode() + b"\r\n" + body


class ResumeCompleteFileTest(unittest.TestCase):
    """A resume of a file that is already whole must leave it as it is."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vorp-resume-")
        cls.data = os.urandom(5000)
        with open(os.path.join(cls.root, "f"), "wb") as f:
            f.write(cls.data)
        cls.nginx = Nginx(cls.root)
        cls.url = f"http://127.0.0.1:{cls.nginx.port}/f"

    @classmethod
    def tearDownClass(cls):
        cls.nginx.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_complete_file_is_left_alone(self):
        work = tempfile.mkdtemp(prefix="vorp-resume-out-")
        self.addCleanup(shutil.rmtree, work, True)
        out = os.path.join(work, "f")
        self.assertEqual(vorp(["-s", "-o", out, self.url]).returncode, 0)
        for extra in ([], ["-f"]):
            with self.subTest(extra=extra):
                r = vorp(extra + ["-v", "-C", "-", "-o", out, self.url])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"already complete", r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.data)

    def test_longer_local_file_is_a_range_error(self):
        work = tempfile.mkdtemp(prefix="vorp-resume-out-")
        self.addCleanup(shutil.rmtree, work, True)
        out = os.path.join(work, "f")
        local = self.data + b"x" * 1000
        with open(out, "wb") as f:
            f.write(local)
        r = vorp(["-sS", "-C", "-", "-o", out, self.url])
        self.assertEqual(r.returncode, RANGE_ERROR, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), local)


class TraceRequestBodyTest(unittest.TestCase):
    """Bodies given on the command line appear in the traces."""

    def test_bodies_are_traced(self):
        rec = Recorder(lambda path: response("200 OK", b"ok"))
        self.addCleanup(rec.close)
        work = tempfile.mkdtemp(prefix="vorp-trace-body-")
        self.addCleanup(shutil.rmtree, work, True)
        cases = [
            (["-d", "alpha=1"], b"alpha=1"),
            (["--data-binary", "beta\x01two"], b"beta\x01two"),
            (["--json", '{"gamma":3}'], b'{"gamma":3}'),
            (["--data-urlencode", "delta=ab"], b"delta=ab"),
        ]
        for args, sent in cases:
            with self.subTest(args=args):
                trace = os.path.join(work, "trace")
                r = vorp(args + ["-s", "-o", os.devnull, "--trace", trace, rec.base + "/"])
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(trace, "rb") as f:
                    text = f.read()
                self.assertIn(f"=> Send data, {len(sent)} bytes".encode(), text)
                hexed = b" ".join(b"%02x" % c for c in sent[:16])
                self.assertIn(hexed, text)
                r = vorp(args + ["-s", "-o", os.devnull, "-v", rec.base + "/"])
                self.assertIn(f"}} [{len(sent)} bytes data]".encode(), r.stderr)


class MaxFilesizeDecodedTest(unittest.TestCase):
    """--max-filesize holds for what is written, not what was on the wire."""

    def test_decoded_bytes_count(self):
        body = gzip.compress(b"\0" * (8 << 20))
        rec = Recorder(lambda path: response("200 OK", body, ["Content-Encoding: gzip"]))
        self.addCleanup(rec.close)
        work = tempfile.mkdtemp(prefix="vorp-maxsize-")
        self.addCleanup(shutil.rmtree, work, True)
        out = os.path.join(work, "o")
        r = vorp(["-sS", "--compressed", "--max-filesize", "1M", "-o", out, rec.base + "/"])
        self.assertEqual(r.returncode, FILESIZE_EXCEEDED, r.stderr)
        self.assertIn(b"Maximum file size exceeded", r.stderr)
        self.assertLessEqual(os.path.getsize(out) if os.path.exists(out) else 0, 1 << 20)
        r = vorp(["-sS", "--compressed", "--max-filesize", "9M", "-o", out, rec.base + "/"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(out), 8 << 20)


class ContentCodingTest(unittest.TestCase):
    def fetch(self, body, coding):
        rec = Recorder(lambda path: response("200 OK", body, ["Content-Encoding: " + coding]))
        self.addCleanup(rec.close)
        return vorp(["-sS", "--compressed", rec.base + "/"])

    def test_stacked_codings(self):
        plain = b"layered body\n" * 50
        body = plain
        for _ in range(5):
            body = gzip.compress(body)
        r = self.fetch(body, ",".join(["gzip"] * 5))
        self.assertEqual((r.returncode, r.stdout), (0, plain), r.stderr)
        # Hundreds of layers are refused, not decoded (nor a crash).
        for _ in range(545):
            body = gzip.compress(body, compresslevel=1)
        r = self.fetch(body, ",".join(["gzip"] * 550))
        self.assertEqual(r.returncode, 61, r.stderr)
        self.assertIn(b"More than 5 stacked content codings", r.stderr)
        self.assertEqual(r.stdout, b"")
        r = self.fetch(b"", ",".join(["gzip"] * 20000))
        self.assertEqual(r.returncode, 61, r.stderr)

    @unittest.skipUnless(shutil.which("zstd"), "needs the zstd command")
    def test_zstd_frame_filling_the_buffer(self):
        for size in (16384, 49152, 1 << 20):
            with self.subTest(size=size):
                body = subprocess.run(["zstd", "-q", "-c"], input=b"\0" * size,
                                      stdout=subprocess.PIPE, check=True).stdout
                r = self.fetch(body, "zstd")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"\0" * size)


class EmptyProtocolSetTest(unittest.TestCase):
    def test_nothing_allowed_means_nothing_fetched(self):
        rec = Recorder(lambda path: response("302 Found", b"", ["Location: /next"])
                       if path == "/" else response("200 OK", b"next"))
        self.addCleanup(rec.close)
        for proto in ("=nosuch", "-all", "-all,nosuch"):
            with self.subTest(proto=proto):
                r = vorp(["--proto", proto, rec.base + "/next"])
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b'Protocol "http" disabled', r.stderr)
                self.assertEqual(rec.requests, [])
        r = vorp(["-sS", "-L", "--proto-redir", "=nosuch", rec.base + "/"])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b'Protocol "http" not supported or disabled', r.stderr)
        self.assertEqual(len(rec.requests), 1)
        # A set that names something still works.
        r = vorp(["-sS", "-L", "--proto", "=nosuch,http", rec.base + "/"])
        self.assertEqual((r.returncode, r.stdout), (0, b"next"), r.stderr)


def body_reader(conn, _server):
    """Takes the whole chunked body (answering an Expect) before replying."""
    head = read_request(conn)
    if b"100-continue" in head.lower():
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    data = head.split(b"\r\n\r\n", 1)[1]
    while not data.endswith(b"0\r\n\r\n"):
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
    conn.sendall(response("200 OK", b"got it"))


class FormFileErrorTest(unittest.TestCase):
    def test_unreadable_form_file_names_it(self):
        server = ScriptedServer(body_reader)
        self.addCleanup(server.close)
        url = f"http://127.0.0.1:{server.port}/"
        work = tempfile.mkdtemp(prefix="vorp-form-")
        self.addCleanup(shutil.rmtree, work, True)
        missing = os.path.join(work, "missing.txt")
        for field in ("f=@" + missing, "f=<" + missing, "f=@" + missing + ",/etc/hostname"):
            with self.subTest(field=field):
                r = vorp(["-sS", "-F", field, url])
                self.assertEqual(r.returncode, 26, r.stderr)
                self.assertIn(missing.encode() + b": No such file or directory",
                              unwrapped(r.stderr))
                self.assertNotIn(b"aborted by callback", r.stderr)
        self.assertEqual(server.connections, 0)
        # A file that opens but cannot be read fails during the transfer, as clearly.
        r = vorp(["-sS", "-F", "f=@" + work, url])
        self.assertEqual(r.returncode, 26, r.stderr)
        self.assertIn(b"Cannot read the form file " + work.encode() + b": Is a directory",
                      unwrapped(r.stderr))


class LineBreakInRequestValuesTest(unittest.TestCase):
    """Values that become part of the request head cannot carry CR or LF."""

    def test_refused_before_anything_is_sent(self):
        rec = Recorder(lambda path: response("200 OK", b"ok"))
        self.addCleanup(rec.close)
        work = tempfile.mkdtemp(prefix="vorp-crlf-")
        self.addCleanup(shutil.rmtree, work, True)
        config = os.path.join(work, "config")
        with open(config, "w") as f:
            f.write('user-agent = "x\\r\\nInjected: 1"\n')
        cases = [
            (["-A", "x\r\nInjected: 1"], b"user agent"),
            (["-A", "x\nInjected: 1"], b"user agent"),
            (["-e", "http://a/\r\nInjected: 1"], b"referer"),
            (["-X", "GET / HTTP/1.1\r\nInjected: 1\r\nX-Y:"], b"request method"),
            (["-K", config], b"user agent"),
        ]
        for args, what in cases:
            with self.subTest(args=args):
                r = vorp(["-sS"] + args + [rec.base + "/"])
                self.assertEqual(r.returncode, 43, r.stderr)
                self.assertIn(what, r.stderr)
                self.assertIn(b"CR or LF", r.stderr)
        self.assertEqual(rec.requests, [])
        # Plain values still go out.
        r = vorp(["-sS", "-A", "agent/1", "-e", "http://a/", "-X", "GET", rec.base + "/"])
        self.assertEqual((r.returncode, r.stdout), (0, b"ok"), r.stderr)
        self.assertIn(b"User-Agent: agent/1\r\n", rec.requests[0])


class TlsVerboseTest(unittest.TestCase):
    """-v describes the server certificate and notes a stored session once."""

    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = tempfile.mkdtemp(prefix="vorp-tls-verbose-")
        with open(os.path.join(cls.root, "f"), "w") as f:
            f.write("hi")
        cls.good = TlsNginx(cls.root, cls.pki.path("good.pem"), cls.pki.path("good.key"))
        cls.wrong = TlsNginx(cls.root, cls.pki.path("wronghost.pem"),
                             cls.pki.path("wronghost.key"))

    @classmethod
    def tearDownClass(cls):
        cls.good.close()
        cls.wrong.close()
        cls.pki.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def verbose(self, *args):
        r = vorp(["-sS", "-v", "-o", os.devnull, *args])
        self.assertEqual(r.returncode, 0, r.stderr)
        return [line[2:] for line in r.stderr.decode().splitlines() if line.startswith("* ")]

    def test_certificate_lines(self):
        notes = self.verbose("--cacert", self.pki.path("ca.pem"), self.good.url("/f"))
        at = notes.index("Server certificate:")
        cert = notes[at + 1:at + 8]
        self.assertEqual(cert[0], "  subject: CN = localhost")
        self.assertEqual(cert[1], "  issuer: CN = Throwaway Test CA")
        self.assertRegex(cert[2], r"^  valid from: \w{3} +\d+ [\d:]+ \d{4} GMT$")
        self.assertRegex(cert[3], r"^  valid until: \w{3} +\d+ [\d:]+ \d{4} GMT$")
        self.assertEqual(cert[4], "  subject alternative names: DNS:localhost, IP:127.0.0.1")
        self.assertEqual(cert[5], '  host "localhost" matched DNS:localhost')
        self.assertEqual(cert[6], "  verification: ok")
        # TLS 1.3 servers send more than one ticket for one handshake.
        stored = [n for n in notes if n.startswith("TLS session stored")]
        self.assertEqual(stored, [f"TLS session stored for localhost:{self.good.port}"])

    def test_unchecked_certificate_says_what_the_check_found(self):
        notes = self.verbose("-k", self.wrong.url("/f"))
        self.assertIn("  subject alternative names: DNS:elsewhere.test", notes)
        self.assertIn('  host "localhost" matched no name of the certificate', notes)
        # The words are the TLS library's own; what matters is that the skipped
        # check is reported as failed, not as "ok".
        said = [n for n in notes if n.startswith("  verification: not required (the check said: ")]
        self.assertEqual(len(said), 1, notes)
        self.assertNotIn("said: ok)", said[0])


class RedirectTest(unittest.TestCase):
    def test_cookie_text_stays_with_first_host(self):
        b = Recorder(lambda path: response("200 OK", b"B"))
        self.addCleanup(b.close)
        a = Recorder(lambda path: response("302 Found", b"", [f"Location: {b.base}/landing"]))
        self.addCleanup(a.close)
        for trusted in (False, True):
            with self.subTest(trusted=trusted):
                a.requests.clear()
                b.requests.clear()
                args = ["-sS", "-L", "-b", "sid=SECRET", "-o", os.devnull]
                if trusted:
                    args.append("--location-trusted")
                r = vorp(args + [a.base + "/"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"Cookie: sid=SECRET", a.requests[0])
                self.assertEqual(b"sid=SECRET" in b.requests[0], trusted)

    def test_cookie_text_kept_on_same_origin(self):
        rec = Recorder(lambda path: response("302 Found", b"", ["Location: /two"])
                       if path == "/" else response("200 OK", b"two"))
        self.addCleanup(rec.close)
        r = vorp(["-sS", "-L", "-b", "sid=SECRET", rec.base + "/"])
        self.assertEqual(r.stdout, b"two")
        self.assertEqual(len(rec.requests), 2)
        self.assertIn(b"Cookie: sid=SECRET", rec.requests[1])

    def test_dead_kept_connection_retried_on_every_hop(self):
        # Each connection answers one request and drops the next one unanswered,
        # so every hop finds its kept connection dead.
        hops = 6

        def handle(conn, _server):
            head = read_request(conn)
            if not head:
                return
            n = int(head.split(b" ")[1].decode().strip("/") or 0)
            if n < hops:
                conn.sendall(response("302 Found", b"", [f"Location: /{n + 1}"]))
            else:
                conn.sendall(response("200 OK", b"end"))
            read_request(conn)

        server = ScriptedServer(handle)
        self.addCleanup(server.close)
        r = vorp(["-sS", "-L", f"http://127.0.0.1:{server.port}/0"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"end")

    def test_unparsable_location_fails_with_3(self):
        for location in ("http://127.0.0.1:99999/", "http://[::1/x"):
            with self.subTest(location=location):
                rec = Recorder(lambda path: response("302 Found", b"moved page",
                                                     [f"Location: {location}"]))
                self.addCleanup(rec.close)
                r = vorp(["-sS", "-L", rec.base + "/"])
                self.assertEqual(r.returncode, 3, r.stderr)
                self.assertIn(b"redirect", r.stderr.lower())
                self.assertIn(location.encode(), r.stderr)
                self.assertEqual(r.stdout, b"")
                # Without -L the answer is the result, as before.
                r = vorp(["-sS", rec.base + "/"])
                self.assertEqual((r.returncode, r.stdout), (0, b"moved page"))


if __name__ == "__main__":
    unittest.main()
