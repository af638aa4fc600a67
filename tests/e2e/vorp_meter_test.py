"""The library's single-transfer meter on a real pseudo-terminal, frame by
frame at 40, 80 and 200 columns: it fits, it is redrawn in place a few
times a second, it counts a resumed part, shows uploads, leaves its final
line standing and never shares a line with verbose text."""

import fcntl
import os
import pty
import re
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import tty
import unittest

import terminal
from harness import VORP, ScriptedServer, read_request

SIZE = 3 * 1024 * 1024
PIECES = 24
PAUSE = 0.05


def serve_slowly(conn, _server):
    head = read_request(conn)
    start = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"range: bytes="):
            start = int(line.split(b"=")[1].rstrip(b"-"))
    if start:
        conn.sendall(b"HTTP/1.1 206 Partial\r\nContent-Length: %d\r\n"
                     b"Content-Range: bytes %d-%d/%d\r\n\r\n" % (SIZE - start, start, SIZE - 1, SIZE))
    else:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % SIZE)
    left = SIZE - start
    part = left // PIECES
    for i in range(PIECES):
        time.sleep(PAUSE)
        conn.sendall(b"x" * (part if i < PIECES - 1 else left - part * i))


def take_slowly(conn, _server):
    head = read_request(conn)
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    got = len(head.split(b"\r\n\r\n", 1)[1])
    while got < length:
        time.sleep(0.02)
        chunk = conn.recv(16384)
        if not chunk:
            return
        got += len(chunk)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")


def on_terminal(args, cwd, columns, use_env=True):
    """vorp with standard error on a raw pseudo-terminal of `columns`
    columns (told by the window size, and by COLUMNS when `use_env`)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    home = tempfile.mkdtemp(prefix="vorp-home-", dir=cwd)
    env = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
    env.update({"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home})
    if use_env:
        env["COLUMNS"] = str(columns)
    start = time.time()
    p = subprocess.Popen([VORP] + args, stdin=slave, stdout=subprocess.DEVNULL, stderr=slave,
                         env=env, cwd=cwd)
    os.close(slave)
    out = terminal.drain(master, p).decode()
    return p.returncode, out, time.time() - start


def frames(out):
    """The meter's frames: every text between carriage returns and line
    feeds, padding removed."""
    return [f.rstrip(" ") for f in re.split(r"[\r\n]", out) if f.strip()]


class MeterTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-meter-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def serve(self, handler):
        srv = ScriptedServer(handler)
        self.addCleanup(srv.close)
        return f"http://127.0.0.1:{srv.port}/f"

    def check_frames(self, out, columns, elapsed):
        shown = frames(out)
        self.assertGreater(len(shown), 2, out)
        for f in shown:
            self.assertLessEqual(len(f), columns - 1, f)  # never wraps
        # Redrawn in place: one line, ended once at the end, and not too often.
        self.assertTrue(out.endswith("\n"), out)
        self.assertEqual(out.count("\n"), 1, out)
        self.assertLessEqual(len(shown), elapsed / 0.25 + 3)
        pcts = [int(m.group(1)) for f in shown if (m := re.match(r"\s*(\d+)%", f))]
        self.assertEqual(len(pcts), len(shown))
        self.assertEqual(pcts, sorted(pcts))
        self.assertEqual(pcts[-1], 100)
        return shown

    def test_download_at_three_widths(self):
        url = self.serve(serve_slowly)
        for columns, use_env in ((40, True), (80, True), (200, False)):
            with self.subTest(columns=columns):
                rc, out, elapsed = on_terminal(["-o", "out", url], self.dir, columns, use_env)
                self.assertEqual(rc, 0, out)
                shown = self.check_frames(out, columns, elapsed)
                middle = shown[len(shown) // 2]
                if columns == 40:
                    self.assertRegex(middle, r"^\s*\d+% [\d.]+[KM]/3\.0M [\d.]+[BKM]/s \d+:\d\d left$")
                else:
                    self.assertRegex(middle, r"^\s*\d+%  [\d.]+ [KM]iB of 3\.0 MiB  [\d.]+ [KM]iB/s"
                                             r"  \(avg [\d.]+ [KM]iB/s\)  \d+:\d\d spent  \d+:\d\d left$")
                # The final line stays, with the whole size.
                self.assertIn("3.0", shown[-1])
                self.assertNotIn("left", shown[-1])
                self.assertEqual(os.path.getsize(os.path.join(self.dir, "out")), SIZE)

    def test_resume_counts_the_whole_file(self):
        url = self.serve(serve_slowly)
        with open(os.path.join(self.dir, "part"), "wb") as f:
            f.write(b"x" * (SIZE // 2))
        rc, out, elapsed = on_terminal(["-C", "-", "-o", "part", url], self.dir, 80)
        self.assertEqual(rc, 0, out)
        shown = self.check_frames(out, 80, elapsed)
        self.assertGreaterEqual(int(shown[0].split("%")[0]), 50, shown)
        self.assertIn("of 3.0 MiB", shown[0])
        self.assertIn("3.0 MiB of 3.0 MiB", shown[-1])

    def test_upload_figures(self):
        url = self.serve(take_slowly)
        with open(os.path.join(self.dir, "up"), "wb") as f:
            f.write(b"u" * (2 * 1024 * 1024))
        for columns, word in ((80, "sent "), (40, "up ")):
            with self.subTest(columns=columns):
                rc, out, _ = on_terminal(["-T", "up", "-o", "/dev/null", url], self.dir, columns)
                self.assertEqual(rc, 0, out)
                shown = frames(out)
                self.assertTrue(any(word in f and "2.0" in f for f in shown), shown)
                for f in shown:
                    self.assertLessEqual(len(f), columns - 1, f)

    def test_verbose_text_starts_its_own_lines(self):
        url = self.serve(serve_slowly)
        rc, out, _ = on_terminal(["-v", "-o", "out", url], self.dir, 80)
        self.assertEqual(rc, 0, out)
        for line in out.split("\n"):
            # A trace line never follows meter text on the same line.
            for mark in ("< ", "> ", "* "):
                pos = line.find(mark)
                if pos > 0 and "%" in line[:pos]:
                    self.fail(f"trace after the meter on one line: {line!r}")
        # Between trace lines the meter still redraws in place, and its final
        # line stands on its own.
        meter_lines = [l for l in out.split("\n") if "%" in l]
        self.assertTrue(any(l.count("%") >= 2 for l in meter_lines), out)
        self.assertRegex(out, r"\n\r100%[^\n]*\n$")


if __name__ == "__main__":
    unittest.main()
