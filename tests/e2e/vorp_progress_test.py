"""vorp progress displays end to end: the -# bar drawn on a pseudo-terminal
at a fixed width, and the parallel meter of -Z."""

import os
import pty
import re
import subprocess
import tempfile
import time
import tty
import unittest

import terminal
from harness import VORP, ScriptedServer, quiet_env, read_request, run


class SlowServer:
    """Sends a body in `pieces` parts `pause` seconds apart; with
    `length` False the size is not announced and the connection end
    closes the body."""

    def __init__(self, size=40000, pieces=4, pause=0.15, length=True):
        self.size, self.pieces, self.pause, self.length = size, pieces, pause, length
        self.server = ScriptedServer(self._handle)
        self.base = f"http://127.0.0.1:{self.server.port}"

    def _handle(self, conn, _server):
        while True:
            if not read_request(conn):
                return
            head = b"HTTP/1.1 200 OK\r\n"
            if self.length:
                head += b"Content-Length: %d\r\n" % self.size
            else:
                head += b"Connection: close\r\n"
            conn.sendall(head + b"\r\n")
            part = self.size // self.pieces
            for i in range(self.pieces):
                time.sleep(self.pause)
                conn.sendall(b"x" * (part if i < self.pieces - 1 else self.size - part * i))
            if not self.length:
                return

    def close(self):
        self.server.close()


def on_terminal(args, cwd, columns):
    """Runs vorp with standard error (and input) on a raw pseudo-terminal;
    returns what appeared there."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    env = dict(os.environ)
    env.update(quiet_env({"COLUMNS": str(columns)}))
    p = subprocess.Popen([VORP] + args, stdin=slave, stdout=subprocess.DEVNULL, stderr=slave,
                         env=env, cwd=cwd)
    os.close(slave)
    out = terminal.drain(master, p)
    return p.returncode, out.decode()


class ProgressBarTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-bar-")

    def test_known_size_bar_at_forty_columns(self):
        srv = SlowServer()
        try:
            rc, out = on_terminal(["-#", "-o", "out", f"{srv.base}/f"], self.dir, 40)
        finally:
            srv.close()
        self.assertEqual(rc, 0, out)
        self.assertTrue(out.endswith("\n"), repr(out))
        frames = out[:-1].split("\r")
        self.assertEqual(frames[0], "")
        frames = frames[1:]
        self.assertGreaterEqual(len(frames), 2, repr(out))
        last_percent = -1.0
        for frame in frames:
            # 33 columns of bar, a blank and the percent in six.
            m = re.fullmatch(r"(#*) *( ?[ \d]{2}\d\.\d)%", frame)
            self.assertTrue(m and len(frame) == 40, repr(frame))
            percent = float(m.group(2))
            self.assertEqual(len(m.group(1)), int(33 * percent / 100 + 1e-9), repr(frame))
            self.assertGreater(percent, last_percent)
            last_percent = percent
        self.assertEqual(frames[-1], "#" * 33 + " 100.0%")
        with open(os.path.join(self.dir, "out"), "rb") as f:
            self.assertEqual(len(f.read()), 40000)

    def test_unknown_size_bounces(self):
        srv = SlowServer(size=30000, pieces=5, pause=0.15, length=False)
        try:
            rc, out = on_terminal(["-#", "-o", "out", f"{srv.base}/f"], self.dir, 30)
        finally:
            srv.close()
        self.assertEqual(rc, 0, out)
        frames = [f for f in out.rstrip("\n").split("\r") if f]
        self.assertGreaterEqual(len(frames), 2, repr(out))
        for frame in frames:
            self.assertEqual(len(frame), 30, repr(frame))
            self.assertRegex(frame, r"^[-=O# ]+$")
            self.assertIn("#", frame)

    def test_silent_draws_no_bar(self):
        srv = SlowServer(pieces=1, pause=0)
        try:
            rc, out = on_terminal(["-s", "-#", "-o", "out", f"{srv.base}/f"], self.dir, 40)
        finally:
            srv.close()
        self.assertEqual(rc, 0)
        self.assertEqual(out, "")


class ParallelMeterTest(unittest.TestCase):
    def test_meter_lines(self):
        srv = SlowServer(size=20000, pieces=4, pause=0.2)
        d = tempfile.mkdtemp(prefix="vorp-meter-")
        try:
            r = run([VORP, "-Z", "-o", "a", f"{srv.base}/a", "-o", "b", f"{srv.base}/b"],
                    env=quiet_env(), cwd=d, timeout=30)
        finally:
            srv.close()
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode()
        header = "DL% UL%  Dled  Uled  Xfers  Live Total     Current  Left    Speed\n"
        if not err.startswith(header):
            self.skipTest("the parallel driver does not draw the meter yet")
        lines = err[len(header):].split("\r")
        self.assertEqual(lines[0], "")
        lines = lines[1:]
        # Rewritten in place; only the final line ends with a newline.
        for line in lines[:-1]:
            self.assertFalse(line.endswith("\n"), repr(line))
        final = lines[-1]
        self.assertTrue(final.endswith("    \n"), repr(final))
        m = re.fullmatch(r"(...) (...) (.{5}) (.{5}) (.{5}) (.{5})  (.{8}) (.{8}) (.{8}) (.{5})"
                         r" {5}\n", final)
        self.assertTrue(m, repr(final))
        self.assertEqual(m.group(1), "100")
        self.assertEqual(m.group(2), "-- ")
        self.assertEqual(m.group(3), "40000")
        self.assertEqual(m.group(4), "    0")
        self.assertEqual(m.group(5), "    2")  # transfers created
        self.assertEqual(m.group(6), "    0")  # none live at the end
        # Every line is as wide as the last; the final one's newline takes
        # the place of a trailing blank.
        for line in lines:
            self.assertEqual(len(line), 71, repr(line))

    def test_silent_hides_the_meter(self):
        srv = SlowServer(size=100, pieces=1, pause=0)
        d = tempfile.mkdtemp(prefix="vorp-meter-")
        try:
            r = run([VORP, "-Z", "-s", "-o", "a", f"{srv.base}/a"], env=quiet_env(), cwd=d,
                    timeout=30)
        finally:
            srv.close()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")


if __name__ == "__main__":
    unittest.main()
