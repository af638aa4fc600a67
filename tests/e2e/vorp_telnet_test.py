"""telnet:// end to end against a scripted server: what we answer to its
option requests (with the -t values), our data escaped on the way out, its
data unescaped on the way in, and a bad -t refused before connecting."""

import os
import select
import socket
import subprocess
import tempfile
import time
import unittest

from harness import VORP, ScriptedServer, quiet_env, run

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, TTYPE, NAWS, NEW_ENVIRON = 1, 24, 31, 39


def cmd(*b):
    return bytes([IAC, *b])


def sb(opt, body):
    return cmd(SB, opt) + body + cmd(SE)


class TelnetServer:
    """Sends `opening`, reads until every one of `expect` was seen (or a
    timeout), answers `closing` and closes."""

    def __init__(self, opening, expect, closing):
        self.got = b""

        def handler(conn, _server):
            conn.sendall(opening)
            conn.settimeout(5)
            try:
                while not all(e in self.got for e in expect):
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    self.got += chunk
            except socket.timeout:
                pass
            conn.sendall(closing)
            conn.shutdown(socket.SHUT_WR)
            time.sleep(0.1)

        self.server = ScriptedServer(handler)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.close()


def vorp(args, stdin=b""):
    return run([VORP, "-sS"] + args, stdin=stdin, env=quiet_env(), timeout=30)


class TelnetTest(unittest.TestCase):
    def test_negotiation_answers_and_data_both_ways(self):
        opening = (cmd(DO, TTYPE) + cmd(DO, NAWS) + cmd(DO, NEW_ENVIRON) + cmd(WILL, ECHO) +
                   cmd(DO, 99) + sb(TTYPE, b"\x01") + sb(NEW_ENVIRON, b"\x01") + b"login: ")
        answers = [
            cmd(WILL, TTYPE), cmd(WILL, NAWS), sb(NAWS, b"\x00\x50\x00\x18"),
            cmd(WILL, NEW_ENVIRON), cmd(DO, ECHO), cmd(WONT, 99),
            sb(TTYPE, b"\x00vt100"),
            sb(NEW_ENVIRON, b"\x00\x00USER\x01bob\x03EDITOR\x01vi"),
            b"hello\xff\xff\n",  # our 0xff doubled
        ]
        with TelnetServer(opening, answers, b"bye \xff\xff\r\n") as srv:
            r = vorp(["-t", "TTYPE=vt100", "-t", "ws=80x24", "-t", "NEW_ENV=USER,bob",
                      "-t", "NEW_ENV=EDITOR,vi", f"telnet://127.0.0.1:{srv.server.port}"],
                     stdin=b"hello\xff\n")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"login: bye \xff\r\n")
            for a in answers:
                self.assertIn(a, srv.got)

    def test_without_values_we_refuse_what_we_cannot_do(self):
        with TelnetServer(cmd(DO, TTYPE) + cmd(DO, NAWS) + b"hi\r\n",
                          [cmd(WONT, TTYPE), cmd(WONT, NAWS)], b"") as srv:
            r = vorp([f"telnet://127.0.0.1:{srv.server.port}"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"hi\r\n")
            self.assertIn(cmd(WONT, TTYPE), srv.got)
            self.assertIn(cmd(WONT, NAWS), srv.got)

    def test_upload_file_is_sent(self):
        body = bytes(range(256)) * 40 + b"-the end-"
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(body)
        try:
            expected = body.replace(b"\xff", b"\xff\xff")
            with TelnetServer(b"", [b"-the end-"], b"done") as srv:
                r = vorp(["-T", f.name, f"telnet://127.0.0.1:{srv.server.port}"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"done")
                self.assertEqual(srv.got, expected)
        finally:
            os.unlink(f.name)

    def test_the_greeting_shows_before_any_input(self):
        # Standard input stays open and silent, as at a terminal: what the
        # server sends must not wait for a line to be typed.
        with TelnetServer(b"login: ", [b"ann\n"], b"bye\r\n") as srv:
            p = subprocess.Popen([VORP, "-sS", "-N", f"telnet://127.0.0.1:{srv.server.port}"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env={**os.environ, **quiet_env()})
            try:
                ready, _, _ = select.select([p.stdout], [], [], 3)
                self.assertTrue(ready, "no greeting while the input is silent")
                self.assertEqual(os.read(p.stdout.fileno(), 100), b"login: ")
                p.stdin.write(b"ann\n")
                p.stdin.close()
                self.assertEqual(p.stdout.read(), b"bye\r\n")
                self.assertEqual(p.wait(timeout=10), 0)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                p.stdout.close()
            self.assertEqual(srv.got, b"ann\n")

    def test_a_malformed_option_is_refused_unsent(self):
        for bad in ["TTYPE", "NOSUCH=1", "NEW_ENV=novalue", "WS=80"]:
            with self.subTest(bad=bad), TelnetServer(b"", [], b"") as srv:
                r = vorp(["-t", bad, f"telnet://127.0.0.1:{srv.server.port}"])
                self.assertEqual(r.returncode, 49, r.stderr)
                self.assertEqual(srv.server.connections, 0)


if __name__ == "__main__":
    unittest.main()
