"""vorp uploads end to end: from a file, from standard input ("-") and from
non-blocking standard input ("."), checked byte for byte at the server."""

import os
import random
import subprocess
import tempfile
import threading
import time
import unittest

from harness import VORP, quiet_env, run
from httpserver import HttpServer


class UploadServer(HttpServer):
    """Records every request with its body (Content-Length or chunked)."""

    def __init__(self):
        super().__init__(expect_continue=True)

    def answer(self, req):
        if req.target.startswith("/slow"):
            # Answers only after the client's time limit: whether the upload
            # reader or the library notices the limit first, the result is 28.
            time.sleep(3)
        return b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"


class UploadTest(unittest.TestCase):
    def setUp(self):
        self.srv = UploadServer()
        self.dir = tempfile.mkdtemp(prefix="vorp-up-")

    def tearDown(self):
        self.srv.close()

    def put_file(self, data):
        path = os.path.join(self.dir, "src.bin")
        with open(path, "wb") as f:
            f.write(data)
        r = run([VORP, "-s", "-S", "-T", path, f"{self.srv.base}/up/"], env=quiet_env(),
                cwd=self.dir, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"ok")
        head, body = self.srv.requests[-1].head, self.srv.requests[-1].body
        self.assertTrue(head.startswith(b"PUT /up/src.bin HTTP/1.1\r\n"), head)
        return head, body

    def test_file_upload_arrives_whole(self):
        data = random.Random(7).randbytes(300000)
        head, body = self.put_file(data)
        self.assertIn(b"Content-Length: 300000\r\n", head)
        self.assertEqual(body, data)

    def test_empty_file_upload(self):
        head, body = self.put_file(b"")
        self.assertIn(b"Content-Length: 0\r\n", head)
        self.assertEqual(body, b"")

    def test_stdin_upload(self):
        data = random.Random(8).randbytes(100000)
        r = run([VORP, "-s", "-S", "-T", "-", f"{self.srv.base}/in"], stdin=data, env=quiet_env(),
                cwd=self.dir, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        head, body = self.srv.requests[-1].head, self.srv.requests[-1].body
        self.assertTrue(head.startswith(b"PUT /in HTTP/1.1\r\n"), head)
        self.assertEqual(body, data)

    def test_nonblocking_stdin_pauses_until_data_arrives(self):
        # A pipe that stays idle for a while, then delivers in two pieces.
        env = dict(os.environ)
        env.update(quiet_env())
        p = subprocess.Popen([VORP, "-s", "-S", "-T", ".", f"{self.srv.base}/dot"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, cwd=self.dir)
        time.sleep(0.3)
        p.stdin.write(b"first piece;")
        p.stdin.flush()
        time.sleep(0.3)
        p.stdin.write(b"second piece")
        p.stdin.close()
        p.wait(timeout=20)
        out, err = p.stdout.read(), p.stderr.read()
        p.stdout.close()
        p.stderr.close()
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(out, b"ok")
        self.assertEqual(self.srv.requests[-1].body, b"first piece;second piece")

    def test_max_time_ends_an_idle_standard_input(self):
        env = dict(os.environ)
        env.update(quiet_env())
        p = subprocess.Popen([VORP, "-s", "-m", "1", "-T", "-", f"{self.srv.base}/slow"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, cwd=self.dir)
        start = time.monotonic()
        try:
            p.wait(timeout=10)  # stdin stays open and silent
        finally:
            p.kill() if p.returncode is None else None
            p.stdin.close()
        elapsed = time.monotonic() - start
        err = p.stderr.read()
        p.stdout.close()
        p.stderr.close()
        if b"not supported by this build yet" in err:
            self.skipTest("-m is not handled by this build yet")
        self.assertLess(elapsed, 5)
        self.assertEqual(p.returncode, 28, err)


if __name__ == "__main__":
    unittest.main()
