"""HTTP/2 to an HTTPS proxy (--proxy-http2): the CONNECT tunnel is one
stream of that connection, its DATA the tunnel's bytes; the transfer's own
TLS and HTTP run inside. A proxy that picks http/1.1 in ALPN gets the
HTTP/1.1 CONNECT. Against a scripted h2 proxy and nginx behind it."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from h2proxy import HAVE_H2, H2Proxy
from harness import VORP, Nginx, run, vorp_has
from vorp_https_proxy_test import BIG, NO_PROXY_ENV, Hop, origin
from vorp_https_test import Pki, TlsNginx

BODY = b"hello through the stream\n"
HUGE = BIG * 6  # 12 MiB: past the widest window


@unittest.skipUnless(HAVE_H2 and vorp_has("HTTP2"), "needs python3-h2 and HTTP/2")
class Http2ProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = tempfile.mkdtemp(prefix="www-")
        for name, data in (("index.txt", BODY), ("big.bin", BIG), ("huge.bin", HUGE)):
            with open(os.path.join(cls.root, name), "wb") as f:
                f.write(data)
        cls.upload = os.path.join(cls.root, "upload.bin")
        with open(cls.upload, "wb") as f:
            f.write(BIG[:1000000])
        cls.nginx = TlsNginx(cls.root, cls.pki.path("good.pem"), cls.pki.path("good.key"))
        cls.h2nginx = Nginx(cls.root, listen_options="ssl http2", extra=f"""
    ssl_certificate {cls.pki.path("good.pem")};
    ssl_certificate_key {cls.pki.path("good.key")};
