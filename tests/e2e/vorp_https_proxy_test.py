"""HTTPS proxies, the SOCKS pre-proxy and the PROXY protocol line, through the
built vorp against scripted loopback servers (and nginx for TLS inside TLS).
Certificates come from a throwaway CA made by openssl at test time."""

import os
import re
import shutil
import socket
import ssl
import struct
import tempfile
import threading
import unittest

from harness import VORP, ScriptedServer, read_request, run
from vorp_https_test import Pki, TlsNginx

BODY = b"hello over tls\n"
BIG = bytes(range(256)) * 8192  # 2 MiB: many records in each layer
NO_PROXY_ENV = {name: "" for name in ("http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                      "all_proxy", "NO_PROXY", "no_proxy")}


def vorp(*args, env=None):
    return run([VORP, "-s", "-S", "--max-time", "10", *args], env={**NO_PROXY_ENV, **(env or {})})


def pump(src, dst):
    """Copies until src ends, then ends dst's sending side (plain sockets
    only; a TLS side is just left to close)."""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    if not isinstance(dst, ssl.SSLSocket):
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def relay(a, b):
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(5)


class Hop:
    """A scripted server that logs what it saw, one entry per connection."""

    def __init__(self, serve, tls=None, host="127.0.0.1"):
        self.log = []
        self.tls = tls

        def handler(conn, server):
            first = b""
            if self.haproxy:
                # The PROXY line comes before anything else, TLS included.
                while not first.endswith(b"\r\n") and len(first) < 200:
                    c = conn.recv(1)
                    if not c:
                        break
                    first += c
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            serve(self, conn, first)

        self.haproxy = False
        self.server = ScriptedServer(handler, host)
        self.port = self.server.port

    def close(self):
        self.server.close()


def http_proxy(hop, conn, first):
    while True:
        head = read_request(conn)
        if not head:
            return
        hop.log.append(first + head)
        first = b""
        method, target, _ = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            up = socket.create_connection((host.strip("[]"), int(port)))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            relay(conn, up)
            up.close()
            return
        body = b"proxied\n" + head
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def origin(hop, conn, first):
    head = read_request(conn)
    hop.log.append(first + head)
    body = b"origin\n"
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                 % len(body) + body)


def socks5(hop, conn, first):
    def exact(n):
        data = b""
        while len(data) < n:
            part = conn.recv(n - len(data))
            if not part:
                raise OSError("short")
            data += part
        return data
    _, n = exact(2)
    exact(n)
    conn.sendall(b"\x05\x00")
    _, cmd, _, atyp = exact(4)
    if atyp == 1:
        host = socket.inet_ntoa(exact(4))
    elif atyp == 4:
        host = socket.inet_ntop(socket.AF_INET6, exact(16))
    else:
        host = exact(exact(1)[0]).decode()
    port = struct.unpack(">H", exact(2))[0]
    hop.log.append((host, port))
    up = socket.create_connection((host, port))
    conn.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00")
    relay(conn, up)
    up.close()


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = tempfile.mkdtemp(prefix="www-")
        with open(os.path.join(cls.root, "index.txt"), "wb") as f:
            f.write(BODY)
        with open(os.path.join(cls.root, "big.bin"), "wb") as f:
            f.write(BIG)
        with open(os.path.join(cls.root, "upload.bin"), "wb") as f:
            f.write(BIG[:1000000])  # under nginx's default body limit

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def hop(self, serve, cert=None, host="127.0.0.1", client_ca=None, tls13=False):
        tls = None
        if cert:
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(self.pki.path(cert + ".pem"), self.pki.path(cert + ".key"))
            tls.set_alpn_protocols(["http/1.1"])
            if client_ca:
                tls.verify_mode = ssl.CERT_REQUIRED
                tls.load_verify_locations(self.pki.path(client_ca))
                # Under 1.2 a refusal comes inside the handshake; under 1.3
                # only after the client has finished its side of it.
                version = ssl.TLSVersion.TLSv1_3 if tls13 else ssl.TLSVersion.TLSv1_2
                tls.minimum_version = tls.maximum_version = version
        h = Hop(serve, tls, host)
        self.addCleanup(h.close)
        return h

    def proxy_ca(self):
        return ["--proxy-cacert", self.pki.path("ca.pem")]


class HttpsProxy(Base):
    def test_absolute_form_and_connect_over_tls(self):
        proxy = self.hop(http_proxy, "good")
        server = self.hop(origin)
        r = vorp("-x", f"https://localhost:{proxy.port}", *self.proxy_ca(),
                 "http://example.invalid/a?b")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"proxied\nGET http://example.invalid/a?b HTTP/1.1\r\n"),
                        r.stdout)
        # -p: a tunnel over the proxy's TLS, the plain request inside it.
        r = vorp("-p", "-x", f"https://127.0.0.1:{proxy.port}", *self.proxy_ca(),
                 f"http://127.0.0.1:{server.port}/t")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"origin\n")
        self.assertTrue(proxy.log[-1].startswith(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\n"
                                                 % server.port), proxy.log)
        self.assertTrue(server.log[-1].startswith(b"GET /t HTTP/1.1\r\n"), server.log)
        # An https:// proxy from the environment is one too.
        r = vorp(*self.proxy_ca(), "http://example.invalid/e",
                 env={"http_proxy": f"https://localhost:{proxy.port}"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"proxied\nGET http://example.invalid/e "), r.stdout)

    def test_proxy_certificate_checks(self):
        good = self.hop(http_proxy, "good")
        wrong = self.hop(http_proxy, "wronghost")
        wants_client = self.hop(http_proxy, "good", client_ca="ca.pem")
        wants_client13 = self.hop(http_proxy, "good", client_ca="ca.pem", tls13=True)
        upload = os.path.join(self.root, "big.bin")
        client = ["--proxy-cert", self.pki.path("client.pem"),
                  "--proxy-key", self.pki.path("client.key")]
        cases = [
            (wrong, self.proxy_ca(), 60),
            (good, ["--proxy-cacert", self.pki.path("self.pem")], 60),  # unknown CA
            (wrong, self.proxy_ca() + ["--proxy-insecure"], 0),
            (good, ["--proxy-cacert", self.pki.path("self.pem"), "--proxy-insecure"], 0),
            # The server's CA setting is not the proxy's.
            (good, ["--cacert", self.pki.path("ca.pem"),
                    "--proxy-cacert", self.pki.path("self.pem")], 60),
            (wants_client, self.proxy_ca() + client, 0),
            # This server answers a missing certificate with a plain handshake failure.
            (wants_client, self.proxy_ca(), 35),
            (wants_client13, self.proxy_ca() + client, 0),
            (wants_client13, self.proxy_ca(), 98),
            # An upload runs into the proxy's reset before anything is read.
            (wants_client13, self.proxy_ca() + ["--data-binary", "@" + upload], 98),
            (wants_client13, self.proxy_ca() + ["--proxy-cert", self.pki.path("self.pem"),
                                                "--proxy-key", self.pki.path("self.key")], 98),
        ]
        for proxy, args, want in cases:
            with self.subTest(port=proxy.port, args=args):
                r = vorp("-x", f"https://localhost:{proxy.port}", *args, "http://example.invalid/")
                self.assertEqual(r.returncode, want, r.stderr)
                if want == 0:
                    self.assertTrue(r.stdout.startswith(b"proxied\n"), r.stdout)
                else:
                    self.assertEqual(r.stdout, b"")
                if want == 60:
                    self.assertIn(b"Proxy TLS certificate problem", r.stderr)
                if want == 98:
                    self.assertRegex(r.stderr, rb"Proxy TLS alert: (certificate required|unknown CA)")

    def test_tls_inside_tls_to_nginx(self):
        proxy = self.hop(http_proxy, "good")
        nginx = TlsNginx(self.root, self.pki.path("good.pem"), self.pki.path("good.key"))
        self.addCleanup(nginx.close)
        r = run([VORP, "-v", "-s", "-S", "-x", f"https://localhost:{proxy.port}",
                 *self.proxy_ca(), "--cacert", self.pki.path("ca.pem"),
                 "-w", "%{http_code} %{ssl_verify_result} %{proxy_ssl_verify_result}",
                 nginx.url()], env=NO_PROXY_ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"200 0 0")
        err = r.stderr.decode("latin-1")
        self.assertEqual(len(re.findall(r"^\* Proxy TLS connection using TLSv1\.[23]", err, re.M)),
                         1, err)
        self.assertEqual(len(re.findall(r"^\* TLS connection using TLSv1\.[23]", err, re.M)), 1,
                         err)
        self.assertIn("Proxy ALPN: proxy accepted http/1.1", err)
        self.assertLess(err.index("Proxy TLS connection"), err.index("CONNECT localhost:"))
        self.assertLess(err.index("CONNECT localhost:"), err.index("* TLS connection"))
        r = vorp("-x", f"https://localhost:{proxy.port}", *self.proxy_ca(),
                 "--cacert", self.pki.path("ca.pem"), nginx.url("/big.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout == BIG, len(r.stdout))
        r = vorp("-x", f"https://localhost:{proxy.port}", *self.proxy_ca(),
                 "--cacert", self.pki.path("ca.pem"),
                 "--data-binary", "@" + os.path.join(self.root, "upload.bin"), nginx.url("/echo"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"method=POST len=1000000\n")
        # The server's certificate is still checked inside the tunnel.
        r = vorp("-x", f"https://localhost:{proxy.port}", *self.proxy_ca(), nginx.url())
        self.assertEqual(r.returncode, 60, r.stderr)
        self.assertNotIn(b"Proxy TLS", r.stderr)

    def test_kept_connections_need_the_same_proxy_tls(self):
        proxy = self.hop(http_proxy, "good")
        url = "http://example.invalid/"
        r = vorp("-x", f"https://localhost:{proxy.port}", *self.proxy_ca(), url, url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(proxy.server.connections, 1)
        r = vorp("-x", f"https://localhost:{proxy.port}", *self.proxy_ca(), url, "--next",
                 "-x", f"https://localhost:{proxy.port}", *self.proxy_ca(), "--proxy-insecure",
                 url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(proxy.server.connections, 3)


class PreProxy(Base):
    def test_socks5_then_http_proxy_then_server(self):
        socks = self.hop(socks5)
        proxy = self.hop(http_proxy)
        server = self.hop(origin)
        r = vorp("--preproxy", f"socks5://127.0.0.1:{socks.port}",
                 "-x", f"http://127.0.0.1:{proxy.port}", "-p",
                 f"http://localhost:{server.port}/p")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"origin\n")
        self.assertEqual(socks.log, [("127.0.0.1", proxy.port)])
        self.assertTrue(proxy.log[0].startswith(b"CONNECT localhost:%d " % server.port))
        self.assertTrue(server.log[0].startswith(b"GET /p HTTP/1.1\r\n"))

    def test_socks5h_to_an_https_proxy_and_alone(self):
        socks = self.hop(socks5)
        proxy = self.hop(http_proxy, "good")
        r = vorp("--preproxy", f"socks5h://127.0.0.1:{socks.port}",
                 "-x", f"https://localhost:{proxy.port}", *self.proxy_ca(),
                 "http://example.invalid/q")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"proxied\nGET http://example.invalid/q "), r.stdout)
        self.assertEqual(socks.log, [("localhost", proxy.port)])
        # Without another proxy the pre-proxy leads to the server itself.
        server = self.hop(origin)
        r = vorp("--preproxy", f"socks5h://127.0.0.1:{socks.port}",
                 f"http://localhost:{server.port}/r")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(socks.log[-1], ("localhost", server.port))

    def test_refused_pre_proxies(self):
        proxy = self.hop(http_proxy)
        for pre in ("http://127.0.0.1:1", "ftp://127.0.0.1:1", "socks5://[::1"):
            with self.subTest(pre=pre):
                r = vorp("--preproxy", pre, "-x", f"http://127.0.0.1:{proxy.port}",
                         "http://example.invalid/")
                self.assertEqual(r.returncode, 5, r.stderr)
        self.assertEqual(proxy.log, [])


class HaproxyLine(Base):
    def test_line_before_the_request(self):
        cases = [
            ("127.0.0.1", [], rb"PROXY TCP4 127\.0\.0\.1 127\.0\.0\.1 \d+ %d\r\n"),
            ("127.0.0.1", ["--haproxy-clientip", "192.0.2.7"],
             rb"PROXY TCP4 192\.0\.2\.7 127\.0\.0\.1 \d+ %d\r\n"),
            ("127.0.0.1", ["--haproxy-clientip", "2001:db8::5"],
             rb"PROXY TCP6 2001:db8::5 ::ffff:127\.0\.0\.1 \d+ %d\r\n"),
            ("::1", [], rb"PROXY TCP6 ::1 ::1 \d+ %d\r\n"),
            ("::1", ["--haproxy-clientip", "2001:DB8::9"], rb"PROXY TCP6 2001:db8::9 ::1 \d+ %d\r\n"),
        ]
        for host, args, line in cases:
            with self.subTest(host=host, args=args):
                server = self.hop(origin, host=host)
                server.haproxy = True
                name = f"[{host}]" if ":" in host else host
                r = vorp("--haproxy-protocol", *args, f"http://{name}:{server.port}/h")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(server.log[0], line % server.port + rb"GET /h HTTP/1\.1\r\n")

    def test_written_before_tls_to_the_peer_reading_requests(self):
        server = self.hop(origin, "good")
        server.haproxy = True
        r = vorp("--haproxy-protocol", "--cacert", self.pki.path("ca.pem"),
                 f"https://localhost:{server.port}/s")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(server.log[0], rb"^PROXY TCP4 127\.0\.0\.1 127\.0\.0\.1 \d+ \d+\r\nGET /s ")
        proxy = self.hop(http_proxy)
        proxy.haproxy = True
        r = vorp("--haproxy-protocol", "-x", f"http://127.0.0.1:{proxy.port}",
                 "http://example.invalid/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(proxy.log[0], rb"^PROXY TCP4 [^\r]+ %d\r\nGET http://example" % proxy.port)
        # Through tunnels (SOCKS, CONNECT over TLS) the server reads it, not the proxies.
        socks = self.hop(socks5)
        tls_proxy = self.hop(http_proxy, "good")
        server = self.hop(origin)
        server.haproxy = True
        r = vorp("--haproxy-protocol", "--haproxy-clientip", "192.0.2.1",
                 "--preproxy", f"socks5://127.0.0.1:{socks.port}",
                 "-x", f"https://localhost:{tls_proxy.port}", *self.proxy_ca(), "-p",
                 f"http://127.0.0.1:{server.port}/u")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(socks.log, [("127.0.0.1", tls_proxy.port)])  # resolved here
        self.assertTrue(tls_proxy.log[0].startswith(b"CONNECT 127.0.0.1:"), tls_proxy.log)
        self.assertRegex(server.log[0], rb"^PROXY TCP4 192\.0\.2\.1 127\.0\.0\.1 \d+ \d+\r\nGET /u ")
        # An HTTPS proxy taking absolute-form requests gets it before its TLS.
        tls_proxy.haproxy = True
        r = vorp("--haproxy-protocol", "-x", f"https://localhost:{tls_proxy.port}",
                 *self.proxy_ca(), "http://example.invalid/v")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(tls_proxy.log[-1], rb"^PROXY TCP4 [^\r]+\r\nGET http://example.invalid/v ")

    def test_client_address_must_be_an_address(self):
        server = self.hop(origin)
        server.haproxy = True
        for bad in ("localhost", "1.2.3.4\r\nX-Evil: 1", "1.2.3.4 5.6.7.8", "[::1]", "999.1.1.1"):
            with self.subTest(bad=bad):
                r = vorp("--haproxy-protocol", "--haproxy-clientip", bad,
                         f"http://127.0.0.1:{server.port}/")
                self.assertEqual(r.returncode, 43, r.stderr)
                self.assertIn(b"HAProxy client address is not an IP address", r.stderr)
        self.assertEqual(server.server.connections, 0)


if __name__ == "__main__":
    unittest.main()
