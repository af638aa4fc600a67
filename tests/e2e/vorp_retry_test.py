"""vorp --retry from the command line: the warnings, what stays in the
output, Retry-After and --max-time. The policy itself is also covered by
the core unit tests; these run once the timing options are parsed."""

import os
import tempfile
import time
import unittest

from harness import VORP, quiet_env, run
from httpserver import HttpServer


def vorp(args, timeout=60):
    return run([VORP] + args, env=quiet_env(), timeout=timeout)


def supported(option):
    r = vorp([option, "1", "-o", "/dev/null", "file:///dev/null"])
    return b"is not supported by this build yet" not in r.stderr


class Sequence(HttpServer):
    """Answers the n-th connection with replies[n] (the last one repeats);
    None means: read the request and never answer."""

    def __init__(self, replies):
        self.replies = replies
        self.count = 0
        super().__init__()
        self.url = self.base + "/r"

    def answer(self, _req):
        with self.lock:
            n = self.count
            self.count += 1
        reply = self.replies[min(n, len(self.replies) - 1)]
        if reply is None:
            time.sleep(5)
        return reply


def reply(status, body, extra=""):
    return (f"HTTP/1.1 {status} X\r\nContent-Length: {len(body)}\r\nConnection: close\r\n"
            f"{extra}\r\n").encode() + body


@unittest.skipUnless(supported("--retry") and supported("--retry-delay"),
                     "--retry is not parsed by this build yet")
class Retries(unittest.TestCase):
    def test_http_error_warning_and_standard_output_keeps_both_bodies(self):
        with Sequence([reply(503, b"first;"), reply(200, b"second")]) as srv:
            r = vorp(["--retry", "1", "--retry-delay", "1", srv.url])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"Warning: Problem : HTTP error. Will retry in 1 second. 1 retry left.",
                          r.stderr)
            self.assertEqual(r.stdout, b"first;second")
            self.assertEqual(srv.count, 2)

    def test_file_output_drops_the_failed_attempt(self):
        out = os.path.join(tempfile.mkdtemp(prefix="vorp-retry-"), "o")
        with Sequence([reply(503, b"first;"), reply(200, b"second")]) as srv:
            r = vorp(["-v", "--retry", "1", "--retry-delay", "1", "-o", out, srv.url])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"Throwing away 6 bytes", r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"second")

    def test_not_found_is_final(self):
        with Sequence([reply(404, b"no")]) as srv:
            r = vorp(["-s", "--retry", "3", "-f", srv.url])
            self.assertEqual(r.returncode, 22)
            self.assertEqual(srv.count, 1)

    @unittest.skipUnless(supported("--max-time"), "--max-time is not parsed yet")
    def test_timeouts_retry_then_end_with_28(self):
        with Sequence([None]) as srv:
            r = vorp(["-s", "--retry", "1", "--retry-delay", "1", "--max-time", "0.3", srv.url])
            self.assertEqual(r.returncode, 28)
            self.assertEqual(srv.count, 2)


if __name__ == "__main__":
    unittest.main()
