"""Options that reach the transfer: what a scripted loopback server sees for
each setting the tool passes on, and what the tool makes of odd replies
(held-back headers, -D %, the progress bar's line end, -J names)."""

import gzip
import os
import tempfile
import unittest

from harness import VORP, ScriptedServer, run, vorp_has
from httpserver import HttpServer, parse_head
from tftpservers import RRQ, ScriptedTftp


def Server(reply):
    """Answers every request with `reply` (bytes) and keeps the requests."""
    return HttpServer(lambda _req: reply)


def ok(body=b"ok", extra=b""):
    return (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n" % len(body) + extra +
            b"\r\n" + body)


class SeamsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-seams-")

    def fetch(self, args, reply=None, path="/p", env=None):
        with Server(reply if reply is not None else ok()) as srv:
            url = f"http://127.0.0.1:{srv.port}{path}"
            r = run([VORP, *args, url], env={"COLUMNS": "60", **(env or {})}, cwd=self.dir)
            return srv.heads, r

    def test_request_settings_reach_the_wire(self):
        date = "Sun, 06 Nov 1994 08:49:37 GMT"
        cases = [
            (["-X", "PUT"], "PUT", "/p", {}),
            (["-X", "PROPFIND", "-d", "x"], "PROPFIND", "/p", {}),
            (["-z", date], "GET", "/p", {"if-modified-since": [date]}),
            (["-z", "-" + date], "GET", "/p", {"if-unmodified-since": [date]}),
            (["--path-as-is"], "GET", "/a/../b", {}),
            ([], "GET", "/b", {}),
        ]
        for args, method, target, headers in cases:
            with self.subTest(args=args):
                path = "/p" if target == "/p" else "/a/../b"
                heads, r = self.fetch(["-s", "-S", *args], path=path)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(len(heads), 1)
                m, t, h = parse_head(heads[0])
                self.assertEqual((m, t), (method, target))
                for name, value in headers.items():
                    self.assertEqual(h.get(name), value)

    def test_custom_method_comments(self):
        _, r = self.fetch(["-v", "-X", "post", "-d", "x"], env={"COLUMNS": "300"})
        self.assertIn("Note: Unnecessary use of -X or --request, POST is already inferred.",
                      r.stderr.decode())
        _, r = self.fetch(["-s", "-X", "HEAD"], ok(b""))
        self.assertEqual(r.stderr, b"")
        _, r = self.fetch(["-X", "HEAD"], ok(b""), env={"COLUMNS": "300"})
        self.assertIn("Warning: Setting custom HTTP method to HEAD with -X/--request may not work",
                      r.stderr.decode())

    @unittest.skipUnless(vorp_has("libz"), "built without zlib")
    def test_body_decoding(self):
        packed = gzip.compress(b"plain text")
        reply = ok(packed, b"Content-Encoding: gzip\r\n")
        _, r = self.fetch(["-s", "-S", "--compressed"], reply)
        self.assertEqual((r.returncode, r.stdout), (0, b"plain text"), r.stderr.decode())
        _, r = self.fetch(["-s", "-S", "--compressed", "--raw"], reply)
        self.assertEqual((r.returncode, r.stdout), (0, packed), r.stderr.decode())

    def test_body_length(self):
        # A wrong length is believed unless told otherwise.
        short = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhello"
        _, r = self.fetch(["-s", "-S"], short)
        self.assertEqual(r.stdout, b"he")
        _, r = self.fetch(["-s", "-S", "--ignore-content-length"], short)
        self.assertEqual((r.returncode, r.stdout), (0, b"hello"), r.stderr.decode())

    def test_user_name_in_url_refused(self):
        with Server(ok()) as srv:
            r = run([VORP, "-s", "--disallow-username-in-url", f"http://me@127.0.0.1:{srv.port}/"])
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(srv.heads, [])
            r = run([VORP, "-s", f"http://me@127.0.0.1:{srv.port}/"])
            self.assertEqual((r.returncode, r.stdout), (0, b"ok"))

    def test_dump_headers_to_the_error_stream(self):
        _, r = self.fetch(["-s", "-D", "%"])
        self.assertEqual(r.stdout, b"ok")
        self.assertTrue(r.stderr.startswith(b"HTTP/1.1 200 OK\r\n"), r.stderr)
        # "--stderr -" moves them along with the messages.
        _, r = self.fetch(["-s", "--stderr", "-", "-D", "%"])
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.stdout, ok()[:-2] + b"ok")

    def test_headers_kept_for_a_file_without_body(self):
        # -J holds the shown headers back until the name is known; with no
        # body and no name they still reach the file named from the URL.
        for extra in [b"", b"Content-Disposition: attachment; filename=\"named\"\r\n"]:
            with self.subTest(extra=extra):
                reply = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + extra + b"\r\n"
                _, r = self.fetch(["-s", "-S", "-I", "-i", "-J", "-O"], reply, path="/fallback")
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(os.listdir(self.dir), ["named" if extra else "fallback"])
                with open(os.path.join(self.dir, os.listdir(self.dir)[0]), "rb") as f:
                    self.assertEqual(f.read(), reply)
                os.remove(os.path.join(self.dir, os.listdir(self.dir)[0]))

    def test_progress_bar_line_ends_only_when_drawn(self):
        # Unknown size and over at once: nothing drawn, so no line end.
        unsized = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello"
        _, r = self.fetch(["-#", "-o", "out"], unsized)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        _, r = self.fetch(["-#", "-o", "out"], ok(b"hello"))
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stderr.endswith(b" 100.0%\n"), r.stderr)
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)

    def test_server_name_control_characters_replaced(self):
        reply = ok(b"x", b"Content-Disposition: attachment; filename=\"a\x1b]0;t\x07b.txt\"\r\n")
        _, r = self.fetch(["-s", "-S", "-J", "-O"], reply)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(os.listdir(self.dir), ["a_]0;t_b.txt"])


class SmallProtocolSeamsTest(unittest.TestCase):
    """The TFTP and TELNET options, seen in what a scripted server receives."""

    def test_tftp_options_reach_the_request(self):
        cases = [
            (["--tftp-blksize", "1024"], {"tsize": "0", "blksize": "1024"}),
            (["--tftp-blksize", "65464"], {"tsize": "0", "blksize": "65464"}),
            (["--tftp-no-options"], {}),
        ]
        for args, options in cases:
            with self.subTest(args=args), ScriptedTftp(lambda s: s.serve_blocks(b"x")) as srv:
                r = run([VORP, "-sS", *args, f"tftp://127.0.0.1:{srv.port}/f"])
                self.assertEqual((r.returncode, r.stdout), (0, b"x"), r.stderr)
                self.assertEqual(srv.requests, [(RRQ, ("f", "octet", options))])

    def test_telnet_options_reach_the_answers(self):
        got = []

        def server(conn, _server):
            conn.sendall(b"\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0")  # DO TTYPE, SEND
            data = b""
            conn.settimeout(5)
            while b"\xff\xf0" not in data:
                chunk = conn.recv(100)
                if not chunk:
                    break
                data += chunk
            got.append(data)

        with ScriptedServer(server) as srv:
            r = run([VORP, "-sS", "-t", "TTYPE=dumb", f"telnet://127.0.0.1:{srv.port}"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"\xff\xfa\x18\x00dumb\xff\xf0", got[0])


if __name__ == "__main__":
    unittest.main()
