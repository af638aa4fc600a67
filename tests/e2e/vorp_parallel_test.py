"""vorp's drivers: parallel limits as the server sees them, --fail-early in
both drivers, --rate pacing."""

import os
import tempfile
import time
import unittest

from harness import VORP, quiet_env, run
from httpserver import HttpServer


def vorp(args, cwd=None, timeout=60):
    return run([VORP] + args, env=quiet_env(), cwd=cwd, timeout=timeout)


class Counting(HttpServer):
    """Answers /ok/N with "body N" after `delay` seconds and /bad/N at once
    with a 404; records the peak number of requests in progress."""

    def __init__(self, delay=0.2):
        self.delay = delay
        self.active = 0
        self.peak = 0
        self.paths = []
        super().__init__()

    def answer(self, req):
        path = req.target
        with self.lock:
            self.paths.append(path)
            self.active += 1
            self.peak = max(self.peak, self.active)
        try:
            if path.startswith("/bad"):
                status, body = "404 Not Found", b"missing"
            else:
                time.sleep(self.delay)
                status, body = "200 OK", b"body " + path.rsplit("/", 1)[1].encode()
        finally:
            # Done before the answer goes out: once the client has it, it may
            # start the next request before this thread runs again.
            with self.lock:
                self.active -= 1
        return (f"HTTP/1.1 {status}\r\nContent-Length: {len(body)}\r\n"
                f"Connection: close\r\n\r\n".encode() + body)


class Parallel(unittest.TestCase):
    def test_parallel_max_bounds_concurrency_and_every_file_arrives(self):
        tmp = tempfile.mkdtemp(prefix="vorp-par-")
        with Counting() as srv:
            r = vorp(["-s", "-Z", "--parallel-max", "3", "-o", os.path.join(tmp, "f#1"),
                      srv.base + "/ok/[1-10]"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertLessEqual(srv.peak, 3, srv.paths)
            self.assertGreaterEqual(srv.peak, 2, srv.paths)
        for i in range(1, 11):
            with open(os.path.join(tmp, f"f{i}"), "rb") as f:
                self.assertEqual(f.read(), b"body %d" % i)

    def test_default_runs_many_at_once(self):
        with Counting(delay=0.5) as srv:
            r = vorp(["-s", "-Z", "-o", "/dev/null", srv.base + "/ok/[1-20]"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertGreaterEqual(srv.peak, 10, srv.paths)

    def test_fail_early_aborts_the_others(self):
        with Counting(delay=6) as srv:
            start = time.time()
            r = vorp(["-Z", "--fail-early", "-f", "-o", "/dev/null", srv.base + "/ok/1",
                      "-o", "/dev/null", srv.base + "/ok/2", "-o", "/dev/null",
                      srv.base + "/bad/3"])
            self.assertEqual(r.returncode, 22, r.stderr)
            self.assertLess(time.time() - start, 4.5, r.stderr)
            self.assertIn(b"Transfer aborted due to critical error in another transfer", r.stderr)

    def test_without_fail_early_every_transfer_finishes(self):
        with Counting(delay=0.1) as srv:
            r = vorp(["-s", "-Z", "-f", "-o", "/dev/null", srv.base + "/bad/1", "-o", "/dev/null",
                      srv.base + "/ok/2"])
            self.assertEqual(r.returncode, 22)
            self.assertEqual(sorted(srv.paths), ["/bad/1", "/ok/2"])


class Serial(unittest.TestCase):
    def test_fail_early_stops_before_later_urls(self):
        with Counting(delay=0) as srv:
            r = vorp(["-s", "--fail-early", "-f", srv.base + "/bad/1", srv.base + "/ok/2"])
            self.assertEqual(r.returncode, 22)
            self.assertEqual(srv.paths, ["/bad/1"])
            # Without it the run goes on; the exit code is the last transfer's.
            r = vorp(["-s", "-f", "-o", "/dev/null", srv.base + "/bad/1", "-o", "/dev/null",
                      srv.base + "/ok/2"])
            self.assertEqual(r.returncode, 0)
            self.assertEqual(srv.paths[1:], ["/bad/1", "/ok/2"])

    def test_rate_spaces_the_transfers(self):
        with Counting(delay=0) as srv:
            start = time.time()
            r = vorp(["-v", "--rate", "4/s", "-o", "/dev/null", "-o", "/dev/null", "-o",
                      "/dev/null", srv.base + "/ok/[1-3]"])
            took = time.time() - start
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.count(b"as set by --rate"), 2, r.stderr)
            self.assertGreaterEqual(took, 0.45, r.stderr)


if __name__ == "__main__":
    unittest.main()
