"""vorp transfers end to end: bytes to files and standard output, output
naming, resume, uploads, queries, post-transfer steps and exit codes."""

import os
import random
import signal
import subprocess
import tempfile
import unittest

from harness import VORP, Nginx, free_port, quiet_env, run
from httpserver import HttpServer


def vorp(args, cwd=None, stdin=b"", timeout=30):
    return run([VORP] + args, env=quiet_env(), cwd=cwd, stdin=stdin, timeout=timeout)


def response(status=200, body=b"", headers=()):
    reason = {200: "OK", 206: "Partial Content", 404: "Not Found", 500: "Server Error"}
    head = f"HTTP/1.1 {status} {reason.get(status, 'X')}\r\n"
    head += f"Content-Length: {len(body)}\r\nConnection: close\r\n"
    for h in headers:
        head += h + "\r\n"
    return head.encode() + b"\r\n" + body


def request_line(head):
    return head.split(b"\r\n", 1)[0].decode()


class WithNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vorp-www-")
        rng = random.Random(1234)
        cls.blob = bytes(rng.getrandbits(8) for _ in range(300_000))
        with open(os.path.join(cls.root, "blob.bin"), "wb") as f:
            f.write(cls.blob)
        os.makedirs(os.path.join(cls.root, "dir"))
        with open(os.path.join(cls.root, "dir", "index.html"), "wb") as f:
            f.write(b"index\n")
        with open(os.path.join(cls.root, "empty"), "wb"):
            pass
        cls.nginx = Nginx(cls.root)
        cls.base = f"http://127.0.0.1:{cls.nginx.port}"

    @classmethod
    def tearDownClass(cls):
        cls.nginx.close()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorp-out-")

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()


