"""HTTP/2 cases real servers do not produce, against the scripted h2 server:
errors kept to their stream, GOAWAY and refused streams retried on a fresh
connection, a server's stream limit honoured, pings answered, the cleartext
upgrade taken or declined."""

import os
import shutil
import tempfile
import time
import unittest

from h2server import HAVE_H2, H2Server, body_for
from harness import VORP, run, vorp_has


@unittest.skipUnless(HAVE_H2 and vorp_has("HTTP2"), "needs python3-h2 and HTTP/2")
class Http2HostileTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="h2bad-")

    def tearDown(self):
        shutil.rmtree(self.out, ignore_errors=True)

    def fetch(self, srv, paths, *extra, timeout=30):
        args = []
        for i, p in enumerate(paths):
            args += ["-o", f"out{i}", srv.url(p)]
        return run([VORP, "-s", "-S", "--http2-prior-knowledge", *extra, *args],
                   cwd=self.out, timeout=timeout)

    def output(self, i):
        path = os.path.join(self.out, f"out{i}")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def test_stream_errors_end_only_their_transfer(self):
        paths = ["/f10", "/reset", "/f20"]
        with H2Server("plain") as srv:
            r = self.fetch(srv, paths, "-Z")
        self.assertEqual(r.returncode, 92, r.stderr)
        self.assertIn(b"INTERNAL_ERROR", r.stderr)
        self.assertEqual(self.output(0), body_for("/f10"))
        self.assertEqual(self.output(2), body_for("/f20"))
        self.assertEqual(srv.stats["connections"], 1)

    def test_goaway_retries_the_streams_above_the_last_id(self):
        paths = ["/f1", "/f2", "/f3"]
        with H2Server("goaway", expect=3) as srv:
            r = self.fetch(srv, paths, "-Z")
        self.assertEqual(r.returncode, 0, r.stderr)
        for i, p in enumerate(paths):
            self.assertEqual(self.output(i), body_for(p), p)
        # The first connection carried all three; the two it never
        # processed went again on a second one.
        first = [p for conn, _, p in srv.stats["requests"] if conn == 1]
        again = [p for conn, _, p in srv.stats["requests"] if conn == 2]
        self.assertEqual(sorted(first), paths)
        self.assertEqual(len(again), 2)
        self.assertEqual(srv.stats["connections"], 2)

    def test_a_refused_stream_goes_again_once(self):
        with H2Server("plain") as srv:
            r = self.fetch(srv, ["/refuse-once"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.output(0), body_for("/refuse-once"))
        self.assertEqual(srv.stats["connections"], 2)
        with H2Server("plain") as srv:
            r = self.fetch(srv, ["/refuse"])
        self.assertEqual(r.returncode, 92, r.stderr)
        self.assertEqual(len(srv.stats["requests"]), 2)

    def test_one_stream_at_a_time_when_the_server_says_so(self):
        paths = [f"/f{i}" for i in range(6)]
        with H2Server("one-stream") as srv:
            r = self.fetch(srv, paths, "-Z")
        self.assertEqual(r.returncode, 0, r.stderr)
        for i, p in enumerate(paths):
            self.assertEqual(self.output(i), body_for(p), p)
        self.assertEqual(srv.stats["breaches"], 0)
        self.assertEqual(srv.stats["connections"], 1)

    def test_pings_are_answered_during_a_transfer(self):
        with H2Server("pings") as srv:
            r = self.fetch(srv, ["/f300"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.output(0), body_for("/f300"))
        self.assertEqual(srv.stats["ping_acks"], 50)

    def test_huge_header_block_fails_cleanly(self):
        with H2Server("plain") as srv:
            r = self.fetch(srv, ["/big-head"], timeout=20)
        # A flood of CONTINUATION frames ends the session, not the memory.
        self.assertEqual(r.returncode, 16, r.stderr)
        self.assertIn(b"CONTINUATION", r.stderr)

    def test_a_lost_connection_fails_every_unfinished_stream(self):
        # The first is too long to finish before the second cuts the connection.
        paths = ["/f20000000", "/die"]
        with H2Server("plain") as srv:
            r = self.fetch(srv, paths, "-Z", "-w", "%{exitcode}\\n")
        # Cut short (18), closed before its answer came (16), or the peer's
        # reset seen first when sending (55) or receiving (56): neither
        # stream may pass for complete.
        codes = r.stdout.split()
        self.assertEqual(len(codes), 2, r.stderr)
        for code in codes:
            self.assertIn(code, (b"16", b"18", b"55", b"56"), r.stderr)

    def test_send_limit_holds_for_request_bodies(self):
        # 160 KB at 80 KB/s: about two seconds, not the moment it takes
        # without the limit; from memory and from the read callback.
        with open(os.path.join(self.out, "up"), "wb") as f:
            f.write(b"u" * 160000)
        for how in (["--data-binary", "@up"], ["-T", "up"]):
            with self.subTest(how[0]), H2Server("plain") as srv:
                t0 = time.monotonic()
                r = self.fetch(srv, ["/f1"], "--limit-rate", "80K", *how)
                took = time.monotonic() - t0
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.output(0), b"160000")
                self.assertGreater(took, 1.4)

    def test_an_early_final_answer_resets_the_body_not_cuts_it_short(self):
        # The server answers 413 while most of the body is still to go: the
        # answer stands, and the body is stopped with a reset, never ended
        # with END_STREAM short of its declared length. The connection
        # stays good for the next request, whose body goes whole.
        with open(os.path.join(self.out, "up"), "wb") as f:
            f.write(b"u" * 1000000)
        # -d goes with every URL, -T with the first only.
        for how, second in ((["--data-binary", "@up"], b"1000000"), (["-T", "up"], b"\1\1")):
            with self.subTest(how[0]), H2Server("plain") as srv:
                r = self.fetch(srv, ["/early", "/f1"], *how, "-w", "%{http_code}\n")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.split(), [b"413", b"200"])
                self.assertEqual(self.output(0), b"no room for that")
                self.assertEqual(self.output(1), second)
                self.assertEqual(len(srv.stats["early"]), 1, srv.stats["early"])
                how_ended, code = srv.stats["early"][0]
                self.assertEqual(how_ended, "reset", srv.stats["early"])
                self.assertIn(code, (0, 8))  # NO_ERROR or CANCEL
                self.assertEqual(srv.stats["connections"], 1)

    def test_a_stream_read_at_once_earns_a_wider_window(self):
        # 12 MB read as it comes: the window grows past the 1 MiB it opens
        # with (fewer updates, one stream at the link's speed), never past
        # 8 MiB, and every byte arrives.
        with H2Server("plain") as srv:
            r = self.fetch(srv, ["/f12000000"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.output(0), body_for("/f12000000"))
        self.assertGreater(srv.stats["widest"], 1 << 20)
        self.assertLessEqual(srv.stats["widest"], 8 << 20)

    def test_a_silent_server_is_timed_out(self):
        with H2Server("silent") as srv:
            r = self.fetch(srv, ["/f1"], "-m", "1", timeout=20)
        self.assertEqual(r.returncode, 28, r.stderr)

    def test_settings_are_awaited_no_longer_than_the_connect_timeout(self):
        # Never any SETTINGS: the connection fails at the connect timeout,
        # not at some later time limit (there is none here).
        with H2Server("silent") as srv:
            t0 = time.monotonic()
            r = self.fetch(srv, ["/f1"], "--connect-timeout", "1", timeout=20)
            took = time.monotonic() - t0
        self.assertEqual(r.returncode, 28, r.stderr)
        self.assertIn(b"No HTTP/2 SETTINGS from the server within 1000 milliseconds", r.stderr)
        self.assertLess(took, 4)
        # SETTINGS in time: a slow answer after them is no connect matter.
        with H2Server("plain") as srv:
            r = self.fetch(srv, ["/slow"], "--connect-timeout", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.output(0), body_for("/slow"))

    def test_a_large_body_waits_for_a_first_answer(self):
        # Over 1 MiB from a file: HTTP/1.1 would ask for a 100. Without an
        # answer the body goes at the timeout; a 100 lets it go at once.
        size = 1200000
        with open(os.path.join(self.out, "up"), "wb") as f:
            f.write(b"u" * size)
        for mode, wait, early, late in (("plain", "1", 0.9, 5), ("continue", "10", 0, 3)):
            with self.subTest(mode), H2Server(mode) as srv:
                r = self.fetch(srv, ["/f1"], "-T", "up", "--expect100-timeout", wait)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.output(0), str(size).encode())
                [delay] = srv.stats["body_delays"]
                self.assertGreaterEqual(delay, early)
                self.assertLess(delay, late)
        # A body held in memory does not wait.
        with H2Server("plain") as srv:
            r = self.fetch(srv, ["/f1"], "--data-binary", "@up", "--expect100-timeout", "10")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLess(srv.stats["body_delays"][0], 3)


    def test_cleartext_upgrade_switches_on_101_only(self):
        # Our SETTINGS (push off, a 1 MiB stream window) in base64url.
        settings = "AAIAAAAAAAQAEAAA"
        with H2Server("upgrade") as srv:
            r = self.fetch(srv, ["/f20", "/f30"], "--http2", "-w", "%{http_version} ")
        self.assertEqual((r.returncode, r.stdout), (0, b"2 2 "), r.stderr)
        self.assertEqual(self.output(0), body_for("/f20"))
        self.assertEqual(self.output(1), body_for("/f30"))
        fields = srv.stats["fields"]
        self.assertEqual(fields.get("upgrade"), "h2c")
        self.assertEqual(fields.get("http2-settings"), settings)
        self.assertIn("HTTP2-Settings", fields.get("connection", ""))
        self.assertEqual(srv.stats["connections"], 1)  # the second went on it as HTTP/2
        with H2Server("decline") as srv:
            r = self.fetch(srv, ["/f20"], "--http2", "-w", "%{http_version}")
        self.assertEqual((r.returncode, r.stdout), (0, b"1.1"), r.stderr)
        self.assertEqual(self.output(0), body_for("/f20"))

    def test_no_upgrade_offered_with_a_streamed_body(self):
        # A body read from the caller cannot be held for the switch.
        with H2Server("decline") as srv:
            r = run([VORP, "-s", "-S", "--http2", "-T", "-", srv.url("/f5")], stdin=b"x" * 10)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("upgrade", srv.stats["fields"])


if __name__ == "__main__":
    unittest.main()
