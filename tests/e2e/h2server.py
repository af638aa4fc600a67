"""A scripted HTTP/2 server (cleartext, prior knowledge) on the h2 library,
for what real servers will not do: reset streams mid-body, go away with
streams above the last id, refuse streams, allow one stream at a time, send
huge header blocks, flood pings, stay silent, or answer an upload's head
with a 100 at once ("continue"), or stir an idle connection with a PING,
a WINDOW_UPDATE and new SETTINGS a moment after each answer ("stir").

`H2Server(mode)` serves on a free loopback port; `stats` counts what the
client did (connections, requests, limit breaches, ping answers). Each
request for /f<n> is answered with n+1 bytes of value n % 256; a request
with a body, once it is in, with the body's size. An upload to /early is answered with a complete 413
at once, before its body is in; `early` lists how the client then ended its
side of that stream: ("end", bytes) for END_STREAM, ("reset", code).
`widest` is the largest window a stream had when the server sent on it."""

import socket
import sys
import threading
import time

try:
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions
    import h2.settings
except ImportError:  # an interpreter outside the system's: look where Debian puts it
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import h2.config
        import h2.connection
        import h2.events
        import h2.exceptions
        import h2.settings
    except ImportError:
        h2 = None

from harness import ScriptedServer

HAVE_H2 = h2 is not None
INTERNAL_ERROR = 2
REFUSED_STREAM = 7


def body_for(path):
    if path.startswith("/got"):  # the answer to an upload: its size
        return path[4:].encode()
    n = int(path[2:]) if path.startswith("/f") and path[2:].isdigit() else 1
    return bytes([n % 256]) * (n + 1)


