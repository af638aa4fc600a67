"""Options that reach the transfer: what a scripted loopback server sees for
each setting the tool passes on, and what the tool makes of odd replies
(held-back headers, -D %, the progress bar's line end, -J names)."""

import base64
import gzip
import os
import socket
import tempfile
import unittest

from harness import VORP, ScriptedServer, run, vorp_capabilities, vorp_has
from httpserver import HttpServer, parse_head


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


def mail_server(kind):
    """A mail server that agrees to everything and keeps every line it
    receives: "smtp" (EHLO offers AUTH PLAIN XOAUTH2), "imap" or "pop3"."""
    lines = []

    def handler(conn, _srv):
        f = conn.makefile("rb")
        say = conn.sendall
        say({"smtp": b"220 hi\r\n", "imap": b"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n",
             "pop3": b"+OK hi\r\n"}[kind])
        literal = 0
        while True:
            line = f.readline()
            if not line:
                return
            lines.append(line.rstrip(b"\r\n"))
            word = line.split(b" ", 2)
            if kind == "smtp":
                verb = word[0].upper().strip()
                if verb == b"EHLO":
                    say(b"250-x\r\n250-AUTH PLAIN XOAUTH2\r\n250 SIZE\r\n")
                elif verb == b"DATA":
                    say(b"354 go\r\n")
                    while f.readline() not in (b".\r\n", b""):
                        pass
                    say(b"250 stored\r\n")
                elif verb == b"QUIT":
                    say(b"221 bye\r\n")
                    return
                else:
                    say(b"235 ok\r\n" if verb == b"AUTH" else b"250 ok\r\n")
            elif kind == "imap":
                tag = word[0]
                if line.rstrip().endswith(b"}"):
                    literal = int(line.rstrip()[:-1].rsplit(b"{", 1)[1])
                    say(b"+ go\r\n")
                    lines.append(f.read(literal))
                    f.readline()
                say(tag + b" OK done\r\n")
                if len(word) > 1 and word[1].upper().strip() == b"LOGOUT":
                    return
            else:
                verb = word[0].upper().strip()
                if verb in (b"CAPA",):
                    say(b"+OK\r\nUSER\r\n.\r\n")
                elif verb == b"QUIT":
                    say(b"+OK bye\r\n")
                    return
                elif verb in (b"RETR", b"TOP") or (verb == b"LIST" and len(word) == 1):
                    say(b"+OK\r\nbody\r\n.\r\n")
                else:
                    say(b"+OK 1 2\r\n")

    return ScriptedServer(handler), lines


@unittest.skipUnless("smtp" in vorp_capabilities()[0], "built without the mail protocols")
class MailSeamsTest(unittest.TestCase):
    def talk(self, kind, path, args, stdin=b""):
        srv, lines = mail_server(kind)
        with srv:
            r = run([VORP, "-sS", *args, f"{kind}://127.0.0.1:{srv.port}{path}"], stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return lines

    def test_mail_settings_reach_the_wire(self):
        plain = lambda authz, user, pw: b"AUTH PLAIN " + base64.b64encode(f"{authz}\0{user}\0{pw}".encode())
        msg = ["-T", "-"]
        cases = [
            ("smtp", "/name.example", ["--mail-rcpt", "b@x"] + msg, b"EHLO name.example"),
            ("smtp", "/", ["--mail-from", "a@x", "--mail-rcpt", "b@x"] + msg, b"MAIL FROM:<a@x>"),
            ("smtp", "/", ["--mail-rcpt", "b@x", "--mail-rcpt", "c@x"] + msg, b"RCPT TO:<c@x>"),
            ("smtp", "/", ["--mail-rcpt", "b@x", "-u", "u:p", "--mail-auth", "m@x", "--login-options",
                           "AUTH=PLAIN"] + msg, b"MAIL FROM:<> AUTH=m@x"),
            ("smtp", "/", ["--mail-rcpt", "b@x", "-u", "u:p", "--login-options", "AUTH=PLAIN",
                           "--sasl-ir", "--sasl-authzid", "boss"] + msg, plain("boss", "u", "p")),
            ("smtp", "/", ["--mail-rcpt", "b@x", "-u", "u:", "--oauth2-bearer", "tok",
                           "--login-options", "AUTH=XOAUTH2", "--sasl-ir"] + msg,
             b"AUTH XOAUTH2 " + base64.b64encode(b"user=u\x01auth=Bearer tok\x01\x01")),
            ("smtp", "/", ["--mail-rcpt", "b@x", "-X", "EXPN"], b"EXPN b@x"),
            ("imap", "/Box", ["-T", "-", "--upload-flags", "answered,draft,-seen"], b"A1 APPEND \"Box\" (\\Answered \\Draft) {3}"),
            ("imap", "/Box", ["-X", "FETCH 1 FLAGS"], b"A2 FETCH 1 FLAGS"),
            ("imap", "/", ["-u", "u:p", "--login-options", "AUTH=+LOGIN"], b"A1 LOGIN \"u\" \"p\""),
            ("pop3", "/3", ["-l"], b"LIST 3"),
            ("pop3", "/3", ["-I"], b"TOP 3 0"),
            ("pop3", "/3", ["-X", "DELE"], b"DELE 3"),
            ("pop3", "/", ["-u", "u:p", "--login-options", "AUTH=+LOGIN"], b"PASS p"),
        ]
        for kind, path, args, want in cases:
            with self.subTest(args=args):
                lines = self.talk(kind, path, args, stdin=b"hi\n")
                self.assertIn(want, lines)


if __name__ == "__main__":
    unittest.main()
