"""dict:// and gopher:// end to end against scripted servers: the request
line the server receives, the answer written as received, and what a bad
URL or a proxy does."""

import socket
import unittest

from harness import VORP, ScriptedServer, quiet_env, run
from tunnelproxy import TunnelProxy


def vorp(args, timeout=30):
    return run([VORP] + args, env=quiet_env(), timeout=timeout)


def read_until(conn, marker):
    data = b""
    while marker not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


class RequestServer:
    """Reads until `marker`, keeps what came, answers `reply` and closes."""

    def __init__(self, marker, reply):
        self.got = []

        def handler(conn, _server):
            self.got.append(read_until(conn, marker))
            conn.sendall(reply)
            conn.shutdown(socket.SHUT_WR)

        self.server = ScriptedServer(handler)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.close()


class DictTest(unittest.TestCase):
    def test_lookup_sends_one_command_and_writes_the_answer(self):
        reply = b"220 hello\r\n150 1 definitions\r\n151 \"word\" db\r\ntext\r\n.\r\n250 ok\r\n221 bye\r\n"
        cases = [
            ("d:word", b"DEFINE ! word\r\n"),
            ("m:wor:db:prefix", b"MATCH db prefix wor\r\n"),
            ("lookup:two%20words", b"DEFINE ! \"two words\"\r\n"),
        ]
        for path, command in cases:
            with self.subTest(path=path), RequestServer(b"QUIT\r\n", reply) as srv:
                r = vorp(["-s", f"dict://127.0.0.1:{srv.server.port}/{path}"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, reply)
                lines = srv.got[0].split(b"\r\n")
                self.assertTrue(lines[0].startswith(b"CLIENT vorp "), lines)
                self.assertEqual(lines[1] + b"\r\n", command)
                self.assertEqual(lines[2], b"QUIT")

    def test_a_url_that_would_add_a_command_is_refused_unsent(self):
        with RequestServer(b"QUIT\r\n", b"") as srv:
            r = vorp(["-s", "-S", f"dict://127.0.0.1:{srv.server.port}/d:a%0d%0aSHOW%20DB"])
            self.assertEqual(r.returncode, 3)
            self.assertEqual(srv.server.connections, 0)

    def test_refused_connection(self):
        with RequestServer(b"x", b"") as srv:
            port = srv.server.port
        r = vorp(["-s", f"dict://127.0.0.1:{port}/d:x"])
        self.assertEqual(r.returncode, 7)


class GopherTest(unittest.TestCase):
    def test_selector_and_answer(self):
        body = b"iWelcome\tfake\t(NULL)\t0\r\n1Docs\t/docs\t127.0.0.1\t70\r\n.\r\n" * 50
        with RequestServer(b"\r\n", body) as srv:
            r = vorp(["-s", "-w", "%{size_download}",
                      f"gopher://127.0.0.1:{srv.server.port}/1/docs/a%20b?q"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, body + str(len(body)).encode())
            self.assertEqual(srv.got[0], b"/docs/a b?q\r\n")

    def test_through_a_socks5_proxy(self):
        with RequestServer(b"\r\n", b"via proxy\r\n") as srv, TunnelProxy("socks5") as proxy:
            target = srv.server.port
            r = vorp(["-s", "--socks5", f"127.0.0.1:{proxy.port}", f"gopher://127.0.0.1:{target}/0/x"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"via proxy\r\n")
            self.assertEqual(srv.got[0], b"/x\r\n")
            self.assertEqual(proxy.targets, [("127.0.0.1", target)])


if __name__ == "__main__":
    unittest.main()
