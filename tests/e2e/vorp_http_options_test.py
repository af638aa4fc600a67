"""HTTP request options end to end: what a scripted loopback server receives
(method, target, headers, body) for each body, query and header option."""

import os
import random
import tempfile
import unittest

from harness import VORP, run
from httpserver import HttpServer


def recorder():
    return HttpServer(lambda req: b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n" +
                      (b"ok" if req.method != "HEAD" else b""))


class HttpOptionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorp-http-")
        cls.lines = os.path.join(cls.dir, "lines.txt")
        with open(cls.lines, "wb") as f:
            f.write(b"one\r\ntwo\n")
        cls.headers = os.path.join(cls.dir, "headers.txt")
        with open(cls.headers, "wb") as f:
            f.write(b"# comment\nX-From-File: yes\n\nX-Second: 2\n")

    def send(self, args, stdin=b"", quiet=True):
        with recorder() as srv:
            url = f"http://127.0.0.1:{srv.port}/p"
            r = run([VORP, *(["-s", "-S"] if quiet else []), *args, url], stdin=stdin,
                    env={"COLUMNS": "300"})
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertEqual(len(srv.requests), 1)
            return srv.requests[0], r

    def test_bodies_and_methods(self):
        form = "application/x-www-form-urlencoded"
        cases = [
            (["-d", "a", "-d", "b"], "POST", "/p", b"a&b", form),
            (["--data-raw", "@x", "--data-ascii", "y"], "POST", "/p", b"@x&y", form),
            (["-d", "@" + self.lines], "POST", "/p", b"onetwo", form),
            (["--data-binary", "@" + self.lines], "POST", "/p", b"one\r\ntwo\n", form),
            (["--data-urlencode", "n=a b&c", "--data-urlencode", "=é"], "POST", "/p",
             b"n=a+b%26c&%C3%A9", form),
            (["--json", '{"a":', "--json", "1}"], "POST", "/p", b'{"a":1}', "application/json"),
            (["-G", "-d", "a=1", "-d", "b=2"], "GET", "/p?a=1&b=2", b"", None),
            (["--url-query", "a b&c", "--url-query", "+c=d/e"], "GET", "/p?a+b%26c&c=d/e", b"",
             None),
            (["-I"], "HEAD", "/p", b"", None),
        ]
        for args, method, target, body, ctype in cases:
            with self.subTest(args=args):
                req, _ = self.send(args)
                self.assertEqual(req.method, method)
                self.assertEqual(req.target, target)
                self.assertEqual(req.body, body)
                self.assertEqual(req.headers.get("content-type", [None])[0], ctype)

    def test_body_from_standard_input(self):
        req, _ = self.send(["--data-binary", "@-"], stdin=b"from\nstdin")
        self.assertEqual(req.body, b"from\nstdin")
        req, _ = self.send(["-d", "@-"], stdin=b"from\nstdin\n")
        self.assertEqual(req.body, b"fromstdin")

    def test_binary_body_with_nul_bytes_arrives_whole(self):
        rng = random.Random(7)
        data = bytes(rng.randrange(256) for _ in range(300000))
        self.assertIn(b"\0", data)
        path = os.path.join(self.dir, "random.bin")
        with open(path, "wb") as f:
            f.write(data)
        for args, stdin in ((["--data-binary", "@" + path], b""),
                            (["--data-binary", "@-"], data)):
            with self.subTest(args=args):
                req, _ = self.send(args, stdin=stdin)
                # Compared by length and digest: a failure must not print 300 kB.
                self.assertEqual(len(req.body), len(data))
                self.assertTrue(req.body == data)

    def test_json_headers(self):
        req, _ = self.send(["--json", "{}"])
        self.assertEqual(req.headers["accept"], ["application/json"])
        req, _ = self.send(["--json", "{}", "-H", "content-type: text/x-mine"])
        self.assertEqual(req.headers["content-type"], ["text/x-mine"])
        self.assertEqual(req.headers["accept"], ["application/json"])

    def test_multipart_form(self):
        req, _ = self.send(["-F", "name=value", "--form-string", "lit=@notafile"])
        self.assertEqual(req.method, "POST")
        ctype = req.headers["content-type"][0]
        self.assertTrue(ctype.startswith("multipart/form-data; boundary="), ctype)
        body = req.body
        self.assertIn(b'Content-Disposition: form-data; name="name"\r\n\r\nvalue\r\n', body)
        self.assertIn(b'Content-Disposition: form-data; name="lit"\r\n\r\n@notafile\r\n', body)

    def test_headers_agent_referer(self):
        req, _ = self.send(["-H", "X-Arg: 1", "-H", "@" + self.headers, "-e", "http://ref/"])
        h = req.headers
        self.assertEqual(h["x-arg"], ["1"])
        self.assertEqual(h["x-from-file"], ["yes"])
        self.assertEqual(h["x-second"], ["2"])
        self.assertEqual(h["referer"], ["http://ref/"])
        self.assertRegex(h["user-agent"][0], r"^vorp/\d+\.\d+\.\d+$")
        req, _ = self.send(["-H", "@-"], stdin=b"X-Stdin: 1\n")
        self.assertEqual(req.headers["x-stdin"], ["1"])
        req, _ = self.send(["-A", "agent/7"])
        self.assertEqual(req.headers["user-agent"], ["agent/7"])

    def test_time_condition_that_is_neither_date_nor_file(self):
        req, r = self.send(["-z", "no such date or file"], quiet=False)
        self.assertNotIn("if-modified-since", req.headers)
        self.assertIn("Warning: Illegal date format for -z, --time-cond (and not a filename). "
                      "Disabling time condition. See vorp_getdate(3) for valid date syntax.\n",
                      r.stderr.decode())
        # a body and an upload collide when the transfer is planned
        r = run([VORP, "-d", "x", "-T", self.lines, "http://127.0.0.1:1/"],
                env={"COLUMNS": "300"})
        self.assertEqual(r.returncode, 2)
        self.assertIn("Warning: You can only select one HTTP request method! You asked for both "
                      "PUT (-T, --upload-file) and POST (-d, --data).\n", r.stderr.decode())

    def test_conflicting_request_kinds_fail(self):
        r = run([VORP, "-F", "a=b", "-I", "http://127.0.0.1:1/"], env={"COLUMNS": "300"})
        self.assertEqual(r.returncode, 2)
        self.assertIn("You can only select one HTTP request method! You asked for both "
                      "HEAD (-I, --head) and multipart formpost (-F, --form).",
                      r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
