"""A SOCKS5 (no authentication) or HTTP CONNECT proxy on loopback that
connects on to loopback only, for tests of protocols going through a
tunnel. `targets` lists the (host, port) each connection asked for and
`requests` the CONNECT request lines, in order. With `greeting_from` (a
port), the answer to the handshake for that port goes out in one write with the
first bytes its server sent (a server that speaks first, as FTP and SSH
servers do): the client must keep what follows the answer."""

import socket
import threading

from harness import ScriptedServer


def pump_both(conn, up):
    """Copies bytes both ways until each side has closed, then closes `up`."""

    def pump(a, b):
        try:
            while True:
                d = a.recv(65536)
                if not d:
                    break
                b.sendall(d)
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    t = threading.Thread(target=pump, args=(up, conn))
    t.start()
    pump(conn, up)
    t.join()
    up.close()


class TunnelProxy:
    def __init__(self, kind, greeting_from=None):
        self.targets = []
        self.requests = []

        def first_bytes(up):
            if up.getpeername()[1] != greeting_from:
                return b""
            up.settimeout(5)
            try:
                return up.recv(65536)
            except socket.timeout:
                return b""
            finally:
                up.settimeout(None)

        def socks(conn, _server):
            conn.recv(3)
            conn.sendall(b"\x05\x00")
            req = conn.recv(4)
            if req[3] == 1:
                host = socket.inet_ntoa(conn.recv(4))
            else:
                host = conn.recv(conn.recv(1)[0]).decode()
            port = int.from_bytes(conn.recv(2), "big")
            self.targets.append((host, port))
            up = socket.create_connection(("127.0.0.1", port))
            conn.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00" + first_bytes(up))
            pump_both(conn, up)

        def connect(conn, _server):
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(1)
                if not chunk:
                    return
                head += chunk
            self.requests.append(head.split(b"\r\n")[0])
            host, port = head.split(b" ")[1].decode().rsplit(":", 1)
            self.targets.append((host, int(port)))
            up = socket.create_connection(("127.0.0.1", int(port)))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n" + first_bytes(up))
            pump_both(conn, up)

        self.server = ScriptedServer(socks if kind == "socks5" else connect)
        self.port = self.server.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.close()
