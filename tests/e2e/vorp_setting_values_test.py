"""Enumerated settings from the command line to the wire: the value the
tool hands over must be the one the library acts on, which shows in what
reaches a scripted server."""

import os
import tempfile
import threading
import unittest

from harness import VORP, ScriptedServer, read_request, run

DATE = "Sat, 01 Jan 2000 00:00:00 GMT"


def quiet_env():
    home = tempfile.mkdtemp(prefix="vorp-home-")
    return {"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home}


class Http:
    """Answers each request with `answer(head)` and keeps the heads."""

    def __init__(self, answer):
        self.answer = answer
        self.heads = []
        self.lock = threading.Lock()
        self.server = ScriptedServer(self._handle)
        self.url = f"http://127.0.0.1:{self.server.port}/"

    def _handle(self, conn, _server):
        while True:
            head = read_request(conn)
            if b"\r\n\r\n" not in head:
                return
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            body = head.split(b"\r\n\r\n", 1)[1]
            while len(body) < length:
                more = conn.recv(65536)
                if not more:
                    return
                body += more
            with self.lock:
                self.heads.append(head)
            conn.sendall(self.answer(head))
            if b"HTTP/1.0" in head.split(b"\r\n")[0]:
                return


def ok(head):
    # Answered in the request's own version, so the write-out shows it.
    version = head.split(b"\r\n")[0].rsplit(b" ", 1)[1]
    return version + b" 200 OK\r\nContent-Length: 2\r\n\r\nok"


def moved_then_ok(head):
    if head.split(b" ")[1] == b"/":
        return b"HTTP/1.1 301 Moved\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"
    return ok(head)


def digest_challenge(head):
    if b"Authorization: Digest" in head:
        return ok(head)
    return (b"HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n"
            b"Content-Length: 0\r\n\r\n")


class SettingValuesOnTheWireTest(unittest.TestCase):
    def first_line(self, head):
        return head.split(b"\r\n")[0]

    def test_http_settings(self):
        netrc = tempfile.NamedTemporaryFile("w", suffix=".netrc", delete=False)
        netrc.write("machine 127.0.0.1 login nu password np\n")
        netrc.close()
        self.addCleanup(os.unlink, netrc.name)
        # (arguments, server, what the server must see, --write-out text or None)
        rows = [
            (["-0"], ok, lambda h: self.first_line(h[0]) == b"GET / HTTP/1.0", "1"),
            (["--http1.0"], ok, lambda h: self.first_line(h[0]) == b"GET / HTTP/1.0", "1"),
            (["--http1.1"], ok, lambda h: self.first_line(h[0]) == b"GET / HTTP/1.1", "1.1"),
            (["-z", DATE], ok, lambda h: b"If-Modified-Since: " + DATE.encode() in h[0], None),
            (["-z", "-" + DATE], ok,
             lambda h: b"If-Unmodified-Since: " + DATE.encode() in h[0], None),
            (["-L", "-d", "x=1", "--post301"], moved_then_ok,
             lambda h: self.first_line(h[1]) == b"POST /next HTTP/1.1", None),
            (["-L", "-d", "x=1"], moved_then_ok,
             lambda h: self.first_line(h[1]) == b"GET /next HTTP/1.1", None),
            (["--basic", "-u", "u:p"], ok, lambda h: b"Authorization: Basic dTpw" in h[0], None),
            (["--digest", "-u", "u:p"], digest_challenge,
             lambda h: len(h) == 2 and b"Authorization" not in h[0]
             and b"Authorization: Digest username=\"u\"" in h[1], None),
            (["--netrc-file", netrc.name], ok,
             lambda h: b"Authorization: Basic bnU6bnA=" in h[0], None),
        ]
        for args, answer, seen, version in rows:
            with self.subTest(args=args):
                srv = Http(answer)
                self.addCleanup(srv.server.close)
                r = run([VORP, "-sS", "-o", os.devnull, "-w", "%{http_version}"] + args +
                        [srv.url], env=quiet_env(), timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(seen(srv.heads), srv.heads)
                if version:
                    self.assertEqual(r.stdout.decode(), version)

    def test_proxy_type_reaches_the_handshake(self):
        for option, first_byte in (("--socks4", 4), ("--socks4a", 4), ("--socks5", 5),
                                   ("--socks5-hostname", 5)):
            with self.subTest(option=option):
                seen = []
                done = threading.Event()

                def handle(conn, _server, seen=seen, done=done):
                    seen.append(conn.recv(1))
                    done.set()

                proxy = ScriptedServer(handle)
                self.addCleanup(proxy.close)
                run([VORP, "-s", option, f"127.0.0.1:{proxy.port}", "http://127.0.0.1:9/"],
                    env=quiet_env(), timeout=30)
                done.wait(5)
                self.assertEqual(seen, [bytes([first_byte])])

    def test_http_version_reaches_the_first_bytes(self):
        # Prior knowledge opens with the HTTP/2 connection preface; HTTP/1.1
        # (and --http2 on a cleartext URL, which stays on HTTP/1.1 here) with
        # a request line.
        preface = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
        request_line = b"GET / HTTP/1.1\r\n"
        for option, want in (("--http2-prior-knowledge", preface), ("--http1.1", request_line),
                             ("--http2", request_line)):
            with self.subTest(option=option):
                seen = []
                done = threading.Event()

                def handle(conn, _server, seen=seen, done=done, n=len(want)):
                    data = b""
                    while len(data) < n:
                        more = conn.recv(n - len(data))
                        if not more:
                            break
                        data += more
                    seen.append(data)
                    done.set()

                server = ScriptedServer(handle)
                self.addCleanup(server.close)
                run([VORP, "-s", "-m", "5", option, f"http://127.0.0.1:{server.port}/"],
                    env=quiet_env(), timeout=30)
                done.wait(5)
                self.assertEqual(seen, [want])


if __name__ == "__main__":
    unittest.main()
