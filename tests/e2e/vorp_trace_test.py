"""vorp traces end to end: the readable -v form, the --trace and --trace-ascii
dumps, time and id prefixes, and where the trace goes."""

import os
import pty
import re
import subprocess
import tempfile
import unittest

import terminal
from harness import VORP, quiet_env as harness_quiet_env, run
from httpserver import HttpServer

BODY = b"hello world\n"
RESPONSE = (b"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Type: text/plain\r\n\r\n" + BODY)


def quiet_env():
    return harness_quiet_env({"TZ": "UTC"})


class Server(HttpServer):
    """Answers every request with RESPONSE."""

    def __init__(self):
        super().__init__(lambda _req: RESPONSE)
        self.url = self.base + "/x.txt"


def mask(text, port):
    text = text.replace(str(port), "PORT")
    return re.sub(r"vorp/[0-9][0-9.]*", "vorp/V", text)


class TraceTest(unittest.TestCase):
    def setUp(self):
        self.srv = Server()
        self.port = self.srv.server.port
        self.dir = tempfile.mkdtemp(prefix="vorp-trace-")

    def tearDown(self):
        self.srv.close()

    def vorp(self, args):
        return run([VORP] + args, env=quiet_env(), cwd=self.dir, timeout=30)

    def test_verbose_prefixes_and_data_note(self):
        r = self.vorp(["-s", "-v", "-o", "out", self.srv.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = mask(r.stderr.decode(), self.port).split("\n")
        protocol = [l for l in lines if not l.startswith("* ")]
        self.assertEqual(protocol, [
            "> GET /x.txt HTTP/1.1\r",
            "> Host: 127.0.0.1:PORT\r",
            "> User-Agent: vorp/V\r",
            "> Accept: */*\r",
            "> \r",
            "< HTTP/1.1 200 OK\r",
            "< Content-Length: 12\r",
            "< Content-Type: text/plain\r",
            "< \r",
            "{ [12 bytes data]",
            "",
        ])
        with open(os.path.join(self.dir, "out"), "rb") as f:
            self.assertEqual(f.read(), BODY)

    def test_ascii_dump_to_stdout(self):
        r = self.vorp(["-s", "--trace-ascii", "-", self.srv.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        out = mask(r.stdout.decode(), self.port)
        # The title gives the size of what the server received, in decimal and hex.
        sent = len(self.srv.heads[0])
        self.assertIn(f"=> Send header, {sent} bytes (0x{sent:x})\n"
                      "0000: GET /x.txt HTTP/1.1\n"
                      "0015: Host: 127.0.0.1:PORT\n", out)
        self.assertIn("<= Recv header, 17 bytes (0x11)\n0000: HTTP/1.1 200 OK\n", out)
        self.assertIn("<= Recv data, 12 bytes (0xc)\n0000: hello world.\n", out)
        # The body itself follows on the same standard output.
        self.assertIn("hello world\n", out)
        for line in out.splitlines():
            self.assertRegex(line, r"^(== Info: |<= |=> |[0-9a-f]{4}: |hello world$)")

    def test_hex_dump_to_file_pads_last_row(self):
        trace = os.path.join(self.dir, "trace.bin.txt")
        r = self.vorp(["-s", "--trace", trace, "-o", "out", self.srv.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        with open(trace) as f:
            text = f.read()
        self.assertIn("<= Recv data, 12 bytes (0xc)\n"
                      "0000: 68 65 6c 6c 6f 20 77 6f 72 6c 64 0a " + " " * 12 + "hello world.\n",
                      text)
        self.assertIn("<= Recv header, 17 bytes (0x11)\n"
                      "0000: 48 54 54 50 2f 31 2e 31 20 32 30 30 20 4f 4b 0d HTTP/1.1 200 OK.\n"
                      "0010: 0a " + " " * 45 + ".\n", text)

    def test_time_and_id_prefixes(self):
        r = self.vorp(["-s", "--trace-ascii", "%", "--trace-time", "--trace-ids", "-o", "out",
                       self.srv.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        titles = [l for l in r.stderr.decode().splitlines() if not re.match(r"^[0-9a-f]{4}: ", l)]
        self.assertTrue(titles)
        for line in titles:
            self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d{6} (\[\d+-(\d+|x)\] )?(== Info: |<= |=> )")
        # Once connected, every event names the transfer and the connection.
        self.assertTrue(any(re.match(r"^\S+ \[0-\d+\] <= Recv header", l) for l in titles))

    def test_exact_ascii_trace_with_masked_times_and_ids(self):
        trace = os.path.join(self.dir, "t.txt")
        r = self.vorp(["-s", "--trace-ascii", trace, "--trace-time", "--trace-ids", "-o", "out",
                       self.srv.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(trace) as f:
            text = mask(f.read(), self.port)
        text = re.sub(r"^\d\d:\d\d:\d\d\.\d{6} ", "T ", text, flags=re.M)
        text = re.sub(r"^T \[\d+-\d+\] ", "T [I] ", text, flags=re.M)
        rows = [l for l in text.splitlines() if "== Info: " not in l]
        sent = len(self.srv.heads[0])
        self.assertEqual(rows, [
            f"T [I] => Send header, {sent} bytes (0x{sent:x})",
            "0000: GET /x.txt HTTP/1.1",
            "0015: Host: 127.0.0.1:PORT",
            "002c: User-Agent: vorp/V",
            f"{0x2c + len('User-Agent: vorp/') + len(self.version()) + 2:04x}: Accept: */*",
            f"{sent - 2:04x}: ",
            "T [I] <= Recv header, 17 bytes (0x11)",
            "0000: HTTP/1.1 200 OK",
            "T [I] <= Recv header, 20 bytes (0x14)",
            "0000: Content-Length: 12",
            "T [I] <= Recv header, 26 bytes (0x1a)",
            "0000: Content-Type: text/plain",
            "T [I] <= Recv header, 2 bytes (0x2)",
            "0000: ",
            "T [I] <= Recv data, 12 bytes (0xc)",
            "0000: hello world.",
        ])

    def version(self):
        head = self.srv.heads[0].decode()
        return re.search(r"User-Agent: vorp/(\S+)\r\n", head).group(1)

    def test_unwritable_trace_file_falls_back_to_stderr(self):
        r = self.vorp(["-s", "--trace-ascii", "/nonexistent/dir/t", "-o", "out", self.srv.url])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"<= Recv data, 12 bytes (0xc)\n", r.stderr)

    def test_data_note_hidden_when_body_shares_the_terminal(self):
        # stdout and stderr on one pseudo-terminal: the body is visible itself.
        master, slave = pty.openpty()
        env = dict(os.environ)
        env.update(quiet_env())
        p = subprocess.Popen([VORP, "-s", "-v", self.srv.url], stdin=slave, stdout=slave,
                             stderr=slave, env=env, cwd=self.dir)
        os.close(slave)
        out = terminal.drain(master, p)
        self.assertEqual(p.returncode, 0, out)
        self.assertIn(b"hello world", out)
        self.assertIn(b"< HTTP/1.1 200 OK", out)
        self.assertNotIn(b"bytes data]", out)


if __name__ == "__main__":
    unittest.main()