class H2Server:
    def __init__(self, mode, expect=1):
        self.mode = mode
        self.expect = expect  # requests the first connection waits for ("goaway")
        self.lock = threading.Lock()
        self.stats = {"connections": 0, "requests": [], "breaches": 0, "ping_acks": 0,
                      "refused": 0, "cancelled": 0, "body_delays": [], "early": [], "widest": 0}
        self.srv = ScriptedServer(self._handle)
        self.port = self.srv.port

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.srv.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _count(self, key, n=1):
        with self.lock:
            self.stats[key] += n

    def _handle(self, sock, _srv):
        with self.lock:
            self.stats["connections"] += 1
            index = self.stats["connections"]
        if self.mode == "silent":
            sock.settimeout(5)
            try:
                while sock.recv(65536):
                    pass
            except OSError:
                pass
            return
        conn = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        upgraded = None
        if self.mode in ("upgrade", "decline"):
            upgraded = self._http1_head(sock, conn)
            if upgraded is None:
                return
        else:
            conn.initiate_connection()
        if self.mode == "one-stream":
            conn.update_settings({h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 1})
        sock.sendall(conn.data_to_send())
        sock.settimeout(0.05)
        pending = [upgraded] if upgraded else []  # (stream, path) answered later
        waiting_since = None
        open_streams = set()
        seen = stirred = 0  # requests on this connection; stirred after how many
        stir_at = None
        rests = {}  # stream -> body bytes the windows did not let out yet
        uploads = {}  # stream -> [path, body bytes so far]
        while True:
            try:
                data = sock.recv(65536)
                if not data:
                    return
            except socket.timeout:
                data = b""
            except OSError:
                return
            try:
                events = conn.receive_data(data) if data else []
            except h2.exceptions.TooManyStreamsError:
                self._count("breaches")
                return
            except h2.exceptions.InvalidBodyLengthError:
                # END_STREAM short of the declared length: a broken request
                with self.lock:
                    self.stats["early"].append(("end", "short of its length"))
                return
            except h2.exceptions.ProtocolError:
                return
            for ev in events:
                if isinstance(ev, h2.events.RequestReceived):
                    path = dict(ev.headers).get(":path", "/")
                    with self.lock:
                        self.stats["requests"].append((index, ev.stream_id, path))
                    open_streams.add(ev.stream_id)
                    seen += 1
                    if self.mode == "one-stream" and len(open_streams) > 1:
                        self._count("breaches")
                    if ev.stream_ended is None and path == "/early":
                        answer = b"no room for that"
                        conn.send_headers(ev.stream_id, [(":status", "413"),
                                                         ("content-length", str(len(answer)))])
                        conn.send_data(ev.stream_id, answer, end_stream=True)
                        uploads[ev.stream_id] = [path, 0, time.monotonic()]
                    elif ev.stream_ended is None:
                        # answered once the body is in
                        uploads[ev.stream_id] = [path, 0, time.monotonic()]
                        if self.mode == "continue":
                            conn.send_headers(ev.stream_id, [(":status", "100")])
                    else:
                        pending.append((ev.stream_id, path))
                    if waiting_since is None:
                        waiting_since = time.monotonic()
                elif isinstance(ev, h2.events.DataReceived):
                    conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
                    if ev.stream_id in uploads:
                        up = uploads[ev.stream_id]
                        if up[1] == 0 and ev.data:  # how long the body waited
                            with self.lock:
                                self.stats["body_delays"].append(time.monotonic() - up[2])
                        up[1] += len(ev.data)
                elif isinstance(ev, h2.events.StreamEnded) and ev.stream_id in uploads:
                    path, size, _ = uploads.pop(ev.stream_id)
                    if path == "/early":
                        with self.lock:
                            self.stats["early"].append(("end", size))
                    else:
                        pending.append((ev.stream_id, f"/got{size}"))
                elif isinstance(ev, h2.events.PingAckReceived):
                    self._count("ping_acks")
                elif isinstance(ev, h2.events.StreamReset):
                    open_streams.discard(ev.stream_id)
                    if uploads.get(ev.stream_id, [None])[0] == "/early":
                        uploads.pop(ev.stream_id)
                        with self.lock:
                            self.stats["early"].append(("reset", ev.error_code))
                    if ev.error_code == 8:
                        self._count("cancelled")
            if not self._answer(conn, index, pending, waiting_since, open_streams, rests):
                sock.sendall(conn.data_to_send())
                time.sleep(0.2)
                return
            if self.mode == "stir" and seen > stirred and not open_streams and not pending:
                stirred = seen  # once per answer, when the connection is idle again
                stir_at = time.monotonic() + 0.2
            if stir_at is not None and time.monotonic() >= stir_at:
                stir_at = None
                conn.ping(b"stirring")
                conn.increment_flow_control_window(65536)
                conn.update_settings({h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 50})
            out = conn.data_to_send()
            if out:
                sock.sendall(out)

    def _http1_head(self, sock, conn):
        """Reads an HTTP/1.1 request: "upgrade" switches to h2c when offered
        (stream 1 is that request), "decline" answers in HTTP/1.1."""
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
        head = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
        path = head[0].split(" ")[1]
        fields = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        with self.lock:
            self.stats["requests"].append((1, 0, path))
            self.stats["fields"] = fields
        body = body_for(path)
        if self.mode == "decline" or fields.get("upgrade") != "h2c":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            time.sleep(0.3)
            return None
        sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                     b"Upgrade: h2c\r\n\r\n")
        conn.initiate_upgrade_connection(fields["http2-settings"])
        return (1, path)

    def _push(self, conn, stream, body, open_streams, rests):
        """Sends what the windows allow; keeps the rest for later."""
        while body:
            window = conn.local_flow_control_window(stream)
            with self.lock:
                self.stats["widest"] = max(self.stats["widest"], window)
            room = min(window, conn.max_outbound_frame_size)
            if room <= 0:
                rests[stream] = body
                return
            conn.send_data(stream, body[:room], end_stream=len(body) <= room)
            body = body[room:]
        rests.pop(stream, None)
        open_streams.discard(stream)

    def _answer(self, conn, index, pending, waiting_since, open_streams, rests):
        """Answers what may be answered now; False to close the connection."""
        mode = self.mode
        for stream, body in list(rests.items()):
            if stream in open_streams:
                self._push(conn, stream, body, open_streams, rests)
            else:
                rests.pop(stream)
        if mode == "goaway" and index == 1:
            # Wait until every request came, then finish only the first.
            if not pending:
                return True
            if len(pending) < self.expect and time.monotonic() - waiting_since < 3:
                return True
            first = min(s for s, _ in pending)
            path = dict((s, p) for s, p in pending)[first]
            body = body_for(path)
            conn.send_headers(first, [(":status", "200"), ("content-length", str(len(body)))])
            conn.send_data(first, body, end_stream=True)
            conn.close_connection(last_stream_id=first)
            return False
        while pending:
            stream, path = pending.pop(0)
            if mode == "one-stream":
                time.sleep(0.05)  # long enough for a second stream to show up
            if path == "/reset":
                conn.send_headers(stream, [(":status", "200"), ("content-length", "100000")])
                conn.send_data(stream, b"x" * 1000)
                conn.reset_stream(stream, INTERNAL_ERROR)
                open_streams.discard(stream)
                continue
            if path == "/refuse" or (path == "/refuse-once" and self.stats["refused"] == 0):
                self._count("refused")
                conn.reset_stream(stream, REFUSED_STREAM)
                open_streams.discard(stream)
                continue
            if path == "/die":
                # Cut off mid-answer: every unfinished stream goes with it.
                conn.send_headers(stream, [(":status", "200"), ("content-length", "100000")])
                room = min(1000, conn.local_flow_control_window(stream))
                if room > 0:
                    conn.send_data(stream, b"x" * room)
                return False
            if path == "/slow":
                time.sleep(1.5)  # SETTINGS went out long ago
            if path == "/stats":
                with self.lock:
                    text = " ".join(f"{k}={v if isinstance(v, int) else len(v)}"
                                    for k, v in self.stats.items()).encode()
                conn.send_headers(stream, [(":status", "200"), ("content-length", str(len(text)))])
                conn.send_data(stream, text, end_stream=True)
                continue
            if path == "/big-head":
                # Fields small enough for the header compression, in more
                # CONTINUATION frames than a client should take.
                conn.send_headers(stream, [(":status", "200")] +
                                  [(f"x-big{i}", "a" * 60000) for i in range(6)],
                                  end_stream=True)
                continue
            if mode == "pings":
                # Fifty pings first; the answer waits until all came back.
                if not getattr(self, "_pinged", False):
                    self._pinged = True
                    self._pinged_at = time.monotonic()
                    for i in range(50):
                        conn.ping(b"%08d" % i)
                if self.stats["ping_acks"] < 50 and time.monotonic() - self._pinged_at < 3:
                    pending.insert(0, (stream, path))
                    break
            rest = body_for(path)
            conn.send_headers(stream, [(":status", "200"), ("content-length", str(len(rest)))])
            self._push(conn, stream, rest, open_streams, rests)
        return True
