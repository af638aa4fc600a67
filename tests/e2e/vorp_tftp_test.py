"""tftp:// end to end: against Debian's tftpd-hpa (downloads and uploads
byte-exact, block sizes, block numbers past 65535) and against a scripted
UDP server for what a real one rarely does (strangers, duplicates, errors,
options ignored, silence)."""

import os
import time
import unittest

from harness import VORP, quiet_env, run
from tftpservers import (ACK, DATA, ERROR, RRQ, WRQ, ScriptedTftp, Session, Tftpd, ack, data,
                         error, oack, tftpd_usable)


def vorp(args, stdin=b"", timeout=60):
    return run([VORP, "-sS"] + args, stdin=stdin, env=quiet_env(), timeout=timeout)


@unittest.skipUnless(tftpd_usable(), "needs tftpd-hpa and root (it binds and drops to a user)")
class TftpdTest(unittest.TestCase):
    def test_download_byte_exact(self):
        cases = [
            ([], 3000),
            (["--tftp-blksize", "65464"], 3 * 65464 + 17),
            (["--tftp-blksize", "8"], 100),
            (["--tftp-blksize", "1024"], 4096),  # a multiple: ends with an empty block
            (["--tftp-no-options"], 1536),
        ]
        with Tftpd() as srv:
            for args, size in cases:
                with self.subTest(args=args):
                    body = os.urandom(size)
                    with open(srv.path("f.bin"), "wb") as f:
                        f.write(body)
                    r = vorp(args + ["-w", "%{size_download}", f"tftp://127.0.0.1:{srv.port}/f.bin"])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, body + str(size).encode())

    def test_upload_names_the_file_after_the_upload(self):
        with Tftpd() as srv:
            src_dir = os.path.dirname(srv.dir.rstrip("/"))
            src = os.path.join(src_dir, os.path.basename(srv.dir) + "-up.bin")
            body = os.urandom(200000)
            with open(src, "wb") as f:
                f.write(body)
            try:
                for args in ([], ["--tftp-blksize", "65464"]):
                    with self.subTest(args=args):
                        r = vorp(args + ["-T", src, f"tftp://127.0.0.1:{srv.port}/"])
                        self.assertEqual(r.returncode, 0, r.stderr)
                        with open(srv.path(os.path.basename(src)), "rb") as f:
                            self.assertEqual(f.read(), body)
            finally:
                os.unlink(src)

    def test_upload_from_standard_input(self):
        with Tftpd() as srv:
            r = vorp(["-T", "-", f"tftp://127.0.0.1:{srv.port}/in.txt"], stdin=b"x" * 1024)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(srv.path("in.txt"), "rb") as f:
                self.assertEqual(f.read(), b"x" * 1024)

    def test_missing_file(self):
        with Tftpd() as srv:
            r = vorp([f"tftp://127.0.0.1:{srv.port}/none"])
            self.assertEqual(r.returncode, 68)
            self.assertIn(b"vorp: (68) TFTP error 1", r.stderr)

    def test_past_65535_blocks_both_ways(self):
        # 512-byte blocks: block numbers roll over after 32 MiB.
        body = os.urandom(1 << 20) * 32 + b"tail" * 300
        with Tftpd() as srv:
            with open(srv.path("big.bin"), "wb") as f:
                f.write(body)
            r = vorp([f"tftp://127.0.0.1:{srv.port}/big.bin"], timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout == body, "download differs")
            r = vorp(["-T", "-", f"tftp://127.0.0.1:{srv.port}/back.bin"], stdin=body, timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(srv.path("back.bin"), "rb") as f:
                self.assertTrue(f.read() == body, "upload differs")


class ScriptedTest(unittest.TestCase):
    def fetch(self, script, args=(), path="f", stdin=b"", timeout=60):
        with ScriptedTftp(script) as srv:
            r = vorp(list(args) + [f"tftp://127.0.0.1:{srv.port}/{path}"], stdin=stdin,
                     timeout=timeout)
            time.sleep(0.05)
            self.assertEqual(srv.errors, [])
            return r, srv.requests

    def test_the_request_carries_what_the_options_say(self):
        body = os.urandom(1500)

        def script(s):
            if s.options.get("blksize"):
                s.send(oack({"blksize": "600", "tsize": str(len(body))}))
                op, f = s.recv()
                assert (op, f[0]) == (ACK, 0), (op, f)
                s.serve_blocks(body, 600)
            else:
                s.serve_blocks(body)

        cases = [
            ([], {"tsize": "0"}),
            (["--tftp-blksize", "1024"], {"tsize": "0", "blksize": "1024"}),
            (["--tftp-no-options", "--tftp-blksize", "1024"], {}),
        ]
        for args, options in cases:
            with self.subTest(args=args):
                r, reqs = self.fetch(script, args, path="dir/a%20b")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, body)
                self.assertEqual(reqs, [(RRQ, ("dir/a b", "octet", options))])

    def test_upload_request_announces_the_size(self):
        got = []

        def script(s):
            s.send(ack(0))
            block = 1
            while True:
                op, f = s.recv()
                assert op == DATA and f[0] == block, (op, f)
                got.append(f[1])
                s.send(ack(block))
                if len(f[1]) < 512:
                    return
                block += 1

        with ScriptedTftp(script) as srv:
            name = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tftpservers.py")
            r = vorp(["-T", name, f"tftp://127.0.0.1:{srv.port}/"])
            self.assertEqual(r.returncode, 0, r.stderr)
            size = os.path.getsize(name)
            self.assertEqual(srv.requests, [(WRQ, ("tftpservers.py", "octet", {"tsize": str(size)}))])
            with open(name, "rb") as f:
                self.assertEqual(b"".join(got), f.read())

    def test_a_server_that_ignores_options_gets_512_byte_blocks(self):
        body = os.urandom(2000)
        r, _ = self.fetch(lambda s: s.serve_blocks(body, 512), ["--tftp-blksize", "1024"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, body)

    def test_duplicated_blocks_are_written_once(self):
        body = os.urandom(5000)
        r, _ = self.fetch(lambda s: s.serve_blocks(body, dup=True))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, body)

    def test_a_stranger_is_told_off_and_changes_nothing(self):
        body = os.urandom(1000)
        told = []

        def script(s):
            s.send(data(1, body[:512]))
            op, f = s.recv()
            assert (op, f[0]) == (ACK, 1)
            stranger = Session.new_socket()
            s.send(data(2, b"junk" * 10), sock=stranger)
            told.append(s.recv(sock=stranger))
            stranger.close()
            s.send(data(2, body[512:]))
            op, f = s.recv()
            assert (op, f[0]) == (ACK, 2)

        r, _ = self.fetch(script)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, body)
        self.assertEqual(told[0][0], ERROR)
        self.assertEqual(told[0][1][0], 5)

    def test_our_own_failure_is_told_to_the_server(self):
        told = []

        def script(s):
            for block in range(1, 10):
                s.send(data(block, b"y" * 512))
                op, f = s.recv()
                if op == ERROR:
                    told.append(f)
                    return

        r, _ = self.fetch(script, ["--max-filesize", "1000"])
        self.assertEqual(r.returncode, 63, r.stderr)
        self.assertEqual(len(told), 1)

    def test_server_errors_give_their_codes(self):
        for code, exit_code in [(1, 68), (2, 69), (3, 70), (4, 71), (5, 72), (6, 73), (7, 74),
                                (0, 71)]:
            with self.subTest(code=code):
                r, _ = self.fetch(lambda s, c=code: s.send(error(c, "no way")))
                self.assertEqual(r.returncode, exit_code, r.stderr)
                self.assertIn(f"TFTP error {code}: no way".encode(), r.stderr)

    def test_a_lost_request_is_sent_again(self):
        body = b"late but whole\n"
        seen = []

        def script(s):
            seen.append(1)
            if len(seen) == 1:
                return  # the first request goes unanswered
            s.serve_blocks(body)

        r, reqs = self.fetch(script, ["--connect-timeout", "2"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, body)
        self.assertEqual(len(reqs), 2)

    def test_a_silent_server_times_out(self):
        start = time.monotonic()
        r, reqs = self.fetch(lambda s: None, ["--connect-timeout", "1"])
        self.assertEqual(r.returncode, 28, r.stderr)
        self.assertLess(time.monotonic() - start, 10)
        self.assertGreater(len(reqs), 1)

    def test_max_time_bounds_a_stalled_transfer(self):
        def script(s):
            s.send(data(1, b"x" * 512))
            time.sleep(3)

        start = time.monotonic()
        r, _ = self.fetch(script, ["-m", "1"])
        self.assertEqual(r.returncode, 28, r.stderr)
        self.assertLess(time.monotonic() - start, 3)

    def test_a_url_without_a_file_is_refused_unsent(self):
        r, reqs = self.fetch(lambda s: None, path="")
        self.assertEqual(r.returncode, 3)
        self.assertEqual(reqs, [])


if __name__ == "__main__":
    unittest.main()
