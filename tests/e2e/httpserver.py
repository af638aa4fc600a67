"""A scripted HTTP/1.1 server on loopback for the end-to-end tests: it reads
each request whole (head and body, by Content-Length or chunked), keeps it,
and sends what the test's answer function returns. For precise or hostile
behaviour below HTTP, use harness.ScriptedServer directly."""

import threading
from dataclasses import dataclass, field

from harness import ScriptedServer


@dataclass
class Request:
    head: bytes  # request line and header lines, up to and including the blank line
    body: bytes  # as framed, chunks joined
    method: str = ""
    target: str = ""
    headers: dict = field(default_factory=dict)  # lower-case name -> [values]
    peer: tuple = ()  # the client's address

    def header(self, name, default=""):
        """The first value of header `name` (any case)."""
        return self.headers.get(name.lower(), [default])[0]


def parse_head(head):
    """Method, target and headers (lower-case name -> [values]) of a request head."""
    lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    method, target = (parts + ["", ""])[:2]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return method, target, headers


class RequestReader:
    """Buffered reads from one connection, so that bytes of a next request
    read with this one are not lost."""

    def __init__(self, conn):
        self.conn = conn
        self.buf = b""

    def fill(self):
        chunk = self.conn.recv(65536)
        self.buf += chunk
        return bool(chunk)

    def until(self, mark, limit=1 << 20):
        while mark not in self.buf:
            if len(self.buf) > limit or not self.fill():
                return None
        part, self.buf = self.buf.split(mark, 1)
        return part + mark

    def exactly(self, n):
        while len(self.buf) < n:
            if not self.fill():
                break
        part, self.buf = self.buf[:n], self.buf[n:]
        return part


def read_http_request(reader, expect_continue=False):
    """The next request from `reader` (a RequestReader or a socket), or None
    when the peer closed first. With `expect_continue`, a request that asks
    for it gets a 100 Continue before its body is read."""
    if not isinstance(reader, RequestReader):
        reader = RequestReader(reader)
    head = reader.until(b"\r\n\r\n")
    if head is None:
        return None
    method, target, headers = parse_head(head)
    req = Request(head, b"", method, target, headers)
    if expect_continue and req.header("expect").lower() == "100-continue":
        reader.conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if "chunked" in req.header("transfer-encoding").lower():
        while True:
            line = reader.until(b"\r\n")
            if line is None:
                break
            size = int(line.split(b";")[0], 16)
            if size == 0:
                while reader.until(b"\r\n") not in (None, b"\r\n"):
                    pass  # trailer lines
                break
            req.body += reader.exactly(size)
            reader.exactly(2)
    elif "content-length" in headers:
        req.body = reader.exactly(int(req.header("content-length")))
    return req


class HttpServer:
    """Answers every request with `answer(request)`: the raw response bytes,
    or None to close the connection without a word. Requests are kept in
    `requests` in the order they came. With `keep_alive`, a connection is
    read for further requests after each answer; otherwise it is closed."""

    def __init__(self, answer=None, keep_alive=False, expect_continue=False, host="127.0.0.1"):
        if answer is not None:
            self.answer = answer
        self.keep_alive = keep_alive
        self.expect_continue = expect_continue
        self.requests = []
        self.lock = threading.Lock()
        self.server = ScriptedServer(self._handle, host)
        self.port = self.server.port
        name = f"[{host}]" if ":" in host else host
        self.base = f"http://{name}:{self.port}"

    @property
    def heads(self):
        return [r.head for r in self.requests]

    def answer(self, request):
        raise NotImplementedError

    def _handle(self, conn, _server):
        reader = RequestReader(conn)
        while True:
            req = read_http_request(reader, self.expect_continue)
            if req is None:
                return
            req.peer = conn.getpeername()
            with self.lock:
                self.requests.append(req)
            reply = self.answer(req)
            if reply is None:
                return
            conn.sendall(reply)
            if not self.keep_alive:
                return

    def close(self):
        self.server.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