class Downloads(WithNginx):
    def test_byte_exact_to_stdout_and_to_file(self):
        r = vorp(["-s", self.base + "/blob.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, self.blob)
        r = vorp(["-s", "-o", self.path("b"), self.base + "/blob.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(self.read("b"), self.blob)

    def test_outputs_pair_with_urls_by_position(self):
        r = vorp(["-s", self.base + "/blob.bin", "-o", self.path("one"), "-o", self.path("two"),
                  self.base + "/dir/index.html"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("one"), self.blob)
        self.assertEqual(self.read("two"), b"index\n")

    def test_more_outputs_than_urls_warns_once(self):
        r = vorp(["-o", self.path("a"), "-o", self.path("b"), "-o", self.path("c"),
                  "-o", self.path("d"), self.base + "/empty", self.base + "/empty"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count(b"Got more output options than URLs"), 1, r.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["a", "b"])

    def test_remote_names(self):
        cases = [
            ("/blob.bin", "blob.bin", False),
            ("/dir/", "dir", False),
            ("/", "vorp_response", True),
        ]
        for url_path, name, warns in cases:
            with self.subTest(url_path):
                tmp = tempfile.mkdtemp(prefix="vorp-O-")
                r = vorp(["-O", self.base + url_path, "-o", "/dev/null", self.base + "/empty"],
                         cwd=tmp)
                self.assertIn(r.returncode, (0, 22), r.stderr)
                self.assertTrue(os.path.exists(os.path.join(tmp, name)), os.listdir(tmp))
                self.assertEqual(
                    b'No remote file name, uses "vorp_response"' in r.stderr, warns, r.stderr)

    def test_output_dir_and_create_dirs(self):
        r = vorp(["-s", "--output-dir", self.path("d"), "--create-dirs", "-o", "x/y",
                  self.base + "/dir/index.html"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("d", "x", "y"), b"index\n")

    def test_missing_directory_without_create_dirs_fails_with_23(self):
        r = vorp(["-s", "-o", self.path("no", "such", "f"), self.base + "/dir/index.html"])
        self.assertEqual(r.returncode, 23)

    def test_empty_body_still_creates_the_file(self):
        r = vorp(["-s", "-o", self.path("e"), self.base + "/empty"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("e"), b"")

    def test_resume_from_existing_size(self):
        with open(self.path("part"), "wb") as f:
            f.write(self.blob[:100])
        r = vorp(["-s", "-C", "-", "-o", self.path("part"), self.base + "/blob.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("part"), self.blob)
        # Without a file -C - starts at 0.
        r = vorp(["-s", "-C", "-", "-o", self.path("fresh"), self.base + "/blob.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("fresh"), self.blob)

    def test_skip_existing_leaves_the_file_alone(self):
        with open(self.path("have"), "wb") as f:
            f.write(b"mine")
        r = vorp(["-v", "--skip-existing", "-o", self.path("have"), self.base + "/blob.bin"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b'skips transfer, "%s" exists locally' % self.path("have").encode(),
                      r.stderr)
        self.assertEqual(self.read("have"), b"mine")

    def test_no_clobber_numbers_the_name(self):
        for existing in ["out", "out.1"]:
            with open(self.path(existing), "wb") as f:
                f.write(b"old")
        r = vorp(["-s", "--no-clobber", "-o", self.path("out"), self.base + "/dir/index.html"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("out"), b"old")
        self.assertEqual(self.read("out.2"), b"index\n")

    def test_fail_and_remove_on_error(self):
        r = vorp(["-f", "-o", self.path("nf"), self.base + "/missing"])
        self.assertEqual(r.returncode, 22)
        self.assertIn(b"vorp: (22) ", r.stderr)
        self.assertFalse(os.path.exists(self.path("nf")))
        # -s hides the message, -S brings it back.
        self.assertEqual(vorp(["-s", "-f", self.base + "/missing"]).stderr, b"")
        self.assertIn(b"vorp: (22)", vorp(["-sS", "-f", self.base + "/missing"]).stderr)

    def test_fail_with_body_keeps_the_body_and_removes_it_with_remove_on_error(self):
        r = vorp(["-s", "--fail-with-body", "-o", self.path("fb"), self.base + "/missing"])
        self.assertEqual(r.returncode, 22)
        self.assertIn(b"404", self.read("fb"))
        # Notes are shown with -v.
        r = vorp(["-v", "--fail-with-body", "--remove-on-error", "-o", self.path("gone"),
                  self.base + "/missing"])
        self.assertEqual(r.returncode, 22)
        self.assertIn(b"vorp: (22) The requested URL returned error: 404", r.stderr)
        self.assertIn(b"Removed output file: " + self.path("gone").encode(), r.stderr)
        self.assertFalse(os.path.exists(self.path("gone")))

    def test_header_dump_shared_by_a_section_and_truncated_by_the_next_run(self):
        args = ["-s", "-D", self.path("h"), "-o", "/dev/null", self.base + "/empty",
                "-o", "/dev/null", self.base + "/dir/index.html"]
        for _ in range(2):
            r = vorp(args)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.read("h").count(b"HTTP/1.1 200"), 2, self.read("h"))


class Requests(unittest.TestCase):
    def test_query_cookies_and_upload_name(self):
        tmp = tempfile.mkdtemp(prefix="vorp-up-")
        up = os.path.join(tmp, "my file.txt")
        with open(up, "wb") as f:
            f.write(b"payload")
        with HttpServer(lambda _req: response(200, b"ok")) as srv:
            cases = [
                (["-G", "-d", "a=1", "--url-query", "b=2", srv.base + "/q"], "GET /q?a=1 "),
                (["--url-query", "b=2", srv.base + "/q?x"], "GET /q?x&b=2 "),
                (["-T", up, srv.base + "/up/"], "PUT /up/my%20file.txt "),
                (["-T", up, srv.base + "/up/?k=v"], "PUT /up/?k=v "),
            ]
            for args, line in cases:
                with self.subTest(line):
                    r = vorp(["-s"] + args)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(request_line(srv.requests[-1].head).startswith(line),
                                    srv.requests[-1].head)
            self.assertEqual(srv.requests[2].body, b"payload")

    def test_upload_pattern_belongs_to_its_own_url_only(self):
        tmp = tempfile.mkdtemp(prefix="vorp-up-")
        for name in ("u1", "u2"):
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(name.encode())
        with HttpServer(lambda _req: response(200, b"")) as srv:
            r = vorp(["-s", "-T", os.path.join(tmp, "u[1-2]"), srv.base + "/in/",
                      srv.base + "/plain"])
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = [request_line(h).rsplit(" ", 1)[0] for h in srv.heads]
            self.assertEqual(lines, ["PUT /in/u1", "PUT /in/u2", "GET /plain"])

    def test_errors_before_any_request(self):
        with HttpServer(lambda _req: response(200, b"ok")) as srv:
            r = vorp(["-d", "x", "-C", "100", srv.base + "/"])
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"cannot mix --continue-at with --data", r.stderr)
            r = vorp(["-b", "c=" + "x" * 8200, srv.base + "/"])
            self.assertEqual(r.returncode, 100)
            self.assertIn(b"skipped provided cookie, the cookie header would go over 8200 bytes",
                          r.stderr)
            self.assertEqual(srv.requests, [])

    def test_missing_upload_file(self):
        r = vorp(["-T", "/nonexistent/file", "http://127.0.0.1:1/"])
        self.assertEqual(r.returncode, 26)
        self.assertIn(b"cannot open '/nonexistent/file'", r.stderr)


def run_on_terminal(args):
    """Runs vorp with standard output on a pseudo-terminal; (code, output, errors)."""
    import pty
    master, slave = pty.openpty()
    p = subprocess.Popen([VORP] + args, stdout=slave, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, env=dict(os.environ, **quiet_env()))
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    err = p.stderr.read()
    p.stderr.close()
    p.wait(30)
    os.close(master)
    return p.returncode, out, err


class Terminal(unittest.TestCase):
    def test_binary_body_to_a_terminal_is_refused_unless_asked_for(self):
        with HttpServer(lambda _req: response(200, b"bin\0ary")) as srv:
            code, out, err = run_on_terminal([srv.base + "/"])
            self.assertEqual(code, 23, err)
            self.assertIn(b"Binary output can mess up your terminal.", err)
            self.assertNotIn(b"vorp: (23)", err)  # no second message
            self.assertNotIn(b"bin", out)
            code, out, err = run_on_terminal(["-o", "-", srv.base + "/"])
            self.assertEqual(code, 0, err)
            self.assertIn(b"bin\0ary", out)

    def test_text_to_a_terminal_shows_no_meter(self):
        with HttpServer(lambda _req: response(200, b"plain text\n")) as srv:
            code, out, err = run_on_terminal([srv.base + "/"])
            self.assertEqual(code, 0, err)
            self.assertIn(b"plain text", out)
            self.assertEqual(err, b"")


class ExitCodes(unittest.TestCase):
    def test_resolve_refused_and_http_errors(self):
        with HttpServer(lambda _req: response(404, b"no")) as srv:
            cases = [
                (["http://nothing.invalid/"], 6),
                ([f"http://127.0.0.1:{free_port()}/"], 7),
                (["-f", srv.base + "/"], 22),
                ([srv.base + "/"], 0),
            ]
            for args, code in cases:
                with self.subTest(args[-1]):
                    r = vorp(["-s", "-o", "/dev/null"] + args)
                    self.assertEqual(r.returncode, code, r.stderr)

    def test_output_into_a_closed_pipe_is_23(self):
        body = b"x" * (4 << 20)
        with HttpServer(lambda _req: response(200, body)) as srv:
            reader, writer = os.pipe()
            os.close(reader)
            p = subprocess.run([VORP, "-s", srv.base + "/"], stdout=writer,
                               stderr=subprocess.PIPE, env=dict(os.environ, **quiet_env()),
                               timeout=30)
            os.close(writer)
            self.assertEqual(p.returncode, 23, p.stderr)

    def test_no_url(self):
        r = vorp(["-o", "x"])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"vorp: (2) no URL specified", r.stderr)


if __name__ == "__main__":
    unittest.main()
