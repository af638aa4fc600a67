"""HTTP/3 through the built vorp: against the scripted HTTP/3 server of
tests/support (loopback UDP, throwaway CA), falling back to nginx over TCP
when UDP gets no answer, and reaching HTTP/3 through an alt-svc header."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import VORP, Nginx, _binary, free_port, run, vorp_has
from vorp_https_test import Pki

H3_SERVER = _binary("H3_SERVER", "tests/h3_test_server")
BODY = b"hello over h3\n" * 1000


class H3Server:
    """The scripted server on a free loopback UDP port."""

    def __init__(self, pki, root, refuse=False):
        argv = [H3_SERVER, pki.path("good.pem"), pki.path("good.key"), root]
        if refuse:
            argv.append("refuse")
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.close()
            raise RuntimeError("h3 test server did not start")
        self.port = int(line.split()[1])

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)
        self.proc.stdout.close()


@unittest.skipUnless(vorp_has("HTTP3") and os.path.exists(H3_SERVER), "built without HTTP/3")
class Http3Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = tempfile.mkdtemp(prefix="www-")
        with open(os.path.join(cls.root, "f.txt"), "wb") as f:
            f.write(BODY)
        cls.h3 = H3Server(cls.pki, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.h3.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def vorp(self, *args):
        return run([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), *args], timeout=30)

    def url(self, path, port=None):
        return f"https://localhost:{port or self.h3.port}{path}"

    def test_get_shows_an_http3_head_and_version(self):
        r = self.vorp("-v", "--http3-only", "-i", "-w", "[%{http_version} %{response_code} "
                      "%header{server}]", self.url("/f.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        head, _, rest = r.stdout.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/3 200\r\n"), head)
        self.assertIn(b"\r\nserver: h3-test", head)
        self.assertEqual(rest, BODY + b"[3 200 h3-test]")
        err = r.stderr.decode()
        self.assertIn("QUIC connection established: QUIC version 1", err)
        self.assertIn("Using HTTP/3", err)
        self.assertIn("> GET /f.txt HTTP/3", err)

    def test_redirect_upload_and_trailers_take_the_common_path(self):
        r = self.vorp("--http3-only", "-L", "-d", "a=1", self.url("/redirect/echo"))
        self.assertEqual(r.returncode, 0, r.stderr)
        # 302 turns the POST into a GET, as on every other version.
        self.assertTrue(r.stdout.startswith(b"GET /echo\n"), r.stdout)
        r = self.vorp("--http3-only", "-d", "x=yz", self.url("/echo"))
        self.assertTrue(r.stdout.startswith(b"POST /echo\n"), r.stdout)
        self.assertTrue(r.stdout.endswith(b"\n\nx=yz"), r.stdout)
        self.assertIn(b"content-type: application/x-www-form-urlencoded", r.stdout)
        r = self.vorp("--http3-only", "-i", self.url("/trailers"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"hello\n", r.stdout)
        self.assertIn(b"x-checksum: 42", r.stdout)

    def test_http3_options_reach_the_wire_as_a_quic_initial(self):
        # The first datagram at the URL's port: a long header of QUIC
        # version 1, padded to the 1200 bytes an Initial must fill.
        for option in ("--http3-only", "--http3"):
            with self.subTest(option=option):
                sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(sock.close)
                sock.bind(("127.0.0.1", 0))
                sock.settimeout(5)
                port = sock.getsockname()[1]
                proc = subprocess.Popen([VORP, "-s", "-m", "3", option,
                                         f"https://127.0.0.1:{port}/"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    data, _ = sock.recvfrom(65536)
                finally:
                    proc.kill()
                    proc.wait()
                self.assertEqual(data[0] & 0xC0, 0xC0)
                self.assertEqual(data[1:5], b"\x00\x00\x00\x01")
                self.assertGreaterEqual(len(data), 1200)

    def test_race_won_by_quic_when_nothing_listens_on_tcp(self):
        r = self.vorp("--http3", "-w", "[%{http_version}]", self.url("/f.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"[3]")

    def test_failures_and_their_codes(self):
        refusing = H3Server(self.pki, self.root, refuse=True)
        self.addCleanup(refusing.close)
        # A bundle with another CA only.
        other = tempfile.mkdtemp(prefix="ca-")
        self.addCleanup(shutil.rmtree, other, True)
        empty_ca = os.path.join(other, "other.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=Other CA", "-keyout", os.path.join(other, "k.pem"), "-out", empty_ca],
                       check=True, capture_output=True)
        cases = [
            ("stream reset", ["--http3-only", self.url("/reset")], 95, "HTTP/3 stream"),
            ("handshake refused", ["--http3-only", self.url("/f.txt", refusing.port)], 96, "QUIC"),
            ("through a proxy", ["--http3-only", "-x", "http://127.0.0.1:9", self.url("/f.txt")],
             96, "proxies"),
            ("unknown CA", ["--http3-only", "--cacert", empty_ca, self.url("/f.txt")], 60,
             "certificate"),
            ("pinned key", ["--http3-only", "--pinnedpubkey",
                            "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                            self.url("/f.txt")], 90, "public key"),
            ("missing file", ["--http3-only", "-f", self.url("/nothere")], 22, "404"),
            ("slow body past --max-time", ["--http3-only", "-m", "0.5", self.url("/slow/50")],
             28, "timed out"),
            ("announced size over the limit", ["--http3-only", "--max-filesize", "100",
                                               self.url("/gen/1000")], 63, "size"),
        ]
        for name, args, code, text in cases:
            with self.subTest(name):
                ca = [] if empty_ca in args else ["--cacert", self.pki.path("ca.pem")]
                r = run([VORP, "-s", "-S", *ca, *args], timeout=30)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(text, r.stderr.decode())


@unittest.skipUnless(vorp_has("HTTP3") and os.path.exists(H3_SERVER), "built without HTTP/3")
class Http3FallbackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = tempfile.mkdtemp(prefix="www-")
        with open(os.path.join(cls.root, "f.txt"), "wb") as f:
            f.write(BODY)
        cls.h3 = H3Server(cls.pki, cls.root)
        tls = f"""
    ssl_certificate {cls.pki.path("good.pem")};
    ssl_certificate_key {cls.pki.path("good.key")};
    add_header Alt-Svc 'h3=":{cls.h3.port}"; ma=60';
