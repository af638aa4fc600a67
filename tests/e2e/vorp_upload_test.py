"""vorp uploads end to end: from a file, from standard input ("-") and from
non-blocking standard input ("."), checked byte for byte at the server."""

import os
import random
import subprocess
import tempfile
import threading
import time
import unittest

from harness import VORP, ScriptedServer, read_request, run


def quiet_env():
    home = tempfile.mkdtemp(prefix="vorp-home-")
    return {"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home}


def read_exact(conn, rest, want):
    while len(rest) < want:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest[:want], rest[want:]


def read_line(conn, rest):
    while b"\r\n" not in rest:
        chunk = conn.recv(65536)
        if not chunk:
            return None, rest
        rest += chunk
    line, rest = rest.split(b"\r\n", 1)
    return line, rest


class UploadServer:
    """Records (request head, body) of every request; bodies come with a
    Content-Length or chunked."""

    def __init__(self):
        self.uploads = []
        self.lock = threading.Lock()
        self.server = ScriptedServer(self._handle)
        self.base = f"http://127.0.0.1:{self.server.port}"

    def _handle(self, conn, _server):
        data = read_request(conn)
        if not data:
            return
        head, rest = data.split(b"\r\n\r\n", 1)
        fields = {}
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            fields[name.strip().lower()] = value.strip()
        if fields.get(b"expect", b"").lower() == b"100-continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = b""
        if b"content-length" in fields:
            body, rest = read_exact(conn, rest, int(fields[b"content-length"]))
        elif fields.get(b"transfer-encoding", b"").lower() == b"chunked":
            while True:
                line, rest = read_line(conn, rest)
                if line is None:
                    break
                size = int(line.split(b";")[0], 16)
                chunk, rest = read_exact(conn, rest, size + 2)
                if size == 0:
                    break
                body += chunk[:size]
        with self.lock:
            self.uploads.append((head + b"\r\n", body))
        if head.split(b" ")[1].startswith(b"/slow"):
            # Answers only after the client's time limit: whether the upload
            # reader or the library notices the limit first, the result is 28.
            time.sleep(3)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

    def close(self):
        self.server.close()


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
        head, body = self.srv.uploads[-1]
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
        head, body = self.srv.uploads[-1]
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
        self.assertEqual(self.srv.uploads[-1][1], b"first piece;second piece")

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
