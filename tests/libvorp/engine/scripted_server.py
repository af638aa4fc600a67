"""A scripted HTTP server on loopback for the engine tests: each request
path picks a behaviour, precise or hostile. Prints its port on the first
line of standard output, then serves until standard input closes."""

import base64
import gzip
import hashlib
import re
import socket
import sys
import threading
import time
import zlib

BODY = b"0123456789"


def read_head(conn, buf):
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            return None, buf
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def parse(head):
    lines = head.split("\r\n")
    method, target, version = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return method, target, version, headers


def read_body(conn, headers, rest):
    if headers.get("transfer-encoding", "").lower() == "chunked":
        data = b""
        buf = rest
        while True:
            while b"\r\n" not in buf:
                buf += conn.recv(65536)
            line, buf = buf.split(b"\r\n", 1)
            size = int(line.split(b";")[0], 16)
            while len(buf) < size + 2:
                buf += conn.recv(65536)
            data += buf[:size]
            buf = buf[size + 2:]
            if size == 0:
                return data, buf
    n = int(headers.get("content-length", "0"))
    while len(rest) < n:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest[:n], rest[n:]


def reply(conn, status, body=b"", headers=(), reason="X"):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for h in headers:
        head += h + "\r\n"
    if not any(h.lower().startswith(("content-length", "transfer-encoding")) for h in headers):
        head += "Content-Length: %d\r\n" % len(body)
    conn.sendall(head.encode("latin-1") + b"\r\n" + body)