"""
        cls.nginx = Nginx(cls.root, listen_options="ssl http2", extra=tls)
        # Nothing answers on UDP at nginx's port: datagrams vanish.
        cls.hole = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.hole.bind(("127.0.0.1", cls.nginx.port))

    @classmethod
    def tearDownClass(cls):
        cls.hole.close()
        cls.nginx.close()
        cls.h3.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def test_silent_udp_falls_back_to_tcp_within_the_head_start(self):
        url = f"https://localhost:{self.nginx.port}/f.txt"
        started = time.monotonic()
        r = run([VORP, "-s", "-S", "-v", "--http3", "--cacert", self.pki.path("ca.pem"),
                 "-w", "[%{http_version}]", url], timeout=30)
        took = time.monotonic() - started
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"[2]")
        self.assertIn("trying TCP", r.stderr.decode())
        self.assertLess(took, 5)

    def test_refused_udp_gives_way_to_tcp_at_once(self):
        # No hole here: the port-unreachable answer ends QUIC's attempt.
        tls = f"""
    ssl_certificate {self.pki.path("good.pem")};
    ssl_certificate_key {self.pki.path("good.key")};
"""
        with Nginx(self.root, listen_options="ssl http2", extra=tls) as ng:
            r = run([VORP, "-s", "-S", "-v", "--http3", "--cacert", self.pki.path("ca.pem"),
                     "-w", "[%{http_version}]", f"https://localhost:{ng.port}/f.txt"], timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"[2]")
        err = r.stderr.decode()
        self.assertIn("Connection refused; trying TCP\n", err)

    def test_alt_svc_learned_from_nginx_is_used_for_the_next_request(self):
        home = tempfile.mkdtemp(prefix="altsvc-")
        self.addCleanup(shutil.rmtree, home, True)
        cache = os.path.join(home, "altsvc.txt")
        url = f"https://localhost:{self.nginx.port}/f.txt"
        r = run([VORP, "-s", "-S", "--alt-svc", cache, "--cacert", self.pki.path("ca.pem"),
                 "-w", "[%{http_version}]\n", "-o", "/dev/null", url, "-o", "/dev/null", url],
                timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"[2]\n[3]\n")


if __name__ == "__main__":
    unittest.main()
