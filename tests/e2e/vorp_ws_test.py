"""ws:// and wss:// end to end against a scripted server: the upgrade (key
and accept checked), messages written as they arrive (fragments, ping,
close), uploads sent as masked messages, and hostile frames."""

import base64
import hashlib
import os
import socket
import ssl
import struct
import tempfile
import threading
import unittest

from ftpservers import make_certificate
from harness import VORP, ScriptedServer, quiet_env, read_request, run

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(op, payload, fin=True, mask=None, length=None):
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | op])
    m = 0x80 if mask else 0
    if n < 126:
        head += bytes([m | n])
    elif n < 65536:
        head += bytes([m | 126]) + struct.pack("!H", n)
    else:
        head += bytes([m | 127]) + struct.pack("!Q", n)
    if mask:
        head += mask
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return head + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("the client closed")
        data += chunk
    return data


def read_frame(conn):
    """(opcode, fin, masked, payload) of a frame from the client."""
    b0, b1 = read_exact(conn, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", read_exact(conn, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", read_exact(conn, 8))[0]
    mask = read_exact(conn, 4) if b1 & 0x80 else None
    payload = read_exact(conn, n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return b0 & 0x0F, bool(b0 & 0x80), mask is not None, payload


def accept_of(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


class WsServer:
    """Answers the upgrade (with `accept` spoiled when asked), then runs
    script(conn, log); log keeps the request and what the script saw."""

    def __init__(self, script, bad_accept=False, status=101, tls=None):
        self.log = {"frames": []}
        self.done = threading.Event()

        def handler(conn, _server):
            try:
                serve(conn)
            finally:
                self.done.set()

        def serve(conn):
            if tls:
                conn = tls.wrap_socket(conn, server_side=True)
            head = read_request(conn).decode()
            self.log["request"] = head
            key = ""
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "sec-websocket-key":
                    key = value.strip()
            accept = accept_of(key + ("x" if bad_accept else ""))
            if status != 101:
                conn.sendall(b"HTTP/1.1 %d Nope\r\nContent-Length: 0\r\n\r\n" % status)
                return
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          f"Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n").encode())
            try:
                script(conn, self.log)
            finally:
                if tls:
                    conn.close()

        self.server = ScriptedServer(handler)

    def url(self, scheme="ws", host="127.0.0.1"):
        return f"{scheme}://{host}:{self.server.port}/chat?room=1"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.close()


def vorp(args, stdin=b""):
    return run([VORP, "-sS"] + args, stdin=stdin, env=quiet_env(), timeout=30)


def chatty(conn, log):
    """Text, binary, a fragmented text with a ping inside, then a close."""
    conn.sendall(frame(1, b"hello ") + frame(2, b"\x00\x01") + frame(1, b"frag", fin=False) +
                 frame(9, b"are you there") + frame(0, b"mented", fin=True))
    log["frames"].append(read_frame(conn))  # the pong
    conn.sendall(frame(8, struct.pack("!H", 1000) + b"bye"))
    log["frames"].append(read_frame(conn))  # the close answered


class WsTest(unittest.TestCase):
    def test_messages_ping_and_close(self):
        with WsServer(chatty) as srv:
            r = vorp(["-H", "X-Test: 1", "-A", "agent/1", srv.url()])
            self.assertEqual(r.returncode, 0, r.stderr)
            srv.done.wait(5)
            self.assertEqual(r.stdout, b"hello \x00\x01fragmented")
            pong, close = srv.log["frames"]
            self.assertEqual(pong, (10, True, True, b"are you there"))
            self.assertEqual(close[0], 8)
            self.assertTrue(close[2], "a client frame must be masked")
            request = srv.log["request"].lower()
            self.assertTrue(request.startswith("get /chat?room=1 http/1.1\r\n"), request)
            for field in ("upgrade: websocket", "connection: upgrade", "sec-websocket-version: 13",
                          "x-test: 1", "user-agent: agent/1", f"host: 127.0.0.1:{srv.server.port}"):
                self.assertIn(field + "\r\n", request)

    def test_the_upgrade_answer_goes_to_the_header_dump(self):
        with WsServer(chatty) as srv, tempfile.TemporaryDirectory() as d:
            dump = os.path.join(d, "h")
            r = vorp(["-D", dump, srv.url()])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"hello \x00\x01fragmented")
            with open(dump, "rb") as f:
                head = f.read()
            self.assertTrue(head.startswith(b"HTTP/1.1 101 Switching Protocols\r\n"), head)
            self.assertTrue(head.endswith(b"\r\n\r\n"), head)

    def test_refused_or_false_upgrades(self):
        for kwargs in ({"bad_accept": True}, {"status": 404}):
            with self.subTest(**kwargs), WsServer(chatty, **kwargs) as srv:
                r = vorp([srv.url()])
                self.assertEqual(r.returncode, 8, r.stderr)
                self.assertEqual(r.stdout, b"")

    def test_upload_goes_as_masked_messages_then_a_close(self):
        def echo(conn, log):
            while True:
                op, fin, masked, payload = read_frame(conn)
                log["frames"].append((op, fin, masked, payload))
                if op == 8:
                    conn.sendall(frame(8, payload))
                    return
                conn.sendall(frame(2, payload))

        body = os.urandom(40000)
        with WsServer(echo) as srv:
            r = vorp(["-T", "-", srv.url()], stdin=body)
            self.assertEqual(r.returncode, 0, r.stderr)
            srv.done.wait(5)
            self.assertEqual(r.stdout, body)
            frames = srv.log["frames"]
            self.assertTrue(all(f[2] for f in frames), "every frame masked")
            self.assertEqual(b"".join(f[3] for f in frames if f[0] == 2), body)
            self.assertEqual(frames[-1][:2], (8, True))
            self.assertEqual(frames[-1][3][:2], struct.pack("!H", 1000))

    def test_hostile_frames(self):
        def oversized(conn, log):
            conn.sendall(frame(2, b"", length=1 << 30))
            log["frames"].append(read_frame(conn))

        def masked(conn, log):
            conn.sendall(frame(1, b"hi", mask=b"abcd"))
            log["frames"].append(read_frame(conn))

        def cut(conn, log):
            conn.sendall(frame(1, b"partial", fin=False))

        cases = [(oversized, 100, 1009), (masked, 8, 1002), (cut, 56, None)]
        for script, code, close in cases:
            with self.subTest(script=script.__name__), WsServer(script) as srv:
                r = vorp([srv.url()])
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stdout, b"")
                srv.done.wait(5)
                if close:
                    op, _, _, payload = srv.log["frames"][0]
                    self.assertEqual((op, struct.unpack("!H", payload[:2])[0]), (8, close))

    def test_wss_through_a_throwaway_ca(self):
        with tempfile.TemporaryDirectory() as d:
            ca, cert, key = make_certificate(d)
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(cert, key)
            with WsServer(chatty, tls=tls) as srv:
                r = vorp(["--cacert", ca, srv.url("wss", "localhost")])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"hello \x00\x01fragmented")
                r = vorp([srv.url("wss", "localhost")])
                self.assertEqual(r.returncode, 60, r.stderr)


if __name__ == "__main__":
    unittest.main()