def handle(conn):
    buf = b""
    served = 0
    while True:
        head, buf = read_head(conn, buf)
        if head is None:
            return
        method, target, version, headers = parse(head)
        served += 1
        path, _, query = target.partition("?")
        if headers.get("expect", "").lower() == "100-continue" and path != "/expect-ignored":
            if path == "/expect-reject":
                reply(conn, 417, b"no", ["Connection: close"])
                return
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        body, buf = read_body(conn, headers, buf) if method not in ("GET", "HEAD") else (b"", buf)
        if path == "/hello":
            reply(conn, 200, b"hello", ["Content-Type: text/plain"])
        elif path == "/drop-second":  # a kept connection that dies unanswered
            if served > 1:
                return
            reply(conn, 200, method.encode() + b"\n" + body)
        elif path == "/count":
            reply(conn, 200, str(served).encode())
        elif path == "/echo":
            reply(conn, 200, method.encode() + b"\n" + body)
        elif path == "/partial":
            if method == "HEAD":  # four bytes of the upload are here already
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")
            else:
                reply(conn, 200, b"range=" + headers.get("content-range", "").encode() + b"\n" + body)
        elif path == "/head":
            reply(conn, 200, head.encode("latin-1"))
        elif path == "/chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: yes\r\n\r\n")
        elif path == "/close":
            conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nclose-delimited body")
            return
        elif path.startswith("/redirect/"):
            n = int(path.split("/")[2])
            if n == 0:
                reply(conn, 200, b"arrived")
            else:
                reply(conn, 302, b"moved", ["Location: /redirect/%d" % (n - 1)])
        elif path == "/elsewhere":  # the same server under another name
            port = conn.getsockname()[1]
            reply(conn, 302, b"", ["Location: http://localhost:%d/head" % port])
        elif path == "/same-place":
            reply(conn, 302, b"", ["Location: /head"])
        elif path == "/setcookie":  # two cookies, one for another path
            reply(conn, 200, head.encode("latin-1"),
                  ["Set-Cookie: sid=abc; Path=/", "Set-Cookie: deep=1; Path=/deep",
                   "Set-Cookie: bad=1; Domain=example.com"])
        elif path == "/cookie-hop":  # set a cookie, then send the client on
            reply(conn, 302, b"", ["Set-Cookie: hop=yes; Path=/", "Location: /head"])
        elif path == "/altsvc":
            reply(conn, 200, b"alt", ['Alt-Svc: h2=":9443"; ma=3600',
                                      "Strict-Transport-Security: max-age=100"])
        elif path.startswith("/auth/"):
            auth_route(conn, method, target, path, headers, head)
        elif path == "/loop":
            reply(conn, 302, b"", ["Location: /loop"])
        elif path == "/relative/a/b":
            reply(conn, 301, b"", ["Location: ../../hello"])
        elif path.startswith("/status/"):
            code = int(path.split("/")[2])
            hdrs = ["Location: /echo"] if 300 <= code < 400 else []
            reply(conn, code, b"status body", hdrs)
        elif path == "/to-file":
            reply(conn, 302, b"", ["Location: file:///etc/passwd"])
        elif path == "/retry-after":
            reply(conn, 503, b"busy", ["Retry-After: 30"])
        elif path == "/info":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Info: 1\r\n\r\n")
            reply(conn, 200, b"final", ["X-Dup: a", "X-Dup: b", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"])
        elif path == "/gzip":
            reply(conn, 200, gzip.compress(BODY * 100, mtime=0), ["Content-Encoding: gzip"])
        elif path == "/deflate":
            reply(conn, 200, zlib.compress(BODY * 100), ["Content-Encoding: deflate"])
        elif path == "/te-gzip":  # gzip as a transfer coding, then chunked
            data = gzip.compress(BODY * 100, mtime=0) if "gzip" in headers.get("te", "") else BODY * 100
            te = "gzip, chunked" if "gzip" in headers.get("te", "") else "chunked"
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: " + te.encode() + b"\r\n\r\n" +
                         b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n")
        elif path == "/bad-gzip":
            reply(conn, 200, b"\x1f\x8bnot really gzip", ["Content-Encoding: gzip"])
        elif path == "/range":
            rng = headers.get("range", "")
            if rng.startswith("bytes="):
                a, _, b = rng[6:].partition("-")
                part = BODY[int(a):(int(b) + 1 if b else None)]
                reply(conn, 206, part, ["Content-Range: bytes %s-%d/10" % (a, int(a) + len(part) - 1)])
            else:
                reply(conn, 200, BODY)
        elif path == "/norange":
            reply(conn, 200, BODY)
        elif path == "/http09":
            conn.sendall(b"old style body")
            return
        elif path == "/bigheader":
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * (400 * 1024) + b"\r\n\r\n")
            return
        elif path == "/badchunk":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n")
            time.sleep(0.5)
            return
        elif path == "/truncated":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this")
            return
        elif path == "/garbage":
            conn.sendall(bytes(range(256)) * 4)
            return
        elif path == "/empty":
            return
        elif path == "/never":
            time.sleep(10)
            return
        elif path == "/slow":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
            for _ in range(20):
                time.sleep(0.5)
                conn.sendall(b"x")
            return
        elif path == "/big":
            n = int(query or "1000000")
            reply(conn, 200, b"z" * n)
        elif path == "/expect-reject":
            reply(conn, 200, b"no expect header seen")
        else:
            reply(conn, 404, b"not found")
        if headers.get("connection", "").lower() == "close":
            return


def digest_ok(params, method, user="user", password="pass"):
    def md5(t):
        return hashlib.md5(t.encode()).hexdigest()
    ha1 = md5("%s:%s:%s" % (user, params.get("realm", ""), password))
    ha2 = md5("%s:%s" % (method, params.get("uri", "")))
    want = md5("%s:%s:%s:%s:%s:%s" % (ha1, params.get("nonce", ""), params.get("nc", ""),
                                      params.get("cnonce", ""), params.get("qop", ""), ha2))
    return params.get("username") == user and params.get("response") == want


def auth_route(conn, method, target, path, headers, head):
    """/auth/basic, /auth/digest, /auth/stale (first nonce goes stale), /auth/any."""
    given = headers.get("authorization", "")
    basic = "Basic " + base64.b64encode(b"user:pass").decode()
    scheme, _, rest = given.partition(" ")
    params = {m.group(1).lower(): m.group(3) if m.group(3) is not None else m.group(4)
              for m in re.finditer(r'(\w+)=("([^"]*)"|([^,\s]*))', rest)}
    nonce = "n2" if path == "/auth/stale" and params.get("nonce") == "n1" else "n1"
    if path in ("/auth/basic", "/auth/any") and given == basic:
        return reply(conn, 200, b"basic ok\n" + head.encode("latin-1"))
    if path in ("/auth/digest", "/auth/stale", "/auth/any") and scheme == "Digest" \
            and digest_ok(params, method):
        if path != "/auth/stale" or params.get("nonce") == "n2":
            return reply(conn, 200, b"digest ok\n" + head.encode("latin-1"))
    challenges = []
    if path in ("/auth/basic", "/auth/any"):
        challenges.append('WWW-Authenticate: Basic realm="r"')
    if path in ("/auth/digest", "/auth/stale", "/auth/any"):
        stale = ", stale=true" if nonce == "n2" else ""
        challenges.append('WWW-Authenticate: Digest realm="r", nonce="%s", qop="auth"%s'
                          % (nonce, stale))
    reply(conn, 401, b"denied", challenges)


def serve(sock):
    while True:
        try:
            conn, _ = sock.accept()
        except OSError:
            return
        def run(c=conn):
            try:
                handle(c)
            except (OSError, ValueError):
                pass
            finally:
                c.close()
        threading.Thread(target=run, daemon=True).start()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "4"
    if mode == "unix":  # a Unix socket at the path given next
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(sys.argv[2])
        sock.listen(64)
        print(1, flush=True)
    else:
        family = socket.AF_INET6 if mode == "6" else socket.AF_INET
        sock = socket.socket(family, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
        sock.listen(64)
        print(sock.getsockname()[1], flush=True)
    threading.Thread(target=serve, args=(sock,), daemon=True).start()
    sys.stdin.read()  # the test closes its end when done


if __name__ == "__main__":
    main()