""")

    @classmethod
    def tearDownClass(cls):
        cls.nginx.close()
        cls.h2nginx.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def proxy(self, mode="h2"):
        p = H2Proxy(self.pki.path("good.pem"), self.pki.path("good.key"), mode)
        self.addCleanup(p.close)
        return p

    def vorp(self, proxy, *args, h2=True):
        ca = self.pki.path("ca.pem")
        return run([VORP, "-s", "-S", "--max-time", "20", *(["--proxy-http2"] if h2 else []),
                    "-x", f"https://localhost:{proxy.port}", "--proxy-cacert", ca,
                    "--cacert", ca, *args], env=NO_PROXY_ENV)

    def test_tls_inside_an_http2_stream(self):
        proxy = self.proxy()
        r = self.vorp(proxy, "-v", "-w", "%{http_connect} %{http_code}", self.nginx.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"200 200")
        err = r.stderr.decode("latin-1")
        self.assertIn("Proxy ALPN: proxy accepted h2", err)
        self.assertRegex(err, rf"(?m)^> CONNECT localhost:{self.nginx.port} HTTP/2\r?$")
        self.assertRegex(err, r"(?m)^< HTTP/2 200\r?$")
        self.assertLess(err.index("CONNECT tunnel established"), err.index("* TLS connection"))
        [fields] = proxy.stats["connects"]
        self.assertEqual((fields[":method"], fields[":authority"]),
                         ("CONNECT", f"localhost:{self.nginx.port}"))
        self.assertNotIn(":path", fields)
        # Both ways, more than any one window: byte-exact.
        r = self.vorp(proxy, self.nginx.url("/big.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout == BIG, len(r.stdout))
        r = self.vorp(proxy, "--data-binary", "@" + self.upload, self.nginx.url("/echo"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"method=POST len=1000000\n")
        self.assertEqual(proxy.stats["alpn"], ["h2"] * 3)

    def test_the_tunnel_window_widens_for_a_reader_that_keeps_taking(self):
        # While the reader is stopped (its output not taken) the tunnel's
        # window stays at the 1 MiB it opens with; read on, it grows past
        # that, never past 8 MiB, and every byte arrives.
        proxy = self.proxy()
        ca = self.pki.path("ca.pem")
        p = subprocess.Popen([VORP, "-s", "-S", "--max-time", "30", "--proxy-http2", "-x",
                              f"https://localhost:{proxy.port}", "--proxy-cacert", ca,
                              "--cacert", ca, self.nginx.url("/huge.bin")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env={**os.environ, **NO_PROXY_ENV})
        self.addCleanup(p.wait)
        self.addCleanup(p.stderr.close)
        self.addCleanup(p.stdout.close)
        first = p.stdout.read(1)  # the tunnel is up and carrying
        time.sleep(1.5)
        self.assertEqual(proxy.stats["widest"], 1 << 20)
        rest = p.stdout.read()
        self.assertEqual(p.wait(timeout=30), 0, p.stderr.read())
        self.assertTrue(first + rest == HUGE, len(first + rest))
        self.assertGreater(proxy.stats["widest"], 1 << 20)
        self.assertLessEqual(proxy.stats["widest"], 8 << 20)

    def test_http2_to_the_server_inside_the_proxy_stream(self):
        proxy = self.proxy()
        url = f"https://localhost:{self.h2nginx.port}/big.bin"
        r = self.vorp(proxy, "-w", "%{http_version}", "-o", "-", url, "-o", "/dev/null", url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout == BIG + b"22", len(r.stdout))
        self.assertEqual(proxy.stats["alpn"], ["h2"])  # one tunnel for both

    def test_plain_http_inside_the_stream_and_proxy_fields(self):
        proxy = self.proxy()
        server = Hop(origin)
        self.addCleanup(server.close)
        r = self.vorp(proxy, "-p", "-U", "al:secret", "--proxy-header", "X-Hop: 1",
                      "-A", "probe/1", f"http://127.0.0.1:{server.port}/t")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"origin\n")
        self.assertTrue(server.log[-1].startswith(b"GET /t HTTP/1.1\r\n"), server.log)
        [fields] = proxy.stats["connects"]
        self.assertEqual(fields[":authority"], f"127.0.0.1:{server.port}")
        self.assertEqual(fields.get("proxy-authorization"), "Basic YWw6c2VjcmV0")
        self.assertEqual(fields.get("x-hop"), "1")
        self.assertEqual(fields.get("user-agent"), "probe/1")

    def test_an_http11_proxy_gets_the_http11_connect(self):
        proxy = self.proxy("h1")
        r = self.vorp(proxy, self.nginx.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY)
        self.assertEqual(proxy.stats["alpn"], ["http/1.1"])
        self.assertEqual(proxy.stats["connects"],
                         [{"h1": f"CONNECT localhost:{self.nginx.port} HTTP/1.1"}])
        # Without --proxy-http2 the proxy is offered http/1.1 only.
        proxy = self.proxy()
        r = self.vorp(proxy, self.nginx.url(), h2=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(proxy.stats["alpn"], ["http/1.1"])

    def test_proxy_authentication_asks_again_on_the_connection(self):
        proxy = self.proxy("auth")
        r = self.vorp(proxy, "--proxy-anyauth", "-U", "al:secret", "-w", "%{http_connect}",
                      self.nginx.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"200")
        first, second = proxy.stats["connects"]
        self.assertNotIn("proxy-authorization", first)
        self.assertEqual(second.get("proxy-authorization"), "Basic YWw6c2VjcmV0")
        self.assertEqual(proxy.stats["alpn"], ["h2"])  # both streams on one connection
        r = self.vorp(self.proxy("auth"), "--proxy-anyauth", "-U", "al:wrong", self.nginx.url())
        self.assertEqual(r.returncode, 97, r.stderr)
        self.assertIn(b"CONNECT tunnel failed, response 407", r.stderr)

    def test_a_refused_tunnel(self):
        proxy = self.proxy("deny")
        r = self.vorp(proxy, "-w", "%{http_connect}", self.nginx.url())
        self.assertEqual(r.returncode, 97, r.stderr)
        self.assertIn(b"CONNECT tunnel failed, response 403", r.stderr)
        self.assertEqual(r.stdout, b"403")
        self.assertEqual(len(proxy.stats["connects"]), 1)


if __name__ == "__main__":
    unittest.main()
