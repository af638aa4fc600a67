"""Scripted proxies on loopback for the engine tests. Prints its port, then
serves until standard input closes.

  http [auth]      an HTTP proxy: absolute-form requests are answered here
                   with the request head as the body; CONNECT opens a real
                   tunnel. With "auth" it wants Basic pu:pp (407 otherwise);
                   with "digest" Digest for pu:pp, closing after each 407.
  https DIR        the HTTP proxy behind TLS, with DIR/server.crt and
                   DIR/server.key; absolute-form requests only.
  socks4           a SOCKS4 / 4a proxy relaying to the target; with "id"
                   it wants the user id "su".
  socks5 [auth|name|addr]
                   a SOCKS5 proxy relaying to the target. "auth" wants user
                   su, password sp; "name" refuses addresses (proxy-side
                   names only); "addr" refuses names.
"""

import base64
import hashlib
import re
import socket
import ssl
import struct
import sys
import threading

MODE = sys.argv[1] if len(sys.argv) > 1 else "http"
FLAG = sys.argv[2] if len(sys.argv) > 2 else ""


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(5)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise OSError("short")
        data += part
    return data


def proxy_auth_ok(headers, method, target):
    given = headers.get("proxy-authorization", "")
    if FLAG == "auth":
        return given == "Basic " + base64.b64encode(b"pu:pp").decode()
    scheme, _, rest = given.partition(" ")
    p = {m.group(1).lower(): m.group(3) if m.group(3) is not None else m.group(4)
         for m in re.finditer(r'(\w+)=("([^"]*)"|([^,\s]*))', rest)}
    if scheme != "Digest" or p.get("username") != "pu":
        return False
    md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
    ha1 = md5("pu:%s:pp" % p.get("realm", ""))
    ha2 = md5("%s:%s" % (method, p.get("uri", "")))
    want = md5(":".join([ha1, p.get("nonce", ""), p.get("nc", ""), p.get("cnonce", ""),
                         p.get("qop", ""), ha2]))
    return p.get("response") == want


def http_proxy(conn):
    buf = b""
    while True:
        while b"\r\n\r\n" not in buf:
            part = conn.recv(65536)
            if not part:
                return
            buf += part
        head, buf = buf.split(b"\r\n\r\n", 1)
        text = head.decode("latin-1")
        lines = text.split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for l in lines[1:]:
            k, _, v = l.partition(":")
            headers[k.strip().lower()] = v.strip()
        if FLAG in ("auth", "digest") and not proxy_auth_ok(headers, method, target):
            if FLAG == "digest":
                conn.sendall(b"HTTP/1.1 407 Who\r\nConnection: close\r\n"
                             b"Proxy-Authenticate: Digest realm=\"p\", nonce=\"pn\", qop=\"auth\"\r\n"
                             b"\r\nthe body runs to the close")
                return
            conn.sendall(b"HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                         b"Content-Length: 4\r\n\r\nwho?")
            continue
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            try:
                up = socket.create_connection((host.strip("[]"), int(port)))
            except OSError:
                conn.sendall(b"HTTP/1.1 502 No\r\nContent-Length: 0\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 Connection established\r\nX-Proxy: tunnel\r\n\r\n")
            if buf:
                up.sendall(buf)
            relay(conn, up)
            return
        body = ("proxied\n" + text + "\n").encode("latin-1")
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def socks5(conn):
    ver, n = recv_exact(conn, 2)
    methods = recv_exact(conn, n)
    if FLAG == "auth":
        if 2 not in methods:
            conn.sendall(b"\x05\xff")
            return
        conn.sendall(b"\x05\x02")
        _, ulen = recv_exact(conn, 2)
        user = recv_exact(conn, ulen)
        plen = recv_exact(conn, 1)[0]
        password = recv_exact(conn, plen)
        ok = user == b"su" and password == b"sp"
        conn.sendall(b"\x01\x00" if ok else b"\x01\x01")
        if not ok:
            return
    else:
        conn.sendall(b"\x05\x00")
    _, cmd, _, atyp = recv_exact(conn, 4)
    if atyp == 1:
        host = socket.inet_ntoa(recv_exact(conn, 4))
    elif atyp == 4:
        host = socket.inet_ntop(socket.AF_INET6, recv_exact(conn, 16))
    else:
        host = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
    port = struct.unpack(">H", recv_exact(conn, 2))[0]
    if (FLAG == "name" and atyp != 3) or (FLAG == "addr" and atyp == 3) or cmd != 1:
        conn.sendall(b"\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00")
        return
    try:
        up = socket.create_connection((host, port))
    except OSError:
        conn.sendall(b"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00")
        return
    conn.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00")
    relay(conn, up)


def read_cstring(conn):
    data = b""
    while not data.endswith(b"\0"):
        data += recv_exact(conn, 1)
    return data[:-1]


def socks4(conn):
    ver, cmd = recv_exact(conn, 2)
    port = struct.unpack(">H", recv_exact(conn, 2))[0]
    ip = recv_exact(conn, 4)
    user = read_cstring(conn)
    host = socket.inet_ntoa(ip)
    if ip[:3] == b"\0\0\0" and ip[3] != 0:  # 4a: the name follows
        host = read_cstring(conn).decode()
    if ver != 4 or cmd != 1 or (FLAG == "id" and user != b"su"):
        conn.sendall(b"\0\x5b" + b"\0" * 6)
        return
    try:
        up = socket.create_connection((host, port))
    except OSError:
        conn.sendall(b"\0\x5b" + b"\0" * 6)
        return
    conn.sendall(b"\0\x5a" + b"\0" * 6)
    relay(conn, up)


def serve(sock):
    while True:
        try:
            conn, _ = sock.accept()
        except OSError:
            return

        def run(c=conn):
            try:
                if MODE == "https":
                    c = TLS.wrap_socket(c, server_side=True)
                {"socks5": socks5, "socks4": socks4}.get(MODE, http_proxy)(c)
            except (OSError, ValueError, ssl.SSLError):
                pass
            finally:
                c.close()
        threading.Thread(target=run, daemon=True).start()


TLS = None
if MODE == "https":
    TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    TLS.load_cert_chain(FLAG + "/server.crt", FLAG + "/server.key")
    FLAG = ""


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    print(sock.getsockname()[1], flush=True)
    threading.Thread(target=serve, args=(sock,), daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
