"""A scripted HTTPS proxy on the h2 library: TLS with ALPN "h2" (or only
"http/1.1", mode "h1"), CONNECT as an HTTP/2 stream whose DATA it relays to
and from a TCP connection to the target; mode "deny" answers 403.

`H2Proxy(cert, key, mode)` serves on a free loopback port; `stats` has the
ALPN protocol each connection chose and each CONNECT's fields, and
`widest` the largest window a tunnel had when the proxy sent on it. Mode
"auth" answers 407 (Basic) until the CONNECT brings `al:secret`."""

import select
import socket
import ssl
import threading

from h2server import HAVE_H2, h2
from harness import ScriptedServer, read_request

__all__ = ["HAVE_H2", "H2Proxy"]


class H2Proxy:
    def __init__(self, cert, key, mode="h2"):
        self.mode = mode
        self.lock = threading.Lock()
        self.stats = {"alpn": [], "connects": [], "widest": 0}
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.tls.set_alpn_protocols(["http/1.1"] if mode == "h1" else ["h2", "http/1.1"])
        self.srv = ScriptedServer(self._handle)
        self.port = self.srv.port

    def close(self):
        self.srv.close()

    def _handle(self, raw, _srv):
        try:
            sock = self.tls.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            return
        alpn = sock.selected_alpn_protocol()
        with self.lock:
            self.stats["alpn"].append(alpn)
        try:
            if alpn == "h2":
                self._h2(sock)
            else:
                self._h1(sock)
        finally:
            sock.close()

    def _h1(self, sock):
        head = read_request(sock)
        if not head:
            return
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        method, target, _ = line.split(" ", 2)
        with self.lock:
            self.stats["connects"].append({"h1": line})
        host, _, port = target.rpartition(":")
        up = socket.create_connection((host.strip("[]"), int(port)))
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        socks = [sock, up]
        while True:
            ready = [sock] if sock.pending() else select.select(socks, [], [], 5)[0]
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    up.close()
                    return
                (up if s is sock else sock).sendall(data)

    def _h2(self, sock):
        conn = h2.connection.H2Connection(
            # Debian's h2 wants :path on every request, CONNECT too (RFC 9113
            # 8.5 says none): its header checks stay off here.
            h2.config.H2Configuration(client_side=False, header_encoding="utf-8",
                                      validate_inbound_headers=False))
        conn.initiate_connection()
        sock.sendall(conn.data_to_send())
        ups = {}  # stream -> socket to the target
        outs = {}  # stream -> bytes from the target not yet sent as DATA
        ended = set()  # streams whose target closed
        try:
            while True:
                watch = [sock] + list(ups.values())
                ready = [sock] if sock.pending() else select.select(watch, [], [], 0.05)[0]
                if sock in ready:
                    data = sock.recv(65536)
                    if not data:
                        return
                    for ev in conn.receive_data(data):
                        self._event(conn, ev, ups, outs)
                for stream, up in list(ups.items()):
                    if up in ready:
                        data = up.recv(65536)
                        if data:
                            outs[stream] = outs.get(stream, b"") + data
                        else:
                            ended.add(stream)
                            del ups[stream]
                            up.close()
                for stream in list(outs):
                    self._push(conn, stream, outs, ended)
                for stream in list(ended):
                    if not outs.get(stream):
                        ended.discard(stream)
                        outs.pop(stream, None)
                        try:
                            conn.end_stream(stream)
                        except h2.exceptions.ProtocolError:
                            pass
                out = conn.data_to_send()
                if out:
                    sock.sendall(out)
        except (OSError, h2.exceptions.ProtocolError):
            return
        finally:
            for up in ups.values():
                up.close()

    def _event(self, conn, ev, ups, outs):
        if isinstance(ev, h2.events.RequestReceived):
            fields = dict(ev.headers)
            with self.lock:
                self.stats["connects"].append(fields)
            if self.mode == "auth" and fields.get("proxy-authorization") != "Basic YWw6c2VjcmV0":
                conn.send_headers(ev.stream_id, [(":status", "407"),
                                                 ("proxy-authenticate", 'Basic realm="p"')],
                                  end_stream=True)
                return
            if fields.get(":method") != "CONNECT" or self.mode == "deny":
                conn.send_headers(ev.stream_id, [(":status", "403"), ("x-why", "denied")],
                                  end_stream=True)
                return
            host, _, port = fields[":authority"].rpartition(":")
            ups[ev.stream_id] = socket.create_connection((host.strip("[]"), int(port)))
            conn.send_headers(ev.stream_id, [(":status", "200"), ("x-tunnel", "h2")])
        elif isinstance(ev, h2.events.DataReceived):
            up = ups.get(ev.stream_id)
            if up and ev.data:
                up.sendall(ev.data)
            conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
        elif isinstance(ev, (h2.events.StreamEnded, h2.events.StreamReset)):
            up = ups.pop(ev.stream_id, None)
            if up:
                up.close()

    def _push(self, conn, stream, outs, ended):
        """Sends what the windows allow; keeps the rest for later."""
        data = outs[stream]
        while data:
            window = conn.local_flow_control_window(stream)
            with self.lock:
                self.stats["widest"] = max(self.stats["widest"], window)
            room = min(window, conn.max_outbound_frame_size)
            if room <= 0:
                break
            conn.send_data(stream, data[:room])
            data = data[room:]
        outs[stream] = data
